/*
 * Gives each test its own statistics window and turns device contexts into pixel arrays that can
 * be compared. SetUp resets the global Viewer, points its paths at the test's directory, creates
 * the window and loads the settings; a test then calls Watch, renders and reads back with Rendered
 * or Shown. Those two and Reference all copy through CopyOut, so SameRegion can compare their
 * results pixel for pixel. Viewer and the pending answer key are shared by the whole process, so
 * TearDown closes the window and empties the message queue before the next test.
 */
#include "tests/viewer/viewer_fixture.h"

#include "tests/support/program.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/user.h"
#include "tests/support/runtime_dir.h"
#include "tests/support/stored_traffic.h"

namespace {

// Once per process: a private runtime directory, the headless screen and the window class.
void PrepareProcess() {
  static bool prepared = false;
  if (prepared)
    return;
  // Set before the work is done, so a failed step is reported by the first test and not repeated
  // by the later ones.
  prepared = true;
  testing_support::PrivateRuntimeDir();
  // A screen chosen in the environment wins; qvga is only the default.
  if (std::getenv("WCE_SCREEN") == nullptr)
    ::setenv("WCE_SCREEN", "qvga", 1);
  InitScreenResolution();
  ASSERT_TRUE(RegisterViewerClass(nullptr));
}

Picture CopyOut(HDC source, int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  // Magenta marks pixels that the blit does not reach, so that they cannot pass for white
  // background or black text.
  picture.pixels.assign(static_cast<std::size_t>(width) * height, 0x00FF00FF);
  // The surface draws straight into the vector's memory, with a stride of `width` pixels, so the
  // vector must not be resized before the DC is released.
  wce::Surface surface{picture.pixels.data(), width, height, width};
  HDC target = wce::CreateSurfaceDC(surface, POINT{0, 0}, RECT{0, 0, width, height}, 96, 96);
  BitBlt(target, 0, 0, width, height, source, 0, 0, SRCCOPY);
  wce::ReleaseSurfaceDC(target);
  return picture;
}

// A timer procedure has no parameter for user data, so the key reaches AnswerProc through this
// variable.
UINT_PTR answerKey = 0;

// Runs on each timer tick, dispatched by the message box's own loop, and does nothing until a
// window other than the main one is active. The timer is stopped first, so one box gets one key;
// the key is posted for the box's loop to pick up.
void CALLBACK AnswerProc(HWND window, UINT, UINT_PTR id, DWORD) {
  HWND box = GetActiveWindow();
  if (box != nullptr && box != Viewer.MainWindow) {
    KillTimer(window, id);
    PostMessageW(box, WM_KEYDOWN, answerKey, 0);
  }
}

}  // namespace

void ViewerWindow::SetUp() {
  PrepareProcess();
  Viewer = ViewerState{};
  LoadStringW(nullptr, kTitleStringId, Viewer.Title, kTitleUnits);
  wcscpy(Viewer.OptionsPath, store.DeviceFile("options").c_str());
  wcscpy(Viewer.TrafficPath, store.DeviceFile("traffic.dat").c_str());
  // The settings load below must succeed with this empty file. No traffic.dat is made here; a test
  // that needs one calls WriteTraffic.
  testing_support::WriteWholeFile(store.File("options"), "");
  Viewer.MainWindow = CreateStatisticsWindow(nullptr);
  ASSERT_NE(Viewer.MainWindow, nullptr);
  ASSERT_NE(Viewer.MenuBar, nullptr);
  ASSERT_TRUE(LoadViewerSettingsFromPaths());
  ShowWindow(Viewer.MainWindow, SW_SHOW);
}

void ViewerWindow::TearDown() {
  // A test may already have closed the window itself.
  if (IsWindow(Viewer.MainWindow)) {
    SendMessageW(Viewer.MainWindow, WM_CLOSE, 0, 0);
  }
  MSG message{};
  // Drops what is left without dispatching it, a WM_QUIT included, which would otherwise end the
  // next test's Pump early.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

RECT ViewerWindow::Client() {
  RECT client{};
  GetClientRect(Viewer.MainWindow, &client);
  return client;
}

void ViewerWindow::Watch(const std::vector<std::pair<int, const char16_t*>>& names,
                         double allowanceMB) {
  // Clears the names of an earlier Watch, so only the slots given here are watched. The layout is
  // fitted last, once names and allowance are in place.
  InitOptionsRecord(Viewer.Options);
  for (const auto& [slot, name] : names) SetSlotText(Viewer.Options.ConnectionName[slot], name);
  Viewer.Options.BillingDay = 15;
  Viewer.Options.MonthlyAllowanceMB = allowanceMB;
  RelayoutStatistics();
}

void ViewerWindow::WatchAllSlots() {
  Watch({{0, u"A"},
         {1, u"B"},
         {2, u"C"},
         {3, u"D"},
         {4, u"E"},
         {5, u"F"},
         {6, u"G"},
         {7, u"H"},
         {8, u"I"},
         {9, u"J"}});
}

void ViewerWindow::Pump() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // PM_REMOVE has taken the quit message off the queue, so it is posted again with its exit
      // code. Without the return, the loop would fetch it again for ever.
      PostQuitMessage(static_cast<int>(message.wParam));  // left for the test to see
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

Picture ViewerWindow::Rendered() {
  const RECT& content = Viewer.Layout.ContentRect;
  // One pixel more than the content each way: a content 232 wide gives 233 columns. Coordinates
  // count from the bitmap's corner, not the window's.
  return CopyOut(Viewer.OffscreenDC, content.right - content.left + 1,
                 content.bottom - content.top + 1);
}

Picture ViewerWindow::Shown() {
  RECT client = Client();
  HDC dc = GetDC(Viewer.MainWindow);
  Picture picture = CopyOut(dc, client.right, client.bottom);
  ReleaseDC(Viewer.MainWindow, dc);
  return picture;
}

Picture ViewerWindow::Reference(const RECT& rect, const char16_t* text, int size, int weight,
                                UINT format) {
  HDC dc = CreateCompatibleDC(nullptr);
  // Large enough for the text to stand at its real coordinates, so one rectangle serves for both
  // pictures: {10, 40, 200, 56} needs 201 by 57 pixels.
  HBITMAP bitmap = CreateCompatibleBitmap(dc, rect.right + 1, rect.bottom + 1);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, rect.right + 1, rect.bottom + 1};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  DeleteObject(white);
  SetBkMode(dc, TRANSPARENT);
  DrawTextInFont(dc, text, rect, size, weight, 0, format);
  Picture picture = CopyOut(dc, rect.right + 1, rect.bottom + 1);
  // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return picture;
}

void ViewerWindow::WriteTraffic(const TrafficRecord& record) {
  testing_support::WriteWholeFile(
      store.File("traffic.dat"),
      std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

TrafficRecord ViewerWindow::ReadTraffic() {
  return testing_support::StoredTraffic(store.File("traffic.dat"));
}

// Must be called before the action that opens the box, since that call blocks until the box is
// answered. Only one answer can be pending: a second call replaces the key.
void ViewerWindow::AnswerNextMessageBox(WPARAM key) {
  answerKey = key;
  SetTimer(Viewer.MainWindow, 4242, 20, AnswerProc);
}

bool WaitUntilHeldElsewhere(LPCWSTR path) {
  return testing_support::WaitUntil(
      [&] {
        // Share mode 0 makes the open fail while anyone else has the file open. Any other failure
        // counts as held too, so the file must exist beforehand.
        HANDLE probe = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
          return true;
        // Left open, the probe would itself keep the other program out.
        CloseHandle(probe);
        return false;
      },
      10000);
}

::testing::AssertionResult SameRegion(const Picture& a, const Picture& b, const RECT& region) {
  // Right and bottom are exclusive, and an empty region counts as the same. At does not check
  // bounds, so both pictures must cover the region.
  for (LONG y = region.top; y < region.bottom; ++y) {
    for (LONG x = region.left; x < region.right; ++x) {
      if (a.At(x, y) != b.At(x, y)) {
        return ::testing::AssertionFailure()
               << "first difference at (" << x << ", " << y << "): " << std::hex << a.At(x, y)
               << " against " << b.At(x, y);
      }
    }
  }
  return ::testing::AssertionSuccess();
}
