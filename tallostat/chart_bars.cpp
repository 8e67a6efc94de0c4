// A view as a bar chart in a PNG, SVG or PDF file: one bar per row, received at the bottom and sent
// stacked on it (bytes of unknown direction on top, in grey), an axis in round steps, and on
// billing periods the allowance as a dashed line.
#include <algorithm>
#include <cmath>

#include "tallostat/chart_draw.h"
#include "tallostat/history_view.h"

namespace {

// The views' byte-count text, handed in by the program: the module links none of its code.
ByteTextFunction ByteCountText = nullptr;

using chart::Align;
using chart::Canvas;

constexpr int kWidth = 900;
constexpr int kHeight = 460;
constexpr double kLeft = 72;
constexpr double kRight = 24;
constexpr double kTop = 74;
constexpr double kBottom = 52;
constexpr double kTitlePixels = 17;
constexpr double kTextPixels = 12;
constexpr double kSmallPixels = 11;
// Bars above this many are too narrow for a number on each.
constexpr std::size_t kMostValueLabels = 16;

std::string Title(const HistoryTable& table) {
  std::string title;
  switch (table.View) {
    case HistoryView::Hours:
      title = "Traffic per hour";
      break;
    case HistoryView::Days:
      title = "Traffic per day";
      break;
    case HistoryView::Months:
      title = "Traffic per month";
      break;
    case HistoryView::Years:
      title = "Traffic per year";
      break;
    case HistoryView::Periods:
      title = "Traffic per billing period";
      break;
    case HistoryView::Top:
      title = "The heaviest days";
      break;
  }
  if (table.Connection) {
    title += " on " + *table.Connection;
  }
  return title;
}

std::string Subtitle(const HistoryTable& table) {
  if (table.Lines.empty()) {
    return "nothing counted yet";
  }
  history::Bytes all;
  for (const HistoryLine& line : table.Lines) {
    all += line.Sum;
  }
  if (table.View == HistoryView::Periods) {
    return "billing day " + std::to_string(table.BillingDay == 0 ? 1 : table.BillingDay) +
           ", allowance " +
           (table.HasAllowance ? ByteCountText(table.AllowanceBytes) : std::string("none"));
  }
  if (table.View == HistoryView::Top) {
    return "top " + std::to_string(table.Lines.size()) + " days by total";
  }
  const HistoryLine& first = table.Lines.front();
  const HistoryLine& last = table.Lines.back();
  std::string from = table.View == HistoryView::Hours ? first.Label : first.Key;
  std::string to = table.View == HistoryView::Hours ? last.Label : last.Key;
  return from + " to " + to + ", total " + ByteCountText(all.Total());
}

// The label under a bar, short enough to sit under it: the hour, the day of the month, ...
std::string BarLabel(const HistoryTable& table, const HistoryLine& line) {
  switch (table.View) {
    case HistoryView::Hours:
      return line.Key.substr(11, 2);  // "2026-10-25T02:00:00+02:00" -> "02"
    case HistoryView::Days:
      return line.Key.substr(5);  // "12-17"
    case HistoryView::Periods:
      return line.FirstDay;
    default:
      return line.Key;
  }
}

// A second line of labels where the first alone would be ambiguous: the date under the first hour
// of each day shown.
std::string SecondLabel(const HistoryTable& table, std::size_t index) {
  if (table.View != HistoryView::Hours) {
    return {};
  }
  const std::string day = table.Lines[index].Key.substr(5, 5);
  if (index == 0 || table.Lines[index - 1].Key.substr(5, 5) != day) {
    return day;
  }
  return {};
}

void Legend(Canvas& canvas, const HistoryTable& table, bool anyUnsplit) {
  std::vector<chart::LegendItem> items = {{"received", chart::kReceived}, {"sent", chart::kSent}};
  if (anyUnsplit) {
    items.push_back({"direction unknown", chart::kUnsplit});
  }
  chart::Legend(canvas, kWidth - kRight, 16, items);
  if (table.View == HistoryView::Periods && table.HasAllowance) {
    double width = canvas.TextWidth("allowance", kTextPixels);
    canvas.Text("allowance", kWidth - kRight - width, 36, kTextPixels, chart::kInk);
    canvas.Line(kWidth - kRight - width - 24, 44, kWidth - kRight - width - 6, 44,
                chart::kAllowance, 2, true);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool TallostatDrawChart(
    const HistoryTable& table, const std::string& file, std::string& error,
    ByteTextFunction byteText) {
  ByteCountText = byteText;
  Canvas canvas;
  if (!canvas.Open(file, kWidth, kHeight, error)) {
    return false;
  }
  canvas.Text(Title(table), kLeft, 12, kTitlePixels, chart::kInk, Align::Left, true);
  canvas.Text(Subtitle(table), kLeft, 36, kTextPixels, chart::kFaint);

  std::uint64_t largest = 0;
  bool anyUnsplit = false;
  for (const HistoryLine& line : table.Lines) {
    largest = std::max(largest, line.Sum.Total());
    anyUnsplit = anyUnsplit || line.Sum.Unsplit > 0;
  }
  bool allowanceLine = table.View == HistoryView::Periods && table.HasAllowance;
  if (allowanceLine) {
    largest = std::max(largest, table.AllowanceBytes);
  }
  Legend(canvas, table, anyUnsplit);

  const double plotLeft = kLeft;
  const double plotRight = kWidth - kRight;
  const double plotTop = kTop;
  const double plotBottom = kHeight - kBottom;
  const double plotHeight = plotBottom - plotTop;
  chart::Scale scale = chart::ScaleFor(largest);
  auto yOf = [&](std::uint64_t bytes) {
    return plotBottom - plotHeight * static_cast<double>(bytes) / static_cast<double>(scale.Top);
  };

  for (std::uint64_t tick = 0; tick <= scale.Top; tick += scale.Step) {
    double y = std::round(yOf(tick)) + 0.5;
    canvas.Line(plotLeft, y, plotRight, y, tick == 0 ? chart::kFaint : chart::kGrid, 1);
    canvas.Text(chart::AxisLabel(tick, scale), plotLeft - 8, y - 8, kSmallPixels, chart::kFaint,
                Align::Right);
  }
  if (table.Lines.empty()) {
    canvas.Text("nothing counted yet", (plotLeft + plotRight) / 2, plotTop + plotHeight / 2 - 8,
                kTextPixels, chart::kFaint, Align::Centre);
    return canvas.Finish(error);
  }

  const std::size_t count = table.Lines.size();
  const double slot = (plotRight - plotLeft) / static_cast<double>(count);
  const double barWidth = std::max(1.0, std::floor(slot * 0.72));
  double widestLabel = 0;
  for (const HistoryLine& line : table.Lines) {
    widestLabel = std::max(widestLabel, canvas.TextWidth(BarLabel(table, line), kSmallPixels));
  }
  // Every k-th bar is labelled, so that labels never run into each other.
  const std::size_t every =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((widestLabel + 10) / slot)));

  for (std::size_t i = 0; i < count; ++i) {
    const HistoryLine& line = table.Lines[i];
    double centre = plotLeft + slot * (static_cast<double>(i) + 0.5);
    double left = std::round(centre - barWidth / 2);
    std::uint64_t received = line.Sum.Rx;
    std::uint64_t sent = received + line.Sum.Tx;
    std::uint64_t total = line.Sum.Total();
    canvas.Fill(left, yOf(received), barWidth, yOf(0) - yOf(received), chart::kReceived);
    canvas.Fill(left, yOf(sent), barWidth, yOf(received) - yOf(sent), chart::kSent);
    canvas.Fill(left, yOf(total), barWidth, yOf(sent) - yOf(total), chart::kUnsplit);
    if (count <= kMostValueLabels && total > 0) {
      canvas.Text(ByteCountText(total), centre, yOf(total) - 15, kSmallPixels, chart::kInk,
                  Align::Centre);
    }
    if (i % every == 0) {
      canvas.Text(BarLabel(table, line), centre, plotBottom + 6, kSmallPixels, chart::kInk,
                  Align::Centre);
    }
    std::string second = SecondLabel(table, i);
    if (!second.empty()) {
      canvas.Text(second, centre, plotBottom + 22, kSmallPixels, chart::kFaint, Align::Centre);
    }
    if (line.Current) {
      canvas.Text("so far", centre, plotBottom + 22, kSmallPixels, chart::kFaint, Align::Centre);
    }
  }
  if (allowanceLine) {
    double y = std::round(yOf(table.AllowanceBytes)) + 0.5;
    canvas.Line(plotLeft, y, plotRight, y, chart::kAllowance, 2, true);
    // On a white ground, so that the figure stays legible where it crosses a bar.
    std::string figure = ByteCountText(table.AllowanceBytes);
    double width = canvas.TextWidth(figure, kSmallPixels);
    canvas.Fill(plotRight - width - 4, y - 17, width + 4, 14, {1, 1, 1});
    canvas.Text(figure, plotRight - 2, y - 17, kSmallPixels, chart::kAllowance, Align::Right);
  }
  return canvas.Finish(error);
}
