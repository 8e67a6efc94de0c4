// The drop-down-list combo box: a box showing the selected string and a button; a tap, Enter,
// Space or F4 drops its list down, where a tap or the arrows and Enter choose, and Escape, a soft
// key or a tap elsewhere closes it unchanged. Left and Right choose the neighbouring string
// without opening; Up and Down stay the dialog's, to move between its controls.
#include <algorithm>

#include "platform/user/controls/list_model.h"

namespace wce::user::controls {
namespace {

struct ComboState {
  HFONT font = nullptr;
  ListModel list;
  int dropHeight = 0;  // the template's height: the box and its dropped list together
  // Null while the list is closed; DropDown sets it and DestroyDropped clears it.
  HWND dropped = nullptr;
  int highlighted = -1;  // the row under the stylus or the arrows while dropped
};

StateMap<ComboState>& States() {
  static auto* states = new StateMap<ComboState>;
  return *states;
}

// The combo box a dropped list belongs to.
std::map<HWND, HWND>& Owners() {
  // An entry lives from DropDown to DestroyDropped. DroppedListProc has no state of its own and
  // finds the combo's through this map.
  static auto* owners = new std::map<HWND, HWND>;
  return *owners;
}

// One line of text plus a scaled margin, so the height follows the current font.
int ClosedHeight(const ComboState& state) {
  return ItemHeight(ControlFont(state.font)) + ScaleToDpi(4);
}

// Changes only the height, and only when it differs, so it can be called after each font change
// without a needless move and repaint.
void FitClosedHeight(HWND window, const ComboState& state) {
  Window* w = FromHandle(window);
  if (w == nullptr)
    return;
  RECT r = w->rect;
  if (r.bottom - r.top != ClosedHeight(state))
    MoveWindow(window, r.left, r.top, r.right - r.left, ClosedHeight(state), TRUE);
}

// Ignoring an index out of range lets callers pass -1 for "no change" and lets Left and Right step
// without checks. With nothing selected (-1), Left asks for -2 and does nothing, while Right asks
// for 0 and takes the first string. The parent is told only of a real change.
void Choose(HWND window, ComboState& state, int index) {
  if (index < 0 || index >= state.list.Count() || index == state.list.selected)
    return;
  state.list.selected = index;
  InvalidateRect(window, nullptr, TRUE);
  Notify(window, CBN_SELCHANGE);
}

// Fits whole rows into what the template height leaves below the box, less 2 pixels for the list's
// frame. With a drop height of 100, a box of 18 and rows of 14, the room is 80 and 5 rows fit; a
// list of 3 strings gets 3. The result is at least 1 even when the template height is too small
// for a row.
int DroppedRows(const ComboState& state) {
  int itemHeight = ItemHeight(ControlFont(state.font));
  int room = std::max(itemHeight, state.dropHeight - ClosedHeight(state) - 2);
  return std::max(1, std::min(state.list.Count(), room / itemHeight));
}

// Takes the dropped list away, if there is one; true when there was.
bool DestroyDropped(ComboState& state) {
  HWND dropped = state.dropped;
  if (dropped == nullptr)
    return false;
  // The field and the owner entry go before DestroyWindow, so messages sent to the list during its
  // destruction find no state and get the default handling.
  state.dropped = nullptr;
  Owners().erase(dropped);
  // The capture is released only if this list still holds it, so another window's capture is left
  // alone.
  if (GetStylusCapture() == dropped)
    SetStylusCapture(nullptr);
  DestroyWindow(dropped);
  return true;
}

// Closes the list and then applies the choice; -1 keeps the selection. The parent gets
// CBN_SELCHANGE, if the choice is new, before CBN_CLOSEUP. If no list was open, nothing is sent
// and `chosen` is ignored.
void CloseUp(HWND window, ComboState& state, int chosen) {
  if (!DestroyDropped(state))
    return;
  InvalidateRect(window, nullptr, TRUE);
  Choose(window, state, chosen);
  Notify(window, CBN_CLOSEUP);
}

// The range is inclusive, so its end is the last row's index. With 10 strings and 4 visible rows
// it is 0 to 9 with a page of 4, which makes 6 the last scroll position, the same limit the paging
// in DroppedListProc uses.
void SyncScroll(HWND dropped, const ComboState& state) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  info.nMax = state.list.Count() - 1;
  info.nPage = static_cast<UINT>(DroppedRows(state));
  info.nPos = state.list.top;
  SetScrollInfo(dropped, SB_VERT, &info, TRUE);
}

void DropDown(HWND window, ComboState& state) {
  if (state.dropped != nullptr || state.list.Count() == 0)
    return;
  // Sent before the rows are counted, so strings the parent adds in its handler are included in
  // the list's size.
  Notify(window, CBN_DROPDOWN);
  RECT box{};
  GetWindowRect(window, &box);
  int rows = DroppedRows(state);
  int itemHeight = ItemHeight(ControlFont(state.font));
  // The extra 2 pixels are the frame's top and bottom lines; painting and hit testing start the
  // rows 1 pixel down to match.
  int height = rows * itemHeight + 2;
  RECT work = ScreenWorkArea();
  int top = box.bottom;
  // For example, a box from 200 to 218 with a list of 72 would end at 290; if the work area ends
  // at 260, the list goes to 200 - 72 = 128 instead. It never starts above the work area.
  if (top + height > work.bottom)
    top = std::max<int>(work.top, box.top - height);  // no room below: it opens upwards
  bool scrolls = rows < state.list.Count();
  HWND dropped =
      CreateWindowExW(0, u"ComboLBox", u"", WS_POPUP | (scrolls ? WS_VSCROLL : 0), box.left, top,
                      box.right - box.left, height, GetParent(window), nullptr, nullptr, nullptr);
  if (dropped == nullptr)
    return;
  FromHandle(dropped)->noActivate = true;
  state.dropped = dropped;
  // The highlight starts on the current selection, or at -1 when there is none, in which case the
  // first Up or Down lands on row 0.
  state.highlighted = state.list.selected;
  state.list.ShowSelection(rows);
  // From here on DroppedListProc can find the state. The entry has to exist before the list is
  // scrolled, shown and given the stylus, or the messages from those steps would get only default
  // handling.
  Owners()[dropped] = window;
  if (scrolls)
    SyncScroll(dropped, state);
  ShowWindow(dropped, SW_SHOW);
  // With the capture, taps outside the list also reach DroppedListProc, which is how they close
  // it.
  SetStylusCapture(dropped);
  InvalidateRect(window, nullptr, TRUE);
}

void PaintBox(HWND window, ComboState& state) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  FillColor(dc, client, kWindowColor);
  FrameColor(dc, client, kFrameColor);
  // The arrow button is as wide as the box is high, up to a scaled limit of 13.
  int button = std::min<int>(client.bottom, ScaleToDpi(13));
  RECT arrow{client.right - button, 0, client.right, client.bottom};
  FillColor(dc, RECT{arrow.left, 1, arrow.right - 1, arrow.bottom - 1}, kButtonFace);
  FillColor(dc, RECT{arrow.left, 0, arrow.left + 1, arrow.bottom}, kFrameColor);
  DrawDownArrow(dc, arrow, kTextColor);
  // While the list is open its own row carries the highlight, so the box is drawn without one.
  bool focused = GetFocus() == window && state.dropped == nullptr;
  RECT text{2, 2, arrow.left - 1, client.bottom - 2};
  if (focused)
    FillColor(dc, text, kHighlight);
  if (state.list.selected >= 0) {
    int pad = ScaleToDpi(2);
    DrawLine(dc, ControlFont(state.font),
             state.list.items[static_cast<std::size_t>(state.list.selected)],
             RECT{text.left + pad, text.top, text.right - pad, text.bottom},
             focused ? kHighlightText : kTextColor, DT_LEFT);
  }
  EndPaint(window, &paint);
}

// Builds a line such as: selected=1 text="Red" count=3 closed. The text part is left out when
// nothing is selected, as -1 cannot index the items.
void DescribeCombo(const ComboState& state, LPARAM target) {
  std::string text = "selected=" + std::to_string(state.list.selected);
  if (state.list.selected >= 0)
    text += " text=" + Quoted(state.list.items[static_cast<std::size_t>(state.list.selected)]);
  text += " count=" + std::to_string(state.list.Count());
  text += state.dropped != nullptr ? " dropped" : " closed";
  Describe(target, text);
}

}  // namespace

LRESULT CALLBACK ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    ComboState& state = States().Make(window);
    RECT client{};
    GetClientRect(window, &client);
    // Recorded before FitClosedHeight shrinks the window to one line, because DroppedRows needs
    // the full template height later.
    state.dropHeight = client.bottom;
    FitClosedHeight(window, state);
    return 0;
  }
  ComboState* state = States().Find(window);
  if (state == nullptr)
    return DefWindowProcW(window, message, wParam, lParam);
  if (LRESULT result = 0; HandleFontMessage(window, state->font, message, wParam, lParam, result)) {
    if (message == WM_SETFONT)
      FitClosedHeight(window, *state);  // the box is one line of the new font high
    return result;
  }
  ListModel& list = state->list;
  switch (message) {
    case WM_DESTROY:
      // Uses DestroyDropped and not CloseUp, so a combo box being destroyed sends its parent no
      // notifications. It must run before Drop frees the state it works on.
      DestroyDropped(*state);
      States().Drop(window);
      return 0;
    case WM_PAINT:
      PaintBox(window, *state);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(window);
      DropDown(window, *state);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_SPACE || wParam == VK_F4)
        DropDown(window, *state);
      else if (wParam == VK_LEFT)
        Choose(window, *state, list.selected - 1);
      else if (wParam == VK_RIGHT)
        Choose(window, *state, list.selected + 1);
      return 0;
    case CB_ADDSTRING:
      if (lParam == 0)
        return CB_ERR;
      list.items.emplace_back(reinterpret_cast<LPCWSTR>(lParam));
      InvalidateRect(window, nullptr, TRUE);
      // The new string goes at the end, so its index is the count less one.
      return list.Count() - 1;
    case CB_RESETCONTENT:
      // The list closes before its strings are replaced, so it is never left open over rows that
      // are gone. Passing -1 avoids CBN_SELCHANGE, but an open list still causes CBN_CLOSEUP.
      CloseUp(window, *state, -1);
      list = ListModel{};
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case CB_SETCURSEL: {
      // Made signed so that a wParam of -1 is seen as negative. That value, like an index past the
      // end, clears the selection and returns CB_ERR. Unlike Choose, this path sends no
      // CBN_SELCHANGE, since the program itself made the change.
      auto index = static_cast<std::intptr_t>(wParam);
      InvalidateRect(window, nullptr, TRUE);
      if (index < 0 || index >= list.Count()) {
        list.selected = -1;
        return CB_ERR;
      }
      list.selected = static_cast<int>(index);
      return index;
    }
    case CB_GETCURSEL:
      return list.selected < 0 ? CB_ERR : list.selected;
    case CB_GETDROPPEDSTATE:
      return state->dropped != nullptr ? TRUE : FALSE;
    case WM_LAYER_DESCRIBE:
      DescribeCombo(*state, lParam);
      return TRUE;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The dropped list: a window of its own over the dialog, holding the stylus while open.
LRESULT CALLBACK DroppedListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto owner = Owners().find(window);
  ComboState* state = owner == Owners().end() ? nullptr : States().Find(owner->second);
  // True while CreateWindowExW is still running in DropDown, and again once DestroyDropped has
  // erased the owner entry.
  if (state == nullptr)
    return DefWindowProcW(window, message, wParam, lParam);
  // Copied out because CloseUp erases the map entry that `owner` points to.
  HWND combo = owner->second;
  ListModel& list = state->list;
  int rows = DroppedRows(*state);
  int itemHeight = ItemHeight(ControlFont(state->font));
  // Moves the highlight, scrolls it into view and repaints. The index is clamped, so the arrows
  // stop at the ends: with 5 strings, 5 becomes 4 and -1 becomes 0.
  auto highlight = [&](int index) {
    state->highlighted = std::clamp(index, 0, list.Count() - 1);
    list.ShowRow(state->highlighted, rows);
    SyncScroll(window, *state);
    InvalidateRect(window, nullptr, TRUE);
  };
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client{};
      GetClientRect(window, &client);
      FillColor(dc, client, kWindowColor);
      list.Paint(dc, ControlFont(state->font), RECT{1, 1, client.right - 1, client.bottom - 1},
                 itemHeight, state->highlighted, true);
      // The client area leaves out the scroll bar, so the frame's width comes from the whole
      // window.
      RECT frame{};
      GetWindowRect(window, &frame);
      FrameColor(dc, RECT{0, 0, frame.right - frame.left, client.bottom}, kFrameColor);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN: {
      RECT client{};
      GetClientRect(window, &client);
      RECT frame{};
      GetWindowRect(window, &frame);
      int x = GET_X_LPARAM(lParam);
      int y = GET_Y_LPARAM(lParam);
      // The right limit is the window's width, not the client's, so that a tap on the scroll bar
      // is not taken for one outside the list.
      if (x < 0 || y < 0 || x >= frame.right - frame.left || y >= client.bottom) {
        CloseUp(combo, *state, -1);  // a tap elsewhere closes the list unchanged
        return 0;
      }
      // With 10 strings and 4 rows, a tap in the lower half moves the top row from 0 to 4 and the
      // next one to 6, the last position that still fills the list. The highlight does not move.
      if (x >= client.right) {
        // The scroll bar: a page up or down by where it was tapped.
        list.top = std::clamp(list.top + (y < client.bottom / 2 ? -rows : rows), 0,
                              std::max(0, list.Count() - rows));
        SyncScroll(window, *state);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
      }
      // Takes off the 1 pixel frame before dividing. With rows of 14 and top row 2, a tap at y =
      // 30 gives 29 / 14 = 2, so row 4. A tap on the frame itself counts as the first visible row.
      highlight(list.top + std::max(0, y - 1) / itemHeight);
      return 0;
    }
    // Stylus down only highlights; the lift chooses, by the row under it and not by the
    // highlighted one. A lift outside the list is ignored, so the list stays open when the tap
    // that opened it ends on the box.
    case WM_LBUTTONUP: {
      RECT client{};
      GetClientRect(window, &client);
      int x = GET_X_LPARAM(lParam);
      int y = GET_Y_LPARAM(lParam);
      if (x >= 0 && y >= 0 && x < client.right && y < client.bottom) {
        int row = list.top + std::max(0, y - 1) / itemHeight;
        // Space below the last string belongs to no row, and a lift there leaves the list open.
        if (row < list.Count())
          CloseUp(combo, *state, row);
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_UP)
        highlight(state->highlighted - 1);
      else if (wParam == VK_DOWN)
        highlight(state->highlighted + 1);
      else if (wParam == VK_RETURN)
        CloseUp(combo, *state, state->highlighted);
      else if (wParam == VK_ESCAPE || wParam == 0x70 || wParam == 0x71)
        CloseUp(combo, *state, -1);
      return 0;
    case WM_SETTINGCHANGE:
      CloseUp(combo, *state, -1);  // the box moved away under it
      return 0;
    case WM_LAYER_DESCRIBE:
      Describe(lParam, "highlighted=" + std::to_string(state->highlighted) +
                           " top=" + std::to_string(list.top) + " rows=" + std::to_string(rows));
      return TRUE;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace wce::user::controls
