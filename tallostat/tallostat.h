// tallostat: the traffic store at the terminal. It reads `options` and `traffic.dat` by the same
// rules as the other readers (share mode 0 opens through the store routines, with their retries)
// and never writes them; its only file of its own is the notification memory beside them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "platform/kernel.h"
#include "tallostat/notify_call.h"

// Exit statuses, for scripts.
constexpr int kExitOk = 0;
constexpr int kExitAlert = 1;  // --alert: the period has used at least the given share
constexpr int kExitError = 2;

// A reader's attempts at a store file held by another program, 200 ms apart: the viewer's count.
constexpr int kReadAttempts = 5;

// ---- the store ----------------------------------------------------------------------------------

// Both records as read, where they came from, and what was wrong with the files.
struct StoreSnapshot {
  std::string Directory;  // this machine's path of the installation
  OptionsRecord Options;
  TrafficRecord Traffic;
  // A file of the wrong size: what could be read is in the records, the rest keeps its defaults.
  std::vector<std::string> Damage;
};

// The installation of the running program: the directory of its own executable; empty when its
// path cannot be had or does not fit in kStorePathUnits, as in the other programs.
std::string OwnInstallationDirectory();

// Reads both store files of `directory`. On failure `error` says what is wrong and how to mend it.
bool ReadStore(const std::string& directory, StoreSnapshot& store, std::string& error);

// An installation whose monitor has not counted yet: `options` is there, `traffic.dat` not.
bool NothingCountedYet(const std::string& directory);

// ---- the facts shown ----------------------------------------------------------------------------

struct ConnectionFacts {
  int Slot;
  std::string Name;  // UTF-8
  LONG State;
  std::string Address;  // empty unless connected with an address
};

struct TrafficFacts {
  SYSTEMTIME Now;
  DWORD BillingDay;
  std::uint64_t TodayBytes;
  std::uint64_t PeriodBytes;  // the 31 days summed in 64 bits
  std::uint64_t LastPeriodBytes;
  std::uint64_t AllTimeBytes;

  bool HasAllowance;
  double AllowanceMB;            // as stored; meaningful only with an allowance
  std::uint64_t AllowanceBytes;  // whole bytes, as the views show it
  double UsedPercent;            // the period against the allowance, not capped at 100
  std::uint64_t LeftBytes;       // 0 once the allowance is used up

  // The stored end of the period; absent before the first period was started (or when damaged).
  std::optional<SYSTEMTIME> NextBillingDate;
  bool PeriodEnded;  // the stored billing date has passed: the monitor has not rolled over yet
  int DaysLeft;      // calendar days from today up to the billing date, today included
  std::optional<std::uint64_t> DailyBudgetBytes;
  std::optional<std::uint64_t> ProjectedBytes;

  std::vector<ConnectionFacts> Connections;  // watched slots only
};

// The facts of a snapshot at the program's current local time.
TrafficFacts ComputeFacts(const StoreSnapshot& store);

// True when the period has used at least `percent` of the allowance; never without an allowance.
bool ShareReached(const TrafficFacts& facts, double percent);

// Days since 1 January 1601 of a date's calendar day (the time of day is not looked at).
long DayNumber(const SYSTEMTIME& date);

// ---- outputs ------------------------------------------------------------------------------------

std::string SummaryText(const TrafficFacts& facts);
std::string OneLineText(const TrafficFacts& facts);
std::string JsonText(const StoreSnapshot& store, const TrafficFacts& facts);

// Waybar's custom module with "return-type": "json": one object on one line.
std::string WaybarText(const TrafficFacts& facts);

// ---- the history, for Prometheus
// -----------------------------------------------------------------

// The monitor's history beside the store files.
inline constexpr char kHistoryFileName[] = "history.db";

struct ConnectionTotal {
  std::string Name;  // as in options, UTF-8
  std::uint64_t ReceivedBytes;
  std::uint64_t SentBytes;
};

// Bytes received and sent per watched name over the whole history. `found` is false, with no
// totals and success, when there is no history.db.
bool ReadConnectionTotals(const std::string& directory, std::vector<ConnectionTotal>& totals,
                          bool& found, std::string& error);

// The Prometheus text exposition; `totals` is null without a history.
std::string PrometheusText(const StoreSnapshot& store, const TrafficFacts& facts,
                           const std::vector<ConnectionTotal>* totals);

// The exposition to `out` (unless null) and to `file` (unless empty); the exit status. Without
// history.db it holds the store's series alone; a history that cannot be read is an error, yet the
// store's series are still written.
int WritePrometheus(const StoreSnapshot& store, const TrafficFacts& facts, std::ostream* out,
                    const std::string& file, std::ostream& err);

// Writes `text` to `path` through a temporary file in its directory and a rename, so that a reader
// sees the old file or the new, never a part.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);

// "2007-02-01" and "2007-01-15T10:00:00".
std::string IsoDate(const SYSTEMTIME& date);
std::string IsoDateTime(const SYSTEMTIME& date);

// A byte count as the views write it: "0.50K", "1M", "1.50G".
std::string ByteCountText(std::uint64_t bytes);

// ---- desktop notifications ----------------------------------------------------------------------

// The shares of the allowance that raise a notification, lowest first.
constexpr int kNotifyThresholds[] = {80, 100};

// The memory of notifications already shown, beside the store files.
inline constexpr char kNotifyMemoryFileName[] = "tallostat.notified";

// Shows a notification when the period first reaches a threshold it has not reached before, and
// remembers it for the period. Messages for the user go to `report` (with `verbose`) or `error`.
int NotifyIfDue(const StoreSnapshot& store, const TrafficFacts& facts, const NotifyFunction& notify,
                bool verbose, std::ostream& report, std::ostream& error);

// ---- the command --------------------------------------------------------------------------------

// The whole program: parses the arguments, reads the store and writes what was asked for. Returns
// the exit status.
int RunTallostat(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const NotifyFunction& notify);
