// The real tallomon in a temporary installation on a simulated device with two connections, on a
// fast clock in the zone Europe/Berlin that the test moves through a file, and history.db read
// back with SQL.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "core/records.h"
#include "tests/support/program.h"
#include "tests/support/stored_traffic.h"
#include "tests/support/temp_dir.h"

namespace history_testing {

using testing_support::WaitUntil;
using testing_support::WriteWholeFile;

constexpr int kPatienceMs = 30000;  // real time; far above what any step needs
// 100 times faster: a cycle every 50 ms, five minutes of the clock in 3 s; the steps of a run allow
// a busy machine 18 s of real time to count each one within its hour.
constexpr unsigned kClockFactor = 100;

struct Bytes {
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  bool operator==(const Bytes&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Bytes& bytes) {
  return out << "{rx " << bytes.rx << ", tx " << bytes.tx << "}";
}

// An `options` image watching GPRS in slot 0 and Wifi in slot 1.
inline std::string TwoNameOptions(std::uint32_t billingDay) {
  std::string bytes(432, '\0');
  const char* names[] = {"GPRS", "Wifi"};
  for (int slot = 0; slot < 2; ++slot) {
    for (std::size_t i = 0; names[slot][i] != 0; ++i) bytes[slot * 42 + 2 * i] = names[slot][i];
  }
  std::memcpy(&bytes[420], &billingDay, 4);
  return bytes;
}

inline time_t UnixOf(const std::string& utc) {  // "YYYY-MM-DDTHH:MM:SSZ"
  tm parts{};
  strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return timegm(&parts);
}

inline std::string LocalDay(time_t at) {
  tm local{};
  localtime_r(&at, &local);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

class HistoryRun : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    WriteWholeFile(install.File("options"), TwoNameOptions(30));
  }
  void TearDown() override { wce::UseRealClock(); }

  // The clock of the monitor and of this process jumps to `utc` and runs on from there.
  void ClockAt(const std::string& utc) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long anchorMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const std::string setting =
        "fast:" + std::to_string(kClockFactor) + "@" + utc + "@" + std::to_string(anchorMs);
    ASSERT_TRUE(wce::ApplyClockSetting(setting));
    WriteWholeFile(clockFile + ".new", setting);
    std::filesystem::rename(clockFile + ".new", clockFile);
  }
  // Seconds since 1970 of this process's clock, which the monitor shares.
  time_t ProgramUnixTime() {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    tm parts{};
    parts.tm_year = utc.wYear - 1900;
    parts.tm_mon = utc.wMonth - 1;
    parts.tm_mday = utc.wDay;
    parts.tm_hour = utc.wHour;
    parts.tm_min = utc.wMinute;
    parts.tm_sec = utc.wSecond;
    return timegm(&parts);
  }

  void Device() {
    std::string text =
        "entry GPRS\nentry Wifi\nconnection GPRS 10.64.1.17\n"
        "connection Wifi 10.64.2.5\n";
    text += "interface 3 rx=" + std::to_string(counters[0].rx) +
            " tx=" + std::to_string(counters[0].tx) + " 10.64.1.17/24\n";
    text += "interface 4 rx=" + std::to_string(counters[1].rx) +
            " tx=" + std::to_string(counters[1].tx) + " 10.64.2.5/24\n";
    WriteWholeFile(deviceFile + ".new", text);
    std::filesystem::rename(deviceFile + ".new", deviceFile);
  }

  void StartMonitor() {
    monitor = std::make_unique<testing_support::Program>(
        std::vector<std::string>{"/bin/sh", "-c", "exec '" + monitorPath + "' 2>>'" + errors + "'"},
        std::vector<std::string>{"WCE_NET=simulated", "WCE_NET_FILE=" + deviceFile,
                                 "WCE_CLOCK=file:" + clockFile, "WCE_RUNTIME_DIR=" + runtime.path(),
                                 "TZ=Europe/Berlin"});
  }
  // SIGTERM, as systemctl stop sends it: the monitor ends with 0 within a cycle.
  void StopMonitor() {
    ASSERT_EQ(::kill(monitor->pid(), SIGTERM), 0);
    EXPECT_EQ(monitor->WaitForExit(kPatienceMs), 0) << "a clean stop ends the monitor with 0";
    monitor.reset();
  }

  TrafficRecord Stored() { return testing_support::StoredTraffic(install.File("traffic.dat")); }
  bool WaitForLifetime(std::uint32_t lifetime) {
    return WaitUntil([&] { return Stored().LifetimeBytes == lifetime; }, kPatienceMs);
  }
  bool WaitUntilBothConnected() {
    return WaitUntil(
        [&] {
          const TrafficRecord r = Stored();
          return r.ConnectionState[0] == Connected && r.ConnectionState[1] == Connected;
        },
        kPatienceMs);
  }
  bool WaitForProgramTime(time_t at) {
    return WaitUntil([&] { return ProgramUnixTime() >= at; }, kPatienceMs);
  }

  // Raises the counters and waits until traffic.dat holds the bytes; the Unix time at which they
  // were seen counted (no earlier than the cycle that counted them).
  time_t Drive(Bytes gprs, Bytes wifi) {
    counters[0].rx += gprs.rx;
    counters[0].tx += gprs.tx;
    counters[1].rx += wifi.rx;
    counters[1].tx += wifi.tx;
    driven += gprs.rx + gprs.tx + wifi.rx + wifi.tx;
    Device();
    EXPECT_TRUE(WaitForLifetime(static_cast<std::uint32_t>(driven)))
        << "traffic.dat counts exactly what was driven";
    return ProgramUnixTime();
  }

  // One number from SQL on history.db.
  std::int64_t Query(const std::string& sql) {
    sqlite3* db = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open_v2(historyFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
  }
  // (name, key) -> bytes of a table whose key column is `key`, without the imported row.
  std::map<std::pair<std::string, std::string>, Bytes> Rows(const std::string& table,
                                                            const std::string& key) {
    std::map<std::pair<std::string, std::string>, Bytes> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(historyFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT c.name, t." + key + ", t.rx, t.tx FROM " + table +
                            " t JOIN connection c ON c.id = t.connection WHERE c.name != ''";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
      rows[{name, keyText}] = {static_cast<std::uint64_t>(sqlite3_column_int64(statement, 2)),
                               static_cast<std::uint64_t>(sqlite3_column_int64(statement, 3))};
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }
  std::int64_t HistoryTotal() {
    return Query("SELECT coalesce(sum(rx + tx + unsplit), 0) FROM day");
  }
  int ErrorLinesWith(const std::string& words) {
    const std::string text = testing_support::ReadWholeFile(errors);
    int lines = 0;
    for (std::size_t at = text.find(words); at != std::string::npos;
         at = text.find(words, at + 1)) {
      ++lines;
    }
    return lines;
  }

  testing_support::TempDir install;
  testing_support::TempDir runtime;
  std::string monitorPath = testing_support::InstallProgram(TALLOMON_PATH, install.path());
  std::string deviceFile = install.File("device.txt");
  std::string clockFile = install.File("clock");
  std::string historyFile = install.File("history.db");
  std::string errors = install.File("stderr.txt");
  std::unique_ptr<testing_support::Program> monitor;
  Bytes counters[2] = {{1000, 100}, {5000, 700}};
  std::uint64_t driven = 0;
};

}  // namespace history_testing
