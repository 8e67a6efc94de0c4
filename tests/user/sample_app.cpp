// A small window program for the end-to-end tests: it writes every message the tests look for to
// the file named by SAMPLE_LOG, one line each.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gdi.h"
#include "platform/shell.h"
#include "platform/user.h"

namespace {

int logFd = -1;
HWND mainWindow = nullptr;

// Text and newline go out in one write, so a reader of the log does not meet a line without its
// end.
void Log(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(logFd, text.data(), text.size());
}

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  HBRUSH brush = CreateSolidBrush(RGB(230, 240, 255));
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  LOGFONTW font{};
  // Adding 48 before dividing by 96 rounds to the nearest pixel: 96 dpi gives 11, 120 dpi gives
  // 1368 / 96 = 14. The minus sign asks for character height, not cell height.
  font.lfHeight = -((11 * GetDeviceCaps(dc, LOGPIXELSY) + 48) / 96);
  font.lfWeight = FW_NORMAL;
  const char16_t face[] = u"Tahoma";
  // Seven units are the six letters and the terminator.
  std::copy(face, face + 7, font.lfFaceName);
  HFONT created = CreateFontIndirectW(&font);
  HGDIOBJ old = SelectObject(dc, created);
  SetBkMode(dc, TRANSPARENT);
  RECT text = client;
  text.left += 4;
  text.top += 4;
  DrawTextW(dc, u"Tahoma 流量 today: 1.50M\nTap, press keys, rotate.", -1, &text, DT_WORDBREAK);
  // The font has to leave the device context before it is deleted.
  SelectObject(dc, old);
  DeleteObject(created);
  EndPaint(window, &paint);
}

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_LBUTTONUP:
      Log("LBUTTONUP " + std::to_string(GET_X_LPARAM(lParam)) + " " +
          std::to_string(GET_Y_LPARAM(lParam)));
      return 0;
    case WM_KEYDOWN:
      Log("KEYDOWN " + std::to_string(wParam));
      // The box runs its own message loop, so this procedure can be entered again before the
      // answer is logged.
      if (wParam == 'M') {
        int answer =
            MessageBoxW(window, u"Reset the counters?", u"Sample", MB_YESNO | MB_ICONQUESTION);
        Log("MSGBOX " + std::to_string(answer));
      }
      return 0;
    case WM_SETTINGCHANGE: {
      RECT work;
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      Log("SETTINGCHANGE " + std::to_string(wParam) + " " + std::to_string(work.right) + " " +
          std::to_string(work.bottom));
      // The work area gives edges, but the call wants a size, hence the subtractions.
      MoveWindow(window, work.left, work.top, work.right - work.left, work.bottom - work.top,
                 FALSE);
      return 0;
    }
    case WM_COMMAND:
      Log("COMMAND " + std::to_string(LOWORD(wParam)));
      return 0;
    case WM_DESTROY:
      // Makes GetMessageW return 0, which ends the loop in main.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int main() {
  const char* logPath = std::getenv("SAMPLE_LOG");
  // Without SAMPLE_LOG the lines are discarded; an existing log is appended to.
  logFd = ::open(logPath != nullptr ? logPath : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0600);
  WCHAR title[50];
  LoadStringW(nullptr, 102, title, 50);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = Proc;
  windowClass.lpszClassName = u"SampleApp";
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  if (RegisterClassW(&windowClass) == 0)
    return 1;
  // Messages sent during creation reach Proc while `mainWindow` is still null, so Proc works with
  // its own `window` argument.
  mainWindow = CreateWindowExW(0, u"SampleApp", title, WS_VSCROLL, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (mainWindow == nullptr)
    return 1;
  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = mainWindow;
  bar.nToolBarId = 101;
  if (!SHCreateMenuBar(&bar))
    return 1;
  ShowWindow(mainWindow, SW_SHOWNORMAL);
  UpdateWindow(mainWindow);
  // UpdateWindow delivers a pending paint directly, so READY comes after the first painting and
  // not merely after creation.
  Log("READY");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  Log("EXIT");
  // WM_QUIT carries the value given to PostQuitMessage, here 0.
  return static_cast<int>(msg.wParam);
}
