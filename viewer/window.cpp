#include "core/billing.h"
#include "core/display.h"
#include "platform/shell.h"
#include "viewer/viewer.h"

namespace {

constexpr UINT kMenuBarId = 101;
constexpr WORD kCommandDone = 40011;
constexpr WORD kCommandReset = 40013;
constexpr WORD kCommandOptions = 40005;
constexpr WORD kCommandAbout = 40007;
constexpr WORD kAboutDialog = kAboutPortraitTemplate;
constexpr UINT kResetQuestion = 40017;
constexpr WCHAR kNotResetText[] =
    u"The counters could not be reset: another program is using them. Please try again.";

LRESULT CreateViewerMenuBar(HWND window) {
  SHMENUBARINFO info{};
  info.cbSize = sizeof info;  // 36 on the device; the structure is larger with 64-bit handles
  info.hwndParent = window;
  info.dwFlags = 0;
  info.nToolBarId = kMenuBarId;
  info.hInstRes = Viewer.Instance;
  if (!SHCreateMenuBar(&info)) {
    return -1;
  }
  Viewer.MenuBar = info.hwndMB;
  return 0;
}

// Runs a dialog of the viewer's own module modally from its template, with the main window as
// owner; the result is not looked at. A template that is missing or cannot be loaded ends the
// command quietly.
void RunDialog(HWND owner, WORD templateId, DLGPROC procedure) {
  HRSRC found = FindResourceW(Viewer.Instance, MAKEINTRESOURCEW(templateId), RT_DIALOG);
  HGLOBAL loaded = found == nullptr ? nullptr : LoadResource(Viewer.Instance, found);
  if (loaded == nullptr || procedure == nullptr) {
    return;
  }
  DialogBoxIndirectParamW(Viewer.Instance, static_cast<LPCDLGTEMPLATEW>(LockResource(loaded)),
                          owner, procedure, 0);
}

// After Reset, Options and About: render again from a fresh read of `traffic.dat`.
void CommonEnding(HWND window) {
  Viewer.NeedsRedraw = true;
  SendMessageW(window, WM_TIMER, 0, 0);
}

void OnCommand(HWND window, WORD command) {
  switch (command) {
    case kCommandDone:
      SendMessageW(window, WM_CLOSE, 0, 0);
      break;
    case kCommandReset: {
      WCHAR question[100] = {};
      LoadStringW(Viewer.Instance, kResetQuestion, question, 100);
      if (MessageBoxW(window, question, Viewer.Title, MB_YESNO | MB_ICONQUESTION) == IDNO) {
        return;
      }
      ResetCounters();
      CommonEnding(window);
      break;
    }
    case kCommandOptions:
      RunDialog(window, kOptionsDialogId, OptionsDialogProc);
      CommonEnding(window);
      break;
    case kCommandAbout:
      RunDialog(window, kAboutDialog, AboutDialogProc);
      CommonEnding(window);
      break;
    default:
      break;
  }
}

void OnKeyDown(HWND window, WPARAM key) {
  if (key == VK_UP) {
    PostMessageW(window, WM_VSCROLL, SB_LINEUP, 0);
  } else if (key == VK_DOWN) {
    PostMessageW(window, WM_VSCROLL, SB_LINEDOWN, 0);
  }
}

void OnVScroll(HWND window, WORD request, SHORT thumb) {
  LONG offset = Viewer.ScrollOffset;
  if (request == SB_THUMBTRACK) {
    offset = thumb;
  } else if (request == SB_LINEUP || request == SB_LINEDOWN || request == SB_PAGEUP ||
             request == SB_PAGEDOWN) {
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof scroll;
    scroll.fMask = SIF_RANGE | SIF_PAGE;
    GetScrollInfo(window, SB_VERT, &scroll);
    if (scroll.nMax <= static_cast<int>(scroll.nPage)) {
      return;  // the picture fits the window
    }
    const LONG lowest = scroll.nMin;
    const LONG highest = scroll.nMax - static_cast<LONG>(scroll.nPage) + 1;
    const LONG page = static_cast<LONG>(scroll.nPage);
    switch (request) {
      case SB_LINEUP:
        offset = std::max(offset - kScrollLine, lowest);
        break;
      case SB_LINEDOWN:
        offset = std::min(offset + kScrollLine, highest);
        break;
      case SB_PAGEUP:
        offset = std::max(offset - page, lowest);
        break;
      default:
        offset = std::min(offset + page, highest);
        break;
    }
  } else {
    return;
  }
  Viewer.ScrollOffset = offset;
  SetScrollPos(window, SB_VERT, Viewer.ScrollOffset, TRUE);
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
}

void OnClose(HWND window) {
  SelectObject(Viewer.OffscreenDC, Viewer.PreviousBitmap);
  DeleteObject(Viewer.OffscreenBitmap);
  DeleteDC(Viewer.OffscreenDC);
  Viewer.OffscreenDC = nullptr;
  Viewer.OffscreenBitmap = nullptr;
  DestroyWindow(Viewer.MenuBar);
  DestroyWindow(window);
}

void OnSettingChange(HWND window) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  work.bottom -= ScaleY(kMenuBarHeight);
  MoveWindow(window, work.left, work.top, work.right - work.left + 1, work.bottom - work.top + 1,
             FALSE);
  RelayoutStatistics();
  Viewer.NeedsRedraw = true;
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
}

// A reset that could not be done is said, as the Options save says a save that could not be: the
// user who answered Yes would otherwise take the unchanged counters for a reset that happened. Both
// the lock kept through every attempt (the monitor in a long cycle, a reader in a tight loop) and a
// `traffic.dat` held through every read under it end here.
void TellResetNotDone() {
  MessageBoxW(Viewer.MainWindow, kNotResetText, Viewer.Title, MB_OK | MB_ICONERROR);
}

}  // namespace

bool ReadTrafficUnderLock(TrafficRecord& fresh) {
  fresh = Viewer.Traffic;
  return ReadTrafficFile(Viewer.TrafficPath, fresh, kStoreAttempts) ||
         GetLastError() == ERROR_FILE_NOT_FOUND;
}

void ResetCounters() {
  HANDLE lock = AcquireStoreLock(Viewer.OptionsPath, GENERIC_READ, OPEN_EXISTING, kStoreAttempts);
  if (lock == INVALID_HANDLE_VALUE) {
    TellResetNotDone();  // nothing is written, the next refresh shows the file
    return;
  }
  // A `traffic.dat` that could not be read is not reset: writing the copy of the last refresh would
  // put back older totals, so the reset is given up like one whose lock was refused.
  TrafficRecord fresh{};
  if (!ReadTrafficUnderLock(fresh)) {
    CloseHandle(lock);
    TellResetNotDone();
    return;
  }
  ApplyToTraffic(fresh, true);  // LifetimeBytes survives a reset
  Viewer.Traffic = fresh;
  WriteTrafficFile(Viewer.TrafficPath, Viewer.Traffic, kStoreAttempts);
  CloseHandle(lock);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return CreateViewerMenuBar(window);
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (wParam == SIZE_MINIMIZED) {
        SendMessageW(window, WM_CLOSE, 0, 0);  // a minimised viewer closes
      }
      return 0;
    case WM_PAINT:
      PaintStatistics(window);
      return 0;
    case WM_CLOSE:
      OnClose(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers the whole client area
    case WM_SETTINGCHANGE:
      if (wParam == SETTINGCHANGE_RESET) {
        OnSettingChange(window);
      }
      return 0;
    case WM_KEYDOWN:
      OnKeyDown(window, wParam);
      return 0;
    case WM_COMMAND:
      OnCommand(window, LOWORD(wParam));
      return 0;
    case WM_TIMER:
      RefreshTraffic(window);
      return 0;
    case WM_VSCROLL:
      OnVScroll(window, LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
