// Reading history.db: the monitor's hourly, daily and monthly rows summed over connections, and the
// billing periods sliced from the daily rows. Read-only: only the monitor writes the file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace history {

// The newest schema version this reader understands (PRAGMA user_version; history/store.h lists
// them). Version 2 adds only a table of the writer's own, so the views read 1 and 2 alike.
constexpr int kKnownSchemaVersion = 2;
constexpr char kHistoryFileName[] = "history.db";

// Bytes of one row or a sum of rows. `Unsplit` is traffic whose direction is not known (imported
// from traffic.dat's daily counts); it is part of the total but neither of received nor sent.
struct Bytes {
  std::uint64_t Rx = 0;
  std::uint64_t Tx = 0;
  std::uint64_t Unsplit = 0;
  std::uint64_t Total() const { return Rx + Tx + Unsplit; }
  Bytes& operator+=(const Bytes& other) {
    Rx += other.Rx;
    Tx += other.Tx;
    Unsplit += other.Unsplit;
    return *this;
  }
};

// One line of a view. For hours `Key` is empty and `Start` the Unix time of the local hour's start;
// otherwise `Key` is 'YYYY-MM-DD', 'YYYY-MM' or 'YYYY'.
struct Row {
  std::string Key;
  std::int64_t Start = 0;
  Bytes Sum;
};

// A billing period from its billing date to the day before the next one, both 'YYYY-MM-DD'.
struct Period {
  std::string FirstDay;
  std::string LastDay;
  Bytes Sum;
  // Holds the previous period's total imported from traffic.dat at the first start (as unsplit
  // bytes). When the billing day has changed since, the imported period no longer matches a
  // computed one and is shown as a period of its own, with its own dates.
  bool Imported = false;
  bool Current = false;  // the period that holds today
};

enum class OpenStatus {
  Ok,
  Missing,       // no history.db: the monitor has not written one (yet)
  NewerVersion,  // written by a newer monitor than this reader knows
  Unreadable,    // not a database, damaged, or not readable
};

// history.db opened read-only, with a busy timeout so that a reader waits out the monitor's short
// write transactions instead of failing. Closed by the destructor.
class Reader {
 public:
  Reader() = default;
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // `error` says what is wrong and how to mend it when the status is not Ok.
  OpenStatus Open(const std::string& path, std::string& error);

  // Every view sums the connections, or takes only the rows of the watched name `connection` when
  // it is given (which leaves out what was imported, which belongs to no name). Rows come oldest
  // first; a view of N keeps the newest N rows that hold any bytes.
  std::vector<Row> Hours(int count, const std::optional<std::string>& connection);
  std::vector<Row> Days(int count, const std::optional<std::string>& connection);
  std::vector<Row> Months(int count, const std::optional<std::string>& connection);
  std::vector<Row> Years(const std::optional<std::string>& connection);
  // The heaviest days by total, heaviest first (the later day first among equals).
  std::vector<Row> TopDays(int count, const std::optional<std::string>& connection);
  // The last `count` billing periods up to the one holding `today` ('YYYY-MM-DD'), oldest first,
  // starting no earlier than the first period that holds any bytes.
  std::vector<Period> Periods(int count, unsigned billingDay, const std::string& today,
                              const std::optional<std::string>& connection);

  // The watched names that have rows, for the error of an unknown --connection.
  std::vector<std::string> ConnectionNames();

 private:
  std::vector<Row> Rows(const char* sql, int count, const std::optional<std::string>& connection);

  sqlite3* db_ = nullptr;
};

// ---- the billing calendar on 'YYYY-MM-DD' days (periods.cpp)
// -------------------------------------

// The period holding `day` under `billingDay` (1 to 31, clamped to each month's length; 0 counts as
// 1 and days above 31 as 31, as the monitor's calendar does).
void PeriodOf(unsigned billingDay, const std::string& day, std::string& firstDay,
              std::string& lastDay);
// The first day of the period before the one that starts on `firstDay`.
std::string PreviousPeriodStart(unsigned billingDay, const std::string& firstDay);

}  // namespace history
