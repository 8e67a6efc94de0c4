// Damaged store files fed to every program that reads them: one input is split into an `options`
// and a `traffic.dat` image, which the viewer reads at start-up and on refresh and renders (its
// Options dialog is opened over them and closed with OK), and which the real Today item library
// reloads, composes its line from and draws, both on the headless screen.
//
// The input's first two bytes give the length of the `options` image (modulo what is left); the
// rest is `traffic.dat`. Either image may be empty, shorter or much longer than its record.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/display.h"
#include "platform/net_testing.h"
#include "platform/shell.h"
#include "platform/todaycmn.h"
#include "platform/user/layer.h"
#include "tests/fuzz/store_fuzz.h"
#include "tests/support/temp_dir.h"
#include "viewer/viewer.h"

namespace {

constexpr WORD kCommandOptions = 40005;
constexpr WCHAR kHostClass[] = u"FuzzTodayHost";

struct Harness {
  testing_support::TempDir store;
  HMODULE library = nullptr;
  HWND host = nullptr;
  HWND item = nullptr;
  TODAYLISTITEM listItem{};
  long stamp = 1'000'000'000;  // last-write times, one second apart per input
};

Harness* harness = nullptr;

LRESULT HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TODAYM_GETCOLOR:
      return RGB(0, 0, 96);
    case TODAYM_DRAWWATERMARK: {
      auto* info = reinterpret_cast<TODAYDRAWWATERMARKINFO*>(lParam);
      HBRUSH brush = CreateSolidBrush(RGB(40, 160, 90));
      FillRect(info->hdc, &info->rc, brush);
      DeleteObject(brush);
      return TRUE;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void Pump() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT)
      continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool ActiveIs(const char16_t* className) {
  wce::user::Window* active = wce::user::ActiveWindow();
  return active != nullptr && active->windowClass->name == className;
}

// Inside the dialog's modal loop: OK on the dialog, Enter on any message box it raises. A box
// that OK raised is answered and OK pressed again; after a few rounds the dialog is cancelled, so
// that no input can keep it open.
int dialogRounds = 0;
long dialogsDriven = 0;
void CALLBACK DriveDialog(HWND, UINT, UINT_PTR, DWORD) {
  if (ActiveIs(u"MessageBox")) {
    PostMessageW(GetActiveWindow(), WM_KEYDOWN, VK_RETURN, 0);
  } else if (ActiveIs(u"Dialog")) {
    PostMessageW(GetActiveWindow(), WM_COMMAND, dialogRounds++ < 3 ? IDOK : IDCANCEL, 0);
  }
}

void WriteImage(const std::string& path, const std::uint8_t* data, std::size_t size, long stamp) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size)
    std::abort();
  std::fclose(file);
  // A new last-write time per input, so that the Today item sees every image as a change.
  timespec times[2] = {{stamp, 0}, {stamp, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void ReleaseViewerSurface() {
  if (Viewer.OffscreenDC != nullptr) {
    SelectObject(Viewer.OffscreenDC, Viewer.PreviousBitmap);
    DeleteObject(Viewer.OffscreenBitmap);
    DeleteDC(Viewer.OffscreenDC);
  }
  Viewer.OffscreenDC = nullptr;
  Viewer.OffscreenBitmap = nullptr;
  Viewer.PreviousBitmap = nullptr;
}

std::string& RuntimeDirectory() {
  static std::string runtime = [] {
    char pattern[] = "/tmp/tallo-fuzz-XXXXXX";
    return std::string(::mkdtemp(pattern));
  }();
  return runtime;
}

void Prepare() {
  ::setenv("WCE_RUNTIME_DIR", RuntimeDirectory().c_str(), 1);
  ::setenv("WCE_DISPLAY", "headless", 1);
  if (std::getenv("WCE_SCREEN") == nullptr)
    ::setenv("WCE_SCREEN", "qvga", 1);
  harness = new Harness;
  Harness& h = *harness;
  testing_support::WriteWholeFile(h.store.File("device.txt"),
                                  "entry \"Internet\"\nentry \"Work GPRS\"\n");
  wce::SelectNetBackend(wce::NetBackend::Simulated, h.store.File("device.txt"));

  InitScreenResolution();
  InitCommonControls();
  if (!RegisterViewerClass(nullptr))
    std::abort();
  Viewer = ViewerState{};
  LoadStringW(nullptr, kTitleStringId, Viewer.Title, kTitleUnits);
  std::u16string options = h.store.DeviceFile("options");
  std::u16string traffic = h.store.DeviceFile("traffic.dat");
  std::copy(options.begin(), options.end(), Viewer.OptionsPath);
  std::copy(traffic.begin(), traffic.end(), Viewer.TrafficPath);
  Viewer.MainWindow = CreateStatisticsWindow(nullptr);
  if (Viewer.MainWindow == nullptr)
    std::abort();
  ShowWindow(Viewer.MainWindow, SW_SHOW);

  std::filesystem::copy_file(TALLOPLUGIN_PATH, h.store.File("talloplugin_ppc.dll"));
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = HostProc;
  windowClass.lpszClassName = kHostClass;
  RegisterClassW(&windowClass);
  h.host = CreateWindowExW(0, kHostClass, u"Today", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  h.library = LoadLibraryW(h.store.DeviceFile("talloplugin_ppc.dll").c_str());
  if (h.host == nullptr || h.library == nullptr)
    std::abort();
  auto initialize = reinterpret_cast<PFNCUSTOMINITIALIZEITEM>(
      GetProcAddressW(h.library, MAKEINTRESOURCEW(ORDINAL_INITIALIZATION)));
  h.listItem.tlit = tlitCustom;
  h.listItem.hinstDLL = h.library;
  h.item = initialize != nullptr ? initialize(&h.listItem, h.host) : nullptr;
  if (h.item == nullptr)
    std::abort();
  h.listItem.hwndCustom = h.item;
  // The first query only asks for the height.
  SendMessageW(h.item, WM_TODAYCUSTOM_QUERYREFRESHCACHE, reinterpret_cast<WPARAM>(&h.listItem), 0);
  RECT client{};
  GetClientRect(h.host, &client);
  MoveWindow(h.item, 0, 0, client.right, static_cast<int>(h.listItem.cyp), TRUE);
  Pump();
}

}  // namespace

void EndStoreHarness() {
  if (harness == nullptr)
    return;
  Harness& h = *harness;
  if (h.item != nullptr)
    DestroyWindow(h.item);
  h.item = nullptr;
  if (h.library != nullptr)
    FreeLibrary(h.library);
  h.library = nullptr;
  // The store files and the runtime directory go with the run, as a test's temporary files do.
  std::error_code ignored;
  std::filesystem::remove_all(h.store.path(), ignored);
  std::filesystem::remove_all(RuntimeDirectory(), ignored);
}

void SplitStoreInput(const std::uint8_t* data, std::size_t size, StoreImages& images) {
  images = StoreImages{};
  if (size < 2) {
    images.options.assign(data, data + size);
    return;
  }
  std::size_t rest = size - 2;
  std::size_t optionsLength = (std::size_t(data[0]) | std::size_t(data[1]) << 8) % (rest + 1);
  images.options.assign(data + 2, data + 2 + optionsLength);
  images.traffic.assign(data + 2 + optionsLength, data + size);
}

long OptionsDialogsDriven() {
  return dialogsDriven;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (harness == nullptr)
    Prepare();
  Harness& h = *harness;
  StoreImages images;
  SplitStoreInput(data, size, images);
  ++h.stamp;
  WriteImage(h.store.File("options"), images.options.data(), images.options.size(), h.stamp);
  WriteImage(h.store.File("traffic.dat"), images.traffic.data(), images.traffic.size(), h.stamp);

  // The viewer as it starts over these files, refreshes and renders.
  ReleaseViewerSurface();
  Viewer.NeedsRedraw = true;
  Viewer.ScrollOffset = 0;
  if (LoadViewerSettingsFromPaths()) {
    RefreshTraffic(Viewer.MainWindow);
    RenderStatistics();
    SendMessageW(Viewer.MainWindow, WM_VSCROLL, SB_PAGEDOWN, 0);
    Pump();
    // The Options dialog over the same records, closed with OK (which stores them).
    dialogRounds = 0;
    UINT_PTR timer = SetTimer(Viewer.MainWindow, 4343, 1, DriveDialog);
    SendMessageW(Viewer.MainWindow, WM_COMMAND, kCommandOptions, 0);
    KillTimer(Viewer.MainWindow, timer);
    dialogsDriven += dialogRounds > 0 ? 1 : 0;
    Pump();
  }

  // The Today item: rewrite the images (OK above stored new ones), then a refresh query reloads
  // both, composes the line and draws it; a paint draws it again over the watermark, selected and
  // not.
  ++h.stamp;
  WriteImage(h.store.File("options"), images.options.data(), images.options.size(), h.stamp);
  WriteImage(h.store.File("traffic.dat"), images.traffic.data(), images.traffic.size(), h.stamp);
  SendMessageW(h.item, WM_TODAYCUSTOM_QUERYREFRESHCACHE, reinterpret_cast<WPARAM>(&h.listItem), 0);
  SendMessageW(h.item, WM_TODAYCUSTOM_RECEIVEDSELECTION, VK_DOWN, 0);
  InvalidateRect(h.item, nullptr, TRUE);
  UpdateWindow(h.item);
  SendMessageW(h.item, WM_TODAYCUSTOM_LOSTSELECTION, VK_DOWN, 0);
  InvalidateRect(h.item, nullptr, TRUE);
  UpdateWindow(h.item);
  Pump();
  return 0;
}
