// tallostat --apps: the range asked for, and the table or JSON of the applications in it.
#include <CLI/CLI.hpp>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "core/billing.h"
#include "tallostat/apps.h"
#include "tallostat/apps_chart.h"
#include "tallostat/history_view.h"
#include "tallostat/tallostat.h"

namespace {

// Counts back in FILETIME ticks of 100 ns, 10000000 to the second, so that month and year ends
// need no care: 3 days before 2 March 2026 is 27 February. The time of day stays as it was, and 0
// days gives the same day.
SYSTEMTIME DaysBefore(const SYSTEMTIME& day, int days) {
  FILETIME time;
  SystemTimeToFileTime(&day, &time);
  std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  ticks -= static_cast<std::uint64_t>(days) * 86400ull * 10000000ull;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME earlier;
  FileTimeToSystemTime(&time, &earlier);
  return earlier;
}

// The Unix time at which the local hour `hoursBack` hours before the current one began.
std::int64_t HourStart(const SYSTEMTIME& now, int hoursBack) {
  // Minutes and seconds stay zero from the initialiser, which is what cuts the time down to the
  // start of its hour.
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  // Leaves it to mktime to find out whether summer time applies at that moment.
  local.tm_isdst = -1;
  // Steps back in elapsed hours, not clock hours: at 14:37 with `hoursBack` 2 the result is 12:00,
  // or an hour off that on the clock if the clocks changed in between.
  return static_cast<std::int64_t>(std::mktime(&local)) - std::int64_t{hoursBack} * 3600;
}

}  // namespace

// The factor 100.0 makes the division a floating-point one: 3 of 8 gives "37.5%". A whole of 0
// gives "0.0%" instead of dividing by zero.
std::string AppShareText(std::uint64_t part, std::uint64_t whole) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << (whole ? 100.0 * part / whole : 0.0) << '%';
  return text.str();
}

// The reserved negative ids are tested before the name, so those lines get their fixed words
// whatever Name holds. "(unknown)" is left for other ids with an empty name.
std::string AppLabel(const AppUsage& usage) {
  if (usage.Uid == -1)
    return "(not attributed)";
  if (usage.Uid == -2)
    return "(other users)";
  if (usage.Uid == -3)
    return "(counter full)";
  return usage.Name.empty() ? "(unknown)" : usage.Name;
}

std::string AppsText(const AppRange& range, const std::vector<AppUsage>& usage) {
  // The shares are taken of the sum of the rows passed in, special lines included, so they add up
  // to 100% apart from rounding.
  std::uint64_t total = 0;
  for (const AppUsage& app : usage) total += app.Rx + app.Tx;
  std::ostringstream text;
  text << "Applications, " << range.Label;
  if (!range.Connection.empty())
    text << ", " << range.Connection;
  text << ":\n";
  if (usage.empty()) {
    text << "  " << kNoAppsRecorded << "\n";
    return text.str();
  }
  // setw holds for the next item only and is repeated for each column, while left and right last
  // until changed. It is a minimum width: a label longer than 28 bytes is not cut but pushes its
  // row's numbers to the right.
  text << "  " << std::left << std::setw(28) << "application" << std::right << std::setw(10)
       << "received" << std::setw(10) << "sent" << std::setw(10) << "total" << std::setw(8)
       << "share"
       << "\n";
  for (const AppUsage& app : usage) {
    text << "  " << std::left << std::setw(28) << AppLabel(app) << std::right << std::setw(10)
         << ByteCountText(app.Rx) << std::setw(10) << ByteCountText(app.Tx) << std::setw(10)
         << ByteCountText(app.Rx + app.Tx) << std::setw(8) << AppShareText(app.Rx + app.Tx, total)
         << "\n";
  }
  return text.str();
}

std::string AppsJson(const AppRange& range, const std::vector<AppUsage>& usage) {
  std::uint64_t total = 0;
  for (const AppUsage& app : usage) total += app.Rx + app.Tx;
  nlohmann::ordered_json doc;
  // Only the bounds that the query used are written, so a reader can tell the two kinds of range
  // apart by their keys.
  if (range.ByHour) {
    doc["from_time"] = range.FromTime;
  } else {
    doc["first_day"] = range.FirstDay;
    doc["last_day"] = range.LastDay;
  }
  // A default-constructed value is JSON null, which stands for all connections. Both arms need the
  // same type for the conditional to compile.
  doc["connection"] = range.Connection.empty() ? nlohmann::ordered_json()
                                               : nlohmann::ordered_json(range.Connection);
  // Made an array up front, so that a range without rows gives [] and not null.
  doc["applications"] = nlohmann::ordered_json::array();
  for (const AppUsage& app : usage) {
    // The share here is a fraction from 0 to 1, unlike the table's percentage: 0.6 where the table
    // says 60.0%.
    doc["applications"].push_back({{"name", AppLabel(app)},
                                   {"uid", app.Uid},
                                   {"rx", app.Rx},
                                   {"tx", app.Tx},
                                   {"total", app.Rx + app.Tx},
                                   {"share", total ? double(app.Rx + app.Tx) / total : 0.0}});
  }
  return doc.dump(2) + "\n";
}

// Parses the options, turns them into one AppRange, runs the query once and hands the rows to the
// chart, JSON or table writer. Failures go to `err` and return kExitError.
int RunAppsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Which applications used the traffic, from history.db", "tallostat --apps"};
  std::string directory, connection;
  bool apps = false, json = false, today = false;
  int hours = 0, days = 0;
  app.add_flag("--apps", apps, "The applications' traffic (the billing period by default)");
  app.add_option("--dir", directory, "The installation's directory")->type_name("DIR");
  auto* todayOption = app.add_flag("--today", today, "Today only");
  auto* hoursOption = app.add_option("--hours", hours, "The last N hours, this one included")
                          ->type_name("N")
                          ->check(CLI::PositiveNumber);
  auto* daysOption = app.add_option("--days", days, "The last N days, today included")
                         ->type_name("N")
                         ->check(CLI::PositiveNumber);
  // At most one of the three ranges can be given, so the order of the tests further down does not
  // matter.
  todayOption->excludes(hoursOption)->excludes(daysOption);
  hoursOption->excludes(daysOption);
  app.add_option("--connection", connection, "One connection by its name")->type_name("NAME");
  auto* jsonOption = app.add_flag("--json", json, "As JSON, for programs");
  std::string chartFile;
  app.add_option("--chart", chartFile,
                 "The shares as horizontal bars in FILE: PNG, SVG or PDF by its extension; - "
                 "draws them in the terminal")
      ->type_name("FILE")
      ->excludes(jsonOption);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as an exception, with exit code 0. The other codes of the
    // parser are folded into kExitError.
    return app.exit(e, out, err) == 0 ? kExitOk : kExitError;
  }
  if (directory.empty())
    directory = OwnInstallationDirectory();

  SYSTEMTIME now;
  GetLocalTime(&now);
  AppRange range;
  range.Connection = connection;
  // Each range by days ends today; a range by hours leaves this field unused.
  range.LastDay = IsoDate(now);
  if (today) {
    range.FirstDay = range.LastDay;
    range.Label = "today";
  } else if (days > 0) {
    // Today is one of the N days, hence the minus one: --days 7 on the 17th starts on the 11th,
    // and --days 1 covers today alone.
    range.FirstDay = IsoDate(DaysBefore(now, days - 1));
    range.Label = "the last " + std::to_string(days) + " days";
  } else if (hours > 0) {
    range.ByHour = true;
    // The current, unfinished hour counts as one of the N, so --hours 1 starts at the beginning of
    // this hour.
    range.FromTime = HourStart(now, hours - 1);
    range.Label = "the last " + std::to_string(hours) + " hours";
  } else {
    // The billing period, as the other views count it: from the billing date that began it up to
    // today.
    StoreSnapshot store;
    std::string error;
    // The store is read for this default range only; the other ranges do not depend on it.
    if (!ReadStore(directory, store, error)) {
      err << "tallostat: " << error << "\n";
      return kExitError;
    }
    TrafficFacts facts = ComputeFacts(store);
    SYSTEMTIME next{}, start{};
    // The period's start is found backwards: first the next billing date, taken from the facts or
    // computed from today, then the billing date before that one.
    if (facts.NextBillingDate) {
      next = *facts.NextBillingDate;
    } else {
      ComputeNextBillingDate(facts.BillingDay, now, next);
    }
    ComputePreviousBillingDate(facts.BillingDay, next, start);
    range.FirstDay = IsoDate(start);
    range.Label = "the billing period from " + range.FirstDay;
  }
  std::vector<AppUsage> usage;
  std::string error;
  if (!QueryAppUsage((std::filesystem::path(directory) / "history.db").string(), range, usage,
                     error)) {
    err << "tallostat: " << error << "\n";
    return kExitError;
  }
  // The presence of the option decides, not its text. This branch returns before the JSON or table
  // is written.
  if (app.count("--chart") > 0) {
    AppsChart chart = MakeAppsChart(range, usage);
    if (chartFile == "-") {
      out << TerminalAppsChart(chart, TerminalColumns());
    } else if (!DrawAppsChartFile(chart, chartFile, error)) {
      err << "tallostat: " << error << "\n";
      return kExitError;
    }
    return kExitOk;
  }
  // A range without rows is no failure: the table says so in a sentence, the JSON has an empty
  // list, and the exit code is still kExitOk.
  out << (json ? AppsJson(range, usage) : AppsText(range, usage));
  return kExitOk;
}
