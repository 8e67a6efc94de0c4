// tallostat --chart FILE --apps: the applications' shares as horizontal bars, in an image drawn by
// the chart module or in the terminal. The program reads the rows, folds the small ones and writes
// every number as text; the module receives only these plain lines and draws them, so that it
// links none of the program's code and the two outputs always show the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AppRange;
struct AppUsage;

struct AppsChartBar {
  std::string Label;  // as the table names the line; "(N others)" for the folded ones
  std::uint64_t Rx = 0;
  std::uint64_t Tx = 0;
  std::string Total;        // as the table writes it
  std::string Share;        // of every byte of the range: "60.0%"
  bool Application = true;  // false for the lines that are not one application
};

struct AppsChart {
  std::string Title;               // the table's heading: "Applications, today, Mobile"
  std::string Subtitle;            // the range's total, received and sent
  std::string Empty;               // said instead of bars when there are none
  std::vector<AppsChartBar> Bars;  // largest total first, the folded ones last
};

// The bars of `usage` (largest first, as QueryAppUsage returns it).
AppsChart MakeAppsChart(const AppRange& range, const std::vector<AppUsage>& usage);

// The same bars with block characters, `columns` wide (chart_terminal.cpp).
std::string TerminalAppsChart(const AppsChart& chart, int columns);

// The bars in a PNG, SVG or PDF file chosen by the file's extension, drawn by the chart module
// (chart_module.cpp loads it).
bool DrawAppsChartFile(const AppsChart& chart, const std::string& file, std::string& error);

// The chart module's entry for it, found by name.
using DrawAppsChartFunction = bool (*)(const AppsChart& chart, const std::string& file,
                                       std::string& error);
inline constexpr char kAppsChartEntryName[] = "TallostatDrawAppsChart";
