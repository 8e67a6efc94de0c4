/*
 * Plays the Today screen for one item library: a host window answers the item's messages, and
 * tests compare the item's pixels and count its accesses to the store files. SetUp must come
 * first, as it opens the host window and the inotify watch that LoadItem and AccessSince build on.
 * While painting, the item may ask the host for its text colour and background; HostProc answers
 * and counts these requests on the running test. Shown and Reference both end in CopyOut, so their
 * pictures share one pixel format and SameRegion can compare them exactly.
 */
#include "tests/todayitem/item_fixture.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/gdi_bridge.h"
#include "tests/support/program.h"
#include "tests/support/runtime_dir.h"

namespace {

constexpr WCHAR kHostClass[] = u"TestTodayHost";
// HostProc is a plain function and reaches the running test through this pointer. While it is
// null, requests are still answered but not counted.
TodayItemTest* current = nullptr;

LRESULT HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TODAYM_GETCOLOR:
      if (current != nullptr)
        ++current->colourRequests;
      // Any index but the text colour gets magenta, so an item that asks for the wrong one differs
      // visibly from the reference.
      return wParam == TODAYCOLOR_TEXT ? kHostTextColour : RGB(255, 0, 255);
    case TODAYM_DRAWWATERMARK: {
      if (current != nullptr)
        ++current->watermarkRequests;
      auto* info = reinterpret_cast<TODAYDRAWWATERMARKINFO*>(lParam);
      HBRUSH brush = CreateSolidBrush(kWatermarkColour);
      FillRect(info->hdc, &info->rc, brush);
      DeleteObject(brush);
      return TRUE;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

Picture CopyOut(HDC source, int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  // Magenta to start with, so pixels that the blit leaves untouched stand out.
  picture.pixels.assign(static_cast<std::size_t>(width) * height, 0x00FF00FF);
  wce::Surface surface{picture.pixels.data(), width, height, width};
  HDC target = wce::CreateSurfaceDC(surface, POINT{0, 0}, RECT{0, 0, width, height}, 96, 96);
  BitBlt(target, 0, 0, width, height, source, 0, 0, SRCCOPY);
  wce::ReleaseSurfaceDC(target);
  // Clears the top byte, which is no part of the colour and would upset an exact comparison.
  for (std::uint32_t& pixel : picture.pixels) pixel &= 0xFFFFFF;
  return picture;
}

int ScreenDpi(int index) {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, index);
  ReleaseDC(nullptr, screen);
  return dpi;
}

}  // namespace

void TodayItemTest::SetUp() {
  testing_support::PrivateRuntimeDir();  // before the first window opens the screen
  current = this;
  // Copied before the watch is added, so the copy itself leaves no events behind.
  std::filesystem::copy_file(TALLOPLUGIN_PATH, store.File("talloplugin_ppc.dll"));
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = HostProc;
  windowClass.lpszClassName = kHostClass;
  RegisterClassW(&windowClass);
  host = CreateWindowExW(0, kHostClass, u"Today", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  // Non-blocking, so that DrainEvents gets an error on an empty queue instead of hanging the test.
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch_, 0);
  ASSERT_GE(inotify_add_watch(watch_, store.path().c_str(), IN_OPEN | IN_ACCESS), 0);
}

void TodayItemTest::TearDown() {
  // The item goes before its host window, and the window class only after the window that uses it.
  UnloadItem();
  if (host != nullptr)
    DestroyWindow(host);
  Pump();
  UnregisterClassW(kHostClass, nullptr);
  if (watch_ >= 0)
    ::close(watch_);
  current = nullptr;
}

// An empty directory means the copy in the store. On failure the library handle may already be
// set; UnloadItem, which TearDown calls, releases it.
bool TodayItemTest::LoadItem(const std::string& directory) {
  library = LoadLibraryW(directory.empty()
                             ? store.DeviceFile("talloplugin_ppc.dll").c_str()
                             : wce::ToDevicePath(directory + "/talloplugin_ppc.dll").c_str());
  if (library == nullptr)
    return false;
  auto initialize = reinterpret_cast<PFNCUSTOMINITIALIZEITEM>(
      GetProcAddressW(library, MAKEINTRESOURCEW(ORDINAL_INITIALIZATION)));
  if (initialize == nullptr)
    return false;
  listItem = TODAYLISTITEM{};
  listItem.tlit = tlitCustom;
  listItem.hinstDLL = library;
  item = initialize(&listItem, host);
  listItem.hwndCustom = item;
  Pump();
  return item != nullptr;
}

// The window is destroyed and waiting messages are dispatched while the library is still loaded,
// since the item was created by its code. Both handles end up null, so a second call only pumps.
void TodayItemTest::UnloadItem() {
  if (item != nullptr)
    DestroyWindow(item);
  item = nullptr;
  Pump();
  if (library != nullptr)
    FreeLibrary(library);
  library = nullptr;
}

LRESULT TodayItemTest::Query() {
  DWORD before = listItem.cyp;
  LRESULT result =
      SendMessageW(item, WM_TODAYCUSTOM_QUERYREFRESHCACHE, reinterpret_cast<WPARAM>(&listItem), 0);
  // The item reports a new height by changing cyp while it handles the message. The host then
  // resizes it to its own full width: a cyp going from 0 to 20 gives a window 20 pixels high.
  if (listItem.cyp != before) {
    RECT client{};
    GetClientRect(host, &client);
    MoveWindow(item, 0, 0, client.right, static_cast<int>(listItem.cyp), TRUE);
  }
  return result;
}

void TodayItemTest::Select(bool selected) {
  SendMessageW(item, selected ? WM_TODAYCUSTOM_RECEIVEDSELECTION : WM_TODAYCUSTOM_LOSTSELECTION,
               VK_DOWN, 0);
}

void TodayItemTest::Repaint() {
  InvalidateRect(item, nullptr, TRUE);
  // Has the item paint before this returns, so Shown can follow without a Pump.
  UpdateWindow(item);
}

void TodayItemTest::Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

Picture TodayItemTest::Shown() {
  RECT client{};
  GetClientRect(item, &client);
  HDC dc = GetDC(item);
  Picture picture = CopyOut(dc, client.right, client.bottom);
  ReleaseDC(item, dc);
  return picture;
}

Picture TodayItemTest::Reference(const char16_t* line, bool paintMode) {
  RECT client{};
  GetClientRect(item, &client);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  // In paint mode the text is drawn over grey 100 (0x646464), and pixels still exactly that grey
  // become the watermark colour afterwards. Text edges blended with the background thus keep their
  // grey share, while the bare background matches the host's.
  HBRUSH watermark = CreateSolidBrush(paintMode ? RGB(100, 100, 100) : kWatermarkColour);
  FillRect(dc, &client, watermark);
  DeleteObject(watermark);
  LOGFONTW logFont{};
  GetObjectW(GetStockObject(SYSTEM_FONT), sizeof logFont, &logFont);
  logFont.lfWeight = 400;
  // Negative, so it sets the character height rather than the cell height. At 192 dpi, (11 * 192 +
  // 48) / 96 gives 22.
  logFont.lfHeight = -((11 * ScreenDpi(LOGPIXELSY) + 48) / 96);
  HFONT font = CreateFontIndirectW(&logFont);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kHostTextColour);
  RECT text{ScaleX(28), ScaleY(3), client.right, client.bottom};
  DrawTextW(dc, line, -1, &text, 0);
  Picture picture = CopyOut(dc, client.right, client.bottom);
  for (std::uint32_t& pixel : picture.pixels) {
    if (paintMode && pixel == 0x646464)
      pixel = kWatermarkPixel;
  }
  // A GDI object must not be deleted while selected into a device context, so the old ones go back
  // first.
  SelectObject(dc, oldFont);
  DeleteObject(font);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return picture;
}

void TodayItemTest::WriteOptions(double allowanceMB) {
  OptionsRecord options{};
  InitOptionsRecord(options);
  options.BillingDay = 1;
  options.MonthlyAllowanceMB = allowanceMB;
  testing_support::WriteWholeFile(
      store.File("options"), std::string(reinterpret_cast<const char*>(&options), sizeof options));
}

void TodayItemTest::WriteTraffic(const TrafficRecord& record) {
  testing_support::WriteWholeFile(
      store.File("traffic.dat"),
      std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

void TodayItemTest::DrainEvents() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = ::read(watch_, buffer, sizeof buffer);
    if (n <= 0)
      return;
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      // Events without a name concern the directory itself and are dropped.
      if (event->len > 0)
        events_.emplace_back(event->name, static_cast<int>(event->mask));
      // Records vary in size: len counts the name with its padding, which follows the fixed
      // header.
      p += sizeof(inotify_event) + event->len;
    }
  }
}

// Takes the events of this file out of the log and keeps the others for later calls, so each call
// counts from the previous one for the same name. The kernel merges identical unread events in a
// row, so a count of 1 means at least one access.
StoreAccess TodayItemTest::AccessSince(const std::string& name) {
  DrainEvents();
  StoreAccess access;
  std::vector<std::pair<std::string, int>> rest;
  for (auto& [file, mask] : events_) {
    if (file != name) {
      rest.emplace_back(file, mask);
      continue;
    }
    access.opens += (mask & IN_OPEN) != 0;
    access.reads += (mask & IN_ACCESS) != 0;
  }
  events_ = rest;
  return access;
}

int TodayItemTest::ScaleX(int v) const {
  // Adding 48, half of 96, rounds to nearest for values from 0 up: 3 at 144 dpi is 480 / 96 = 5.
  return (v * ScreenDpi(LOGPIXELSX) + 48) / 96;
}

int TodayItemTest::ScaleY(int v) const {
  return (v * ScreenDpi(LOGPIXELSY) + 48) / 96;
}

::testing::AssertionResult SameRegion(const Picture& a, const Picture& b, const RECT& region) {
  // The right and bottom edges are exclusive, and a region without pixels counts as equal.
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
