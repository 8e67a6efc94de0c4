// The real tallomon in a temporary installation, on a simulated device and a fast shared clock.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/billing.h"
#include "core/records.h"
#include "tests/support/program.h"
#include "tests/support/store_images.h"
#include "tests/support/stored_traffic.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileExists;
using testing_support::OptionsImage;
using testing_support::Program;
using testing_support::ReadWholeFile;
using testing_support::WaitUntil;
using testing_support::WriteWholeFile;

constexpr int kPatienceMs = 20000;  // real time; far above what any step needs

SYSTEMTIME Date(WORD y, WORD m, WORD d) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = m;
  t.wDay = d;
  return t;
}

class MonitorProgram : public testing::Test {
 protected:
  void TearDown() override { wce::UseRealClock(); }

  // The monitor's clock, shared with this process: it starts at `from` and runs `factor` times
  // faster from now on.
  void ShareClock(const std::string& from, unsigned factor) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long anchorMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    clock = "fast:" + std::to_string(factor) + "@" + from + "@" + std::to_string(anchorMs);
    ASSERT_TRUE(wce::ApplyClockSetting(clock));
  }

  // The simulated device: connection GPRS up on interface 3 with these counters.
  void Device(std::uint64_t received, std::uint64_t sent, bool up = true) {
    std::string text = "entry GPRS\n";
    if (up)
      text += "connection GPRS 10.64.1.17\n";
    text += "interface 3 rx=" + std::to_string(received) + " tx=" + std::to_string(sent) +
            " 10.64.1.17/24\n";
    std::string temporary = deviceFile + ".new";
    WriteWholeFile(temporary, text);
    std::filesystem::rename(temporary, deviceFile);
  }

  std::unique_ptr<Program> StartMonitor() {
    return std::make_unique<Program>(
        std::vector<std::string>{monitorPath},
        std::vector<std::string>{"WCE_NET=simulated", "WCE_NET_FILE=" + deviceFile,
                                 "WCE_CLOCK=" + clock, "WCE_RUNTIME_DIR=" + runtime.path()});
  }

  bool Stored(TrafficRecord& record) {
    return testing_support::ReadStoredTraffic(install.File("traffic.dat"), record);
  }
  // Waits until the stored record satisfies `condition`.
  template <typename Condition>
  bool WaitForRecord(Condition condition) {
    return WaitUntil(
        [&] {
          TrafficRecord record{};
          return Stored(record) && condition(record);
        },
        kPatienceMs);
  }
  // The monitor has seen the connection: from here on the device's growth is counted.
  bool WaitUntilConnected() {
    return WaitForRecord([](const TrafficRecord& r) { return r.ConnectionState[0] == Connected; });
  }
  bool WaitForProgramTime(const SYSTEMTIME& at) {
    FILETIME target{};
    SystemTimeToFileTime(&at, &target);
    std::uint64_t ticks =
        (static_cast<std::uint64_t>(target.dwHighDateTime) << 32) | target.dwLowDateTime;
    return WaitUntil([&] { return wce::ClockNow() >= ticks; }, kPatienceMs);
  }

  testing_support::TempDir install;
  testing_support::TempDir runtime;
  std::string monitorPath = testing_support::InstallProgram(TALLOMON_PATH, install.path());
  std::string deviceFile = install.File("device.txt");
  std::string clock;
};

TEST_F(MonitorProgram, WithoutOptionsNothingIsEverWritten) {
  ShareClock("2007-03-13T10:00:00", 1000);
  Device(1000, 0);
  auto monitor = StartMonitor();
  // Half a second of real time is a hundred cycles at this speed.
  EXPECT_EQ(monitor->WaitForExit(500), -1) << "the monitor keeps running";
  EXPECT_FALSE(FileExists(install.File("traffic.dat")));
}

TEST_F(MonitorProgram, CreatesTheTrafficFileAndStaysTheOnlyMonitor) {
  ShareClock("2007-03-13T10:00:00", 100);
  Device(1000, 24);
  WriteWholeFile(install.File("options"), "");
  auto first = StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return FileExists(install.File("traffic.dat")); }, kPatienceMs));

  auto second = StartMonitor();
  EXPECT_EQ(second->WaitForExit(kPatienceMs), 0) << "a second monitor ends at once with 0";
  EXPECT_EQ(first->WaitForExit(200), -1) << "and leaves the first running";

  // A name newly watched is counted from the moment the monitor first sees its connection.
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15));
  ASSERT_TRUE(WaitUntilConnected()) << "the first monitor takes up the new options";
  Device(2000, 48);
  EXPECT_TRUE(WaitForRecord([](const TrafficRecord& r) { return r.LifetimeBytes == 1024; }))
      << "and counts";
}

TEST_F(MonitorProgram, ACycleSkippedWhileOptionsIsHeldLosesNoBytes) {
  ShareClock("2007-03-13T10:00:00", 100);
  Device(1000, 0);
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15));
  auto monitor = StartMonitor();
  ASSERT_TRUE(WaitUntilConnected());
  TrafficRecord first{};
  ASSERT_TRUE(Stored(first));
  EXPECT_EQ(first.LifetimeBytes, 0u) << "a fresh installation starts at zero";

  std::u16string options = install.DeviceFile("options");
  // The lock as the viewer takes it: the monitor may hold `options` for a cycle at that moment.
  HANDLE lock = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(WaitUntil(
      [&] {
        lock = CreateFileW(options.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        return lock != INVALID_HANDLE_VALUE;
      },
      kPatienceMs));
  Device(1400, 0);
  WaitUntil([] { return false; }, 300);  // several cycles go by
  Device(1500, 200);
  WaitUntil([] { return false; }, 300);
  TrafficRecord held{};
  ASSERT_TRUE(Stored(held));
  EXPECT_EQ(held.LifetimeBytes, 0u) << "nothing was written while options was held";
  CloseHandle(lock);

  EXPECT_TRUE(WaitForRecord([](const TrafficRecord& r) { return r.LifetimeBytes == 700; }));
}

TEST_F(MonitorProgram, MidnightAndBillingDayCrossings) {
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15));
  // An installation whose earlier monitor kept no counter file: the first count is taken whole.
  TrafficRecord earlier{};
  InitTrafficRecord(earlier);
  WriteWholeFile(install.File("traffic.dat"),
                 std::string(reinterpret_cast<const char*>(&earlier), sizeof earlier));
  {
    // Ten minutes before midnight, six seconds of real time at this speed: room for a slow start
    // of the first cycle on a busy machine.
    ShareClock("2007-03-13T23:50:00", 100);
    Device(1000, 0);
    auto monitor = StartMonitor();
    ASSERT_TRUE(WaitForRecord([](const TrafficRecord& r) { return r.DailyBytes[12] == 1000; }));
    SYSTEMTIME afterMidnight = Date(2007, 3, 14);
    afterMidnight.wSecond = 20;
    ASSERT_TRUE(WaitForProgramTime(afterMidnight));
    Device(1500, 0);
    ASSERT_TRUE(WaitForRecord([](const TrafficRecord& r) { return r.LifetimeBytes == 1500; }));
    TrafficRecord r{};
    ASSERT_TRUE(Stored(r));
    EXPECT_EQ(r.DailyBytes[12], 1000u);
    EXPECT_EQ(r.DailyBytes[13], 500u) << "bytes after midnight count for the new day";
    EXPECT_EQ(CompareDates(r.NextBillingDate, Date(2007, 3, 15)), 0);
    EXPECT_EQ(r.LastMonthBytes, 0u);
  }
  {
    // A new monitor on the evening before the billing day; the interface started again.
    ShareClock("2007-03-14T23:50:00", 100);
    Device(200, 0);
    auto monitor = StartMonitor();
    ASSERT_TRUE(WaitForRecord([](const TrafficRecord& r) { return r.LifetimeBytes == 1700; }));
    SYSTEMTIME billingDay = Date(2007, 3, 15);
    billingDay.wSecond = 20;
    ASSERT_TRUE(WaitForProgramTime(billingDay));
    Device(500, 0);
    ASSERT_TRUE(WaitForRecord([](const TrafficRecord& r) { return r.LifetimeBytes == 2000; }));
    TrafficRecord r{};
    ASSERT_TRUE(Stored(r));
    EXPECT_EQ(CompareDates(r.NextBillingDate, Date(2007, 4, 15)), 0);
    EXPECT_EQ(r.LastMonthBytes, 1700u) << "the finished period: 1000 on the 13th, 700 on the 14th";
    EXPECT_EQ(r.DailyBytes[14], 300u);
    EXPECT_EQ(SumDailyBytes(r), 300u);
  }
}

// A board without a real-time clock starts at 1970 until its time service sets the clock: one
// monitor whose clock reads 1970 for a spell between two readings in January 2007 keeps the period,
// its days and its date, and counts the spell's bytes on.
TEST_F(MonitorProgram, ASpellAt1970KeepsTheBillingPeriod) {
  const std::string clockFile = install.File("clock");
  auto SetClock = [&](const std::string& from) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long anchorMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    WriteWholeFile(clockFile + ".new", "fast:100@" + from + "@" + std::to_string(anchorMs));
    std::filesystem::rename(clockFile + ".new", clockFile);
  };
  // A sample that read the clock before it was set may still be running: once the monitor has
  // written `traffic.dat` twice more, every later sample reads the new clock.
  auto WaitForTwoWrites = [&] {
    auto Written = [&] {
      struct stat info {};
      ::stat(install.File("traffic.dat").c_str(), &info);
      return std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    };
    for (int i = 0; i < 2; ++i) {
      const std::int64_t before = Written();
      if (!WaitUntil([&] { return Written() != before; }, kPatienceMs)) {
        return false;
      }
    }
    return true;
  };
  // Grows the device's count and waits until the monitor has stored the record it should.
  auto Traffic = [&](std::uint64_t count, DWORD lifetime, int day) {
    Device(count, 0);
    return WaitForRecord([&](const TrafficRecord& r) {
      return r.LifetimeBytes == lifetime && r.DailyBytes[day - 1] != 0;
    });
  };
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15));
  SetClock("2007-01-20T10:00:00");
  clock = "file:" + clockFile;
  Device(1000, 0);
  auto monitor = StartMonitor();
  ASSERT_TRUE(WaitUntilConnected());
  ASSERT_TRUE(Traffic(6000, 5000, 20));

  SetClock("1970-01-01T00:00:05");
  ASSERT_TRUE(WaitForTwoWrites());
  ASSERT_TRUE(Traffic(6300, 5300, 1)) << "the bytes of the spell go to the day the clock shows";
  TrafficRecord spell{};
  ASSERT_TRUE(Stored(spell));
  EXPECT_EQ(CompareDates(spell.NextBillingDate, Date(2007, 2, 15)), 0) << "the period stays";
  EXPECT_EQ(spell.DailyBytes[19], 5000u) << "with its days";
  EXPECT_EQ(spell.DailyBytes[0], 300u);

  SetClock("2007-01-20T11:00:00");
  ASSERT_TRUE(WaitForTwoWrites());
  Device(6350, 0);
  ASSERT_TRUE(WaitForRecord([](const TrafficRecord& r) { return r.LifetimeBytes == 5350; }));
  TrafficRecord r{};
  ASSERT_TRUE(Stored(r));
  EXPECT_EQ(CompareDates(r.NextBillingDate, Date(2007, 2, 15)), 0);
  EXPECT_EQ(r.DailyBytes[19], 5050u);
  EXPECT_EQ(SumDailyBytes(r), 5350u) << "no byte of the period was lost";
  EXPECT_EQ(r.LastMonthBytes, 0u);

  // Past the billing date the period ends as usual, its total kept as the previous period's.
  SetClock("2007-02-15T00:00:05");
  ASSERT_TRUE(WaitForRecord([](const TrafficRecord& r) {
    return CompareDates(r.NextBillingDate, Date(2007, 3, 15)) == 0;
  }));
  ASSERT_TRUE(Stored(r));
  EXPECT_EQ(r.LastMonthBytes, 5350u);
  EXPECT_EQ(SumDailyBytes(r), 0u);
}

// A program whose directory name has no faithful device form must not find its store files
// somewhere else: "d\x" would come back as d/x, a name that is not UTF-8 as another name.
TEST_F(MonitorProgram, ADirectoryNameWithoutADeviceFormReachesNoOtherFiles) {
  ShareClock("2007-03-13T10:00:00", 1000);
  Device(1000, 0);
  struct Case {
    std::string directory;
    std::string misread;  // where the device form's way back leads
  };
  const Case cases[] = {{"d\\x", "d/x"}, {"n\xff", "n\xef\xbf\xbd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.misread);
    std::filesystem::create_directories(install.File(c.directory));
    std::filesystem::create_directories(install.File(c.misread));
    WriteWholeFile(install.File(c.directory + "/options"), OptionsImage("GPRS", 15));
    WriteWholeFile(install.File(c.misread + "/options"), OptionsImage("GPRS", 15));
    std::string program = testing_support::InstallProgram(TALLOMON_PATH, install.File(c.directory));
    Program monitor({program}, {"WCE_NET=simulated", "WCE_NET_FILE=" + deviceFile,
                                "WCE_CLOCK=" + clock, "WCE_RUNTIME_DIR=" + runtime.path()});
    // It cannot name its store files: it says why on standard error and fails, rather than run
    // without ever counting.
    EXPECT_EQ(monitor.WaitForExit(kPatienceMs), 1);
    EXPECT_FALSE(FileExists(install.File(c.misread + "/traffic.dat")))
        << "the monitor wrote outside its directory";
    EXPECT_FALSE(FileExists(install.File(c.directory + "/traffic.dat")));
  }
}

// Without a private runtime directory a second monitor could not be kept out: the monitor says why
// on standard error and fails, so that a service manager sees the failure.
TEST_F(MonitorProgram, WithoutAPrivateRuntimeDirectoryItSaysWhyAndFails) {
  ShareClock("2007-03-13T10:00:00", 100);
  Device(1000, 0);
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15));
  testing_support::TempDir places;
  struct Case {
    std::string path;
    std::string why;
  };
  std::vector<Case> cases = {{places.File("open"), "open to other users"},
                             {places.File("file"), "not a directory"}};
  ASSERT_EQ(::mkdir(cases[0].path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(cases[0].path.c_str(), 0755), 0);
  WriteWholeFile(cases[1].path, "");
  if (::geteuid() == 0) {
    // Another user's directory, made first: the way /tmp/wce-<uid> could be taken.
    cases.push_back({places.File("theirs"), "another user"});
    ASSERT_EQ(::mkdir(cases.back().path.c_str(), 0700), 0);
    ASSERT_EQ(::chown(cases.back().path.c_str(), 65534, 65534), 0);
  } else {
    cases.push_back({places.File("readonly"), "cannot be written"});
    ASSERT_EQ(::mkdir(cases.back().path.c_str(), 0500), 0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int status = -1;
    std::string output = testing_support::CommandOutput(
        "WCE_NET=simulated WCE_NET_FILE='" + deviceFile + "' WCE_CLOCK='" + clock +
            "' WCE_RUNTIME_DIR='" + c.path + "' timeout 20 '" + monitorPath + "' 2>&1",
        &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find(c.why), std::string::npos) << output;
  }
  EXPECT_FALSE(FileExists(install.File("traffic.dat")));
  ::chmod(places.File("readonly").c_str(), 0700);
}

// `tallomon.dat` is replaced through a new copy, `traffic.dat` rewritten in place: on a full disk
// (or with a directory left at the copy's name) the first can fail while the second succeeds. A
// monitor restarted then must count nothing twice: while the counter file cannot be written
// nothing is stored, and what passed meanwhile is counted once when it can be.
TEST_F(MonitorProgram, ARestartWhileTallomonDatCannotBeReplacedCountsNothingTwice) {
  struct Case {
    const char* what;
    bool fullDisk;
  };
  for (const Case c : {Case{"a directory left at tallomon.dat.new", false},
                       Case{"a full 4 MB file system", true}}) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir place;
    std::string directory = place.path();
    // Unmounted before the temporary directory goes, on every way out of the case.
    struct Mount {
      std::string point;
      ~Mount() {
        if (!point.empty()) {
          ::umount2(point.c_str(), MNT_DETACH);
        }
      }
    } mount;
    if (c.fullDisk) {
      if (::geteuid() != 0) {
        continue;  // mounting a small file system needs root
      }
      directory = place.File("tmpfs");
      ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
      // Room for the installed program as built with debug information; the filler below takes
      // the rest.
      ASSERT_EQ(::mount("tallo-test", directory.c_str(), "tmpfs", 0, "size=32m,mode=0700"), 0);
      mount.point = directory;
    }
    const std::string program = testing_support::InstallProgram(TALLOMON_PATH, directory);
    const std::string traffic = directory + "/traffic.dat";
    WriteWholeFile(directory + "/options", OptionsImage("GPRS", 15));
    auto Lifetime = [&] {
      TrafficRecord record{};
      return testing_support::ReadStoredTraffic(traffic, record) ? record.LifetimeBytes : 0u;
    };
    auto Start = [&] {
      return std::make_unique<Program>(
          std::vector<std::string>{program},
          std::vector<std::string>{"WCE_NET=simulated", "WCE_NET_FILE=" + deviceFile,
                                   "WCE_CLOCK=" + clock, "WCE_RUNTIME_DIR=" + runtime.path()});
    };
    ShareClock("2007-03-13T10:00:00", 100);
    Device(1000, 0);
    auto monitor = Start();
    ASSERT_TRUE(WaitUntil([&] { return FileExists(directory + "/tallomon.dat"); }, kPatienceMs));
    Device(2000, 0);
    ASSERT_TRUE(WaitUntil([&] { return Lifetime() == 1000; }, kPatienceMs));

    // Now the counter file cannot be replaced.
    const std::string filler = directory + "/filler";
    if (c.fullDisk) {
      testing_support::CommandOutput("dd if=/dev/zero of='" + filler + "' bs=64k 2>/dev/null");
    } else {
      ASSERT_EQ(::mkdir((directory + "/tallomon.dat.new").c_str(), 0700), 0);
    }
    Device(3000, 0);
    WaitUntil([] { return false; }, 500);  // ten cycles at this speed
    EXPECT_EQ(Lifetime(), 1000u) << "nothing is stored while tallomon.dat cannot be";
    monitor.reset();
    monitor = Start();
    Device(3500, 0);
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(Lifetime(), 1000u);

    // Room again: every byte since is counted once, by a running monitor and after a restart.
    if (c.fullDisk) {
      ASSERT_EQ(::unlink(filler.c_str()), 0);
    } else {
      ASSERT_EQ(::rmdir((directory + "/tallomon.dat.new").c_str()), 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return Lifetime() == 2500; }, kPatienceMs)) << Lifetime();
    monitor.reset();
    monitor = Start();
    Device(3600, 0);
    EXPECT_TRUE(WaitUntil([&] { return Lifetime() == 2600; }, kPatienceMs)) << Lifetime();
    monitor.reset();
  }
}

// The named mutex lives in the user's runtime directory, which can change under a running
// monitor. A second monitor with another runtime directory on the same installation ends at once:
// two monitors never count into one traffic.dat.
TEST_F(MonitorProgram, ASecondMonitorWithAnotherRuntimeDirectoryEndsAtOnce) {
  ShareClock("2007-03-13T10:00:00", 100);
  Device(1000, 0);
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15));
  auto first = StartMonitor();
  ASSERT_TRUE(WaitUntilConnected());

  testing_support::TempDir otherRuntime;
  Program second({monitorPath}, {"WCE_NET=simulated", "WCE_NET_FILE=" + deviceFile,
                                 "WCE_CLOCK=" + clock, "WCE_RUNTIME_DIR=" + otherRuntime.path()});
  EXPECT_EQ(second.WaitForExit(kPatienceMs), 0) << "a second monitor ends at once with 0";
  EXPECT_EQ(first->WaitForExit(200), -1) << "and leaves the first running";
  Device(3000, 0);
  EXPECT_TRUE(WaitForRecord([](const TrafficRecord& r) { return r.LifetimeBytes == 2000; }));
  WaitUntil([] { return false; }, 300);
  TrafficRecord r{};
  ASSERT_TRUE(Stored(r));
  EXPECT_EQ(r.LifetimeBytes, 2000u) << "counted once";

  // The lock goes with the process: a monitor started after the first ended counts on.
  first.reset();
  auto third = StartMonitor();
  EXPECT_EQ(third->WaitForExit(300), -1);
  Device(3500, 0);
  EXPECT_TRUE(WaitForRecord([](const TrafficRecord& r) { return r.LifetimeBytes == 2500; }));
}

// An installation whose store paths do not fit in MAX_PATH units: the monitor used to run and never
// count, saying nothing. 247 characters hold "\tallomon.dat" and the program's own path; 248 do
// not.
TEST_F(MonitorProgram, AnInstallationDirectoryTooLongForTheStorePathsIsSaidAndFails) {
  ShareClock("2007-03-13T10:00:00", 100);
  Device(1000, 0);
  for (std::size_t length : {247u, 248u}) {
    SCOPED_TRACE(length);
    std::string directory =
        install.File(std::string(length - install.path().size() - 1, length == 247 ? 'f' : 't'));
    ASSERT_EQ(directory.size(), length);
    std::filesystem::create_directories(directory);
    WriteWholeFile(directory + "/options", OptionsImage("GPRS", 15));
    std::string program = testing_support::InstallProgram(TALLOMON_PATH, directory);
    int status = -1;
    std::string output = testing_support::CommandOutput(
        "WCE_NET=simulated WCE_NET_FILE='" + deviceFile + "' WCE_CLOCK='" + clock +
            "' WCE_RUNTIME_DIR='" + runtime.path() + "' timeout 2 '" + program + "' 2>&1",
        &status);
    if (length == 247) {
      EXPECT_EQ(status, 124) << "the monitor runs until timeout ends it: " << output;
      EXPECT_TRUE(FileExists(directory + "/traffic.dat")) << "and counts";
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_NE(output.find("tallomon: the installation's directory is too long"),
                std::string::npos)
          << output;
      EXPECT_FALSE(FileExists(directory + "/traffic.dat"));
    }
  }
}

// `traffic.dat` replaced by a link while the monitor runs: the monitor neither reads the link's
// target as a record nor writes over it, and counts again once the file is back.
TEST_F(MonitorProgram, ATrafficFileReplacedByALinkIsNeitherReadNorWritten) {
  ShareClock("2007-03-13T10:00:00", 100);
  Device(1000, 0);
  WriteWholeFile(install.File("options"), OptionsImage("GPRS", 15));
  auto monitor = StartMonitor();
  ASSERT_TRUE(WaitUntilConnected());
  const std::string victim(1000, 'v');
  WriteWholeFile(install.File("victim"), victim);
  std::string record = ReadWholeFile(install.File("traffic.dat"));
  std::filesystem::remove(install.File("traffic.dat"));
  std::filesystem::create_symlink(install.File("victim"), install.File("traffic.dat"));
  Device(3000, 0);
  // Half a second of real time is ten cycles at this speed.
  EXPECT_EQ(monitor->WaitForExit(500), -1);
  EXPECT_EQ(ReadWholeFile(install.File("victim")), victim) << "written through the link";
  EXPECT_TRUE(std::filesystem::is_symlink(install.File("traffic.dat")));

  std::filesystem::remove(install.File("traffic.dat"));
  WriteWholeFile(install.File("traffic.dat"), record);
  EXPECT_TRUE(WaitForRecord([](const TrafficRecord& r) { return r.LifetimeBytes == 2000; }))
      << "the bytes that passed meanwhile are counted once the file is back";
}

}  // namespace
