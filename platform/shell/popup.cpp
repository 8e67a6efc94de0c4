// The popup menu that a drop-down soft key opens above the bar. It holds the stylus while open: a
// tap outside closes it, a tap on an item chooses it.
#include <algorithm>

#include "platform/shell/menu.h"
#include "platform/user/layer.h"

namespace wce::shell {
namespace {

// Runs the one popup menu that can be open at a time, from a single shared record that Open()
// returns. OpenPopupMenu fills the record, creates the window and captures the stylus; PopupProc
// turns taps and keys into a selection, and Close tears everything down and posts the chosen id.
// Painting, hit testing and sizing each add up ItemHeight from the same top margin, so a change to
// the layout must be made in all three.
constexpr WCHAR kPopupClass[] = u"MenuPopup";

// A null `window` means that no menu is open; `selected` is an index into `items`, or -1 for none.
struct Popup {
  HWND window = nullptr;
  HWND target = nullptr;
  std::vector<MenuItem> items;
  int selected = -1;
};

// Returns the shared record and opens nothing itself.
Popup& Open() {
  static auto* popup = new Popup;
  return *popup;
}

int ItemHeight(const MenuItem& item) {
  return item.separator ? ScaleToDpi(7) : ScaleToDpi(22);
}

// Gives -1 for separators, the margins and anything outside the items. With unscaled sizes, an
// item, a separator and an item cover 2 to 23, 24 to 30 and 31 to 52, so y = 25 gives -1 and y =
// 31 gives 2.
int ItemAt(const Popup& popup, int y) {
  int top = ScaleToDpi(2);
  for (std::size_t i = 0; i < popup.items.size(); ++i) {
    int h = ItemHeight(popup.items[i]);
    if (y >= top && y < top + h)
      return popup.items[i].separator ? -1 : static_cast<int>(i);
    top += h;
  }
  return -1;
}

void Close(WORD chosen) {
  Popup& popup = Open();
  HWND window = popup.window;
  HWND target = popup.target;
  // Cleared before DestroyWindow, so that the messages it sends no longer match the record and get
  // default handling. The two handles are copied first because this wipes them.
  popup = Popup{};
  user::SetStylusCapture(nullptr);
  if (window != nullptr)
    DestroyWindow(window);
  // An id of 0 means no choice, so the owner hears nothing.
  if (chosen != 0)
    PostMessageW(target, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
}

void Paint(HWND handle) {
  Popup& popup = Open();
  PAINTSTRUCT paint;
  BeginPaint(handle, &paint);
  user::Window* window = user::FromHandle(handle);
  POINT o{};
  Surface surface = user::LayerSurface(window, &o);
  RECT client = user::ClientRectOf(window);
  RECT all{o.x, o.y, o.x + client.right, o.y + client.bottom};
  FillSurfaceRect(surface, all, 0xFFFFFF);
  FrameSurfaceRect(surface, all, 0x000000);
  int top = ScaleToDpi(2);
  int pad = ScaleToDpi(8);
  for (std::size_t i = 0; i < popup.items.size(); ++i) {
    const MenuItem& item = popup.items[i];
    int h = ItemHeight(item);
    // One pixel in on both sides, so the highlight does not cover the frame.
    RECT r{o.x + 1, o.y + top, o.x + client.right - 1, o.y + top + h};
    if (item.separator) {
      FillSurfaceRect(surface,
                      RECT{r.left + pad / 2, r.top + h / 2, r.right - pad / 2, r.top + h / 2 + 1},
                      0x808080);
    } else {
      bool selected = static_cast<int>(i) == popup.selected;
      if (selected)
        FillSurfaceRect(surface, r, 0x0A246A);
      DrawSurfaceText(surface, RECT{r.left + pad, r.top, r.right - pad, r.bottom}, item.text,
                      ScaleToDpi(12), selected ? 0xFFFFFF : 0x000000, false, TextAlign::Left);
    }
    top += h;
  }
  EndPaint(handle, &paint);
}

void Move(int step) {
  Popup& popup = Open();
  int count = static_cast<int>(popup.items.size());
  for (int tries = 0; tries < count; ++tries) {
    // Wraps at both ends. With three items and none selected, step -1 gives (3 - 1 + 3) % 3 = 2,
    // the last, and step 1 gives (-1 + 1 + 3) % 3 = 0. The count of tries ends the search when
    // there are only separators.
    popup.selected =
        ((popup.selected < 0 && step < 0 ? count : popup.selected) + step + count) % count;
    if (!popup.items[static_cast<std::size_t>(popup.selected)].separator)
      break;
  }
  InvalidateRect(popup.window, nullptr, TRUE);
}

LRESULT PopupProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  Popup& popup = Open();
  // Also true while the window is being created, when its handle is not yet stored.
  if (popup.window != handle)
    return DefWindowProcW(handle, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      Paint(handle);
      return 0;
    case WM_LBUTTONDOWN: {
      RECT client{};
      GetClientRect(handle, &client);
      int x = GET_X_LPARAM(lParam);
      int y = GET_Y_LPARAM(lParam);
      // The captured stylus reports taps elsewhere too, so the coordinates can be negative or past
      // the client area.
      bool inside = x >= 0 && y >= 0 && x < client.right && y < client.bottom;
      if (!inside) {
        Close(0);
        return 0;
      }
      popup.selected = ItemAt(popup, y);
      InvalidateRect(handle, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONUP: {
      RECT client{};
      GetClientRect(handle, &client);
      int x = GET_X_LPARAM(lParam);
      int y = GET_Y_LPARAM(lParam);
      // The item under the stylus when it lifts is chosen, even if the press began on another.
      // ItemAt covers the vertical limits; a lift off the items leaves the menu open.
      int index = x >= 0 && x < client.right ? ItemAt(popup, y) : -1;
      if (index >= 0)
        Close(popup.items[static_cast<std::size_t>(index)].id);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == 0x26)
        Move(-1);
      if (wParam == 0x28)
        Move(1);
      // Without a selection this key does nothing, while either soft key closes the menu without
      // choosing.
      if (wParam == 0x0D && popup.selected >= 0) {
        Close(popup.items[static_cast<std::size_t>(popup.selected)].id);
      } else if (wParam == 0x1B || wParam == VK_TSOFT1 || wParam == VK_TSOFT2) {
        Close(0);
      }
      return 0;
    case WM_SETTINGCHANGE:
      Close(0);  // the bar moved away under it
      return 0;
    default:
      return DefWindowProcW(handle, message, wParam, lParam);
  }
}

}  // namespace

bool PopupMenuOpen() {
  return Open().window != nullptr;
}

void OpenPopupMenu(HWND bar, const std::vector<MenuItem>& items, bool alignRight, HWND target) {
  if (PopupMenuOpen() || items.empty())
    return;
  static bool registered = false;
  if (!registered) {
    registered = true;
    WNDCLASSW info{};
    info.lpfnWndProc = PopupProc;
    info.lpszClassName = kPopupClass;
    RegisterClassW(&info);
  }
  int width = ScaleToDpi(100);
  int height = 2 * ScaleToDpi(2);
  for (const MenuItem& item : items) {
    int textWidth = 0;
    if (!item.separator)
      MeasureSurfaceText(item.text, ScaleToDpi(12), false, -1, &textWidth);
    // Padding on both sides plus the two frame pixels: unscaled, a text of 120 gives 138, while
    // one of 60 needs 78 and stays at the minimum of 100.
    width = std::max(width, textWidth + 2 * ScaleToDpi(8) + 2);
    height += ItemHeight(item);
  }
  RECT barRect{};
  GetWindowRect(bar, &barRect);
  // Right alignment makes the right edges meet: a width of 100 over a bar from 0 to 240 starts at
  // 140.
  int left = alignRight ? barRect.right - width : barRect.left;
  Popup& popup = Open();
  popup.items = items;
  popup.target = target;
  popup.selected = -1;
  popup.window = CreateWindowExW(0, kPopupClass, u"", WS_POPUP, left, barRect.top - height, width,
                                 height, bar, nullptr, nullptr, nullptr);
  if (popup.window == nullptr) {
    // Drops the copied items and leaves the menu counted as closed, so a later press can try
    // again.
    popup = Popup{};
    return;
  }
  user::FromHandle(popup.window)->noActivate = true;
  ShowWindow(popup.window, SW_SHOW);
  user::SetStylusCapture(popup.window);
}

}  // namespace wce::shell
