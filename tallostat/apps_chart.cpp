// The bars of tallostat --chart FILE --apps: which lines get a bar of their own, which are folded,
// and every number written as the table writes it.
#include "tallostat/apps_chart.h"

#include "tallostat/apps.h"
#include "tallostat/tallostat.h"

namespace {

// The twelve largest applications have bars of their own; the rest are folded into one
// "(N others)" bar, last, so that the shares still add up to 100% and a long tail of small
// programs does not crowd out the few that matter. Twelve named bars stay readable in the image
// and fit a terminal of 24 lines with the heading. A single application past the twelve keeps its
// own bar: "(1 others)" would say less than its name.
constexpr std::size_t kMostApplicationBars = 12;

AppsChartBar BarOf(const std::string& label, std::uint64_t rx, std::uint64_t tx,
                   std::uint64_t whole, bool application) {
  AppsChartBar bar;
  bar.Label = label;
  bar.Rx = rx;
  bar.Tx = tx;
  bar.Total = ByteCountText(rx + tx);
  bar.Share = AppShareText(rx + tx, whole);
  bar.Application = application;
  return bar;
}

}  // namespace

AppsChart MakeAppsChart(const AppRange& range, const std::vector<AppUsage>& usage) {
  AppsChart chart;
  chart.Title = "Applications, " + range.Label;
  if (!range.Connection.empty()) {
    chart.Title += ", " + range.Connection;
  }
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  std::size_t applications = 0;
  for (const AppUsage& app : usage) {
    rx += app.Rx;
    tx += app.Tx;
    applications += app.Uid >= 0 ? 1 : 0;
  }
  const std::uint64_t whole = rx + tx;
  if (usage.empty()) {
    chart.Empty = kNoAppsRecorded;
    return chart;
  }
  if (whole == 0) {
    // Rows of nothing: a bar of no length says less than a sentence.
    chart.Empty = "no traffic counted in this range";
    return chart;
  }
  chart.Subtitle = "total " + ByteCountText(whole) + ": received " + ByteCountText(rx) + ", sent " +
                   ByteCountText(tx);

  // The lines that are not one application (not attributed, other users, counter full) are never
  // folded: they tell how much the names leave out. They keep their place by total.
  const bool fold = applications > kMostApplicationBars + 1;
  std::size_t named = 0;
  std::size_t folded = 0;
  std::uint64_t foldedRx = 0;
  std::uint64_t foldedTx = 0;
  for (const AppUsage& app : usage) {
    bool application = app.Uid >= 0;
    if (application && fold && named == kMostApplicationBars) {
      ++folded;
      foldedRx += app.Rx;
      foldedTx += app.Tx;
      continue;
    }
    named += application ? 1 : 0;
    chart.Bars.push_back(BarOf(AppLabel(app), app.Rx, app.Tx, whole, application));
  }
  if (folded > 0) {
    chart.Bars.push_back(
        BarOf("(" + std::to_string(folded) + " others)", foldedRx, foldedTx, whole, false));
  }
  return chart;
}
