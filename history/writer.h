// The monitor's writer of history.db. Each cycle hands it the bytes it added; it holds them in
// memory and writes them in one transaction when asked (every few minutes and at a clean stop).
// A database that is locked, read-only, on a full disk or damaged never stops the caller: the
// bytes stay in memory and the next write tries again; a damaged file is set aside and a new one
// started. What went wrong is said once on standard error.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "history/split.h"
#include "history/store.h"

namespace history {

// A moment as the monitor's clock read it: the local calendar time and the instant (seconds since
// 1970 UTC) it stands for.
struct Moment {
  std::int64_t unixSeconds = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The instant at which the local five minutes and the local hour holding `at` began. A local
// hour always begins at a whole minute of UTC, whatever the zone's offset.
std::int64_t FiveMinuteStart(const Moment& at);
std::int64_t HourStart(const Moment& at);

// How long rows are kept, counted back from the newest row of their table.
inline constexpr std::int64_t kFiveMinuteKeptSeconds = 3 * 86400;  // at least 48 hours asked
inline constexpr std::int64_t kHourKeptSeconds = 100 * 86400;      // at least 90 days asked

// What the monitor already knew when the history began: traffic.dat's daily counts of the current
// period and the previous period's total. Dates are YYYYMMDD numbers.
struct KnownTotals {
  struct Day {
    int date;
    std::uint64_t bytes;
  };
  std::vector<Day> days;
  int previousFirst = 0;  // the previous period, first and last day; 0 when not known
  int previousLast = 0;
  std::uint64_t previousBytes = 0;
};

// What the monitor last read of a watched name's interface, kept so that a restart can split its
// first count into received and sent.
struct CounterReading {
  std::uint32_t interfaceIndex = 0;
  unsigned char boot[16] = {};
  Directions seen;
};

// The periods of one write, as its rows are keyed: the local five minutes' and hour's starts
// (Unix time), the local day 'YYYY-MM-DD' and month 'YYYY-MM'.
struct WritePeriods {
  std::int64_t fiveMinuteStart = 0;
  std::int64_t hourStart = 0;
  std::string day;
  std::string month;
};

// Rows that other parts add to the same transaction (the monitor's per-application rows).
// `ids[handle]` is the id in the open database of each handle Connection gave, 0 when not known.
// False when the rows could not be written: they are then undone, and the write goes on.
using ExtraRows =
    std::function<bool(sqlite3* db, const std::vector<std::int64_t>& ids, const WritePeriods& at)>;

class Writer {
 public:
  // `who` begins every line on stderr ("tallomon").
  Writer(std::string path, std::string who);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Opens the database when it is not open; true when it is. Reports what went wrong.
  bool Open(const Moment& now);

  // A handle for a watched name and the interface its bytes were counted on ("" when not known).
  int Connection(const std::string& name, const std::string& interface);
  // Bytes counted at `at`. A moment earlier than the newest row (a clock set back, a board started
  // at 1970) is taken as that row's: no row in the past is made and none later is replaced.
  void Add(int connection, const Moment& at, std::uint64_t rx, std::uint64_t tx);
  // The last reading of the connection's interface the history holds, or null.
  const CounterReading* LastReading(int connection) const;
  void NoteReading(int connection, const CounterReading& reading);

  // True when the open database has never received what the monitor knew before it: then
  // SetKnownTotals before the next Write imports it. Bytes handed to Add that are not yet written
  // are taken off the imported days, since traffic.dat holds them too.
  bool WantsKnownTotals() const;
  void SetKnownTotals(const KnownTotals& totals);

  // Writes all that is held in one transaction, pruning old rows; true when written (or when
  // nothing was held). On failure everything stays held for the next call.
  bool Write(const Moment& now);
  bool Holding() const;

  // Called once in every write, after the connection rows and before the commit. With it set,
  // every Write opens a transaction even when no bytes are held, so that the extra rows of a
  // quiet interval are written too.
  void SetExtraRows(ExtraRows extra) { extra_ = std::move(extra); }

 private:
  struct Cell {
    std::int64_t key;  // start, or a YYYYMMDD / YYYYMM number
    int connection;
    std::uint64_t rx;
    std::uint64_t tx;
  };
  struct ConnectionEntry {
    std::string name;
    std::string interface;
    std::int64_t id;  // in the open database; 0 before it is known there
    bool hasReading;
    bool readingChanged;
    CounterReading reading;
  };
  struct Newest {
    std::int64_t fiveMinute = 0, hour = 0, day = 0, month = 0;
  };

  OpenStatus TryOpen(bool check);
  void Close();
  void LoadNewestAndReadings();
  void Report(OpenStatus status, const std::string& extra = {});
  int WriteTransaction(const Moment& now);
  int ConnectionId(ConnectionEntry& entry);
  int WriteCells(const std::vector<Cell>& cells, const char* table, bool dateKeys,
                 std::int64_t floor);
  int WriteKnownTotals(const Moment& now);
  int WriteExtraRows(const Moment& now);
  int Exec(const char* sql);
  sqlite3_stmt* Prepared(const std::string& sql, int& rc);
  int Run(const std::string& sql, const std::vector<std::int64_t>& numbers,
          const std::vector<std::string>& texts = {});
  void DropWhatPruningWouldTake();

  std::string path_;
  std::string who_;
  sqlite3* db_ = nullptr;
  bool checked_ = false;       // quick_check ran in this process
  bool wantsTotals_ = false;   // the open database never imported the known totals
  bool createdNoted_ = false;  // the open database's 'created' row is known to be stored
  // The newest hour whose pruning the open database has committed; pruning again within the same
  // hour would find next to nothing, so it waits for the next one.
  std::int64_t prunedHour_ = 0;
  bool haveTotals_ = false;
  KnownTotals totals_;
  OpenStatus reported_ = OpenStatus::Ready;
  std::vector<std::pair<std::string, sqlite3_stmt*>> statements_;
  std::vector<ConnectionEntry> connections_;
  std::vector<std::pair<std::string, CounterReading>> storedReadings_;
  std::vector<Cell> fiveMinute_, hour_, day_, month_;
  Newest newest_;   // of what is held and written
  Newest written_;  // of the open database
  ExtraRows extra_;
};

}  // namespace history
