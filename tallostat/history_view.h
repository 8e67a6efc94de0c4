// The history's views: hours, days, months, years, billing periods and the heaviest days, read from
// history.db, as text tables, JSON, image charts and terminal charts. One table of lines feeds all
// four outputs, so that they always show the same numbers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "history/query.h"

enum class HistoryView { Hours, Days, Months, Years, Periods, Top };

// What the command line asked for.
struct HistoryRequest {
  HistoryView View = HistoryView::Days;
  int Count = 0;  // rows; 0 takes the view's default
  std::optional<std::string> Connection;
  bool Json = false;
  std::optional<std::string> ChartFile;  // "-" draws in the terminal
};

// The default number of rows of each view (years show all).
int DefaultCount(HistoryView view);
// "hours", "days", ...: the view's name in JSON and in chart titles.
const char* ViewName(HistoryView view);

struct HistoryLine {
  std::string Label;       // as the text table and the chart write it
  std::string Key;         // hours: the local start in ISO 8601 with its offset; else the row's key
  std::int64_t Start = 0;  // hours: the Unix time of the hour's start
  history::Bytes Sum;
  // Periods only.
  std::string FirstDay;
  std::string LastDay;
  bool Imported = false;
  bool Current = false;
};

struct HistoryTable {
  HistoryView View = HistoryView::Days;
  std::optional<std::string> Connection;
  std::vector<HistoryLine> Lines;
  // Periods only: the allowance of `options` now (the history does not keep past allowances).
  unsigned BillingDay = 0;
  bool HasAllowance = false;
  std::uint64_t AllowanceBytes = 0;
};

// Reads the view from the installation's history.db into `table`. Returns an exit status; on an
// error, `error` says what is wrong and how to mend it.
int ReadHistoryTable(const std::string& directory, const HistoryRequest& request,
                     HistoryTable& table, std::string& error);

// The whole history command: reads, then writes the table, its JSON or its chart.
int RunHistoryView(const std::string& directory, const HistoryRequest& request, std::ostream& out,
                   std::ostream& err);

// ---- outputs (one file each) -------------------------------------------------------------------

std::string HistoryText(const HistoryTable& table);
std::string HistoryJson(const std::string& directory, const HistoryTable& table);
// A bar chart in a PNG, SVG or PDF file chosen by the file's extension, drawn by the chart module
// (chart_module.cpp loads it).
bool DrawChartFile(const HistoryTable& table, const std::string& file, std::string& error);

// The chart module's one entry, found by name. `byteText` writes a count as the views do.
using ByteTextFunction = std::string (*)(std::uint64_t);
using DrawChartFunction = bool (*)(const HistoryTable& table, const std::string& file,
                                   std::string& error, ByteTextFunction byteText);
inline constexpr char kChartModuleName[] = "tallostat_chart.so";
inline constexpr char kChartEntryName[] = "TallostatDrawChart";
// The same bars with block characters, `columns` wide.
std::string TerminalChart(const HistoryTable& table, int columns);
// The width of the terminal: COLUMNS when set (as a shell sets it, and as a script may choose),
// else the terminal's own, else 80.
int TerminalColumns();

// The share of the allowance used by a period, in percent, not capped at 100.
double PeriodSharePercent(const HistoryTable& table, const HistoryLine& line);

// ---- the command line (history_options.cpp) ----------------------------------------------------

namespace CLI {
class App;
}
// Adds the view, --connection and --chart options to the command; `wanted` is set when any of
// them is given. Call after --json, --oneline, --alert and --notify are added: a view excludes all
// but --json.
void AddHistoryOptions(CLI::App& app, HistoryRequest& request, bool& wanted);
