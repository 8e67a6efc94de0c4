// The Today screen's interface to its items: the list entry it hands to an item, the messages it
// sends to an item's window and the requests an item sends back. Implemented by the Today screen
// program of platform/shell/.
#pragma once

#include "platform/gdi.h"
#include "platform/user.h"

constexpr int MAX_ITEMNAME = 32;

enum TODAYLISTITEMTYPE {
  tlitOwnerInfo = 0,
  tlitAppointments,
  tlitMail,
  tlitTasks,
  tlitCustom,
  tlitNil
};

// One entry of the Today screen's list. The screen keeps one per item for as long as the item
// lives; `cyp` is the item's height in pixels, 0 until the item's refresh query sets it.
struct TODAYLISTITEM {
  WCHAR szName[MAX_ITEMNAME];
  TODAYLISTITEMTYPE tlit;
  DWORD dwOrder;
  DWORD cyp;
  BOOL fEnabled;
  BOOL fOptions;
  DWORD grfFlags;
  WCHAR szDLLPath[MAX_PATH];
  HINSTANCE hinstDLL;
  HWND hwndCustom;
  BOOL fSizeOnDraw;
  BYTE* prgbCachedData;
  DWORD cbCachedData;
};

// What TODAYM_DRAWWATERMARK draws: the screen's background under `rc` (client pixels of `hwnd`)
// into `hdc` at `rc`.
struct TODAYDRAWWATERMARKINFO {
  HDC hdc;
  RECT rc;
  HWND hwnd;
};

// The item library's exports, by ordinal.
constexpr WORD ORDINAL_INITIALIZATION = 240;
constexpr WORD ORDINAL_OPTIONS = 241;
using PFNCUSTOMINITIALIZEITEM = HWND (*)(TODAYLISTITEM* item, HWND parent);

// Messages of the screen to an item's window.
constexpr UINT WM_TODAYCUSTOM_CLEARCACHE = WM_USER + 242;
// wParam: the item's TODAYLISTITEM. TRUE asks the screen to lay the items out again.
constexpr UINT WM_TODAYCUSTOM_QUERYREFRESHCACHE = WM_USER + 243;
constexpr UINT WM_TODAYCUSTOM_RECEIVEDSELECTION = WM_USER + 244;
constexpr UINT WM_TODAYCUSTOM_LOSTSELECTION = WM_USER + 245;
constexpr UINT WM_TODAYCUSTOM_USERNAVIGATION = WM_USER + 246;
constexpr UINT WM_TODAYCUSTOM_ACTION = WM_USER + 247;

// Requests of an item to the screen (its parent window).
// wParam: a TODAYCOLOR_ value; the result is the COLORREF.
constexpr UINT TODAYM_GETCOLOR = WM_USER + 100;
// wParam 0, lParam: a TODAYDRAWWATERMARKINFO.
constexpr UINT TODAYM_DRAWWATERMARK = WM_USER + 101;
// wParam: the item's window; the item takes the selection.
constexpr UINT TODAYM_TOOKSELECTION = WM_USER + 102;

constexpr WPARAM TODAYCOLOR_TEXT = 0x10000004;
constexpr WPARAM TODAYCOLOR_HIGHLIGHT = 0x10000022;
constexpr WPARAM TODAYCOLOR_HIGHLIGHTEDTEXT = 0x10000023;
