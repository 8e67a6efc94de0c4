// SHCreateMenuBar: the soft-key bar at the bottom of the screen.
#include <map>

#include "platform/shell/menu.h"
#include "platform/user/layer.h"
#include "platform/user/resources.h"

namespace wce::shell {
namespace {

// Builds a soft-key bar from an RCDATA resource and turns taps and soft-key presses into a
// WM_COMMAND posted to the owner or a popup menu above the bar. SHCreateMenuBar reads the keys,
// creates the window and files a MenuBar record under its handle in Bars(); BarProc finds that
// record again for each message. Painting and tap testing both take their key areas from KeyRect,
// so they agree on where a key is. BarForWindow is handed to the user layer to find the bar that
// serves the active window.
constexpr WCHAR kBarClass[] = u"menu_worker";

// One button of the bar. `submenu` is an index into the top level of the MENU resource and counts
// only when `dropDown` is set.
struct SoftKey {
  std::u16string text;
  WORD command = 0;
  bool enabled = true;
  bool dropDown = false;
  WORD submenu = NOMENU;
};

struct MenuBar {
  HWND owner = nullptr;
  WORD menuId = 0;
  HINSTANCE instance = nullptr;
  std::vector<SoftKey> keys;
};

// The map is allocated once and never freed, so a bar procedure that runs during process exit
// still finds it. An entry lives from just after the window's creation until its WM_DESTROY.
std::map<HWND, MenuBar>& Bars() {
  static auto* bars = new std::map<HWND, MenuBar>;
  return *bars;
}

int BandHeight() {
  return ScaleToDpi(26);
}

RECT BarRect() {
  RECT work = ScreenWorkArea();
  return RECT{work.left, work.bottom - BandHeight(), work.right, work.bottom};
}

// Multiplying before dividing lets neighbours share an edge and the last key end exactly at
// `width`: two keys in 241 pixels get 0 to 120 and 120 to 241. An empty bar counts as one key to
// avoid dividing by zero.
RECT KeyRect(const MenuBar& bar, std::size_t index, int width) {
  int count = static_cast<int>(std::max<std::size_t>(bar.keys.size(), 1));
  int i = static_cast<int>(index);
  return RECT{width * i / count, 0, width * (i + 1) / count, BandHeight()};
}

void Paint(HWND handle, const MenuBar& bar) {
  PAINTSTRUCT paint;
  BeginPaint(handle, &paint);
  user::Window* window = user::FromHandle(handle);
  POINT o{};
  Surface surface = user::LayerSurface(window, &o);
  RECT client = user::ClientRectOf(window);
  RECT all{o.x, o.y, o.x + client.right, o.y + client.bottom};
  FillSurfaceRect(surface, all, 0x0A246A);
  for (std::size_t i = 0; i < bar.keys.size(); ++i) {
    const SoftKey& key = bar.keys[i];
    RECT r = KeyRect(bar, i, client.right);
    RECT at{r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
    DrawSurfaceText(surface, at, key.text, ScaleToDpi(12), key.enabled ? 0xFFFFFF : 0x8090B0, true,
                    TextAlign::Center);
    if (key.dropDown) {
      // A small upward triangle after the text: the popup opens above the bar.
      int textWidth = 0;
      MeasureSurfaceText(key.text, ScaleToDpi(12), true, 0, &textWidth);
      int half = ScaleToDpi(3);
      // The text is centred, so its right edge is half its width past the middle; a gap and half
      // the triangle's width follow.
      int x = (at.left + at.right) / 2 + textWidth / 2 + ScaleToDpi(4) + half;
      int y = (at.top + at.bottom) / 2 - half / 2;
      // Each row is two pixels wider than the one above: with `half` at 3 the rows are 1, 3, 5 and
      // 7 pixels wide.
      for (int row = 0; row <= half; ++row) {
        FillSurfaceRect(surface, RECT{x - row, y + row, x + row + 1, y + row + 1}, 0xFFFFFF);
      }
    }
    if (i > 0)
      FillSurfaceRect(surface,
                      RECT{at.left, at.top + ScaleToDpi(5), at.left + 1, at.bottom - ScaleToDpi(5)},
                      0x6080C0);
  }
  EndPaint(handle, &paint);
}

void Press(HWND handle, MenuBar& bar, std::size_t index) {
  // A key that reached the bar another way than through the input routing (sent to it directly)
  // still does nothing while the owner is behind a modal box.
  if (index >= bar.keys.size() || PopupMenuOpen() || !user::TakesInput(user::FromHandle(handle)))
    return;
  const SoftKey& key = bar.keys[index];
  if (!key.enabled)
    return;
  // A drop-down key without a submenu falls through and posts its command like a plain key.
  if (key.dropDown && key.submenu != NOMENU) {
    std::vector<MenuItem> menu;
    // The menu is read afresh at each press and may have fewer popups than the bar resource names,
    // so the index is checked here. The popup copies the items, which lets the local vector go.
    if (LoadMenuResource(bar.instance, bar.menuId, menu) && key.submenu < menu.size()) {
      OpenPopupMenu(handle, menu[key.submenu].items, index > 0, bar.owner);
    }
    return;
  }
  // Posted, not sent, so the owner handles the command after this procedure has returned and may
  // then even destroy the bar.
  PostMessageW(bar.owner, WM_COMMAND, MAKEWPARAM(key.command, 0), 0);
}

LRESULT BarProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  auto found = Bars().find(handle);
  // Messages sent while CreateWindowExW is still running come here, since the record is added only
  // after it returns.
  if (found == Bars().end())
    return DefWindowProcW(handle, message, wParam, lParam);
  MenuBar& bar = found->second;
  switch (message) {
    case WM_PAINT:
      Paint(handle, bar);
      return 0;
    case WM_LBUTTONUP: {
      RECT client{};
      GetClientRect(handle, &client);
      int x = GET_X_LPARAM(lParam);
      int y = GET_Y_LPARAM(lParam);
      if (y < 0 || y >= client.bottom)
        return 0;
      // The right edge is exclusive, so a tap on a shared edge presses only the key to its right.
      for (std::size_t i = 0; i < bar.keys.size(); ++i) {
        RECT r = KeyRect(bar, i, client.right);
        if (x >= r.left && x < r.right)
          Press(handle, bar, i);
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_TSOFT1)
        Press(handle, bar, 0);
      if (wParam == VK_TSOFT2)
        Press(handle, bar, 1);
      return 0;
    case WM_SETTINGCHANGE:
      // The work area may have changed, so the bar's place is worked out again.
      if (wParam == SETTINGCHANGE_RESET) {
        RECT r = BarRect();
        MoveWindow(handle, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
      }
      return 0;
    case WM_DESTROY:
      // This ends the life of `bar`, which must not be used afterwards.
      Bars().erase(found);
      return 0;
    default:
      return DefWindowProcW(handle, message, wParam, lParam);
  }
}

// The soft keys belong to the bar of the active window, or of the window that owns it.
HWND BarForWindow(HWND active) {
  // Goes from the window outwards, so a dialog's own visible bar wins over its owner's, and a
  // hidden bar is passed over.
  for (HWND window = active; window != nullptr; window = GetParent(window)) {
    for (auto& [handle, bar] : Bars()) {
      if (bar.owner == window && IsWindowVisible(handle))
        return handle;
    }
  }
  return nullptr;
}

// Must run before the first bar is created; later calls do nothing, so the class and the finder
// are registered once per process.
void RegisterBarClass() {
  static bool done = false;
  if (done)
    return;
  done = true;
  WNDCLASSW info{};
  info.lpfnWndProc = BarProc;
  info.lpszClassName = kBarClass;
  RegisterClassW(&info);
  user::SetSoftKeyFinder(BarForWindow);
}

bool ReadBarResource(HINSTANCE instance, UINT id, MenuBar& bar) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  if (!wce::user::FindResourceBytes(instance, MAKEINTRESOURCEW(id), RT_RCDATA, &data, &size) ||
      size < 4) {
    return false;
  }
  // Reads a little-endian word without a bounds check; the size tests before each use keep it
  // inside the resource.
  auto word = [&](std::size_t index) {
    return static_cast<WORD>(data[2 * index] | (data[2 * index + 1] << 8));
  };
  bar.menuId = word(0);
  std::size_t count = word(1);
  // The device shows two soft keys; a resource claiming more than its bytes hold is damaged.
  if (count > 2 || size < 4 + count * 14)
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    // Two header words, then seven per key: the second key starts at word 9 and its submenu is
    // word 15, the last of the 32 bytes that two keys require.
    std::size_t at = 2 + i * 7;
    SoftKey key;
    key.command = word(at + 1);
    key.enabled = (word(at + 2) & TBSTATE_ENABLED) != 0;
    key.dropDown = (word(at + 3) & TBSTYLE_DROPDOWN) != 0;
    WORD textId = word(at + 4);
    key.submenu = word(at + 6);
    WCHAR text[64];
    // A missing string leaves the key without text but still working.
    if (LoadStringW(instance, textId, text, 64) > 0)
      key.text = text;
    bar.keys.push_back(key);
  }
  return true;
}

}  // namespace
}  // namespace wce::shell

using namespace wce::shell;

BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
  if (info == nullptr || (info->cbSize != 36 && info->cbSize != sizeof(SHMENUBARINFO)) ||
      !IsWindow(info->hwndParent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MenuBar bar;
  bar.owner = info->hwndParent;
  bar.instance = info->hInstRes;
  // An empty bar skips the resource and has no keys. Reading comes before any window exists, so a
  // failure leaves nothing to undo.
  if ((info->dwFlags & SHCMBF_EMPTYBAR) == 0 &&
      !ReadBarResource(info->hInstRes, info->nToolBarId, bar)) {
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return FALSE;
  }
  RegisterBarClass();
  RECT r = BarRect();
  HWND handle = CreateWindowExW(0, kBarClass, u"", WS_POPUP, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, info->hwndParent, nullptr, nullptr, nullptr);
  if (handle == nullptr)
    return FALSE;
  wce::user::FromHandle(handle)->noActivate = true;
  // The record must be in place before ShowWindow, or a paint message arriving from there would go
  // to the default procedure.
  Bars()[handle] = bar;
  if ((info->dwFlags & SHCMBF_HIDDEN) == 0)
    ShowWindow(handle, SW_SHOW);
  info->hwndMB = handle;
  return TRUE;
}
