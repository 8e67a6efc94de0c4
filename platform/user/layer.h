// What the window manager shares with the rest of the layer (the shell's menu bar, the message box,
// the control requests). Not part of the device's interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/user.h"

namespace wce::user {

struct WindowClass {
  std::u16string name;
  WNDCLASSW info{};
};

struct ScrollBarState {
  int min = 0;
  int max = 0;
  unsigned page = 0;
  int pos = 0;
  int trackPos = 0;
  bool visible = false;
  bool tracking = false;
};

struct Window {
  std::uintptr_t handle = 0;
  std::shared_ptr<WindowClass> windowClass;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  std::u16string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  Window* parent = nullptr;  // children only
  Window* owner = nullptr;   // owned top-level windows (menu bars, dialogs, message boxes)
  std::vector<Window*> children;
  std::uintptr_t id = 0;  // a child's control identifier (the menu argument of CreateWindowExW)
  // Top-level: screen pixels. Child: pixels of the parent's client area.
  RECT rect{};
  bool visible = false;
  bool enabled = true;
  bool destroyed = false;
  // The layer's own windows that taps never activate (the menu bar).
  bool noActivate = false;
  // The title band shows an "ok" button for this window (a dialog set up with the done button).
  bool doneButton = false;
  ScrollBarState vscroll;
  bool hasUpdate = false;
  bool eraseUpdate = false;
  RECT update{};                      // client pixels
  std::vector<std::uint32_t> pixels;  // top-level: the backing store of the whole window
  int pixelsWidth = 0;
  int pixelsHeight = 0;
};

// Handles carry the process id in their upper half, so that another process can tell whose a
// handle is; the lowest bit stays free for the handle-OR-1 convention.
HWND HandleOf(const Window* window);
Window* FromHandle(HWND handle);
int ProcessOfHandle(HWND handle);

// Top-level windows, bottom first.
std::vector<Window*>& ZOrder();
Window* TopLevelOf(Window* window);
RECT ScreenRectOf(const Window* window);
RECT ClientRectOf(const Window* window);  // (0,0)-based
// The top-left corner of the client area in screen pixels.
POINT ClientOriginOf(const Window* window);
int ScrollBarWidth();
// Brings the window and the windows it owns to the top; activates it unless it is `noActivate`.
void BringToFront(Window* window, bool activate);
Window* ActiveWindow();
// The window the user sees as current: the active one, else the topmost shown one.
void ActivateTopmost();
// The backing store of a top-level window (for the layer's own painting).
Surface BackingOf(Window* topLevel);
void EnsureBacking(Window* topLevel);

// Where the layer's own painting of `window` goes: the backing store of its top-level window, and
// the window's top-left corner in it.
Surface LayerSurface(Window* window, POINT* offset);

// The screen needs composing again before it is shown.
void MarkScreenDirty();
void ComposeScreen();

// Whether input may reach `window`: its top-level window is enabled and, for a menu bar or popup
// menu (an owned window that never activates, acting for its owner), so is its owner's, up the
// chain. The stylus, the keys and the soft keys are routed only to windows that take input.
bool TakesInput(Window* window);

// The rule of every modal loop (message boxes, modal dialogs): while it runs, its owner and
// everything that acts for the owner (its menu bar and soft keys, their popup menus) take no input.
// Construct one with the owner on entry to the loop (it disables the owner's top-level window) and
// call End() (or let it go) on exit: the owner is enabled again unless it was disabled before. The
// loop itself brings the owner forward once its own window has gone.
class ModalOwnerScope {
 public:
  explicit ModalOwnerScope(HWND owner);
  ~ModalOwnerScope() { End(); }
  ModalOwnerScope(const ModalOwnerScope&) = delete;
  ModalOwnerScope& operator=(const ModalOwnerScope&) = delete;
  void End();

 private:
  HWND owner_ = nullptr;
  bool wasDisabled_ = false;
  bool ended_ = false;
};

// Stylus capture: every stylus event goes to this window until released.
void SetStylusCapture(HWND window);
HWND GetStylusCapture();

// A layer window that keys of the device's soft keys (F1, F2) go to, for the given window.
using SoftKeyFinder = std::function<HWND(HWND active)>;
void SetSoftKeyFinder(SoftKeyFinder finder);

// Scroll bar geometry and taps (scrollbar.cpp).
void DrawScrollBar(const Surface& screen, Window* window);
// True when (x, y) in screen pixels lies on the window's shown scroll bar; starts the action.
bool ScrollBarStylusDown(Window* window, int x, int y);
void ScrollBarStylusMove(Window* window, int x, int y);
void ScrollBarStylusUp(Window* window);

// Sends WM_SETTINGCHANGE/SETTINGCHANGE_RESET to every top-level window after the screen rotated.
void RotateAndNotify();

void KillWindowTimers(HWND window);
void FreeDestroyedWindows();
HWND FindLocalWindow(LPCWSTR className, LPCWSTR windowName);
BOOL ForegroundLocal(HWND window);

// Serves one control request (messages.cpp).
std::string HandleControlRequest(const std::string& request);

// Asked of every window by `wcectl list`: a control that has state worth reading without pixels
// (a list view's items and their check boxes, a combo box's selection, an edit's limit) appends a
// short description of it, UTF-8 without tabs or newlines, to the std::string that lParam points to
// and returns TRUE. DefWindowProcW answers 0 and appends nothing. The value lies in the range the
// device keeps for the system's own messages, which no program sends.
constexpr UINT WM_LAYER_DESCRIBE = 0x03F0;

// The kind of a window for `wcectl list`: "visible" / "hidden", "disabled".
std::string DescribeWindow(const Window* window);

}  // namespace wce::user
