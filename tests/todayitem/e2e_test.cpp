// The real Today screen with the real item library, beside the real tallomon and tallo: all on
// the headless screen and a simulated device, sharing a fast clock, driven and photographed with
// wcectl.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi_bridge.h"
#include "platform/shell/today.h"
#include "tests/support/program.h"
#include "tests/support/store_images.h"
#include "tests/support/stored_traffic.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::OptionsImage;
using testing_support::Program;
using testing_support::WaitUntil;
using testing_support::WriteWholeFile;

constexpr int kPatienceMs = 20000;
// The qvga screen: 240x320 at 96 dpi, a title band of 26 pixels; the item is the first on the
// Today screen, 20 pixels high, its text from (28, 3).
constexpr int kWidth = 240;
constexpr int kBand = 26;
constexpr int kItemHeight = 20;
constexpr RECT kTextRegion{28, 3, kWidth, kItemHeight};

using Pixels = std::vector<std::uint32_t>;  // 0x00RRGGBB, kWidth x kItemHeight

// The item's line as it must look: the watermark's top strip with the line drawn over it in the
// Today screen's text colour and the item's font.
Pixels Reference(const char16_t* line) {
  Pixels pixels(static_cast<std::size_t>(kWidth) * kItemHeight, 0);
  wce::Surface surface{pixels.data(), kWidth, kItemHeight, kWidth};
  HDC dc = wce::CreateSurfaceDC(surface, POINT{0, 0}, RECT{0, 0, kWidth, kItemHeight}, 96, 96);
  HBITMAP watermark = wce::today::CreateWatermark(kWidth, 320 - kBand);
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, watermark);
  BitBlt(dc, 0, 0, kWidth, kItemHeight, source, 0, 0, SRCCOPY);
  SelectObject(source, old);
  DeleteObject(watermark);
  DeleteDC(source);
  LOGFONTW logFont{};
  GetObjectW(GetStockObject(SYSTEM_FONT), sizeof logFont, &logFont);
  logFont.lfWeight = 400;
  logFont.lfHeight = -11;
  HFONT font = CreateFontIndirectW(&logFont);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  RECT text = kTextRegion;
  DrawTextW(dc, line, -1, &text, 0);
  SelectObject(dc, oldFont);
  DeleteObject(font);
  wce::ReleaseSurfaceDC(dc);
  for (std::uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
  return pixels;
}

// The item's strip of a screenshot.
Pixels ItemStrip(const std::string& png) {
  Pixels pixels;
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(image) == kWidth) {
    int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = kBand; y < kBand + kItemHeight; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < kWidth; ++x) pixels.push_back(row[x] & 0xFFFFFF);
    }
  }
  cairo_surface_destroy(image);
  return pixels;
}

bool SameText(const Pixels& shown, const Pixels& reference) {
  if (shown.size() != reference.size())
    return false;
  for (int y = kTextRegion.top; y < kTextRegion.bottom; ++y) {
    for (int x = kTextRegion.left; x < kTextRegion.right; ++x) {
      if (shown[y * kWidth + x] != reference[y * kWidth + x])
        return false;
    }
  }
  return true;
}

class TodayScreenProgram : public testing::Test {
 protected:
  void SetUp() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long anchor = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // Ten times faster: a monitor cycle every 0.5 s, a refresh query every 0.2 s of real time.
    clock = "fast:10@2007-03-20T10:00:00@" + std::to_string(anchor);
    for (const char* built : {TODAYSCREEN_PATH, TALLOPLUGIN_PATH, TALLO_PATH, TALLOMON_PATH}) {
      testing_support::InstallProgram(built, install.path());
    }
  }
  std::vector<std::string> Environment() {
    return {"WCE_RUNTIME_DIR=" + runtime.path(),
            "WCE_DISPLAY=headless",
            "WCE_SCREEN=qvga",
            "WCE_NET=simulated",
            "WCE_NET_FILE=" + device,
            "WCE_CLOCK=" + clock};
  }
  void Device(std::uint64_t received) {
    WriteWholeFile(device + ".new", "entry GPRS\nconnection GPRS 10.64.1.17\ninterface 3 rx=" +
                                        std::to_string(received) + " 10.64.1.17/24\n");
    std::filesystem::rename(device + ".new", device);
  }
  std::unique_ptr<Program> Start(const std::string& name, const std::string& argument = "") {
    std::vector<std::string> argv{install.File(name)};
    if (!argument.empty())
      argv.push_back(argument);
    return std::make_unique<Program>(argv, Environment());
  }
  std::string Ctl(const std::string& args) {
    return testing_support::CommandOutput("WCE_RUNTIME_DIR=" + runtime.path() + " " WCECTL " " +
                                          args + " 2>&1");
  }
  DWORD StoredLifetime() {
    return testing_support::StoredTraffic(install.File("traffic.dat")).LifetimeBytes;
  }
  Pixels Strip(int pid) {
    std::string shot = install.File("shot.png");
    Ctl("--pid " + std::to_string(pid) + " screenshot " + shot);
    return ItemStrip(shot);
  }
  // The pid of the process that shows a window of `windowClass`, or 0.
  int WindowOwner(const std::string& windowClass) {
    std::string list = Ctl("list");
    std::size_t at = list.find("\t" + windowClass + "\t");
    if (at == std::string::npos)
      return 0;
    std::size_t lineStart = list.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    return std::atoi(list.c_str() + lineStart);
  }

  testing_support::TempDir install;
  testing_support::TempDir runtime;
  std::string device = install.File("device.txt");
  std::string clock;
};

TEST_F(TodayScreenProgram, ShowsTheLineFollowsTheMonitorAndStartsTheViewerOnATap) {
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15, 200.0));
  // A fresh installation counts from the moment the monitor first sees the connection: the bytes
  // come once it has.
  Device(0);
  auto monitor = Start("tallomon");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return testing_support::StoredTraffic(install.File("traffic.dat")).ConnectionState[0] ==
               Connected;
      },
      kPatienceMs));
  Device(262144);
  ASSERT_TRUE(WaitUntil([&] { return StoredLifetime() == 262144; }, kPatienceMs));

  auto today = Start("todayscreen", install.File("talloplugin_ppc.dll"));
  ASSERT_TRUE(
      WaitUntil([&] { return WindowOwner("TalloPlugin_PPC") == today->pid(); }, kPatienceMs))
      << Ctl("list");
  Pixels quarter = Reference(u"日 256.00K  月 256.00K / 200M");
  EXPECT_TRUE(WaitUntil([&] { return SameText(Strip(today->pid()), quarter); }, kPatienceMs));

  // The monitor writes a change; one refresh period is 200 ms of real time here, and the rest is
  // slack for a busy machine.
  Device(786432);
  ASSERT_TRUE(WaitUntil([&] { return StoredLifetime() == 786432; }, kPatienceMs));
  Pixels threeQuarters = Reference(u"日 768.00K  月 768.00K / 200M");
  EXPECT_TRUE(WaitUntil([&] { return SameText(Strip(today->pid()), threeQuarters); }, 2000));

  // A tap on the item starts the real viewer from the library's own directory.
  Ctl("--pid " + std::to_string(today->pid()) + " tap 120 " + std::to_string(kBand + 10));
  int viewer = 0;
  ASSERT_TRUE(WaitUntil([&] { return (viewer = WindowOwner("TalloApp")) != 0; }, kPatienceMs))
      << Ctl("list");
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(viewer) + "/exe", error),
            std::filesystem::path(install.File("tallo")));
  // The viewer is no child of the Today screen's: it ends with the test's process group.
  kill(viewer, SIGKILL);
}

// Each argument is one library path (host or device form), blanks and all; a relative path, a
// library named twice and a missing one are refused, each with a word on standard error; two
// installations' items of one name are two items.
TEST_F(TodayScreenProgram, ItemPathsAreTakenWholeAndEveryRefusalIsSaid) {
  const std::string spaced = install.File("My Items");
  std::filesystem::create_directory(spaced);
  testing_support::InstallProgram(TALLOPLUGIN_PATH, spaced);
  testing_support::TempDir other;
  testing_support::InstallProgram(TALLOPLUGIN_PATH, other.path());
  const std::string errors = install.File("errors.txt");
  auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  // The other installation is named by its device path, as scripts name it too.
  auto devicePath = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  };
  std::vector<std::string> argv{"/bin/sh", "-c",
                                "exec " + quoted(install.File("todayscreen")) + " " +
                                    quoted(spaced + "/talloplugin_ppc.dll") + " " +
                                    quoted(devicePath(other.File("talloplugin_ppc.dll"))) + " " +
                                    quoted(spaced + "/talloplugin_ppc.dll") +
                                    " Items/talloplugin_ppc.dll " +
                                    quoted(install.File("missing.dll")) + " 2>" + quoted(errors)};
  Program today(argv, Environment());
  // Item windows listed: one line each, the class (and title) TalloPlugin_PPC.
  auto items = [&] {
    const std::string list = Ctl("list");
    int count = 0;
    for (std::size_t start = 0; start < list.size();) {
      std::size_t end = list.find('\n', start);
      end = end == std::string::npos ? list.size() : end;
      count += list.substr(start, end - start).find("\tTalloPlugin_PPC\t") != std::string::npos;
      start = end + 1;
    }
    return count;
  };
  ASSERT_TRUE(WaitUntil([&] { return items() == 2; }, kPatienceMs)) << Ctl("list");
  const std::string said = testing_support::ReadWholeFile(errors);
  EXPECT_NE(said.find(spaced + "/talloplugin_ppc.dll: already loaded"), std::string::npos) << said;
  EXPECT_NE(said.find("Items/talloplugin_ppc.dll: not an absolute path"), std::string::npos)
      << said;
  EXPECT_NE(said.find(install.File("missing.dll") + ": no such library"), std::string::npos)
      << said;
  EXPECT_EQ(said.find(other.path()), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3) << said;
  today.Kill();
}

}  // namespace
