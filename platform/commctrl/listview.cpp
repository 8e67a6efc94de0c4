// The list view ("SysListView32"): a report view of one column of text items, with check boxes
// and full-row select, scrolled by the layer's vertical scroll bar. One handler per message.
#include <algorithm>
#include <map>
#include <memory>

#include "platform/commctrl/listview.h"
#include "platform/user/layer.h"

namespace wce::commctrl {
namespace {

// The text that asks the owner for an item's text on each use; not supported, stored as empty.
const LPWSTR kTextCallback = reinterpret_cast<LPWSTR>(static_cast<std::intptr_t>(-1));
// The only state bits an item stores. Cut, drop highlight and overlay bits are masked off on
// insertion and in ApplyState, so LVM_GETITEMSTATE answers 0 for them.
constexpr UINT kKeptStates = LVIS_FOCUSED | LVIS_SELECTED | LVIS_STATEIMAGEMASK;

// Each window's list, owned here from WM_CREATE to WM_DESTROY. The map itself is never freed, so
// no destructor runs at process exit and a late message can still be looked up.
std::map<HWND, std::unique_ptr<ListView>>& Lists() {
  static auto* lists = new std::map<HWND, std::unique_ptr<ListView>>;
  return *lists;
}

// Null before WM_CREATE has stored the list and after WM_DESTROY has erased it; the window
// procedure then leaves the message to DefWindowProcW.
ListView* Find(HWND window) {
  auto found = Lists().find(window);
  return found == Lists().end() ? nullptr : found->second.get();
}

// Signed, so that it compares properly with -1 indices and `count - 1` is -1 for an empty list.
int Count(const ListView& list) {
  return static_cast<int>(list.items.size());
}

// A WPARAM is unsigned: the signed cast turns a caller's -1 back into a negative number, which the
// first test refuses.
bool Valid(const ListView& list, WPARAM index) {
  auto i = static_cast<std::intptr_t>(index);
  return i >= 0 && i < Count(list);
}

UINT StateImage(const ListItem& item) {
  return (item.state & LVIS_STATEIMAGEMASK) >> 12;
}

void Redraw(ListView& list) {
  InvalidateRect(list.window, nullptr, TRUE);
}

// Keeps `top` in range and the scroll bar in step with it. The bar shows only while there are
// more items than whole rows fit.
void UpdateScroll(ListView& list) {
  ListGeometry g = Measure(list);
  int count = Count(list);
  // With 10 items and 4 rows a page, `top` goes no further than 6. The inner max keeps the upper
  // bound at 0 when everything fits, since std::clamp needs its bounds in order.
  list.top = std::clamp(list.top, 0, std::max(0, count - g.perPage));
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  // The range is inclusive: 10 items give nMax 9, and with a page of 4 the bar's last position is
  // 9 - 4 + 1 = 6, the same limit as the clamp above.
  info.nMax = std::max(0, count - 1);
  info.nPage = static_cast<UINT>(g.perPage);
  info.nPos = list.top;
  SetScrollInfo(list.window, SB_VERT, &info, TRUE);
}

// Callers may pass any `top`, since UpdateScroll clamps it. The comparison comes after the clamp,
// so a line up at the top (0 to -1, back to 0) repaints nothing.
void ScrollTo(ListView& list, int top) {
  int old = list.top;
  list.top = top;
  UpdateScroll(list);
  if (list.top != old)
    Redraw(list);
}

// Scrolls as little as possible: an item above the view becomes the first row, one below it the
// last. With 4 rows and `top` 0, index 6 gives `top` 3, showing 3 to 6.
void EnsureVisible(ListView& list, int index) {
  ListGeometry g = Measure(list);
  if (index < list.top)
    ScrollTo(list, index);
  else if (index >= list.top + g.perPage)
    ScrollTo(list, index - g.perPage + 1);
}

// The focus lives only in the items' state bits. No index is stored beside them, so inserting or
// deleting items leaves nothing to adjust.
int FocusedIndex(const ListView& list) {
  for (int i = 0; i < Count(list); ++i) {
    if ((list.items[i].state & LVIS_FOCUSED) != 0)
      return i;
  }
  return -1;
}

// The first selected item; without LVS_SINGLESEL others after it may be selected too.
int SelectedIndex(const ListView& list) {
  for (int i = 0; i < Count(list); ++i) {
    if ((list.items[i].state & LVIS_SELECTED) != 0)
      return i;
  }
  return -1;
}

// The user's choice of one item: it alone is selected and focused, and scrolled into view.
void Choose(ListView& list, int index) {
  // Clears every item even when the style allows several selections. `index` must be valid: OnTap
  // checks it, OnKey clamps it.
  for (ListItem& item : list.items) item.state &= ~(LVIS_FOCUSED | LVIS_SELECTED);
  list.items[index].state |= LVIS_FOCUSED | LVIS_SELECTED;
  EnsureVisible(list, index);
  // EnsureVisible repaints only if it scrolled, but the highlight has changed in either case.
  Redraw(list);
}

void Toggle(ListView& list, int index) {
  ListItem& item = list.items[index];
  // Every image but 2 becomes ticked, so an item left at image 0 is ticked by its first toggle.
  UINT next = StateImage(item) == 2 ? 1 : 2;
  item.state = (item.state & ~LVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(next);
  Redraw(list);
}

// Sets state bits of one item; only one item holds the focus, and with LVS_SINGLESEL only one the
// selection.
void ApplyState(ListView& list, int index, UINT state, UINT mask) {
  mask &= kKeptStates;
  ListItem& item = list.items[index];
  // Bits outside the mask stay: state 0x1001 (unticked, focused) with state 0x2000 and mask 0xF000
  // becomes 0x2001.
  item.state = (item.state & ~mask) | (state & mask);
  DWORD style = user::FromHandle(list.window)->style;
  for (int i = 0; i < Count(list); ++i) {
    if (i == index)
      continue;
    // The others lose the focus only when this call sets it, that is when the bit is in both
    // `mask` and `state`; clearing it on one item leaves the rest alone.
    if ((mask & state & LVIS_FOCUSED) != 0)
      list.items[i].state &= ~LVIS_FOCUSED;
    if ((mask & state & LVIS_SELECTED) != 0 && (style & LVS_SINGLESEL) != 0)
      list.items[i].state &= ~LVIS_SELECTED;
  }
}

// ---- handlers --------------------------------------------------------------------------------

LRESULT OnCreate(HWND window) {
  auto list = std::make_unique<ListView>();
  list->window = window;
  list->rowHeight = MeasureRowHeight(*list);
  // The list shows its own scroll bar when it needs one, whatever styles it was created with.
  user::FromHandle(window)->style |= WS_VSCROLL;
  // The map takes ownership, which leaves the local pointer empty, so everything that uses `list`
  // comes before this.
  Lists()[window] = std::move(list);
  return 0;
}

LRESULT OnSetExtendedStyle(ListView& list, WPARAM mask, LPARAM styles) {
  DWORD old = list.exStyle;
  // A mask of 0 replaces all styles. From old styles 0x20, setting 0x04 gives 0x24 with mask 0x04,
  // but 0x04 with mask 0.
  DWORD change = mask == 0 ? 0xFFFFFFFFu : static_cast<DWORD>(mask);
  list.exStyle = (old & ~change) | (static_cast<DWORD>(styles) & change);
  bool hadBoxes = (old & LVS_EX_CHECKBOXES) != 0;
  if (HasCheckBoxes(list) && !hadBoxes) {
    // Only the change from off to on comes here, and an item that already carries a state image
    // keeps it.
    for (ListItem& item : list.items) {
      if (StateImage(item) == 0)
        item.state |= INDEXTOSTATEIMAGEMASK(1);
    }
  } else if (!HasCheckBoxes(list) && hadBoxes) {
    // The ticks are dropped with the boxes, so turning the boxes on again starts with every item
    // unticked.
    for (ListItem& item : list.items) item.state &= ~LVIS_STATEIMAGEMASK;
  }
  list.rowHeight = MeasureRowHeight(list);
  UpdateScroll(list);
  Redraw(list);
  return static_cast<LRESULT>(old);
}

LRESULT OnInsertColumn(ListView& list, WPARAM index, const LVCOLUMNW* column) {
  if (column == nullptr || static_cast<std::intptr_t>(index) < 0)
    return -1;
  ListColumn added;
  if ((column->mask & LVCF_FMT) != 0)
    added.format = column->fmt;
  if ((column->mask & LVCF_WIDTH) != 0)
    added.width = std::max(column->cx, 0);
  if ((column->mask & LVCF_TEXT) != 0 && column->pszText != nullptr)
    added.heading = column->pszText;
  // An index past the end appends: 5 with two columns becomes 2, and the answer is the place
  // really taken.
  auto at = std::min<std::size_t>(index, list.columns.size());
  list.columns.insert(list.columns.begin() + static_cast<std::ptrdiff_t>(at), added);
  Redraw(list);
  return static_cast<LRESULT>(at);
}

LRESULT OnInsertItem(ListView& list, const LVITEMW* item) {
  if (item == nullptr || item->iItem < 0 || item->iSubItem != 0)
    return -1;
  ListItem added;
  // The callback marker is a pointer value of -1, not a string, so it must be ruled out before the
  // text is read.
  if ((item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr && item->pszText != kTextCallback)
    added.text = item->pszText;
  if ((item->mask & LVIF_IMAGE) != 0)
    added.image = item->iImage;
  if ((item->mask & LVIF_PARAM) != 0)
    added.param = item->lParam;
  // A state bit counts only if `stateMask` names it too; with LVIF_STATE and a zero `stateMask`
  // the item gets no state from the caller.
  if ((item->mask & LVIF_STATE) != 0)
    added.state = item->state & item->stateMask & kKeptStates;
  // With check boxes a new item starts unticked (state image 1), as on the device.
  if (HasCheckBoxes(list) && StateImage(added) == 0)
    added.state |= INDEXTOSTATEIMAGEMASK(1);
  int at = std::min(item->iItem, Count(list));
  list.items.insert(list.items.begin() + at, added);
  // The new item already holds these bits; the call is there to take the focus, and with
  // LVS_SINGLESEL the selection, from the others.
  if ((added.state & (LVIS_FOCUSED | LVIS_SELECTED)) != 0)
    ApplyState(list, at, added.state, LVIS_FOCUSED | LVIS_SELECTED);
  UpdateScroll(list);
  Redraw(list);
  return at;
}

LRESULT OnDeleteAllItems(ListView& list) {
  // Focus, selection and ticks go with the items, as they are stored nowhere else.
  list.items.clear();
  list.top = 0;
  UpdateScroll(list);
  Redraw(list);
  return TRUE;
}

LRESULT OnGetItemText(const ListView& list, WPARAM index, LVITEMW* item) {
  // Without room for even a terminator the buffer is left untouched; a bad index or subitem,
  // below, gives an empty string instead.
  if (item == nullptr || item->pszText == nullptr || item->cchTextMax <= 0)
    return 0;
  if (!Valid(list, index) || item->iSubItem != 0) {
    item->pszText[0] = 0;
    return 0;
  }
  const std::u16string& text = list.items[index].text;
  // One unit is kept for the terminator: a text of 5 units with cchTextMax 4 yields 3 units and a
  // zero.
  auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
  text.copy(item->pszText, n);
  item->pszText[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT OnSetItemState(ListView& list, WPARAM index, const LVITEMW* item) {
  if (item == nullptr)
    return FALSE;
  if (static_cast<std::intptr_t>(index) == -1) {
    // Every item. The focus cannot go to all of them: it goes nowhere.
    UINT state = item->state & ~LVIS_FOCUSED;
    // The mask still names the focus bit if the caller set it, so the focus is cleared everywhere.
    // With LVS_SINGLESEL each selection takes away the one before, which leaves only the last item
    // selected.
    for (int i = 0; i < Count(list); ++i) ApplyState(list, i, state, item->stateMask);
  } else if (Valid(list, index)) {
    ApplyState(list, static_cast<int>(index), item->state, item->stateMask);
  } else {
    return FALSE;
  }
  Redraw(list);
  return TRUE;
}

LRESULT OnGetNextItem(const ListView& list, WPARAM start, LPARAM flags) {
  // With both flags an item must have both states; with neither, `wanted` is 0 and the next item
  // of any kind matches.
  UINT wanted = (LOWORD(static_cast<std::uintptr_t>(flags)) & LVNI_FOCUSED ? LVIS_FOCUSED : 0) |
                (LOWORD(static_cast<std::uintptr_t>(flags)) & LVNI_SELECTED ? LVIS_SELECTED : 0);
  auto from = static_cast<std::intptr_t>(start);
  // The start itself is left out: -1 looks from item 0, 2 looks from item 3. The search does not
  // wrap round.
  for (std::intptr_t i = std::max<std::intptr_t>(from + 1, 0); i < Count(list); ++i) {
    if ((list.items[i].state & wanted) == wanted)
      return static_cast<LRESULT>(i);
  }
  return -1;
}

LRESULT OnGetItemRect(const ListView& list, WPARAM index, RECT* rect) {
  if (rect == nullptr || !Valid(list, index))
    return FALSE;
  ListGeometry g = Measure(list);
  RECT row = RowRect(list, g, static_cast<int>(index));
  // On entry `left` names the part wanted; it is read here before the answer overwrites it.
  // Unlisted values get the whole row.
  switch (rect->left) {
    case LVIR_ICON:
      *rect = CheckBoxCell(g, row);
      break;
    case LVIR_LABEL:
      *rect = RECT{row.left + g.textLeft, row.top, row.right, row.bottom};
      break;
    default:
      *rect = row;
      break;
  }
  return TRUE;
}

void OnTap(ListView& list, int x, int y) {
  // Even a tap below the last item takes the keyboard focus, since this comes before the checks.
  SetFocus(list.window);
  ListGeometry g = Measure(list);
  if (y < g.inner.top || y >= g.inner.bottom || x < g.inner.left || x >= g.inner.right)
    return;
  // With the inner top at 1, rows of 17 pixels and `top` 3, a tap at y 40 is (40 - 1) / 17 = 2
  // rows down, so item 5.
  int index = list.top + (y - g.inner.top) / g.rowHeight;
  if (index >= Count(list))
    return;
  Choose(list, index);
  // Choose may have scrolled a partly shown row into view. Only x is compared with the box, so
  // that vertical move does not matter.
  RECT box = CheckBoxCell(g, RowRect(list, g, index));
  if (HasCheckBoxes(list) && x >= box.left && x < box.right)
    Toggle(list, index);
}

void OnKey(ListView& list, WPARAM key) {
  int count = Count(list);
  if (count == 0)
    return;
  int focused = FocusedIndex(list);
  int page = Measure(list).perPage;
  // The cases may leave this out of range, as Up on item 0 gives -1; the clamp at the end brings
  // it back.
  int target = focused;
  switch (key) {
    case VK_UP:
      target = focused < 0 ? 0 : focused - 1;
      break;
    case VK_DOWN:
      target = focused < 0 ? 0 : focused + 1;
      break;
    case VK_PRIOR:
      target = focused - page;
      break;
    case VK_NEXT:
      // With 4 rows a page and nothing focused this goes to item 3, the last row of the first
      // page; from item 5 it goes to 9.
      target = focused < 0 ? page - 1 : focused + page;
      break;
    case VK_HOME:
      target = 0;
      break;
    case VK_END:
      target = count - 1;
      break;
    case VK_SPACE:
      // With no item focused yet, Space acts on the first, the one the list shows focused.
      if (focused < 0)
        focused = 0;
      Choose(list, focused);
      if (HasCheckBoxes(list))
        Toggle(list, focused);
      return;
    default:
      return;
  }
  // The early return for an empty list keeps `count - 1` at 0 or more, so the bounds are in order.
  Choose(list, std::clamp(target, 0, count - 1));
}

void OnVScroll(ListView& list, WPARAM request) {
  int page = Measure(list).perPage;
  int top = list.top;
  switch (LOWORD(request)) {
    case SB_LINEUP:
      --top;
      break;
    case SB_LINEDOWN:
      ++top;
      break;
    case SB_PAGEUP:
      top -= page;
      break;
    case SB_PAGEDOWN:
      top += page;
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      // Dragging and releasing the thumb are handled alike, so the rows follow the drag.
      top = HIWORD(request);
      break;
    case SB_TOP:
      top = 0;
      break;
    case SB_BOTTOM:
      // One past the last item on purpose; ScrollTo brings it back to the last full page.
      top = Count(list);
      break;
    default:
      return;
  }
  ScrollTo(list, top);
}

// For `wcectl list`: "items=3;0:[x]GPRS;1:[ ]CMNET;2:[ ]WAP;sel=0;top=0;row=17". A backslash
// goes before a ';' or '\' of an item's text, so the fields stay apart.
void Describe(const ListView& list, std::string& out) {
  out += "items=" + std::to_string(Count(list));
  for (int i = 0; i < Count(list); ++i) {
    const ListItem& item = list.items[i];
    out += ';' + std::to_string(i) + ':';
    if (HasCheckBoxes(list))
      out += StateImage(item) == 2 ? "[x]" : "[ ]";
    // Escaping byte by byte is sound in UTF-8: bytes of a multi-byte character are all 0x80 or
    // above, so none can equal ';' or '\'.
    for (char c : ToUtf8(item.text)) {
      if (c == ';' || c == '\\')
        out += '\\';
      out += c;
    }
  }
  out += ";sel=" + std::to_string(SelectedIndex(list));
  out += ";top=" + std::to_string(list.top);
  out += ";row=" + std::to_string(list.rowHeight);
}

LRESULT CALLBACK_ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Handled before the lookup, because this message creates the list that Find looks for.
  if (message == WM_CREATE)
    return OnCreate(window);
  ListView* found = Find(window);
  if (found == nullptr)
    return DefWindowProcW(window, message, wParam, lParam);
  ListView& list = *found;
  switch (message) {
    case WM_DESTROY:
      // This frees the object `list` refers to, so nothing may use it afterwards.
      Lists().erase(window);
      return 0;
    case WM_PAINT:
      PaintListView(list);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint fills every pixel
    case WM_SIZE:
      // A taller window fits more rows, so `top` may have to move back and the bar may no longer
      // be needed.
      UpdateScroll(list);
      Redraw(list);
      return 0;
    case WM_SETFONT:
      list.font = reinterpret_cast<HFONT>(wParam);
      list.rowHeight = MeasureRowHeight(list);
      UpdateScroll(list);
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) != 0)
        Redraw(list);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(list.font);
    case WM_GETDLGCODE:
      // Asks a dialog to leave the arrow keys and characters to the list instead of using them to
      // move between controls.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      // Gives the keyboard a starting item without selecting it.
      if (FocusedIndex(list) < 0 && !list.items.empty())
        list.items[0].state |= LVIS_FOCUSED;
      Redraw(list);
      return 0;
    case WM_KILLFOCUS:
      Redraw(list);
      return 0;
    case WM_LBUTTONDOWN:
      OnTap(list, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_KEYDOWN:
      OnKey(list, wParam);
      return 0;
    case WM_VSCROLL:
      OnVScroll(list, wParam);
      return 0;
    case user::WM_LAYER_DESCRIBE:
      // The sender must pass a std::string that outlives the call; the description is appended to
      // it.
      Describe(list, *reinterpret_cast<std::string*>(lParam));
      return TRUE;
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      return OnSetExtendedStyle(list, wParam, lParam);
    case LVM_INSERTCOLUMNW:
      return OnInsertColumn(list, wParam, reinterpret_cast<const LVCOLUMNW*>(lParam));
    case LVM_GETCOLUMNWIDTH:
      // `wParam` is unsigned, so an index of -1 is larger than any size and answers 0.
      return wParam < list.columns.size() ? list.columns[wParam].width : 0;
    case LVM_INSERTITEMW:
      return OnInsertItem(list, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_DELETEALLITEMS:
      return OnDeleteAllItems(list);
    case LVM_GETITEMCOUNT:
      return Count(list);
    case LVM_GETITEMTEXTW:
      return OnGetItemText(list, wParam, reinterpret_cast<LVITEMW*>(lParam));
    case LVM_SETITEMSTATE:
      return OnSetItemState(list, wParam, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_GETITEMSTATE:
      return Valid(list, wParam)
                 ? static_cast<LRESULT>(list.items[wParam].state & static_cast<UINT>(lParam))
                 : 0;
    case LVM_GETNEXTITEM:
      return OnGetNextItem(list, wParam, lParam);
    case LVM_GETITEMRECT:
      return OnGetItemRect(list, wParam, reinterpret_cast<RECT*>(lParam));
    case LVM_GETTOPINDEX:
      return list.top;
    case LVM_GETCOUNTPERPAGE: {
      ListGeometry g = Measure(list);
      // Counts whole rows only, and answers 0 when the list is lower than one row.
      return (g.inner.bottom - g.inner.top) / g.rowHeight;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

bool HasCheckBoxes(const ListView& list) {
  return (list.exStyle & LVS_EX_CHECKBOXES) != 0;
}

void RegisterListViewClass() {
  // No extra window bytes are asked for: each window's data is found through Lists().
  WNDCLASSW info{};
  info.lpfnWndProc = CALLBACK_ListViewProc;
  info.lpszClassName = WC_LISTVIEWW;
  // A second call finds the class registered already: nothing to do.
  RegisterClassW(&info);
}

}  // namespace wce::commctrl
