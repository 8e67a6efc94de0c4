#include <cstring>

#include "core/billing.h"
#include "core/display.h"
#include "viewer/viewer.h"

ViewerState Viewer;

namespace {

constexpr WCHAR kSettingsError[] =
    u"Failed to load application settings, please try restarting the program.";

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCommand) {
  // Store paths that do not fit would make every read fail with no word of why: said on standard
  // error before any window shows, and the viewer fails.
  if (!BuildStorePath(nullptr, kOptionsFileName, Viewer.OptionsPath, kStorePathUnits) ||
      !BuildStorePath(nullptr, kTrafficFileName, Viewer.TrafficPath, kStorePathUnits)) {
    SayStorePathsCannotBeBuilt("tallo", GetLastError());
    return 1;
  }
  if (!CreateMainWindow(instance) || !LoadViewerSettings()) {
    return 0;
  }
  Viewer.RefreshTimer = SetTimer(Viewer.MainWindow, kRefreshTimerId, kRefreshPeriodMs, nullptr);
  if (Viewer.RefreshTimer == 0) {
    return 0;
  }
  // The first refresh runs before the window shows, so that the first paint has the counters.
  SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
  ShowWindow(Viewer.MainWindow, showCommand);
  UpdateWindow(Viewer.MainWindow);

  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (Viewer.RefreshTimer != 0) {
    KillTimer(Viewer.MainWindow, kRefreshTimerId);
    Viewer.RefreshTimer = 0;
  }
  return static_cast<int>(message.wParam);
}

HRESULT SwitchToRunningInstance(const WCHAR* windowClass, const WCHAR* title,
                                bool& broughtForward) {
  broughtForward = false;
  for (int pass = 0; pass < kInstancePasses; ++pass) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, windowClass);
    if (mutex == nullptr) {
      return E_FAIL;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return S_OK;  // the first viewer: the mutex stays open for the life of the process
    }
    CloseHandle(mutex);
    HWND running = FindWindowW(windowClass, title);
    if (running == nullptr) {
      Sleep(kInstanceWaitMs);
      running = FindWindowW(windowClass, title);
    }
    if (running != nullptr) {
      // OR 1 brings forward the window's open dialog, if any, rather than the main window alone.
      SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<UINT_PTR>(running) | 1));
      broughtForward = true;
      return S_OK;
    }
    // The other viewer holds the mutex but shows no window yet (or any more): try again.
  }
  // Five passes found no window. A viewer that was ending has let go of the mutex by now, and this
  // one becomes the viewer. One that still holds it runs but does not answer (stopped, or busy
  // past every wait): a second viewer beside it is what the mutex exists to prevent, so this one
  // ends instead.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, windowClass);
  if (mutex == nullptr) {
    return E_FAIL;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return E_FAIL;
  }
  return S_OK;
}

bool CreateMainWindow(HINSTANCE instance) {
  Viewer.Instance = instance;
  if (LoadStringW(instance, kTitleStringId, Viewer.Title, kTitleUnits) == 0) {
    return false;
  }
  bool broughtForward = false;
  if (FAILED(SwitchToRunningInstance(kViewerClassName, Viewer.Title, broughtForward)) ||
      broughtForward) {
    return false;
  }
  InitScreenResolution();
  InitCommonControls();

  if (!RegisterViewerClass(instance)) {
    return false;
  }
  Viewer.MainWindow = CreateStatisticsWindow(instance);
  return Viewer.MainWindow != nullptr;
}

bool RegisterViewerClass(HINSTANCE instance) {
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(108));
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = kViewerClassName;
  return RegisterClassW(&windowClass) != 0;
}

HWND CreateStatisticsWindow(HINSTANCE instance) {
  HWND window =
      CreateWindowExW(0, kViewerClassName, Viewer.Title, WS_VSCROLL, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    return nullptr;
  }
  // The window leaves the band at the bottom of the work area to the menu bar.
  RECT rect{};
  GetWindowRect(window, &rect);
  rect.bottom -= ScaleY(kMenuBarHeight);
  if (Viewer.MenuBar != nullptr) {
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1,
               FALSE);
  }
  return window;
}

bool LoadViewerSettings() {
  BuildStorePath(nullptr, kOptionsFileName, Viewer.OptionsPath, kStorePathUnits);
  BuildStorePath(nullptr, kTrafficFileName, Viewer.TrafficPath, kStorePathUnits);
  return LoadViewerSettingsFromPaths();
}

bool LoadViewerSettingsFromPaths() {
  InitOptionsRecord(Viewer.Options);
  InitTrafficRecord(Viewer.Traffic);
  if (!ReadOptionsFile(Viewer.OptionsPath, Viewer.Options, kStoreAttempts)) {
    MessageBoxW(Viewer.MainWindow, kSettingsError, Viewer.Title, MB_ICONERROR);
    return false;
  }

  RECT client{};
  GetClientRect(Viewer.MainWindow, &client);
  LayoutStatistics(client);
  SCROLLINFO scroll{};
  scroll.cbSize = sizeof scroll;
  scroll.fMask = SIF_RANGE | SIF_PAGE;
  scroll.nMin = 0;
  scroll.nMax = Viewer.Layout.ContentRect.bottom - Viewer.Layout.ContentRect.top;
  scroll.nPage = static_cast<UINT>(client.bottom - client.top + 1);
  SetScrollInfo(Viewer.MainWindow, SB_VERT, &scroll, TRUE);
  // Showing or hiding the scroll bar changed the client width.
  GetClientRect(Viewer.MainWindow, &client);
  LayoutStatistics(client);

  HDC windowDC = GetDC(Viewer.MainWindow);
  Viewer.OffscreenDC = CreateCompatibleDC(windowDC);
  Viewer.OffscreenBitmap = CreateCompatibleBitmap(windowDC, 1, 1);  // the first paint replaces it
  Viewer.PreviousBitmap =
      static_cast<HBITMAP>(SelectObject(Viewer.OffscreenDC, Viewer.OffscreenBitmap));
  ReleaseDC(Viewer.MainWindow, windowDC);
  return true;
}

void RefreshTraffic(HWND window) {
  // The scratch record starts as the viewer's copy, so that a file shorter than the record leaves
  // the rest as the viewer knew it rather than as uninitialised memory.
  TrafficRecord fresh = Viewer.Traffic;
  if (ReadTrafficFile(Viewer.TrafficPath, fresh, kStoreAttempts)) {
    TrafficRecord& mine = Viewer.Traffic;
    mine.LastMonthBytes = fresh.LastMonthBytes;
    mine.LifetimeBytes = fresh.LifetimeBytes;
    for (int slot = 0; slot < kConnectionSlots; ++slot) {
      if (mine.ConnectionState[slot] != fresh.ConnectionState[slot]) {
        mine.ConnectionState[slot] = fresh.ConnectionState[slot];
        Viewer.NeedsRedraw = true;
      }
      if (SlotText(mine.IpAddress[slot]) != SlotText(fresh.IpAddress[slot])) {
        std::memcpy(mine.IpAddress[slot], fresh.IpAddress[slot], sizeof mine.IpAddress[slot]);
        Viewer.NeedsRedraw = true;
      }
    }
    for (int day = 0; day < kDaysInRecord; ++day) {
      if (mine.DailyBytes[day] != fresh.DailyBytes[day]) {
        mine.DailyBytes[day] = fresh.DailyBytes[day];
        Viewer.NeedsRedraw = true;
      }
    }
    if (CompareDates(mine.NextBillingDate, fresh.NextBillingDate) != 0) {
      mine.NextBillingDate = fresh.NextBillingDate;
      Viewer.NeedsRedraw = true;
    }
  }
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
}
