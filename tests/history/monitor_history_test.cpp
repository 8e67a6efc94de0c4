// The real monitor writing history.db: rows against the bytes driven, summer time, kill -9 and a
// clean stop, a history in trouble, and the first start with a traffic.dat.
#include <sys/mount.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/history/history_run.h"

namespace history_testing {
namespace {

struct Step {
  const char* utc;
  Bytes gprs;
  Bytes wifi;
};

// Bytes driven at each step, with the hour and day they must appear under. Berlin's offsets are
// whole hours, so its local hours begin with the hours of UTC.
struct Expected {
  std::map<std::pair<std::string, std::string>, Bytes> hours, days, months;
  void Add(const std::string& name, time_t at, Bytes bytes) {
    const std::string hour = std::to_string(at - at % 3600);
    const std::string day = LocalDay(at);
    const std::pair<std::map<std::pair<std::string, std::string>, Bytes>*, std::string> rows[] = {
        {&hours, hour}, {&days, day}, {&months, day.substr(0, 7)}};
    for (const auto& [table, key] : rows) {
      Bytes& row = (*table)[{name, key}];
      row.rx += bytes.rx;
      row.tx += bytes.tx;
    }
  }
};

// Steps through Europe/Berlin's clock: 28 March 2026 late evening, the night of the change to
// summer time (01:20 CET, then 03:20 CEST: 02:xx does not exist), the billing day 30 March, the
// month's end and 1 April.
TEST_F(HistoryRun, RowsEqualTheBytesDrivenPerHourDayAndConnection) {
  const Step steps[] = {
      {"2026-03-28T21:20:00Z", {1000, 200}, {30000, 4000}},  // 22:20 CET
      {"2026-03-28T22:20:00Z", {1100, 210}, {0, 0}},         // 23:20 CET
      {"2026-03-29T00:20:00Z", {1200, 220}, {31000, 4100}},  // 01:20 CET
      {"2026-03-29T01:20:00Z", {1300, 230}, {32000, 4200}},  // 03:20 CEST
      {"2026-03-29T02:20:00Z", {1400, 240}, {33000, 4300}},  // 04:20 CEST
      {"2026-03-29T21:20:00Z", {1500, 250}, {34000, 4400}},  // 23:20 CEST, 29 March
      {"2026-03-29T22:20:00Z", {1600, 260}, {35000, 4500}},  // 00:20, billing day 30 March
      {"2026-03-31T21:20:00Z", {1700, 270}, {36000, 4600}},  // 23:20, the month's last day
      {"2026-03-31T22:20:00Z", {1800, 280}, {37000, 4700}},  // 00:20, 1 April
      {"2026-03-31T22:21:00Z", {1900, 290}, {38000, 4800}},  // the same hour again
  };
  ClockAt("2026-03-28T21:00:00Z");
  Device();
  StartMonitor();
  ASSERT_TRUE(WaitUntilBothConnected());
  Expected expected;
  for (const Step& step : steps) {
    ClockAt(step.utc);
    const time_t at = UnixOf(step.utc);
    const time_t seen = Drive(step.gprs, step.wifi);
    // Counted within the hour of the step: 30 minutes of the clock are 18 s of real time.
    ASSERT_LT(seen - at, 30 * 60) << "the machine stalled; the step's hour is not known";
    if (step.gprs.rx + step.gprs.tx != 0)
      expected.Add("GPRS", at, step.gprs);
    if (step.wifi.rx + step.wifi.tx != 0)
      expected.Add("Wifi", at, step.wifi);
  }
  StopMonitor();

  EXPECT_EQ(Rows("hour", "start"), expected.hours);
  EXPECT_EQ(Rows("day", "day"), expected.days);
  EXPECT_EQ(Rows("month", "month"), expected.months);
  // The night of the change has 23 hours: the rows of 01:20 CET and 03:20 CEST are one hour apart.
  EXPECT_EQ(Query("SELECT count(*) FROM hour h JOIN connection c ON c.id = h.connection "
                  "WHERE c.name = 'GPRS' AND start = " +
                  std::to_string(UnixOf("2026-03-29T01:00:00Z"))),
            1);
  // Five-minute rows of the last three days add up to the same bytes as the hours.
  EXPECT_EQ(Query("SELECT sum(rx + tx) FROM five_minute"),
            Query("SELECT sum(rx + tx) FROM hour WHERE start >= (SELECT min(start) FROM "
                  "five_minute) - 3600 + 1200"));
  EXPECT_EQ(HistoryTotal(), static_cast<std::int64_t>(driven));
  EXPECT_EQ(Query("SELECT count(*) FROM day d JOIN connection c ON c.id = d.connection "
                  "WHERE c.name = ''"),
            0)
      << "a fresh installation has nothing to import";

  // tallostat shows the same days, for both connections together and for each alone.
  for (const std::string connection : {"", "GPRS", "Wifi"}) {
    SCOPED_TRACE("connection '" + connection + "'");
    std::map<std::string, Bytes> wanted;
    for (const auto& [key, bytes] : expected.days) {
      if (connection.empty() || key.first == connection) {
        wanted[key.second].rx += bytes.rx;
        wanted[key.second].tx += bytes.tx;
      }
    }
    int status = -1;
    const std::string output = testing_support::CommandOutput(
        "TZ=Europe/Berlin WCE_CLOCK=frozen@2026-04-01T09:00:00 '" TALLOSTAT_PATH "' --dir '" +
            install.path() + "' --days 30 --json" +
            (connection.empty() ? "" : " --connection " + connection),
        &status);
    ASSERT_EQ(status, 0) << output;
    std::map<std::string, Bytes> shown;
    const nlohmann::json parsed = nlohmann::json::parse(output);
    for (const auto& row : parsed.at("rows")) {
      const Bytes bytes{row.at("received_bytes").get<std::uint64_t>(),
                        row.at("sent_bytes").get<std::uint64_t>()};
      if (bytes.rx + bytes.tx != 0) {
        shown[row.at("day").get<std::string>()] = bytes;
      }
    }
    EXPECT_EQ(shown, wanted) << output;
  }
}

// When summer time ends, 02:00 to 02:59 comes twice: two hours of their own, on one day.
TEST_F(HistoryRun, TheHourThatComesTwiceWhenSummerTimeEndsIsTwoRows) {
  ClockAt("2026-10-24T23:50:00Z");
  Device();
  StartMonitor();
  ASSERT_TRUE(WaitUntilBothConnected());
  ClockAt("2026-10-25T00:20:00Z");  // 02:20 CEST
  Drive({100, 10}, {200, 20});
  ClockAt("2026-10-25T01:20:00Z");  // 02:20 CET
  Drive({300, 30}, {400, 40});
  StopMonitor();
  const auto hours = Rows("hour", "start");
  EXPECT_EQ(hours.at({"GPRS", std::to_string(UnixOf("2026-10-25T00:00:00Z"))}), (Bytes{100, 10}));
  EXPECT_EQ(hours.at({"GPRS", std::to_string(UnixOf("2026-10-25T01:00:00Z"))}), (Bytes{300, 30}));
  EXPECT_EQ(Rows("day", "day").at({"Wifi", "2026-10-25"}), (Bytes{600, 60}));
}

// kill -9 in the middle of a run: the history holds no more than was counted and loses at most
// the bytes of the last five minutes; a clean stop then loses nothing, and a restart splits what
// passed while the monitor was stopped into received and sent exactly.
TEST_F(HistoryRun, KillNineLosesAtMostOneIntervalAndACleanStopNothing) {
  ClockAt("2026-05-04T08:00:00Z");
  Device();
  StartMonitor();
  ASSERT_TRUE(WaitUntilBothConnected());
  std::vector<std::pair<time_t, std::uint64_t>> counted;  // when seen, how many bytes
  const time_t start = ProgramUnixTime();
  for (int minute = 1; minute <= 13; ++minute) {
    ASSERT_TRUE(WaitForProgramTime(start + minute * 60));
    const std::uint64_t before = driven;
    const time_t seen = Drive({1000u * minute, 100}, {500, 50u * minute});
    counted.emplace_back(seen, driven - before);
  }
  ASSERT_EQ(::kill(monitor->pid(), SIGKILL), 0);
  monitor->WaitForExit(kPatienceMs);
  monitor.reset();
  const time_t killedAt = ProgramUnixTime();
  std::uint64_t lastInterval = 0;
  for (const auto& [seen, bytes] : counted) {
    // Seen no earlier than counted; five minutes and a little for the cycle that wrote.
    lastInterval += seen >= killedAt - 5 * 60 - 30 ? bytes : 0;
  }
  const std::int64_t afterKill = HistoryTotal();
  EXPECT_LE(afterKill, static_cast<std::int64_t>(driven)) << "never more than was counted";
  EXPECT_GE(afterKill, static_cast<std::int64_t>(driven - lastInterval))
      << "at most the last interval is lost";
  EXPECT_GT(afterKill, 0) << "the writes of the first ten minutes are there";
  const std::uint64_t lost = driven - static_cast<std::uint64_t>(afterKill);

  StartMonitor();
  Drive({7000, 700}, {0, 0});
  StopMonitor();
  EXPECT_EQ(HistoryTotal(), static_cast<std::int64_t>(driven - lost)) << "a clean stop keeps all";
  const Bytes gprsBefore = Rows("month", "month").at({"GPRS", "2026-05"});

  // Counted while stopped: the first cycle of the next start knows only received plus sent from
  // tallomon.dat, and the history's own reading of the counters splits it.
  counters[0].rx += 12345;
  counters[0].tx += 678;
  driven += 12345 + 678;
  Device();
  StartMonitor();
  ASSERT_TRUE(WaitForLifetime(static_cast<std::uint32_t>(driven)));
  StopMonitor();
  EXPECT_EQ(Rows("month", "month").at({"GPRS", "2026-05"}),
            (Bytes{gprsBefore.rx + 12345, gprsBefore.tx + 678}));
  EXPECT_EQ(HistoryTotal(), static_cast<std::int64_t>(driven - lost));
}

// The first start with a traffic.dat and no history: the current period's days become daily rows
// of no connection and no direction, the previous period its total, and what the monitor counts
// from then on goes to the connections.
TEST_F(HistoryRun, TheFirstStartImportsWhatTrafficDatKnows) {
  WriteWholeFile(install.File("options"), TwoNameOptions(15));
  TrafficRecord known{};
  known.NextBillingDate = {2026, 6, 0, 15, 0, 0, 0, 0};  // the period 15 May to 14 June
  known.DailyBytes[20 - 1] = 1000;                       // 20 May
  known.DailyBytes[31 - 1] = 2000;                       // 31 May
  known.DailyBytes[1 - 1] = 3000;                        // 1 June
  known.DailyBytes[3 - 1] = 4000;                        // 3 June, today
  known.LastMonthBytes = 99999;
  known.LifetimeBytes = 123456;
  WriteWholeFile(install.File("traffic.dat"),
                 std::string(reinterpret_cast<const char*>(&known), sizeof known));
  ClockAt("2026-06-03T10:00:00Z");
  Device();
  StartMonitor();
  // Without tallomon.dat the interfaces' whole counts are new, as on the device.
  driven = 123456 + 1100 + 5700;
  ASSERT_TRUE(WaitForLifetime(static_cast<std::uint32_t>(driven)));
  Drive({10, 1}, {20, 2});
  StopMonitor();

  const auto imported = [&](const std::string& table, const std::string& key) {
    return Query("SELECT unsplit FROM " + table +
                 " t JOIN connection c ON c.id = t.connection WHERE c.name = '' AND t." +
                 (table == "day" ? "day" : "month") + " = '" + key + "'");
  };
  EXPECT_EQ(imported("day", "2026-05-20"), 1000);
  EXPECT_EQ(imported("day", "2026-05-31"), 2000);
  EXPECT_EQ(imported("day", "2026-06-01"), 3000);
  EXPECT_EQ(imported("day", "2026-06-03"), 4000) << "today's count before the monitor counted";
  EXPECT_EQ(imported("month", "2026-05"), 3000);
  EXPECT_EQ(imported("month", "2026-06"), 7000);
  EXPECT_EQ(Query("SELECT count(*) FROM day d JOIN connection c ON c.id = d.connection "
                  "WHERE c.name = ''"),
            4);
  EXPECT_EQ(Query("SELECT bytes FROM imported_period WHERE first_day = '2026-04-15' AND "
                  "last_day = '2026-05-14'"),
            99999);
  EXPECT_EQ(Rows("day", "day").at({"GPRS", "2026-06-03"}), (Bytes{1010, 101}));
  EXPECT_EQ(Rows("day", "day").at({"Wifi", "2026-06-03"}), (Bytes{5020, 702}));
  EXPECT_EQ(Query("SELECT count(*) FROM info WHERE key = 'imported'"), 1);
}

enum class Trouble { Locked, ReadOnly, FullDisk, Garbage };

struct TroubleCase {
  Trouble trouble;
  const char* name;
  const char* said;  // the words of the one line on stderr
};

class HistoryInTrouble : public HistoryRun, public testing::WithParamInterface<TroubleCase> {
 protected:
  void TearDown() override {
    if (locker != nullptr)
      sqlite3_close(locker);
    if (mounted)
      umount2(mountPoint.c_str(), MNT_DETACH);
    HistoryRun::TearDown();
  }
  // history.db as a link into a small file system of its own, which the test can fill or make
  // read-only while the installation beside it stays writable.
  bool MountSmallDisk() {
    if (geteuid() != 0)
      return false;
    std::filesystem::create_directory(mountPoint);
    mounted = mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") == 0;
    if (mounted)
      std::filesystem::create_symlink(mountPoint + "/history.db", historyFile);
    return mounted;
  }
  void Arrange(Trouble trouble) {
    switch (trouble) {
      case Trouble::Locked:
        // Another program holds the database with an exclusive lock for minutes.
        ASSERT_EQ(sqlite3_open(historyFile.c_str(), &locker), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(locker,
                               "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                               "CREATE TABLE other (x)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        break;
      case Trouble::ReadOnly:
        if (!MountSmallDisk())
          GTEST_SKIP() << "needs root to mount a file system";
        ASSERT_EQ(mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        break;
      case Trouble::FullDisk: {
        if (!MountSmallDisk())
          GTEST_SKIP() << "needs root to mount a file system";
        FILE* filler = std::fopen((mountPoint + "/filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
        break;
      }
      case Trouble::Garbage:
        WriteWholeFile(historyFile, std::string(5000, '\x5a') + "not a database");
        break;
    }
  }
  void Mend(Trouble trouble) {
    switch (trouble) {
      case Trouble::Locked:
        sqlite3_close(locker);  // the lock goes, and the half-made table with it
        locker = nullptr;
        break;
      case Trouble::ReadOnly:
        ASSERT_EQ(mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
        break;
      case Trouble::FullDisk:
        std::filesystem::remove(mountPoint + "/filler");
        break;
      case Trouble::Garbage:
        break;
    }
  }

  sqlite3* locker = nullptr;
  std::string mountPoint = install.File("disk");
  bool mounted = false;
};

// The monitor keeps counting traffic.dat exactly through every write that fails, says so once,
// and writes all it held once the history can be written again.
TEST_P(HistoryInTrouble, CountingGoesOnAndTheHistoryRecovers) {
  const TroubleCase& c = GetParam();
  ClockAt("2026-06-01T08:00:00Z");
  Device();
  Arrange(c.trouble);
  if (IsSkipped() || HasFatalFailure())
    return;
  StartMonitor();
  ASSERT_TRUE(WaitUntilBothConnected());
  const time_t start = ProgramUnixTime();
  for (int minute = 1; minute <= 12; minute += 2) {  // more than two write intervals
    ASSERT_TRUE(WaitForProgramTime(start + minute * 60));
    Drive({4000u * minute, 300}, {200, 10u * minute});
  }
  EXPECT_EQ(ErrorLinesWith(c.said), 1) << testing_support::ReadWholeFile(errors);

  Mend(c.trouble);
  const time_t mended = ProgramUnixTime();
  Drive({777, 77}, {0, 0});
  ASSERT_TRUE(WaitForProgramTime(mended + 3 * 60));  // past the next try, a minute after a failure
  Drive({888, 88}, {0, 0});
  StopMonitor();
  EXPECT_EQ(HistoryTotal(), static_cast<std::int64_t>(driven)) << "nothing lost";
  if (c.trouble == Trouble::Garbage) {
    EXPECT_TRUE(testing_support::FileExists(historyFile + ".damaged-2026-06-01"));
  } else {
    EXPECT_EQ(ErrorLinesWith("is written again"), 1) << testing_support::ReadWholeFile(errors);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, HistoryInTrouble,
    testing::Values(TroubleCase{Trouble::Locked, "Locked", "is locked by another program"},
                    TroubleCase{Trouble::ReadOnly, "ReadOnly", "cannot be"},
                    TroubleCase{Trouble::FullDisk, "FullDisk", "the disk is full"},
                    TroubleCase{Trouble::Garbage, "Garbage", "was damaged: moved aside as"}),
    [](const testing::TestParamInfo<TroubleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace history_testing
