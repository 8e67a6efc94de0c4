// The applications' shares (tallostat --chart FILE --apps) in a PNG, SVG or PDF file: one
// horizontal bar per line, largest first, received from the left and sent after it, the name on
// the left and the total and share on the right. The program hands in the lines with every
// number already written (apps_chart.cpp), so that the image says what the table says.
#include <algorithm>
#include <cmath>

#include "tallostat/apps_chart.h"
#include "tallostat/chart_draw.h"

namespace {

using chart::Align;
using chart::Canvas;

constexpr int kWidth = 900;
constexpr double kMargin = 24;
constexpr double kTop = 70;  // below the title, the subtitle and the legend
constexpr double kRow = 28;  // one bar's line
constexpr double kBar = 18;  // the bar's thickness in it
constexpr double kBottom = 18;
constexpr double kGap = 12;  // between the names, the bars and the numbers
// Longer names are cut with an ellipsis, so that the bars keep most of the width.
constexpr double kWidestName = 220;
constexpr double kTitlePixels = 17;
constexpr double kTextPixels = 12;
// Rows of the empty chart: room for its sentence.
constexpr int kEmptyRows = 3;

// `text` cut to `width` with an ellipsis; whole UTF-8 characters only.
std::string Fit(Canvas& canvas, const std::string& text, double width) {
  if (canvas.TextWidth(text, kTextPixels) <= width) {
    return text;
  }
  std::string cut = text;
  while (!cut.empty()) {
    // One character off the end: its continuation bytes, then its first.
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) {
      cut.pop_back();
    }
    if (!cut.empty()) {
      cut.pop_back();
    }
    if (canvas.TextWidth(cut + "\u2026", kTextPixels) <= width) {
      break;
    }
  }
  return cut + "\u2026";
}

int HeightFor(const AppsChart& chart) {
  std::size_t rows = chart.Bars.empty() ? kEmptyRows : chart.Bars.size();
  return static_cast<int>(kTop + kRow * static_cast<double>(rows) + kBottom);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool TallostatDrawAppsChart(
    const AppsChart& chart, const std::string& file, std::string& error) {
  Canvas canvas;
  const int height = HeightFor(chart);
  if (!canvas.Open(file, kWidth, height, error)) {
    return false;
  }
  canvas.Text(chart.Title, kMargin, 12, kTitlePixels, chart::kInk, Align::Left, true);
  if (chart.Bars.empty()) {
    canvas.Text(chart.Empty, kWidth / 2.0, kTop + kRow * kEmptyRows / 2.0 - 8, kTextPixels,
                chart::kFaint, Align::Centre);
    return canvas.Finish(error);
  }
  canvas.Text(chart.Subtitle, kMargin, 36, kTextPixels, chart::kFaint);
  chart::Legend(canvas, kWidth - kMargin, 16,
                {{"received", chart::kReceived}, {"sent", chart::kSent}});

  double nameWidth = 0;
  double totalWidth = 0;
  double shareWidth = 0;
  std::uint64_t largest = 0;
  for (const AppsChartBar& bar : chart.Bars) {
    nameWidth = std::max(nameWidth, canvas.TextWidth(bar.Label, kTextPixels));
    totalWidth = std::max(totalWidth, canvas.TextWidth(bar.Total, kTextPixels));
    shareWidth = std::max(shareWidth, canvas.TextWidth(bar.Share, kTextPixels));
    largest = std::max(largest, bar.Rx + bar.Tx);
  }
  nameWidth = std::min(nameWidth, kWidestName);
  const double barLeft = kMargin + nameWidth + kGap;
  const double shareRight = kWidth - kMargin;
  const double totalRight = shareRight - shareWidth - kGap;
  const double barRight = totalRight - totalWidth - kGap;
  // The largest bar fills the width, as in the terminal: the shares are written beside each.
  const double span = barRight - barLeft;
  auto length = [&](std::uint64_t bytes) {
    return largest == 0
               ? 0.0
               : std::round(span * static_cast<double>(bytes) / static_cast<double>(largest));
  };

  for (std::size_t i = 0; i < chart.Bars.size(); ++i) {
    const AppsChartBar& bar = chart.Bars[i];
    const double rowTop = kTop + kRow * static_cast<double>(i);
    const double textTop = rowTop + (kRow - kTextPixels) / 2 - 2;
    const double barTop = rowTop + (kRow - kBar) / 2;
    // The lines that are no one application (not attributed, the folded others) in grey words.
    chart::Colour ink = bar.Application ? chart::kInk : chart::kFaint;
    canvas.Text(Fit(canvas, bar.Label, nameWidth), kMargin, textTop, kTextPixels, ink);
    double received = length(bar.Rx);
    double total = length(bar.Rx + bar.Tx);
    canvas.Fill(barLeft, barTop, received, kBar, chart::kReceived);
    canvas.Fill(barLeft + received, barTop, total - received, kBar, chart::kSent);
    canvas.Text(bar.Total, totalRight, textTop, kTextPixels, ink, Align::Right);
    canvas.Text(bar.Share, shareRight, textTop, kTextPixels, ink, Align::Right);
  }
  // The bars' common start.
  canvas.Line(barLeft - 0.5, kTop, barLeft - 0.5, kTop + kRow * chart.Bars.size(), chart::kFaint,
              1);
  return canvas.Finish(error);
}
