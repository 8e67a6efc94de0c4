// The list box: a column of strings with one selected; taps and the arrow keys choose.
#include <algorithm>

#include "platform/user/controls/list_model.h"

namespace wce::user::controls {

// Keeps one ListModel per list box window and turns taps, arrow keys and LB_ messages into changes
// of its selection. Taps, keys and valid LB_SETCURSEL indexes all pass through Select, which
// scrolls the row into view, repaints and, for user input, tells the parent. ListModel does the
// scrolling and row drawing without knowing the window, so its callers pass in the font, the area
// and the row to highlight. ItemHeight must be the measure for painting, hit testing and the count
// of visible rows alike, or taps would land on the wrong row.
int ItemHeight(HFONT font) {
  return FontHeight(font) + ScaleToDpi(3);
}

// Moves `top` as little as possible. With 10 items, 5 visible and top 0, row 7 gives top 3, and
// row 2 after that gives top 2. Row -1, no selection, fits neither case and leaves just the clamp,
// which holds top at 0 when all the items fit.
void ListModel::ShowRow(int row, int visible) {
  visible = std::max(visible, 1);
  if (row >= 0 && row < top)
    top = row;
  if (row >= top + visible)
    top = row - visible + 1;
  top = std::clamp(top, 0, std::max(0, Count() - visible));
}

void ListModel::Paint(HDC dc, HFONT font, const RECT& area, int itemHeight, int highlighted,
                      bool focused) const {
  int pad = ScaleToDpi(3);
  for (int i = top; i < Count(); ++i) {
    int y = static_cast<int>(area.top) + (i - top) * itemHeight;
    if (y >= area.bottom)
      break;
    // The last row may be partly visible, so it is cut at the bottom of the area.
    RECT row{area.left, y, area.right, std::min<LONG>(y + itemHeight, area.bottom)};
    // A `highlighted` of -1 matches no row, so a list without a selection needs no case of its
    // own.
    bool chosen = i == highlighted;
    if (chosen)
      FillColor(dc, row, focused ? kHighlight : kGrayFrame);
    DrawLine(dc, font, items[static_cast<std::size_t>(i)],
             RECT{row.left + pad, row.top, row.right - pad, row.bottom},
             chosen ? kHighlightText : kTextColor, DT_LEFT);
  }
}

namespace {

struct ListBoxState {
  HFONT font = nullptr;
  ListModel list;
};

StateMap<ListBoxState>& States() {
  static auto* states = new StateMap<ListBoxState>;
  return *states;
}

// Counts whole rows between the one-pixel edges at top and bottom: a client height of 80 with rows
// of 15 gives 78 / 15 = 5. A window lower than one row still counts as 1.
int VisibleRows(HWND window, const ListBoxState& state) {
  RECT client{};
  GetClientRect(window, &client);
  return std::max(1, static_cast<int>(client.bottom - 2) / ItemHeight(ControlFont(state.font)));
}

// An index outside the list is ignored, which lets callers pass the row below the last one, from a
// tap in the empty space or Down on the last item. LBN_SELCHANGE needs a real change, LBS_NOTIFY
// and a caller that asks for it.
void Select(HWND window, ListBoxState& state, int index, bool notify) {
  if (index < 0 || index >= state.list.Count())
    return;
  bool changed = state.list.selected != index;
  state.list.selected = index;
  state.list.ShowSelection(VisibleRows(window, state));
  InvalidateRect(window, nullptr, TRUE);
  if (changed && notify && (GetWindowLongW(window, GWL_STYLE) & LBS_NOTIFY) != 0)
    Notify(window, LBN_SELCHANGE);
}

void Paint(HWND window, ListBoxState& state) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  FillColor(dc, client, kWindowColor);
  if ((GetWindowLongW(window, GWL_STYLE) & WS_BORDER) != 0)
    FrameColor(dc, client, kFrameColor);
  // The one-pixel edge is left free with or without WS_BORDER, matching the 1 taken off in the tap
  // handler and the 2 in VisibleRows.
  RECT inner{1, 1, client.right - 1, client.bottom - 1};
  HFONT font = ControlFont(state.font);
  state.list.Paint(dc, font, inner, ItemHeight(font), state.list.selected, GetFocus() == window);
  EndPaint(window, &paint);
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    States().Make(window);
    return 0;
  }
  ListBoxState* state = States().Find(window);
  if (state == nullptr)
    return DefWindowProcW(window, message, wParam, lParam);
  if (LRESULT result = 0; HandleFontMessage(window, state->font, message, wParam, lParam, result))
    return result;
  ListModel& list = state->list;
  switch (message) {
    case WM_DESTROY:
      States().Drop(window);
      return 0;
    case WM_PAINT:
      Paint(window, *state);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(window);
      // With rows of 15 pixels, y 1 to 15 is row 0 and y 16 is row 1. Division rounds towards
      // zero, so y 0 would also give row 0; the test that follows keeps the top edge from choosing
      // an item.
      int row = (GET_Y_LPARAM(lParam) - 1) / ItemHeight(ControlFont(state->font));
      if (GET_Y_LPARAM(lParam) >= 1)
        Select(window, *state, list.top + row, true);
      return 0;
    }
    case WM_KEYDOWN:
      // From no selection, -1, Up goes to max(-2, 0) = 0 and Down to 0, so either key chooses the
      // first item.
      if (wParam == VK_UP)
        Select(window, *state, std::max(list.selected - 1, 0), true);
      else if (wParam == VK_DOWN)
        Select(window, *state, list.selected + 1, true);
      return 0;
    case LB_ADDSTRING:
      if (lParam == 0)
        return LB_ERR;
      // The string is copied into the model, so the caller's buffer need not outlast the message.
      // Items are kept in the order they were added, and the answer is the new item's index.
      list.items.emplace_back(reinterpret_cast<LPCWSTR>(lParam));
      InvalidateRect(window, nullptr, TRUE);
      return list.Count() - 1;
    case LB_SETCURSEL:
      // Any index outside the list clears the selection, but only -1, the documented way to clear
      // it, counts as success.
      if (static_cast<std::intptr_t>(wParam) < 0 || static_cast<int>(wParam) >= list.Count()) {
        list.selected = -1;
        InvalidateRect(window, nullptr, TRUE);
        return static_cast<std::intptr_t>(wParam) == -1 ? 0 : LB_ERR;
      }
      // No notification: the program made this change itself, and LBN_SELCHANGE reports the user's
      // choices.
      Select(window, *state, static_cast<int>(wParam), false);
      return static_cast<LRESULT>(wParam);
    case LB_GETCURSEL:
      return list.selected < 0 ? LB_ERR : list.selected;
    case WM_LAYER_DESCRIBE:
      Describe(lParam, "selected=" + std::to_string(list.selected) +
                           " count=" + std::to_string(list.Count()));
      return TRUE;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace wce::user::controls
