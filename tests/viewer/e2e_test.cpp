// The real tallo beside the real tallomon: both on the headless screen and a simulated device,
// sharing a fast clock, driven and photographed with wcectl.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/records.h"
#include "tests/support/program.h"
#include "tests/support/store_images.h"
#include "tests/support/stored_traffic.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::OptionsImage;
using testing_support::Program;
using testing_support::ReadWholeFile;
using testing_support::WaitUntil;
using testing_support::WriteWholeFile;

constexpr int kPatienceMs = 20000;

// The widest span of pure green in any row of a PNG, from its first green pixel to its last: the
// filled part of the usage bar (the percentage drawn over it breaks the green into pieces).
int GreenSpan(const std::string& png) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return -1;
  }
  int width = cairo_image_surface_get_width(image);
  int height = cairo_image_surface_get_height(image);
  int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  int longest = 0;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    int first = -1;
    int last = -1;
    for (int x = 0; x < width; ++x) {
      if ((row[x] & 0xFFFFFF) == 0x00FF00) {
        first = first < 0 ? x : first;
        last = x;
      }
    }
    if (first >= 0)
      longest = std::max(longest, last - first + 1);
  }
  cairo_surface_destroy(image);
  return longest;
}

class ViewerProgram : public testing::Test {
 protected:
  void SetUp() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long anchor = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // Ten times faster: a monitor cycle every 0.5 s, a viewer refresh every 0.27 s of real time.
    clock = "fast:10@2007-03-20T10:00:00@" + std::to_string(anchor);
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
  // Starts the program installed in the test's directory (installed once: a running program's
  // file cannot be written over).
  std::unique_ptr<Program> Start(const std::string& built) {
    std::string installed = install.File(std::filesystem::path(built).filename().string());
    if (!testing_support::FileExists(installed)) {
      testing_support::InstallProgram(built, install.path());
    }
    return std::make_unique<Program>(std::vector<std::string>{installed}, Environment());
  }
  std::string Ctl(const std::string& args) {
    return testing_support::CommandOutput("WCE_RUNTIME_DIR=" + runtime.path() + " " WCECTL " " +
                                          args + " 2>&1");
  }
  bool WindowListed(const std::string& what) {
    return WaitUntil([&] { return Ctl("list").find(what) != std::string::npos; }, kPatienceMs);
  }
  DWORD StoredLifetime() {
    return testing_support::StoredTraffic(install.File("traffic.dat")).LifetimeBytes;
  }
  int GreenOnScreen(int pid) {
    std::string shot = install.File("shot.png");
    Ctl("--pid " + std::to_string(pid) + " screenshot " + shot);
    return GreenSpan(shot);
  }

  testing_support::TempDir install;
  testing_support::TempDir runtime;
  std::string device = install.File("device.txt");
  std::string clock;
};

TEST_F(ViewerProgram, ShowsWhatTheMonitorWroteWithinOneRefresh) {
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15, 1.0));
  // A fresh installation counts from the interface's count when it first sees the connection.
  Device(0);
  auto monitor = Start(TALLOMON_PATH);
  ASSERT_TRUE(WaitUntil(
      [&] {
        TrafficRecord record{};
        return testing_support::ReadStoredTraffic(install.File("traffic.dat"), record) &&
               record.ConnectionState[0] == Connected;
      },
      kPatienceMs));
  Device(262144);  // a quarter of the allowance
  ASSERT_TRUE(WaitUntil([&] { return StoredLifetime() == 262144; }, kPatienceMs));
  auto viewer = Start(TALLO_PATH);
  ASSERT_TRUE(WindowListed("TalloApp"));

  int quarter = 0;
  ASSERT_TRUE(WaitUntil([&] { return (quarter = GreenOnScreen(viewer->pid())) > 0; }, kPatienceMs));

  Device(786432);  // three quarters
  ASSERT_TRUE(WaitUntil([&] { return StoredLifetime() == 786432; }, kPatienceMs));
  // One refresh period is 270 ms of real time here; a second of slack covers a busy machine.
  int threeQuarters = 0;
  EXPECT_TRUE(
      WaitUntil([&] { return (threeQuarters = GreenOnScreen(viewer->pid())) > 2 * quarter; }, 1300))
      << "a quarter showed " << quarter << " green pixels, now " << threeQuarters;
  EXPECT_NEAR(threeQuarters, 3 * quarter, 3);
}

TEST_F(ViewerProgram, ASecondViewerBringsTheFirstForwardAndEnds) {
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15, 0.0));
  auto first = Start(TALLO_PATH);
  ASSERT_TRUE(WindowListed("TalloApp"));
  auto second = Start(TALLO_PATH);
  EXPECT_EQ(second->WaitForExit(kPatienceMs), 0);
  std::string list = Ctl("list");
  std::size_t at = list.find("TalloApp");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(list.find("TalloApp", at + 1), std::string::npos) << list;
  std::string line = list.substr(at, list.find('\n', at) - at);
  EXPECT_NE(line.find("active"), std::string::npos) << "the first viewer is in front: " << list;
  EXPECT_EQ(first->WaitForExit(100), -1) << "the first viewer runs on";
}

// A first viewer that holds the mutex but answers nothing (stopped here; a control channel held
// by slow clients looked the same) must not get a second viewer beside it.
TEST_F(ViewerProgram, ASecondViewerNeverRunsBesideOneThatDoesNotAnswer) {
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15, 0.0));
  auto first = Start(TALLO_PATH);
  ASSERT_TRUE(WindowListed("TalloApp"));
  ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
  auto second = Start(TALLO_PATH);
  // Five passes of two searches, each waiting for its answer: well under a minute.
  int ended = second->WaitForExit(60000);
  ::kill(first->pid(), SIGCONT);
  EXPECT_EQ(ended, 0) << "the second viewer ends";
  ASSERT_TRUE(WindowListed("TalloApp"));
  std::string list = Ctl("list");
  std::size_t at = list.find("TalloApp");
  ASSERT_NE(at, std::string::npos) << list;
  EXPECT_EQ(list.find("TalloApp", at + 1), std::string::npos) << list;
}

TEST_F(ViewerProgram, WithoutOptionsItShowsTheErrorAndEnds) {
  auto viewer = Start(TALLO_PATH);
  ASSERT_TRUE(
      WindowListed("Failed to load application settings, please try restarting the program."));
  std::string list = Ctl("list");
  EXPECT_NE(list.find("MessageBox\tVandro"), std::string::npos) << list;
  EXPECT_NE(list.find("MessageBoxButton\tOK"), std::string::npos) << list;
  // The menu bar behind the box takes no soft key: F2 opens no menu, F1 does not close.
  std::string pid = std::to_string(viewer->pid());
  Ctl("--pid " + pid + " key F2");
  EXPECT_FALSE(WaitUntil([&] { return Ctl("list").find("MenuPopup") != std::string::npos; }, 200))
      << "F2 opened the menu";
  Ctl("--pid " + pid + " key F1");
  EXPECT_EQ(viewer->WaitForExit(1000), -1) << "F1 ended the viewer";
  list = Ctl("list");
  EXPECT_NE(list.find("MessageBoxButton\tOK"), std::string::npos) << list;
  Ctl("--pid " + pid + " key RETURN");
  EXPECT_EQ(viewer->WaitForExit(kPatienceMs), 0);
}

// `options` replaced by a link is refused like a missing one: the same message, and the file the
// link leads to is not read.
TEST_F(ViewerProgram, AnOptionsFileThatIsALinkIsRefusedWithTheSettingsError) {
  WriteWholeFile(install.File("elsewhere"), OptionsImage("GPRS", 15));
  std::filesystem::create_symlink(install.File("elsewhere"), install.File("options"));
  auto viewer = Start(TALLO_PATH);
  ASSERT_TRUE(
      WindowListed("Failed to load application settings, please try restarting the program."));
  Ctl("--pid " + std::to_string(viewer->pid()) + " key RETURN");
  EXPECT_EQ(viewer->WaitForExit(kPatienceMs), 0);
}

// A directory too long for the store paths ("\traffic.dat" past MAX_PATH): said on standard error
// before any window shows, and the viewer fails.
TEST_F(ViewerProgram, AnInstallationDirectoryTooLongForTheStorePathsIsSaidAndFails) {
  std::string directory = install.File(std::string(249 - install.path().size() - 1, 'v'));
  std::filesystem::create_directories(directory);
  WriteWholeFile(directory + "/options", OptionsImage("GPRS", 15));
  std::string program = testing_support::InstallProgram(TALLO_PATH, directory);
  std::string environment;
  for (const std::string& setting : Environment()) {
    environment += "'" + setting + "' ";
  }
  int status = -1;
  std::string output = testing_support::CommandOutput(
      "env " + environment + "timeout 10 '" + program + "' 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("tallo: the installation's directory is too long"), std::string::npos)
      << output;
}

// One line of `wcectl list` split at its tabs: pid, handle, class, title, rectangle, state and what
// the control tells of itself.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos)
      return fields;
    start = tab + 1;
  }
}

// The listed line of the control with this identifier.
std::vector<std::string> Control(const std::string& list, int id) {
  std::string wanted = ",id=" + std::to_string(id);
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    std::string line = list.substr(start, end - start);
    std::vector<std::string> fields = Fields(line);
    if (fields.size() >= 6) {
      const std::string& state = fields[5];
      if (state.size() >= wanted.size() &&
          state.compare(state.size() - wanted.size(), wanted.size(), wanted) == 0)
        return fields;
    }
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return {};
}

// A field of that line, empty when the control or the field is missing.
std::string FieldOf(const std::string& list, int id, std::size_t field) {
  std::vector<std::string> fields = Control(list, id);
  return field < fields.size() ? fields[field] : std::string();
}

struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

Box RectOf(const std::vector<std::string>& fields) {
  Box r;
  if (fields.size() >= 5)
    std::sscanf(fields[4].c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
  return r;
}

TEST_F(ViewerProgram, OptionsChosenWithWcectlAreStoredAndCountedByTheMonitor) {
  WriteWholeFile(install.File("options"), OptionsImage("", 15, 0.0));
  WriteWholeFile(device,
                 "entry GPRS\nentry CMNET\nentry WAP\n"
                 "connection CMNET 10.64.1.17\ninterface 3 rx=5000 10.64.1.17/24\n");
  auto monitor = Start(TALLOMON_PATH);
  ASSERT_TRUE(WaitUntil([&] { return testing_support::FileExists(install.File("traffic.dat")); },
                        kPatienceMs));
  auto viewer = Start(TALLO_PATH);
  ASSERT_TRUE(WindowListed("TalloApp"));
  std::string pid = "--pid " + std::to_string(viewer->pid()) + " ";

  // The menu's third line, after the reset and the separator, is Options.
  for (const char* key : {"F2", "DOWN", "DOWN", "RETURN"}) Ctl(pid + "key " + key);
  ASSERT_TRUE(WindowListed("Dialog\t选项"));
  std::string list = Ctl("list");
  EXPECT_NE(Ctl("list").find("TalloApp\tVandro\t0,26,"), std::string::npos);
  std::vector<std::string> connections = Control(list, 1000);
  ASSERT_GE(connections.size(), 7u) << list;
  EXPECT_NE(connections[6].find("0:[ ]WAP;1:[ ]CMNET;2:[ ]GPRS"), std::string::npos)
      << connections[6];

  // Tick CMNET, the second row: a tap selects it, Space ticks it.
  Box box = RectOf(connections);
  int row = std::atoi(connections[6].substr(connections[6].find("row=") + 4).c_str());
  ASSERT_GT(row, 0);
  Ctl(pid + "tap " + std::to_string((box.left + box.right) / 2) + " " +
      std::to_string(box.top + 2 + row + row / 2));
  Ctl(pid + "key SPACE");
  ASSERT_TRUE(WaitUntil(
      [&] { return FieldOf(Ctl("list"), 1000, 6).find("1:[x]CMNET") != std::string::npos; },
      kPatienceMs));

  // The billing day: a tap opens the list, two steps down from the 15th and Enter choose the 17th.
  Box day = RectOf(Control(Ctl("list"), 1002));
  Ctl(pid + "tap " + std::to_string(day.left + 5) + " " +
      std::to_string((day.top + day.bottom) / 2));
  ASSERT_TRUE(WindowListed("ComboLBox"));
  for (const char* key : {"DOWN", "DOWN", "RETURN"}) Ctl(pid + "key " + key);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return FieldOf(Ctl("list"), 1002, 6).find("selected=16 text=\"17\"") != std::string::npos;
      },
      kPatienceMs));

  // Down moves on to the allowance with its text selected; what is typed replaces it.
  Ctl(pid + "key DOWN");
  Ctl(pid + "type 25.5");
  ASSERT_TRUE(WaitUntil([&] { return FieldOf(Ctl("list"), 1007, 3) == "25.5"; }, kPatienceMs))
      << Ctl("list");

  Ctl(pid + "key F1");  // the left soft key: OK
  ASSERT_TRUE(
      WaitUntil([&] { return Ctl("list").find("Dialog\t") == std::string::npos; }, kPatienceMs));

  std::string stored = ReadWholeFile(install.File("options"));
  ASSERT_EQ(stored.size(), 432u);
  std::string expected = OptionsImage("CMNET", 17, 25.5);
  EXPECT_EQ(stored, expected) << "slot 0 CMNET, the other slots empty, day 17, 25.5 MB";

  // The monitor sees the new options at its next cycle: a newly watched connection counts from
  // that first sight, so the 5000 bytes that follow are what it adds.
  ASSERT_TRUE(WaitUntil(
      [&] {
        TrafficRecord traffic = testing_support::StoredTraffic(install.File("traffic.dat"));
        return traffic.ConnectionState[0] == Connected;
      },
      kPatienceMs));
  WriteWholeFile(device + ".new",
                 "entry GPRS\nentry CMNET\nentry WAP\n"
                 "connection CMNET 10.64.1.17\ninterface 3 rx=10000 10.64.1.17/24\n");
  std::filesystem::rename(device + ".new", device);
  EXPECT_TRUE(WaitUntil(
      [&] {
        TrafficRecord traffic = testing_support::StoredTraffic(install.File("traffic.dat"));
        return traffic.ConnectionState[0] == Connected && traffic.LifetimeBytes == 5000;
      },
      kPatienceMs));
  TrafficRecord traffic = testing_support::StoredTraffic(install.File("traffic.dat"));
  EXPECT_EQ(SlotText(traffic.IpAddress[0]), u"10.64.1.17");
}

}  // namespace
