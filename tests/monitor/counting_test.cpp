// The monitor's cycles with the real probe on a simulated device whose interfaces and counters
// outlive the monitor and the link, as Linux keeps them. A restart is a new monitor state on the
// same files; a link drop is the connection leaving the device file and coming back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "tests/net/sim_device.h"
#include "tests/support/frozen_clock.h"
#include "tests/support/store_images.h"
#include "tests/support/stored_traffic.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileExists;
using testing_support::OptionsImage;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// What happens before a cycle. LostWriteAndRestart: the monitor ended after it wrote its counter
// file and before `traffic.dat` (which is put back as it was), and a new one starts.
enum Event { Cycle, Restart, LostWriteAndRestart };

struct Step {
  Event event;
  bool up;              // the connection GPRS is active
  DWORD index;          // the interface that carries it
  std::uint64_t count;  // the interface's received plus sent bytes
  const char* boot;
  DWORD lifetime;  // LifetimeBytes after the cycle
  const char* address = "10.64.1.17";
};

enum Store { FreshInstallation, TrafficWithoutCounterFile, TrafficWithDamagedCounterFile };

struct CountingCase {
  const char* what;
  Store store;
  std::vector<Step> steps;
};

void PrintTo(const CountingCase& c, std::ostream* os) {
  *os << c.what;
}

// A device with entry GPRS, its interface and, while it is up, its connection.
std::string DeviceText(const Step& step) {
  std::string text = "entry GPRS\n";
  if (step.up) {
    text += std::string("connection GPRS ") + step.address + "\n";
  }
  // Some of the count received, the rest sent: the monitor counts their sum.
  const std::uint64_t sent = step.count / 4;
  text += "interface " + std::to_string(step.index) + " rx=" + std::to_string(step.count - sent) +
          " tx=" + std::to_string(sent) + " " + step.address + "/24\n";
  text += std::string("boot ") + step.boot + "\n";
  return text;
}

class MonitorOnDevice : public testing::Test {
 protected:
  void SetUp() override {
    SYSTEMTIME start{2007, 3, 0, 20, 10, 0, 0, 0};
    wce::FreezeClock(start);
    NewMonitor();
  }
  void TearDown() override { wce::UseRealClock(); }

  // A monitor process starting on the installation's files.
  void NewMonitor() {
    Monitor = MonitorState{};
    InitMonitorState();
    wcscpy(Monitor.OptionsPath, install.DeviceFile("options").c_str());
    wcscpy(Monitor.TrafficPath, install.DeviceFile("traffic.dat").c_str());
    wcscpy(Monitor.CounterPath, install.DeviceFile("tallomon.dat").c_str());
  }
  void RunCycle() {
    RunMonitorCycle();
    testing_support::StepFrozenClock(kMonitorIntervalMs);
  }
  TrafficRecord Stored() { return testing_support::StoredTraffic(install.File("traffic.dat")); }

  testing_support::TempDir install;
  testing_support::SimulatedDevice device;
};

class Counting : public MonitorOnDevice, public testing::WithParamInterface<CountingCase> {};

TEST_P(Counting, EveryByteOnce) {
  const CountingCase& c = GetParam();
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15));
  if (c.store != FreshInstallation) {
    TrafficRecord earlier{};
    InitTrafficRecord(earlier);
    earlier.LifetimeBytes = 5000;
    WriteWholeFile(install.File("traffic.dat"),
                   std::string(reinterpret_cast<const char*>(&earlier), sizeof earlier));
  }
  if (c.store == TrafficWithDamagedCounterFile) {
    WriteWholeFile(install.File("tallomon.dat"), std::string(904, '\x5a'));
  }
  std::string trafficBefore;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    if (step.event == LostWriteAndRestart) {
      WriteWholeFile(install.File("traffic.dat"), trafficBefore);
    }
    if (step.event != Cycle) {
      NewMonitor();
    }
    device.Write(DeviceText(step));
    trafficBefore = FileExists(install.File("traffic.dat"))
                        ? ReadWholeFile(install.File("traffic.dat"))
                        : std::string();
    RunCycle();
    const TrafficRecord stored = Stored();
    EXPECT_EQ(stored.LifetimeBytes, step.lifetime) << c.what << ", step " << i + 1;
    EXPECT_EQ(SumDailyBytes(stored), step.lifetime - (c.store == FreshInstallation ? 0 : 5000))
        << c.what << ", step " << i + 1;
    EXPECT_EQ(stored.ConnectionState[0], step.up ? Connected : Disconnected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, Counting,
    testing::Values(
        CountingCase{"a restart while the link stays up",
                     FreshInstallation,
                     {{Cycle, true, 3, 1000, "a", 0},
                      {Cycle, true, 3, 1500, "a", 500},
                      {Restart, true, 3, 2300, "a", 1300},
                      {Cycle, true, 3, 2400, "a", 1400}}},
        CountingCase{"the link down and up with another address",
                     FreshInstallation,
                     {{Cycle, true, 3, 1000, "a", 0},
                      {Cycle, true, 3, 1200, "a", 200},
                      {Cycle, false, 3, 1200, "a", 200},
                      {Cycle, false, 3, 1250, "a", 200},
                      {Cycle, true, 3, 2000, "a", 1000, "10.64.9.9"}}},
        CountingCase{"the link down across a restart",
                     FreshInstallation,
                     {{Cycle, true, 3, 1000, "a", 0},
                      {Cycle, true, 3, 1100, "a", 100},
                      {Cycle, false, 3, 1100, "a", 100},
                      {Restart, false, 3, 1100, "a", 100},
                      {Cycle, true, 3, 1900, "a", 900}}},
        CountingCase{"the monitor ended between its two writes",
                     FreshInstallation,
                     {{Cycle, true, 3, 1000, "a", 0},
                      {Cycle, true, 3, 1500, "a", 500},
                      {LostWriteAndRestart, true, 3, 1700, "a", 700},
                      {Restart, true, 3, 1800, "a", 800}}},
        CountingCase{"a new interface for the name",
                     FreshInstallation,
                     {{Cycle, true, 3, 1000, "a", 0},
                      {Cycle, true, 3, 1400, "a", 400},
                      {Cycle, false, 3, 1400, "a", 400},
                      {Cycle, true, 4, 700, "a", 1100}}},
        CountingCase{"a reboot: the same interface's count is new",
                     FreshInstallation,
                     {{Cycle, true, 3, 1000, "a", 0},
                      {Cycle, true, 3, 1400, "a", 400},
                      {Restart, true, 3, 1600, "b", 2000}}},
        CountingCase{"the counters cross 2^32",
                     FreshInstallation,
                     {{Cycle, true, 3, k4GiB - 1000, "a", 0},
                      {Cycle, true, 3, k4GiB + 500, "a", 1500},
                      {Restart, true, 3, k4GiB + 800, "a", 1800}}},
        CountingCase{"counters restarted by their driver",
                     FreshInstallation,
                     {{Cycle, true, 3, 1000, "a", 0},
                      {Cycle, true, 3, 1500, "a", 500},
                      {Cycle, true, 3, 200, "a", 700}}},
        CountingCase{"a fresh installation with the link down",
                     FreshInstallation,
                     {{Cycle, false, 3, 900, "a", 0},
                      {Cycle, true, 3, 1000, "a", 0},
                      {Cycle, true, 3, 1100, "a", 100}}},
        CountingCase{"a fresh installation, rebooted before the link was seen",
                     FreshInstallation,
                     {{Cycle, false, 3, 900, "a", 0}, {Restart, true, 3, 800, "b", 800}}},
        CountingCase{"traffic.dat without a counter file: counts are taken whole",
                     TrafficWithoutCounterFile,
                     {{Cycle, true, 3, 1000, "a", 6000},
                      {Cycle, true, 3, 1200, "a", 6200},
                      {Restart, true, 3, 1300, "a", 6300}}},
        CountingCase{"a damaged counter file: counts are taken whole",
                     TrafficWithDamagedCounterFile,
                     {{Cycle, true, 3, 1000, "a", 6000}, {Cycle, true, 3, 1200, "a", 6200}}}));

// An `options` image with up to ten ASCII names.
std::string Names(std::vector<const char*> names) {
  std::string bytes = OptionsImage("", 15);
  for (std::size_t slot = 0; slot < names.size(); ++slot) {
    for (std::size_t i = 0; names[slot][i] != 0; ++i) bytes[slot * 42 + 2 * i] = names[slot][i];
  }
  return bytes;
}

// Written so that the monitor sees a new last-write time even within one clock tick.
void WriteOptions(const std::string& path, const std::string& image) {
  WriteWholeFile(path, image);
  struct stat info {};
  ::stat(path.c_str(), &info);
  timespec times[2] = {info.st_atim, info.st_mtim};
  static long later = 0;
  times[1].tv_sec += ++later;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string TwoLinks(std::uint64_t gprs, std::uint64_t edge) {
  return "entry GPRS\nentry EDGE\nconnection GPRS 10.64.1.17\nconnection EDGE 10.64.2.5\n"
         "interface 3 rx=" +
         std::to_string(gprs) + " 10.64.1.17/24\ninterface 4 rx=" + std::to_string(edge) +
         " 10.64.2.5/24\n";
}

TEST_F(MonitorOnDevice, ANewlyWatchedNameStartsAtZeroAndANameKeepsItsCounterInAnySlot) {
  std::string options = install.File("options");
  WriteOptions(options, Names({"GPRS"}));
  device.Write(TwoLinks(1000, 3000));
  RunCycle();
  device.Write(TwoLinks(1100, 3200));
  RunCycle();
  EXPECT_EQ(Stored().LifetimeBytes, 100u);

  // EDGE is watched from now on: what it carried before is not counted.
  WriteOptions(options, Names({"GPRS", "EDGE"}));
  device.Write(TwoLinks(1150, 3500));
  RunCycle();
  EXPECT_EQ(Stored().LifetimeBytes, 150u);
  device.Write(TwoLinks(1200, 3600));
  RunCycle();
  EXPECT_EQ(Stored().LifetimeBytes, 300u);

  // The names change places: each keeps its own counter.
  WriteOptions(options, Names({"EDGE", "GPRS"}));
  device.Write(TwoLinks(1210, 3620));
  RunCycle();
  EXPECT_EQ(Stored().LifetimeBytes, 330u);

  // A name added while no monitor runs starts at zero too; the others keep counting.
  WriteOptions(options, Names({"EDGE", "GPRS", "CSD"}));
  device.Write(TwoLinks(1300, 3700) +
               "entry CSD\nconnection CSD 10.64.3.1\ninterface 5 rx=9000 10.64.3.1/24\n");
  NewMonitor();
  RunCycle();
  EXPECT_EQ(Stored().LifetimeBytes, 330u + 90u + 80u);
}

TEST_F(MonitorOnDevice, TheCounterFileIsPrivateAndWrittenWithTheCycle) {
  WriteOptions(install.File("options"), Names({"GPRS"}));
  Step step{Cycle, true, 3, 1000, "a", 0};
  device.Write(DeviceText(step));
  RunCycle();
  const std::string counterFile = install.File("tallomon.dat");
  ASSERT_TRUE(FileExists(counterFile));
  struct stat info {};
  ASSERT_EQ(::stat(counterFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string bytes = ReadWholeFile(counterFile);
  ASSERT_EQ(bytes.size(), 904u);
  EXPECT_EQ(bytes.substr(0, 8), "tallomon");
  // Slot 0 from offset 24: the name, then at 44 the base, 48 the index, 72 the count.
  EXPECT_EQ(bytes.substr(24, 8), std::string("G\0P\0R\0S\0", 8));
  DWORD index = 0;
  std::uint64_t count = 0;
  std::memcpy(&index, bytes.data() + 24 + 48, 4);
  std::memcpy(&count, bytes.data() + 24 + 72, 8);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(count, 1000u);
  EXPECT_FALSE(FileExists(counterFile + ".new"));
  EXPECT_EQ(ReadWholeFile(install.File("traffic.dat")).size(), 828u) << "the store keeps its size";
}

// A link that is up but carries nothing leaves the counter file as it is: the same bytes are not
// written again every cycle. Traffic writes it again.
TEST_F(MonitorOnDevice, AnIdleCycleLeavesTheCounterFileAlone) {
  WriteOptions(install.File("options"), Names({"GPRS"}));
  device.Write(DeviceText(Step{Cycle, true, 3, 1000, "a", 0}));
  RunCycle();
  RunCycle();  // the cycle after the first count: nothing added
  const std::string counterFile = install.File("tallomon.dat");
  struct stat before {};
  ASSERT_EQ(::stat(counterFile.c_str(), &before), 0);
  RunCycle();
  struct stat after {};
  ASSERT_EQ(::stat(counterFile.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an idle cycle renamed a new file into place";

  device.Write(DeviceText(Step{Cycle, true, 3, 1500, "a", 0}));
  RunCycle();
  ASSERT_EQ(::stat(counterFile.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "traffic must reach the counter file";
}

// `tallomon.dat` cannot be replaced (a directory left at its temporary name; a full disk refuses
// the new copy the same way) while `traffic.dat` could still be rewritten in place: nothing is
// stored, and a monitor started meanwhile or afterwards counts every byte once.
TEST_F(MonitorOnDevice, WhileTheCounterFileCannotBeReplacedNothingIsCountedTwice) {
  WriteOptions(install.File("options"), Names({"GPRS"}));
  const std::string blocked = install.File("tallomon.dat.new");
  auto Count = [&](std::uint64_t count) {
    device.Write(DeviceText(Step{Cycle, true, 3, count, "a", 0}));
    RunCycle();
    return Stored().LifetimeBytes;
  };
  Count(1000);
  EXPECT_EQ(Count(1500), 500u);
  ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
  EXPECT_EQ(Count(2000), 500u) << "nothing is stored while tallomon.dat cannot be";
  EXPECT_EQ(Count(2600), 500u);
  NewMonitor();  // a restart while it still cannot be written
  EXPECT_EQ(Count(2700), 500u);
  ASSERT_EQ(::rmdir(blocked.c_str()), 0);
  EXPECT_EQ(Count(2800), 1800u) << "every byte since, once";
  NewMonitor();
  EXPECT_EQ(Count(2900), 1900u);
}

// Whatever an earlier run left at the temporary name, a file or a link, is replaced; a link's
// target is not touched.
TEST_F(MonitorOnDevice, WhatAnEarlierRunLeftAtTheTemporaryNameIsReplaced) {
  WriteOptions(install.File("options"), Names({"GPRS"}));
  const std::string counterFile = install.File("tallomon.dat");
  const std::string target = install.File("elsewhere");
  WriteWholeFile(target, "not the monitor's");
  std::uint64_t count = 1000;
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    if (link) {
      ASSERT_EQ(::symlink(target.c_str(), (counterFile + ".new").c_str()), 0);
    } else {
      WriteWholeFile(counterFile + ".new", "left over");
    }
    count += 100;
    device.Write(DeviceText(Step{Cycle, true, 3, count, "a", 0}));
    RunCycle();
    const std::string bytes = ReadWholeFile(counterFile);
    ASSERT_EQ(bytes.size(), 904u);
    std::uint64_t seen = 0;
    std::memcpy(&seen, bytes.data() + 24 + 72, 8);
    EXPECT_EQ(seen, count);
    EXPECT_FALSE(FileExists(counterFile + ".new"));
  }
  EXPECT_EQ(ReadWholeFile(target), "not the monitor's");
  EXPECT_EQ(Stored().LifetimeBytes, 100u);
}

}  // namespace
