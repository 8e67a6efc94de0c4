// A view as a bar chart in the terminal: one line per row, the bar drawn with block characters,
// received first and sent after it (bytes of unknown direction last), then the total; and the
// applications' shares (--apps) the same way, with each line's share after its total. Plain text
// without colour codes, so that it reads the same in a pipe, a log or a mail from cron.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tallostat/apps_chart.h"
#include "tallostat/history_view.h"
#include "tallostat/tallostat.h"

namespace {

constexpr char kReceivedBlock[] = "\u2588";  // full block
constexpr char kSentBlock[] = "\u2592";      // medium shade
constexpr char kUnsplitBlock[] = "\u2591";   // light shade
constexpr char kAllowanceMark[] = "\u2502";  // a thin upright line where the allowance lies

// Columns of the bar at which a count ends, rounded, so that stacked parts never add up to more
// than the whole bar.
int Cells(std::uint64_t bytes, std::uint64_t top, int width) {
  if (top == 0) {
    return 0;
  }
  return static_cast<int>(std::lround(static_cast<long double>(bytes) * width / top));
}

}  // namespace

std::string TerminalChart(const HistoryTable& table, int columns) {
  std::string text;
  if (table.Connection) {
    text += "connection " + *table.Connection + "\n";
  }
  text += std::string(kReceivedBlock) + " received  " + kSentBlock + " sent";
  bool anyUnsplit = std::any_of(table.Lines.begin(), table.Lines.end(),
                                [](const HistoryLine& line) { return line.Sum.Unsplit > 0; });
  if (anyUnsplit) {
    text += std::string("  ") + kUnsplitBlock + " direction unknown";
  }
  bool allowance = table.View == HistoryView::Periods && table.HasAllowance;
  if (allowance) {
    text +=
        std::string("  ") + kAllowanceMark + " allowance " + ByteCountText(table.AllowanceBytes);
  }
  text += "\n";
  if (table.Lines.empty()) {
    return text + "(nothing counted yet)\n";
  }

  std::size_t labelWidth = 0;
  std::uint64_t largest = allowance ? table.AllowanceBytes : 0;
  for (const HistoryLine& line : table.Lines) {
    labelWidth = std::max(labelWidth, line.Label.size());
    largest = std::max(largest, line.Sum.Total());
  }
  // The label, a blank, the bar, a blank and the total (at most "12345.67G").
  int barWidth = std::max(10, columns - static_cast<int>(labelWidth) - 12);
  int allowanceCell = allowance ? Cells(table.AllowanceBytes, largest, barWidth) : -1;
  // One more column where the allowance mark may stand past the longest bar.
  int fieldWidth = barWidth + (allowance ? 1 : 0);

  for (const HistoryLine& line : table.Lines) {
    int received = Cells(line.Sum.Rx, largest, barWidth);
    int sent = Cells(line.Sum.Rx + line.Sum.Tx, largest, barWidth);
    int total = Cells(line.Sum.Total(), largest, barWidth);
    std::vector<const char*> cells;
    for (int i = 0; i < total; ++i) {
      cells.push_back(i < received ? kReceivedBlock : (i < sent ? kSentBlock : kUnsplitBlock));
    }
    if (allowanceCell >= 0) {
      // The mark stands at the allowance's column: in the bar when it reaches past it, else after.
      while (static_cast<int>(cells.size()) <= allowanceCell) {
        cells.push_back(" ");
      }
      cells[static_cast<std::size_t>(allowanceCell)] = kAllowanceMark;
    }
    std::string bar;
    for (const char* cell : cells) {
      bar += cell;
    }
    int drawn = static_cast<int>(cells.size());
    std::string label = line.Label + std::string(labelWidth - line.Label.size(), ' ');
    text += label + " " + bar +
            std::string(static_cast<std::size_t>(std::max(0, fieldWidth - drawn)), ' ') + " " +
            ByteCountText(line.Sum.Total()) + "\n";
  }
  return text;
}

namespace {

// Columns a UTF-8 text takes, one per character: names are mostly ASCII, and a wide CJK name
// then only pushes its own line out of step.
std::size_t TextColumns(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string PadLeft(const std::string& text, std::size_t width) {
  std::size_t used = TextColumns(text);
  return std::string(width > used ? width - used : 0, ' ') + text;
}

}  // namespace

std::string TerminalAppsChart(const AppsChart& chart, int columns) {
  std::string text = chart.Title + "\n";
  if (chart.Bars.empty()) {
    return text + chart.Empty + "\n";
  }
  text += std::string(kReceivedBlock) + " received  " + kSentBlock + " sent\n";
  std::size_t labelWidth = 0;
  std::size_t totalWidth = 0;
  std::size_t shareWidth = 0;
  std::uint64_t largest = 0;
  for (const AppsChartBar& bar : chart.Bars) {
    labelWidth = std::max(labelWidth, TextColumns(bar.Label));
    totalWidth = std::max(totalWidth, TextColumns(bar.Total));
    shareWidth = std::max(shareWidth, TextColumns(bar.Share));
    largest = std::max(largest, bar.Rx + bar.Tx);
  }
  // The name, a blank, the bar, a blank, the total, a blank and the share. The longest bar fills
  // the field, as in the history's charts: the shares are written beside each.
  int barWidth = std::max(10, columns - static_cast<int>(labelWidth + totalWidth + shareWidth) - 3);
  for (const AppsChartBar& bar : chart.Bars) {
    int received = Cells(bar.Rx, largest, barWidth);
    int total = Cells(bar.Rx + bar.Tx, largest, barWidth);
    std::string cells;
    for (int i = 0; i < total; ++i) {
      cells += i < received ? kReceivedBlock : kSentBlock;
    }
    text += bar.Label + std::string(labelWidth - TextColumns(bar.Label), ' ') + " " + cells +
            std::string(static_cast<std::size_t>(barWidth - total), ' ') + " " +
            PadLeft(bar.Total, totalWidth) + " " + PadLeft(bar.Share, shareWidth) + "\n";
  }
  return text;
}
