// The viewer tallo: one full-screen statistics window over the counters of `traffic.dat`.
#pragma once

#include "core/records.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/user.h"

constexpr WCHAR kViewerClassName[] = u"TalloApp";
constexpr UINT kTitleStringId = 102;
constexpr int kTitleUnits = 50;
constexpr UINT_PTR kRefreshTimerId = 107;
constexpr UINT kRefreshPeriodMs = 2700;
constexpr int kMenuBarHeight = 26;
constexpr int kInstancePasses = 5;
constexpr DWORD kInstanceWaitMs = 500;
constexpr int kStoreAttempts = 5;
constexpr int kScrollLine = 10;

// Fonts of the statistics view, all Tahoma: a negative size asks for a character height.
constexpr int kTitleSize = -11;  // bold
constexpr int kLargeSize = -11;
constexpr int kSmallSize = -10;
constexpr int kBold = 700;
constexpr int kNormal = 400;

// Rectangles of every line of the statistics picture, in coordinates of the unscrolled picture.
struct StatisticsLayout {
  RECT TrafficTitleRect;
  RECT TrafficRuleRect;
  RECT DayRect;
  RECT MonthRect;
  RECT UsageBarRect;
  RECT NextBillingRect;
  RECT LastMonthRect;
  RECT LifetimeRect;
  RECT ConnectionTitleRect;
  RECT ConnectionRuleRect;
  POINT StatusIconPos[kConnectionSlots];
  RECT ConnectionNameRect[kConnectionSlots];
  RECT ConnectionIpRect[kConnectionSlots];
  RECT ContentRect;
};

// Process-wide state of the viewer; it lives as long as the program.
struct ViewerState {
  HINSTANCE Instance;
  WCHAR Title[kTitleUnits];
  HWND MainWindow;
  HWND MenuBar;
  WCHAR OptionsPath[kStorePathUnits];
  WCHAR TrafficPath[kStorePathUnits];
  OptionsRecord Options;
  TrafficRecord Traffic;
  UINT_PTR RefreshTimer;
  bool NeedsRedraw = true;
  LONG ScrollOffset;
  HDC OffscreenDC;
  HBITMAP OffscreenBitmap;
  HBITMAP PreviousBitmap;
  StatisticsLayout Layout;
};

extern ViewerState Viewer;

// Start-up and refresh.
HRESULT SwitchToRunningInstance(const WCHAR* windowClass, const WCHAR* title, bool& broughtForward);
bool CreateMainWindow(HINSTANCE instance);
// The two halves of CreateMainWindow after the single-instance test, for tests that make a fresh
// window per case: the class "TalloApp", and the window fitted above the menu bar.
bool RegisterViewerClass(HINSTANCE instance);
HWND CreateStatisticsWindow(HINSTANCE instance);
bool LoadViewerSettings();
// The part of LoadViewerSettings after the store paths are formed: read `options`, lay out, and
// make the drawing surface. Tests call it with store paths of their own.
bool LoadViewerSettingsFromPaths();
void RefreshTraffic(HWND window);

// Layout.
int CountMonitoredConnections();
void LayoutStatistics(RECT client);
void RelayoutStatistics();
int ScaleX(int v);
int ScaleY(int v);

// Painting.
void PaintStatistics(HWND window);
void RenderStatistics();
void DrawGradientRule(RECT rule);

// The window.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void ResetCounters();
// Reset and the Options save change `traffic.dat` as it is now, read while the caller holds the
// lock, never the copy of the last refresh: the monitor may have stored bytes since. False when
// the file exists but stayed held by a reader through every attempt; `fresh` starts as the
// viewer's copy, which a missing file leaves as it is.
bool ReadTrafficUnderLock(TrafficRecord& fresh);
// Clears every connection's state and address; with `newPeriod`, also starts a new billing period
// from the stored billing day and forgets the previous period. LifetimeBytes stays.
void ApplyToTraffic(TrafficRecord& traffic, bool newPeriod);

// The start of both dialogs: full screen, the soft-key bar `menuBarId` and the caption string
// `captionId`. False when the dialog could not be set up; it has then said so and ended.
bool BeginFullScreenDialog(HWND dialog, UINT menuBarId, UINT captionId);

// The Options dialog (template 103) and its controls.
constexpr WORD kOptionsDialogId = 103;
constexpr int kOptionsListId = 1000;
constexpr int kOptionsBillingDayId = 1002;
constexpr int kOptionsConnectionsLabelId = 1004;
constexpr int kOptionsBillingLabelId = 1005;
constexpr int kOptionsAllowanceLabelId = 1006;
constexpr int kOptionsAllowanceId = 1007;
// The bold label font while the dialog is open; null otherwise.
extern HFONT OptionsLabelFont;
INT_PTR CALLBACK OptionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL InitOptionsDialog(HWND dialog);
void SaveOptionsDialog(HWND dialog);

// The About dialog. Its two fonts live while the dialog does; none while no About dialog exists.
constexpr UINT kAboutPortraitTemplate = 105;
constexpr UINT kAboutLandscapeTemplate = 112;
extern HFONT AboutNoticeFont;
extern HFONT AboutCreditFont;
INT_PTR AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR InitAboutDialog(HWND dialog);
// Wider than tall; a square screen counts as portrait.
bool IsLandscapeScreen();
// Moves every control of the dialog to its place in the module's template `templateId` and sets
// the texts and images of the template's buttons and statics again; a template that is missing,
// truncated or damaged changes nothing.
void RelayoutDialog(HINSTANCE instance, HWND dialog, UINT templateId);
// The same over template bytes in memory, read only within `size`.
void RelayoutDialogFromTemplate(HINSTANCE instance, HWND dialog, const BYTE* bytes,
                                std::size_t size);
