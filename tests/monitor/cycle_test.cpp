#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "core/billing.h"
#include "monitor/monitor.h"
#include "tests/monitor/fake_probe.h"
#include "tests/support/child_process.h"
#include "tests/support/frozen_clock.h"
#include "tests/support/store_images.h"
#include "tests/support/stored_traffic.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ChildHolding;
using testing_support::FileExists;
using testing_support::OptionsImage;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;

TrafficRecord ReadBack(const std::string& path) {
  return testing_support::StoredTraffic(path);
}

HANDLE HoldExclusively(const std::u16string& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

class Cycle : public testing::Test {
 protected:
  void SetUp() override {
    Probe = FakeProbe{};
    Monitor = MonitorState{};
    InitMonitorState();
    wcscpy(Monitor.OptionsPath, dir.DeviceFile("options").c_str());
    wcscpy(Monitor.TrafficPath, dir.DeviceFile("traffic.dat").c_str());
    wcscpy(Monitor.CounterPath, dir.DeviceFile("tallomon.dat").c_str());
    SYSTEMTIME start{2007, 3, 0, 20, 10, 0, 0, 0};
    wce::FreezeClock(start);
  }
  void TearDown() override { wce::UseRealClock(); }
  void Up(DWORD count) {
    Probe.connections[u"GPRS"] = FakeConnection{0, u"10.0.0.1"};
    Probe.interfaces[u"10.0.0.1"] = FakeInterface{0, true, count, 0};
  }
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) {
      RunMonitorCycle();
      testing_support::StepFrozenClock(kMonitorIntervalMs);
    }
  }
  // Runs one cycle whose writes are refused after it read `traffic.dat`: from the sample on, the
  // file system takes no byte (a file size limit of zero refuses every write, as a full disk
  // refuses a file that grows). The monitor holds `traffic.dat` from its read to its write, so no
  // reader can come between them.
  void CycleWithRefusedWrite() {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);  // a refused write, not the end of the test
    Probe.duringSample = [&] {
      rlimit none{0, before.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &none);
    };
    const std::string stored = ReadWholeFile(trafficFile);
    Cycles(1);
    Probe.duringSample = nullptr;
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(ReadWholeFile(trafficFile), stored) << "the refused cycle stored nothing";
  }

  testing_support::TempDir dir;
  std::string optionsFile = dir.File("options");
  std::string trafficFile = dir.File("traffic.dat");
};

TEST_F(Cycle, WithoutOptionsNothingIsEverWritten) {
  Up(100);
  Cycles(3);
  EXPECT_FALSE(FileExists(trafficFile));
  EXPECT_EQ(Probe.addressCalls, 0);
}

TEST_F(Cycle, TheFirstCycleCreatesTheTrafficFileEvenWithNothingWatched) {
  WriteWholeFile(optionsFile, "");
  Cycles(1);
  ASSERT_TRUE(FileExists(trafficFile));
  TrafficRecord stored = ReadBack(trafficFile);
  EXPECT_EQ(ReadWholeFile(trafficFile).size(), 828u);
  EXPECT_EQ(stored.ConnectionState[0], Disconnected);
  SYSTEMTIME april1{2007, 4, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(CompareDates(stored.NextBillingDate, april1), 0) << "billing day 0 counts as the 1st";
}

TEST_F(Cycle, ACycleSkippedWhileOptionsIsHeldLosesNoBytes) {
  WriteWholeFile(optionsFile, OptionsImage("GPRS", 15));
  Up(1000);
  Cycles(1);
  EXPECT_EQ(ReadBack(trafficFile).LifetimeBytes, 0u) << "a fresh installation starts at zero";
  {
    std::u16string options = dir.DeviceFile("options");
    ChildHolding viewer([&] { return HoldExclusively(options) != INVALID_HANDLE_VALUE; });
    ASSERT_TRUE(viewer.holding());
    Up(1500);
    DWORD before = GetTickCount();
    RunMonitorCycle();
    EXPECT_EQ(GetTickCount(), before) << "a refused open of options costs no pause";
    Cycles(2);
    EXPECT_EQ(ReadBack(trafficFile).LifetimeBytes, 0u) << "nothing written while held";
  }
  Up(1700);
  Cycles(1);
  TrafficRecord stored = ReadBack(trafficFile);
  EXPECT_EQ(stored.LifetimeBytes, 700u);
  EXPECT_EQ(stored.DailyBytes[19], 700u);
}

TEST_F(Cycle, ATrafficFileHeldByAReaderSkipsTheCycleWithoutOverwritingIt) {
  WriteWholeFile(optionsFile, OptionsImage("GPRS", 15));
  Up(1000);
  Cycles(1);
  // The viewer stores a reset between two cycles; then a reader holds the file.
  TrafficRecord reset = ReadBack(trafficFile);
  reset.LifetimeBytes = 42;
  std::memset(reset.DailyBytes, 0, sizeof reset.DailyBytes);
  WriteWholeFile(trafficFile, std::string(reinterpret_cast<const char*>(&reset), sizeof reset));
  Up(1200);
  {
    std::u16string traffic = dir.DeviceFile("traffic.dat");
    ChildHolding reader([&] { return HoldExclusively(traffic) != INVALID_HANDLE_VALUE; });
    ASSERT_TRUE(reader.holding());
    Cycles(1);
  }
  EXPECT_EQ(ReadBack(trafficFile).LifetimeBytes, 42u) << "the reset was not overwritten";
  Cycles(1);
  EXPECT_EQ(ReadBack(trafficFile).LifetimeBytes, 42u + 200u) << "and the bytes were counted after";
}

// `traffic.dat` is read and written through one handle held for the whole cycle: a reader that
// comes during the sample is refused, and finds the record of the cycle once it ends.
TEST_F(Cycle, AReaderMeetsTheRecordBeforeTheCycleOrAfterItNeverBetween) {
  WriteWholeFile(optionsFile, OptionsImage("GPRS", 15));
  Up(1000);
  Cycles(1);
  Up(1300);
  std::u16string traffic = dir.DeviceFile("traffic.dat");
  bool readerGotIn = true;
  Probe.duringSample = [&] {
    ChildHolding reader([&] { return HoldExclusively(traffic) != INVALID_HANDLE_VALUE; });
    readerGotIn = reader.holding();
  };
  Cycles(1);
  Probe.duringSample = nullptr;
  EXPECT_FALSE(readerGotIn);
  EXPECT_EQ(ReadBack(trafficFile).LifetimeBytes, 300u);
}

TEST_F(Cycle, ARefusedWriteIsCountedAgainByTheNextCycle) {
  WriteWholeFile(optionsFile, OptionsImage("GPRS", 15));
  Up(1000);
  Cycles(1);
  Up(1300);
  ASSERT_NO_FATAL_FAILURE(CycleWithRefusedWrite());
  EXPECT_EQ(ReadBack(trafficFile).LifetimeBytes, 0u);
  Cycles(1);
  EXPECT_EQ(ReadBack(trafficFile).LifetimeBytes, 300u);
}

TEST_F(Cycle, ARefusedWriteAfterTheConnectionEndedCountsTheNextConnectionWhole) {
  WriteWholeFile(optionsFile, OptionsImage("GPRS", 15));
  Up(1000);
  Cycles(1);
  // The connection ends, and the write that would record it is refused.
  Probe.connections.erase(u"GPRS");
  ASSERT_NO_FATAL_FAILURE(CycleWithRefusedWrite());
  // The next connection runs on a new interface that has carried 5000 bytes: all of them are its
  // own.
  Probe.connections[u"GPRS"] = FakeConnection{0, u"10.0.0.2"};
  Probe.interfaces[u"10.0.0.2"] = FakeInterface{0, true, 5000, 0, 2};
  Cycles(1);
  EXPECT_EQ(ReadBack(trafficFile).LifetimeBytes, 5000u);
}

TEST_F(Cycle, ATrafficFileThatCannotBeCreatedCountsNothingTwice) {
  // `traffic.dat` in a folder that is not there yet: missing on every read, refused on every write.
  wcscpy(Monitor.TrafficPath, dir.DeviceFile("later/traffic.dat").c_str());
  WriteWholeFile(optionsFile, OptionsImage("GPRS", 15));
  Up(1000);
  Cycles(3);
  ASSERT_EQ(::mkdir(dir.File("later").c_str(), 0700), 0);
  Up(1300);
  Cycles(1);
  TrafficRecord stored = ReadBack(dir.File("later/traffic.dat"));
  EXPECT_EQ(stored.LifetimeBytes, 300u) << "counted from the first sight, once";
  EXPECT_EQ(stored.DailyBytes[20 - 1], 300u);
}

TEST_F(Cycle, OptionsAreReReadOnlyWhenTheirWriteTimeChanges) {
  WriteWholeFile(optionsFile, OptionsImage("GPRS", 15));
  Up(100);
  Cycles(1);
  struct stat before {};
  ::stat(optionsFile.c_str(), &before);
  // Same time stamp, other contents: not noticed.
  WriteWholeFile(optionsFile, OptionsImage("", 15));
  timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, optionsFile.c_str(), times, 0);
  Cycles(1);
  EXPECT_EQ(SlotText(Monitor.Options.ConnectionName[0]), u"GPRS");
  // A new time stamp: taken up.
  times[1].tv_sec += 10;
  ::utimensat(AT_FDCWD, optionsFile.c_str(), times, 0);
  Cycles(1);
  EXPECT_TRUE(SlotIsEmpty(Monitor.Options.ConnectionName[0]));
}

TEST_F(Cycle, EachCycleStartsFromTheFile) {
  WriteWholeFile(optionsFile, OptionsImage("GPRS", 15));
  Up(100);
  Cycles(1);
  TrafficRecord edited = ReadBack(trafficFile);
  edited.LastMonthBytes = 31337;
  WriteWholeFile(trafficFile, std::string(reinterpret_cast<const char*>(&edited), sizeof edited));
  Cycles(1);
  EXPECT_EQ(ReadBack(trafficFile).LastMonthBytes, 31337u);
}

}  // namespace
