// tallostat --apps: which applications used the traffic, from the per-application rows of
// history.db (written by the monitor from talloappd's counts). Read-only; its SQL is in
// apps_query.cpp and its two outputs in apps_view.cpp.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct AppUsage {
  std::int64_t Uid;  // -1 not attributed, -2 other users, -3 counted while the counter was full
  std::string Name;  // UTF-8; "" for those lines and for sockets of unknown owners
  std::uint64_t Rx;
  std::uint64_t Tx;
};

// What to sum: days by local calendar day ("YYYY-MM-DD", both included), or hours from a Unix
// time on; and one connection's name or all of them.
struct AppRange {
  bool ByHour = false;
  std::string FirstDay, LastDay;
  std::int64_t FromTime = 0;
  std::string Connection;  // "" for every connection
  std::string Label;       // what the heading calls the range
};

// The applications of `range` in history.db at `path`, largest total first. False and a reason
// when the file cannot be read.
bool QueryAppUsage(const std::string& path, const AppRange& range, std::vector<AppUsage>& usage,
                   std::string& error);

// The name a line is shown by.
std::string AppLabel(const AppUsage& usage);
// A line's share of the whole in percent with one decimal, as the table writes it: "60.0%".
std::string AppShareText(std::uint64_t part, std::uint64_t whole);
// What the table and the charts say when the range holds no application rows.
inline constexpr char kNoAppsRecorded[] =
    "none recorded (per-application counts need talloappd: see the README)";

std::string AppsText(const AppRange& range, const std::vector<AppUsage>& usage);
std::string AppsJson(const AppRange& range, const std::vector<AppUsage>& usage);

// tallostat --apps with its own options (--today, --hours N, --days N, --connection NAME, --json,
// --chart FILE, --dir DIR); the billing period by default.
int RunAppsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
