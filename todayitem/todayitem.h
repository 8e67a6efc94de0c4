// The Today item talloplugin_ppc: a one-line window on the Today screen with today's traffic, the
// billing period's and the allowance, kept up to date from the store files.
#pragma once

#include "core/records.h"
#include "platform/gdi.h"
#include "platform/todaycmn.h"
#include "platform/user.h"

constexpr WCHAR kItemModuleName[] = u"talloplugin_ppc.dll";
constexpr WCHAR kViewerFileName[] = u"\\tallo.exe";
constexpr UINT kClassNameString = 1;
constexpr UINT kDayLabelString = 2;
constexpr UINT kMonthLabelString = 3;
constexpr UINT kItemIconId = 101;
constexpr int kClassNameUnits = 32;
constexpr int kLabelUnits = 32;
constexpr int kItemLineUnits = 128;
constexpr int kItemWidth = 240;
constexpr int kStoreAttempts = 1;

// Pixel sizes at 96 dpi.
constexpr int kItemHeight = 20;
constexpr int kIconLeft = 2;
constexpr int kIconTop = 2;
constexpr int kIconSize = 16;
constexpr int kTextLeft = 28;
constexpr int kTextTop = 3;
constexpr int kFontSize = 11;
constexpr COLORREF kKeyColour = RGB(100, 100, 100);

// Everything the library keeps, for as long as it is loaded: one item window per library.
struct TodayItemState {
  HINSTANCE ItemInstance;
  HICON ItemIcon;
  HWND ItemWindow;
  bool ItemSelected;
  FILETIME SeenTrafficWriteTime;
  FILETIME SeenOptionsWriteTime;
  WCHAR OptionsPath[kStorePathUnits];
  WCHAR TrafficPath[kStorePathUnits];
  OptionsRecord Options;
  TrafficRecord Traffic;
};

extern TodayItemState TodayItem;

// The one export, ordinal 240: creates the item's window as a child of the Today screen's.
extern "C" HWND InitializeCustomItem(TODAYLISTITEM* listItem, HWND parent) WCE_EXPORT_ORDINAL(240);

LRESULT TodayItemWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

enum class DrawMode { Paint, Refresh };

// The line: day label and today's amount, the month label and the period's, and the allowance
// when one is set.
void ComposeItemLine(WCHAR (&line)[kItemLineUnits]);
void DrawItem(HWND window, DrawMode mode);
// Asks the Today screen to draw its watermark behind the item into `dc`.
void DrawWatermark(HWND window, HDC dc);
void ReloadStoreFiles();
void LaunchViewer();
