// Window classes, windows, their geometry and their order on the screen.
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/user/dialog_layer.h"
#include "platform/user/layer.h"

namespace wce::user {
namespace {

// Holds the process's window classes and windows in one registry and carries out creation,
// placement, stacking, activation and destruction. Top-level windows own a pixel buffer and a
// place in the stacking order, while children draw into the buffer of their top-level window.
// Handles are looked up in the registry on entry, and because sent messages can run program code
// that destroys windows, several functions look them up again afterwards. Destroyed windows move
// to a graveyard, so pointers still in use stay readable until FreeDestroyedWindows is called.
struct Registry {
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Keyed by the handle value with its lowest bit clear; this map owns the live windows.
  std::map<std::uintptr_t, std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<Window>> graveyard;
  // Back to front, top-level windows only; the last element is the topmost.
  std::vector<Window*> zOrder;
  std::uintptr_t nextSerial = 1;
  Window* active = nullptr;
  Window* focus = nullptr;
};

// The registry is allocated once and not deleted, so it is still usable while static objects are
// destroyed at exit.
Registry& Reg() {
  static Registry* registry = new Registry;
  return *registry;
}

char16_t Fold(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i]))
      return false;
  }
  return true;
}

// Reads the name as text, so callers must first reject atoms with IS_INTRESOURCE.
std::shared_ptr<WindowClass> FindClass(LPCWSTR name) {
  if (name == nullptr)
    return nullptr;
  for (auto& windowClass : Reg().classes) {
    if (SameName(windowClass->name, name))
      return windowClass;
  }
  return nullptr;
}

void Activate(Window* window) {
  Registry& reg = Reg();
  if (reg.active == window)
    return;
  Window* previous = reg.active;
  // Both fields change before any message is sent, so a handler that asks for the active window or
  // the focus gets the new one.
  reg.active = window;
  reg.focus = window;
  if (previous != nullptr)
    SendMessageW(HandleOf(previous), WM_ACTIVATE, WA_INACTIVE, 0);
  if (window != nullptr)
    SendMessageW(HandleOf(window), WM_ACTIVATE, WA_ACTIVE, 0);
  MarkScreenDirty();
}

// Depth first, each owner before the windows it owns. If A owns B and D, and B owns C, the result
// for A can be B, C, D, which keeps owned windows above their owners when appended to the order.
void CollectOwned(Window* owner, std::vector<Window*>& out) {
  for (Window* candidate : Reg().zOrder) {
    if (candidate->owner == owner) {
      out.push_back(candidate);
      CollectOwned(candidate, out);
    }
  }
}

void ResizeBacking(Window* window) {
  if (window->parent == nullptr)
    EnsureBacking(window);
}

void SetRect(Window* window, const RECT& rect) {
  // Taken before the rectangle changes, so that a pure move can be told from a resize; only a
  // changed client size sends WM_SIZE.
  RECT oldClient = ClientRectOf(window);
  window->rect = rect;
  ResizeBacking(window);
  RECT client = ClientRectOf(window);
  InvalidateRect(HandleOf(window), nullptr, TRUE);
  if (client.right != oldClient.right || client.bottom != oldClient.bottom) {
    SendMessageW(HandleOf(window), WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
  }
  MarkScreenDirty();
}

}  // namespace

HWND HandleOf(const Window* window) {
  return window == nullptr ? nullptr : reinterpret_cast<HWND>(window->handle);
}

Window* FromHandle(HWND handle) {
  // The lowest bit is a flag that SetForegroundWindow callers may set, so it is masked off before
  // the lookup.
  auto value = reinterpret_cast<std::uintptr_t>(handle) & ~std::uintptr_t{1};
  auto& windows = Reg().windows;
  auto found = windows.find(value);
  return found == windows.end() || found->second->destroyed ? nullptr : found->second.get();
}

// The upper 32 bits hold the process id that CreateWindowExW put there.
int ProcessOfHandle(HWND handle) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle) >> 32);
}

std::vector<Window*>& ZOrder() {
  return Reg().zOrder;
}

// Follows parents only and stops at an owned window, which is itself top-level.
Window* TopLevelOf(Window* window) {
  while (window != nullptr && window->parent != nullptr) window = window->parent;
  return window;
}

bool TakesInput(Window* window) {
  // Bounded: an owner chain is short, and a damaged one must not loop.
  Window* top = TopLevelOf(window);
  // A disabled top-level window refuses input. One that cannot be activated but has an owner
  // defers to that owner, so a popup over a disabled window is refused too; a chain longer than 64
  // counts as refused.
  for (int depth = 0; top != nullptr && depth < 64; ++depth) {
    if (!top->enabled)
      return false;
    if (!top->noActivate || top->owner == nullptr)
      return true;
    top = TopLevelOf(top->owner);
  }
  return false;
}

ModalOwnerScope::ModalOwnerScope(HWND owner) {
  Window* top = TopLevelOf(FromHandle(owner));
  if (top == nullptr)
    return;
  owner_ = HandleOf(top);
  // EnableWindow returns the earlier disabled state. Keeping it lets nested scopes on one owner
  // unwind properly, as only the scope that found the owner enabled enables it again.
  wasDisabled_ = EnableWindow(owner_, FALSE) != FALSE;
}

void ModalOwnerScope::End() {
  if (ended_)
    return;
  ended_ = true;
  // The owner is kept as a handle and checked here because it may have been destroyed while the
  // scope was open.
  if (owner_ != nullptr && IsWindow(owner_))
    EnableWindow(owner_, wasDisabled_ ? FALSE : TRUE);
}

RECT ScreenRectOf(const Window* window) {
  if (window->parent == nullptr)
    return window->rect;
  // Works up through the parents by way of ClientOriginOf. A child at 5,5 in a top-level window at
  // 10,20 lands at 15,25.
  POINT origin = ClientOriginOf(window->parent);
  return RECT{origin.x + window->rect.left, origin.y + window->rect.top,
              origin.x + window->rect.right, origin.y + window->rect.bottom};
}

RECT ClientRectOf(const Window* window) {
  LONG width = window->rect.right - window->rect.left;
  if (window->vscroll.visible && (window->style & WS_VSCROLL) != 0)
    width -= ScrollBarWidth();
  return RECT{0, 0, std::max<LONG>(width, 0),
              std::max<LONG>(window->rect.bottom - window->rect.top, 0)};
}

// Windows have no frame here, so the client area starts at the window's own top left corner.
POINT ClientOriginOf(const Window* window) {
  RECT screen = ScreenRectOf(window);
  return POINT{screen.left, screen.top};
}

int ScrollBarWidth() {
  return ScaleToDpi(13);
}

void BringToFront(Window* window, bool activate) {
  window = TopLevelOf(window);
  if (window == nullptr)
    return;
  // An owned window comes forward with its owner's group, above the owner.
  Window* root = window;
  while (root->owner != nullptr) root = root->owner;
  std::vector<Window*> group{root};
  CollectOwned(root, group);
  auto& order = Reg().zOrder;
  order.erase(std::remove_if(order.begin(), order.end(),
                             [&](Window* w) {
                               return std::find(group.begin(), group.end(), w) != group.end();
                             }),
              order.end());
  // The whole group goes to the top, owner first. With order R, A, B, X, where R owns A and B,
  // bringing A forward gives X, R, A, B at this point and X, R, B, A after the next step.
  order.insert(order.end(), group.begin(), group.end());
  if (window != root) {
    // The asked-for window ends on top of its group.
    order.erase(std::find(order.begin(), order.end(), window));
    std::vector<Window*> owned;
    // What the window owns must move with it, or those windows would end up below their owner.
    CollectOwned(window, owned);
    for (Window* w : owned) order.erase(std::find(order.begin(), order.end(), w));
    order.push_back(window);
    order.insert(order.end(), owned.begin(), owned.end());
  }
  // Comes after the order is settled, because activation sends messages whose handlers may look at
  // the order or change it.
  if (activate && !window->noActivate)
    Activate(window);
  MarkScreenDirty();
}

Window* ActiveWindow() {
  return Reg().active;
}

void ActivateTopmost() {
  auto& order = Reg().zOrder;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if ((*it)->visible && !(*it)->noActivate) {
      // Returning at once matters: handlers run by Activate may change the order and invalidate
      // the iterator.
      Activate(*it);
      return;
    }
  }
  Activate(nullptr);
}

void EnsureBacking(Window* window) {
  int width = std::max<int>(window->rect.right - window->rect.left, 0);
  int height = std::max<int>(window->rect.bottom - window->rect.top, 0);
  if (width == window->pixelsWidth && height == window->pixelsHeight)
    return;
  // A new size discards the old picture and starts from white, so the contents must be painted
  // again.
  window->pixels.assign(static_cast<std::size_t>(width) * height, 0xFFFFFFu);
  window->pixelsWidth = width;
  window->pixelsHeight = height;
}

// The surface points into the window's pixel vector and is good only until the next change of
// size.
Surface BackingOf(Window* topLevel) {
  EnsureBacking(topLevel);
  return Surface{topLevel->pixels.data(), topLevel->pixelsWidth, topLevel->pixelsHeight,
                 topLevel->pixelsWidth};
}

std::string DescribeWindow(const Window* window) {
  std::string text = window->visible ? "visible" : "hidden";
  if (!window->enabled)
    text += ",disabled";
  if (window->parent != nullptr) {
    char parent[32];
    std::snprintf(parent, sizeof parent, ",child-of=0x%lx",
                  static_cast<unsigned long>(window->parent->handle));
    text += parent;
  }
  if (Reg().active == window)
    text += ",active";
  return text;
}

// Call this only when no code further up the stack still holds a pointer to a destroyed window,
// for instance from inside a message handler.
void FreeDestroyedWindows() {
  Reg().graveyard.clear();
}

// The offset places the window inside its top-level buffer: a child at screen 15,25 under a window
// at 10,20 gets 5,5.
Surface LayerSurface(Window* window, POINT* offset) {
  Window* top = TopLevelOf(window);
  RECT screen = ScreenRectOf(window);
  *offset = POINT{screen.left - top->rect.left, screen.top - top->rect.top};
  return BackingOf(top);
}

}  // namespace wce::user

using namespace wce::user;

ATOM RegisterClassW(const WNDCLASSW* info) {
  if (info == nullptr || info->lpszClassName == nullptr || info->lpfnWndProc == nullptr ||
      IS_INTRESOURCE(info->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (FindClass(info->lpszClassName) != nullptr) {
    SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
    return 0;
  }
  auto windowClass = std::make_shared<WindowClass>();
  windowClass->name = info->lpszClassName;
  windowClass->info = *info;
  // The copied structure still points at the caller's text, which may not outlive the call, so it
  // is redirected to the class's own copy.
  windowClass->info.lpszClassName = windowClass->name.c_str();
  windowClass->info.lpszMenuName = nullptr;
  Reg().classes.push_back(windowClass);
  return static_cast<ATOM>(0xC000 + Reg().classes.size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE /*instance*/) {
  auto& classes = Reg().classes;
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    if (className != nullptr && !IS_INTRESOURCE(className) && SameName((*it)->name, className)) {
      // Windows still open keep their class alive through their shared pointer.
      classes.erase(it);
      return TRUE;
    }
  }
  SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
  return FALSE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parentHandle, HMENU menu,
                     HINSTANCE instance, LPVOID param) {
  auto windowClass = IS_INTRESOURCE(className) ? nullptr : FindClass(className);
  // The control classes are registered on the first failed lookup, then the name is tried once
  // more.
  if (windowClass == nullptr && !IS_INTRESOURCE(className)) {
    // The system's control classes exist in every process from its start.
    wce::user::controls::RegisterControlClasses();
    windowClass = FindClass(className);
  }
  if (windowClass == nullptr) {
    SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
    return nullptr;
  }
  Window* parentOrOwner = parentHandle == nullptr ? nullptr : FromHandle(parentHandle);
  if (parentHandle != nullptr && parentOrOwner == nullptr) {
    SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
    return nullptr;
  }
  bool child = (style & WS_CHILD) != 0;
  if (child && parentOrOwner == nullptr) {
    SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
    return nullptr;
  }
  Registry& reg = Reg();
  auto window = std::make_unique<Window>();
  // Process id in the upper half, serial shifted left by one below it: serial 1 gives 2 and serial
  // 2 gives 4. Bit 0 stays clear for the flag that FromHandle removes.
  window->handle = (static_cast<std::uintptr_t>(getpid()) << 32) | (reg.nextSerial++ << 1);
  window->windowClass = windowClass;
  window->proc = windowClass->info.lpfnWndProc;
  window->instance = instance;
  window->title = windowName == nullptr ? u"" : windowName;
  // Visibility is held back until WM_CREATE and WM_SIZE have been handled; ShowWindow then applies
  // it at the end.
  window->style = style & ~WS_VISIBLE;
  window->exStyle = exStyle;
  window->enabled = (style & WS_DISABLED) == 0;
  RECT rect{};
  if (child) {
    window->parent = parentOrOwner;
    // For a child the menu argument carries the control id, which GetDlgCtrlID returns.
    window->id = reinterpret_cast<std::uintptr_t>(menu);
    int left = x == CW_USEDEFAULT ? 0 : x;
    int top = y == CW_USEDEFAULT ? 0 : y;
    int w = width == CW_USEDEFAULT ? 0 : width;
    int h = height == CW_USEDEFAULT ? 0 : height;
    rect = RECT{left, top, left + std::max(w, 0), top + std::max(h, 0)};
  } else {
    window->owner = parentOrOwner == nullptr ? nullptr : TopLevelOf(parentOrOwner);
    RECT work = wce::ScreenWorkArea();
    // A default x takes the whole work area and ignores y, width and height.
    if (x == CW_USEDEFAULT) {
      rect = work;
    } else {
      rect = RECT{x, y == CW_USEDEFAULT ? work.top : y, x, y == CW_USEDEFAULT ? work.top : y};
      rect.right =
          rect.left + (width == CW_USEDEFAULT ? work.right - work.left : std::max(width, 0));
      rect.bottom =
          rect.top + (height == CW_USEDEFAULT ? work.bottom - work.top : std::max(height, 0));
    }
  }
  window->rect = rect;
  Window* created = window.get();
  // Registered before WM_CREATE, so the handler can already use the handle, add children or
  // destroy the window.
  reg.windows[created->handle] = std::move(window);
  if (child) {
    created->parent->children.push_back(created);
  } else {
    EnsureBacking(created);
    reg.zOrder.push_back(created);
  }
  HWND handle = HandleOf(created);
  struct CreateParams {
    LPVOID createParams;
  } params{param};
  if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&params)) == -1) {
    DestroyWindow(handle);
    SetLastError(1400);
    return nullptr;
  }
  // The handler may have destroyed the window even without returning -1.
  if (FromHandle(handle) == nullptr)
    return nullptr;
  RECT client = ClientRectOf(created);
  SendMessageW(handle, WM_SIZE, SIZE_RESTORED,
               MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
  if ((style & WS_VISIBLE) != 0)
    ShowWindow(handle, SW_SHOW);
  return handle;
}

BOOL DestroyWindow(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr) {
    SetLastError(1400);
    return FALSE;
  }
  Registry& reg = Reg();
  // Owned windows go first, as their owner's destruction would leave them stranded.
  std::vector<Window*> owned;
  // Collected first, because each nested DestroyWindow removes entries from the order being
  // walked.
  for (Window* candidate : reg.zOrder) {
    if (candidate->owner == window)
      owned.push_back(candidate);
  }
  for (Window* w : owned) DestroyWindow(HandleOf(w));
  // A handler run for an owned window may already have destroyed this one.
  if (FromHandle(handle) == nullptr)
    return TRUE;
  window->visible = false;
  SendMessageW(handle, WM_DESTROY, 0, 0);
  // A copy, since each child removes itself from the parent's list. Children are destroyed after
  // the parent's WM_DESTROY, so that handler can still reach them.
  std::vector<Window*> children = window->children;
  for (Window* c : children) DestroyWindow(HandleOf(c));
  // From here FromHandle no longer finds the window, and calls on its handle fail.
  window->destroyed = true;
  KillWindowTimers(handle);
  if (window->parent != nullptr) {
    auto& siblings = window->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  } else {
    reg.zOrder.erase(std::remove(reg.zOrder.begin(), reg.zOrder.end(), window), reg.zOrder.end());
  }
  if (GetStylusCapture() == handle)
    SetStylusCapture(nullptr);
  if (reg.focus == window)
    reg.focus = reg.active;
  auto node = reg.windows.extract(window->handle);
  // Ownership moves without freeing, because callers further up the stack may still hold the
  // pointer.
  reg.graveyard.push_back(std::move(node.mapped()));
  if (reg.active == window) {
    // Cleared first, so that Activate sends no WA_INACTIVE to the window that is gone.
    reg.active = nullptr;
    reg.focus = nullptr;
    ActivateTopmost();
  }
  MarkScreenDirty();
  return TRUE;
}

BOOL IsWindow(HWND handle) {
  return FromHandle(handle) != nullptr ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND handle) {
  for (Window* window = FromHandle(handle); window != nullptr; window = window->parent) {
    if (!window->visible)
      return FALSE;
  }
  // The loop also ends without a turn for an invalid handle, which must give FALSE and not TRUE.
  return FromHandle(handle) != nullptr ? TRUE : FALSE;
}

HWND GetParent(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr)
    return nullptr;
  return HandleOf(window->parent != nullptr ? window->parent : window->owner);
}

// Returns whether the window was disabled before, not whether the call succeeded; ModalOwnerScope
// relies on this.
BOOL EnableWindow(HWND handle, BOOL enable) {
  Window* window = FromHandle(handle);
  if (window == nullptr)
    return FALSE;
  BOOL wasDisabled = window->enabled ? FALSE : TRUE;
  window->enabled = enable != FALSE;
  return wasDisabled;
}

BOOL ShowWindow(HWND handle, int command) {
  Window* window = FromHandle(handle);
  if (window == nullptr)
    return FALSE;
  BOOL wasVisible = window->visible ? TRUE : FALSE;
  if (command == SW_HIDE) {
    window->visible = false;
    if (ActiveWindow() == window)
      ActivateTopmost();
  } else if (command == SW_MINIMIZE) {
    // A minimised window leaves the screen; the program hears of it as a size change.
    SendMessageW(handle, WM_SIZE, SIZE_MINIMIZED, 0);
    // The WM_SIZE handler may have destroyed the window, so it is looked up again before being
    // hidden.
    if (Window* still = FromHandle(handle)) {
      still->visible = false;
      if (ActiveWindow() == still)
        ActivateTopmost();
    }
  } else {
    // Every command other than hide and minimise shows the window, and a top-level one also comes
    // to the front.
    window->visible = true;
    InvalidateRect(handle, nullptr, TRUE);
    if (window->parent == nullptr)
      BringToFront(window, true);
  }
  MarkScreenDirty();
  return wasVisible;
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL /*repaint*/) {
  Window* window = FromHandle(handle);
  if (window == nullptr)
    return FALSE;
  // Coordinates are relative to the parent for a child and to the screen for a top-level window.
  // Negative sizes become zero.
  SetRect(window, RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)});
  return TRUE;
}

BOOL GetWindowRect(HWND handle, RECT* rect) {
  Window* window = FromHandle(handle);
  if (window == nullptr || rect == nullptr)
    return FALSE;
  *rect = ScreenRectOf(window);
  return TRUE;
}

BOOL GetClientRect(HWND handle, RECT* rect) {
  Window* window = FromHandle(handle);
  if (window == nullptr || rect == nullptr)
    return FALSE;
  *rect = ClientRectOf(window);
  return TRUE;
}

BOOL SetWindowTextW(HWND handle, LPCWSTR text) {
  Window* window = FromHandle(handle);
  if (window == nullptr)
    return FALSE;
  window->title = text == nullptr ? u"" : text;
  if (window->parent != nullptr)
    InvalidateRect(handle, nullptr, TRUE);  // a control shows its text in its client area
  MarkScreenDirty();
  return TRUE;
}

int GetWindowTextW(HWND handle, LPWSTR text, int maxCount) {
  Window* window = FromHandle(handle);
  if (window == nullptr || text == nullptr || maxCount <= 0)
    return 0;
  // One unit is kept for the terminator: a title of five units with maxCount 4 yields three and
  // returns 3.
  int n = std::min<int>(static_cast<int>(window->title.size()), maxCount - 1);
  window->title.copy(text, static_cast<std::size_t>(n));
  text[n] = 0;
  return n;
}

BOOL ClientToScreen(HWND handle, POINT* point) {
  Window* window = FromHandle(handle);
  if (window == nullptr || point == nullptr)
    return FALSE;
  POINT origin = ClientOriginOf(window);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL ScreenToClient(HWND handle, POINT* point) {
  Window* window = FromHandle(handle);
  if (window == nullptr || point == nullptr)
    return FALSE;
  POINT origin = ClientOriginOf(window);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

int GetDlgCtrlID(HWND handle) {
  Window* window = FromHandle(handle);
  return window == nullptr ? 0 : static_cast<int>(window->id);
}

HWND GetForegroundWindow() {
  return HandleOf(Reg().active);
}
HWND GetActiveWindow() {
  return HandleOf(Reg().active);
}
HWND GetFocus() {
  return HandleOf(Reg().focus);
}

HWND SetFocus(HWND handle) {
  HWND previous = HandleOf(Reg().focus);
  Window* window = FromHandle(handle);
  // An invalid handle leaves the focus as it was, while a null handle clears it.
  if (handle != nullptr && window == nullptr)
    return nullptr;
  if (window == Reg().focus)
    return previous;
  // Set before the messages, so handlers calling GetFocus see the new window. Either handler may
  // destroy a window, hence the lookups around the sends.
  Reg().focus = window;
  // Controls show the focus (a caret, a highlight): they hear of its coming and going.
  if (previous != nullptr && FromHandle(previous) != nullptr)
    SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
  if (handle != nullptr && FromHandle(handle) != nullptr)
    SendMessageW(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

namespace wce::user {

// Local part of FindWindowW: top-level windows from the top of the screen down.
HWND FindLocalWindow(LPCWSTR className, LPCWSTR windowName) {
  auto& order = Reg().zOrder;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    Window* window = *it;
    if (className != nullptr && !SameName(window->windowClass->name, className))
      continue;
    // Titles must match exactly, while class names ignore the case of ASCII letters. A null
    // argument matches anything.
    if (windowName != nullptr && window->title != windowName)
      continue;
    return HandleOf(window);
  }
  return nullptr;
}

// Local part of SetForegroundWindow; the handle may carry the OR-1 bit.
BOOL ForegroundLocal(HWND handle) {
  bool ownedFirst = (reinterpret_cast<std::uintptr_t>(handle) & 1) != 0;
  Window* window = FromHandle(handle);
  if (window == nullptr)
    return FALSE;
  window = TopLevelOf(window);
  // The window itself remains the target when it owns nothing that is visible and can be
  // activated.
  Window* target = window;
  if (ownedFirst) {
    // The most recently active owned window is the topmost activatable one the window owns.
    std::vector<Window*> owned;
    CollectOwned(window, owned);
    auto& order = Reg().zOrder;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      if (std::find(owned.begin(), owned.end(), *it) != owned.end() && (*it)->visible &&
          !(*it)->noActivate) {
        target = *it;
        break;
      }
    }
  }
  // Raises the target's whole owner group, with the target on top of it.
  BringToFront(target, true);
  wce::RaiseScreen();
  return TRUE;
}

}  // namespace wce::user
