// The monitor's side of history.db: after each cycle whose `traffic.dat` was written, the bytes
// each watched name added, split into received and sent, go to the history writer; it writes them
// every few minutes and at a clean stop. Nothing here can stop or slow the counting: the writer
// never waits for a lock, and its troubles are said once on standard error.
#include <net/if.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "appcount/recorder.h"
#include "core/billing.h"
#include "history/writer.h"
#include "monitor/monitor.h"

namespace {

// Five minutes between writes: a kill -9 loses at most the bytes of the last five minutes from
// the history (never from traffic.dat), and the monitor's cost per cycle grows by a few percent.
constexpr DWORD kWriteIntervalMs = 5 * 60 * 1000;
// After a failed write (locked, read-only, disk full) the next try comes sooner.
constexpr DWORD kRetryIntervalMs = 60 * 1000;

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kTicksPerDay = 86400 * kTicksPerSecond;

struct HistoryFeed {
  bool leftOut = false;
  std::unique_ptr<history::Writer> writer;
  // Per slot, the name whose connection handle is cached.
  WCHAR names[kConnectionSlots][kNameUnits] = {};
  int connections[kConnectionSlots] = {};
  // Per slot, the index of the interface counted in the last cycle (0 when not known); named only
  // at a write, so that the cycle pays nothing for it.
  DWORD interfaces[kConnectionSlots] = {};
  // Asks talloappd at each write; null with the simulated network, whose indexes name nothing here.
  std::unique_ptr<appcount::AppRecorder> apps;
  bool appsReported = false;
  DWORD lastTryTick = 0;
  DWORD waitMs = 0;  // 0: write at the first hand-over, which also creates the file
};

HistoryFeed Feed;

bool TicksOf(const SYSTEMTIME& time, std::uint64_t& ticks) {
  FILETIME file{};
  if (!SystemTimeToFileTime(&time, &file)) {
    return false;
  }
  ticks = (static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  return true;
}

// Days from 1970-01-01 to a date (proleptic Gregorian), with the date they were counted for: the
// date changes once a day, the time every cycle.
struct DayCount {
  WORD year = 0;
  WORD month = 0;
  WORD day = 0;
  std::int64_t days = 0;
};

// Seconds from 1970-01-01 00:00 to the date and time (no zone): cheaper than the layer's full
// conversion, which checks every field, in a cost paid every cycle. The days are counted again
// only when the date is not the one `kept` holds.
std::int64_t SecondsOf(const SYSTEMTIME& time, DayCount& kept) {
  if (time.wDay != kept.day || time.wMonth != kept.month || time.wYear != kept.year) {
    const std::int64_t year = time.wYear - (time.wMonth <= 2 ? 1 : 0);
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t month = time.wMonth;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + time.wDay - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    kept.days = era * 146097 + dayOfEra - 719468;
    kept.year = time.wYear;
    kept.month = time.wMonth;
    kept.day = time.wDay;
  }
  return kept.days * 86400 + time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
}

// The local reading and the instant it stands for. The zone's offset is the difference of the local
// and UTC readings taken together, rounded to whole minutes: the two readings lie microseconds
// apart, so this is the offset in force at the sample, summer time included.
bool MomentOf(const SYSTEMTIME& local, const SYSTEMTIME& utc, history::Moment& at) {
  if (local.wMonth < 1 || local.wMonth > 12 || utc.wMonth < 1 || utc.wMonth > 12) {
    return false;
  }
  static DayCount localDay;
  static DayCount utcDay;
  const std::int64_t localSeconds = SecondsOf(local, localDay);
  const std::int64_t difference = (localSeconds - SecondsOf(utc, utcDay)) * 1000 +
                                  static_cast<std::int64_t>(local.wMilliseconds) -
                                  static_cast<std::int64_t>(utc.wMilliseconds);
  const std::int64_t offsetMinutes =
      (difference >= 0 ? difference + 30000 : difference - 30000) / 60000;
  at.unixSeconds = localSeconds - offsetMinutes * 60;
  at.year = local.wYear;
  at.month = local.wMonth;
  at.day = local.wDay;
  at.hour = local.wHour;
  at.minute = local.wMinute;
  at.second = local.wSecond;
  return true;
}

bool Now(history::Moment& at) {
  SYSTEMTIME local{};
  SYSTEMTIME utc{};
  GetLocalTime(&local);
  GetSystemTime(&utc);
  return MomentOf(local, utc, at);
}

int DateNumber(const SYSTEMTIME& date) {
  return (date.wYear * 100 + date.wMonth) * 100 + date.wDay;
}

SYSTEMTIME DayAfter(const SYSTEMTIME& date, int days) {
  std::uint64_t ticks = 0;
  TicksOf(date, ticks);
  ticks += static_cast<std::uint64_t>(static_cast<std::int64_t>(days) *
                                      static_cast<std::int64_t>(kTicksPerDay));
  FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME next{};
  FileTimeToSystemTime(&file, &next);
  return next;
}

// traffic.dat's current period, day by day up to today, and the previous period's total.
history::KnownTotals KnownTotalsOf(const TrafficRecord& traffic, DWORD billingDay,
                                   const SYSTEMTIME& today) {
  history::KnownTotals totals;
  std::uint64_t ticks = 0;
  if (!TicksOf(traffic.NextBillingDate, ticks)) {
    return totals;  // no period yet
  }
  SYSTEMTIME start{};
  ComputePreviousBillingDate(billingDay, traffic.NextBillingDate, start);
  for (SYSTEMTIME day = start;
       CompareDates(day, traffic.NextBillingDate) < 0 && DateNumber(day) <= DateNumber(today);
       day = DayAfter(day, 1)) {
    const DWORD bytes = traffic.DailyBytes[day.wDay - 1];
    if (bytes != 0) {
      totals.days.push_back({DateNumber(day), bytes});
    }
  }
  if (traffic.LastMonthBytes != 0) {
    SYSTEMTIME previous{};
    ComputePreviousBillingDate(billingDay, start, previous);
    totals.previousFirst = DateNumber(previous);
    totals.previousLast = DateNumber(DayAfter(start, -1));
    totals.previousBytes = traffic.LastMonthBytes;
  }
  return totals;
}

// history.db in the directory of traffic.dat.
std::string HistoryPath() {
  std::string path = wce::ToHostPath(Monitor.TrafficPath);
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
         history::kFileName;
}

int SlotConnection(int slot) {
  if (Feed.names[slot][0] == 0 ||
      !SlotTextIs(Monitor.Options.ConnectionName[slot], Feed.names[slot])) {
    WCHAR name[kNameUnits];
    CopySlotText(name, Monitor.Options.ConnectionName[slot]);
    wcscpy(Feed.names[slot], name);
    // The probe does not name the interface behind a connection: '' stands for not known.
    Feed.connections[slot] = Feed.writer->Connection(wce::ToUtf8(SlotText(name)), "");
  }
  return Feed.connections[slot];
}

// The per-application rows of one write: the growth talloappd saw on each watched interface since
// the previous write. Without talloappd nothing is written and the history goes on as before; why
// is said once, as a monitor started before talloappd (or without it) is an ordinary case.
bool RecordApplications(sqlite3* db, const std::vector<std::int64_t>& ids,
                        const history::WritePeriods& at) {
  std::vector<appcount::WatchedLink> links;
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    const std::size_t handle = static_cast<std::size_t>(Feed.connections[slot]);
    char name[IF_NAMESIZE] = {};
    if (Feed.names[slot][0] == 0 || Feed.interfaces[slot] == 0 || handle >= ids.size() ||
        ids[handle] == 0 || if_indextoname(Feed.interfaces[slot], name) == nullptr) {
      continue;
    }
    links.push_back({ids[handle], name});
  }
  if (links.empty()) {
    return true;
  }
  const bool recorded =
      Feed.apps->Record(db, links, {at.fiveMinuteStart, at.hourStart, at.day, at.month});
  if (!recorded && !Feed.appsReported) {
    Feed.appsReported = true;
    std::fprintf(stderr, "tallomon: no per-application counts: %s\n",
                 Feed.apps->lastError().c_str());
  }
  return recorded;
}

}  // namespace

void LeaveHistoryOut() {
  Feed.leftOut = true;
}

void HandCycleToHistory() {
  history::Moment at;
  if (Feed.leftOut || !MomentOf(Monitor.SampleTime, Monitor.SampleUtc, at)) {
    return;
  }
  if (!Feed.writer) {
    // The monitor has one thread: SQLite needs neither its locks nor its memory statistics,
    // which would take a lock for every allocation.
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    Feed.writer = std::make_unique<history::Writer>(HistoryPath(), "tallomon");
    const char* net = std::getenv("WCE_NET");
    if (net == nullptr || std::strcmp(net, "simulated") != 0) {
      Feed.apps = std::make_unique<appcount::AppRecorder>();
      Feed.writer->SetExtraRows(RecordApplications);
    }
    Feed.lastTryTick = GetTickCount();
    // Opened before the first split: it holds the counters' last reading of the previous run.
    Feed.writer->Open(at);
  }
  history::Writer& writer = *Feed.writer;
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    const InterfaceOctets& octets = Monitor.SampleOctets[slot];
    if (octets.Index == 0) {
      continue;  // not counted in this cycle
    }
    const int connection = SlotConnection(slot);
    Feed.interfaces[slot] = octets.Index;
    history::CounterReading reading;
    reading.interfaceIndex = octets.Index;
    std::memcpy(reading.boot, Monitor.Counters[slot].BootId, sizeof reading.boot);
    reading.seen = {octets.Received, octets.Sent};
    const history::CounterReading* before = writer.LastReading(connection);
    const bool sameInterface = before != nullptr &&
                               before->interfaceIndex == reading.interfaceIndex &&
                               std::memcmp(before->boot, reading.boot, sizeof reading.boot) == 0;
    const history::Directions grown = history::SplitGrowth(Monitor.AddedOctets[slot], reading.seen,
                                                           sameInterface ? &before->seen : nullptr);
    writer.Add(connection, at, grown.rx, grown.tx);
    writer.NoteReading(connection, reading);
  }

  const DWORD tick = GetTickCount();
  if (tick - Feed.lastTryTick < Feed.waitMs) {
    return;
  }
  // The first write of a new history brings in what traffic.dat knew before it.
  if (writer.Open(at) && writer.WantsKnownTotals()) {
    writer.SetKnownTotals(
        KnownTotalsOf(Monitor.Traffic, Monitor.Options.BillingDay, Monitor.SampleTime));
  }
  const bool written = writer.Write(at);
  Feed.lastTryTick = tick;
  Feed.waitMs = written ? kWriteIntervalMs : kRetryIntervalMs;
}

void StopHistory() {
  history::Moment now;
  if (Feed.writer && Now(now)) {
    Feed.writer->Write(now);
  }
}
