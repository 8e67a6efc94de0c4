// The common controls library: what the programs call of it. The list view ("SysListView32") is
// implemented in platform/commctrl/ over the window manager of platform/user/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/user.h"

// ---- initialisation --------------------------------------------------------------------------

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
static_assert(sizeof(INITCOMMONCONTROLSEX) == 8);

constexpr DWORD ICC_LISTVIEW_CLASSES = 0x00000001;

// Registers the list view's window class for the process (again: no effect). Until then a window
// or dialog control of class "SysListView32" cannot be created, as on the device.
void InitCommonControls();
// The same; every class the layer has is registered whatever `dwICC` asks. FALSE for a null
// argument or a wrong dwSize.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// ---- the list view ---------------------------------------------------------------------------

#define WC_LISTVIEWW u"SysListView32"

// Window styles. Only the report view is drawn; the other views show as the report view does.
constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
constexpr DWORD LVS_TYPEMASK = 0x0003;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;

// Extended styles (LVM_SETEXTENDEDLISTVIEWSTYLE).
constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
constexpr DWORD LVS_EX_CHECKBOXES = 0x00000004;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;

// Messages.
constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;
constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;
constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;

// LVITEMW.mask
constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVIF_INDENT = 0x0010;

// Item states. Bits 12 to 15 hold the state image: with check boxes, 1 is unticked, 2 ticked.
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVIS_CUT = 0x0004;
constexpr UINT LVIS_DROPHILITED = 0x0008;
constexpr UINT LVIS_OVERLAYMASK = 0x0F00;
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT index) {
  return index << 12;
}

// LVCOLUMNW.mask and .fmt
constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;

// LVM_GETNEXTITEM flags.
constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_FOCUSED = 0x0001;
constexpr UINT LVNI_SELECTED = 0x0002;

// LVM_GETITEMRECT: the part asked for goes in RECT.left.
constexpr LONG LVIR_BOUNDS = 0;
constexpr LONG LVIR_ICON = 1;
constexpr LONG LVIR_LABEL = 2;
constexpr LONG LVIR_SELECTBOUNDS = 3;

// The item structure of the list view messages, as the device's commctrl lays it out (with the
// indent field). On the device's 32-bit ARM it is 40 bytes; pszText is a real pointer here, so on
// a 64-bit host the same fields take 56.
struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
};
static_assert(sizeof(LVITEMW) == (sizeof(void*) == 8 ? 56 : 40));
static_assert(offsetof(LVITEMW, stateMask) == 16);
static_assert(offsetof(LVITEMW, pszText) == (sizeof(void*) == 8 ? 24 : 20));
using LPLVITEMW = LVITEMW*;

// The column structure: 32 bytes on the device, 40 on a 64-bit host.
struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
};
static_assert(sizeof(LVCOLUMNW) == (sizeof(void*) == 8 ? 40 : 32));
static_assert(offsetof(LVCOLUMNW, pszText) == (sizeof(void*) == 8 ? 16 : 12));
using LPLVCOLUMNW = LVCOLUMNW*;

// What each message takes and answers (the list view of this layer):
//   LVM_SETEXTENDEDLISTVIEWSTYLE  wParam mask (0: all bits), lParam styles; the old styles.
//                                 Turning check boxes on gives every item state image 1.
//   LVM_INSERTCOLUMNW             wParam index, lParam LVCOLUMNW*; the new column's index or -1.
//   LVM_INSERTITEMW               lParam LVITEMW* (iItem past the end appends, iSubItem must be 0);
//                                 the new item's index or -1. With check boxes a new item carries
//                                 state image 1 unless LVIF_STATE gives it another.
//   LVM_DELETEALLITEMS            TRUE.
//   LVM_GETITEMCOUNT              the number of items.
//   LVM_GETITEMTEXTW              wParam index, lParam LVITEMW* (pszText, cchTextMax): copies at
//                                 most cchTextMax - 1 units and a terminator; the units copied.
//   LVM_SETITEMSTATE              wParam index (-1: every item), lParam LVITEMW* (state,
//                                 stateMask); TRUE or FALSE.
//   LVM_GETITEMSTATE              wParam index, lParam mask; the item's state bits in the mask.
//   LVM_GETNEXTITEM               wParam start (-1: from the top), lParam LVNI_*; an index or -1.
//   LVM_GETITEMRECT               wParam index, lParam RECT* with the LVIR_* part in left; client
//                                 pixels, the item need not be in view. LVIR_ICON is its check box.
//   LVM_GETTOPINDEX, LVM_GETCOUNTPERPAGE, LVM_GETCOLUMNWIDTH  as published.

// The published helper macros, as functions.
inline DWORD ListView_SetExtendedListViewStyle(HWND list, DWORD styles) {
  return static_cast<DWORD>(SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, styles));
}
inline int ListView_InsertColumn(HWND list, int index, const LVCOLUMNW* column) {
  return static_cast<int>(SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                                       reinterpret_cast<LPARAM>(column)));
}
inline BOOL ListView_DeleteAllItems(HWND list) {
  return static_cast<BOOL>(SendMessageW(list, LVM_DELETEALLITEMS, 0, 0));
}
inline int ListView_InsertItem(HWND list, const LVITEMW* item) {
  return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline int ListView_GetItemCount(HWND list) {
  return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}
inline void ListView_GetItemText(HWND list, int index, int subItem, LPWSTR text, int textMax) {
  LVITEMW item{};
  item.iSubItem = subItem;
  item.pszText = text;
  item.cchTextMax = textMax;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}
inline void ListView_SetItemState(HWND list, int index, UINT state, UINT mask) {
  LVITEMW item{};
  item.state = state;
  item.stateMask = mask;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}
inline UINT ListView_GetItemState(HWND list, int index, UINT mask) {
  return static_cast<UINT>(
      SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(index), static_cast<LPARAM>(mask)));
}
// 1 for a ticked item, 0 for an unticked one.
inline BOOL ListView_GetCheckState(HWND list, int index) {
  return ((ListView_GetItemState(list, index, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1 ? TRUE : FALSE;
}
inline void ListView_SetCheckState(HWND list, int index, BOOL checked) {
  ListView_SetItemState(list, index, INDEXTOSTATEIMAGEMASK(checked ? 2 : 1), LVIS_STATEIMAGEMASK);
}
