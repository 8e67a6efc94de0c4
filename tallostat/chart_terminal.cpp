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
// The widest application name, as wide as the table's column: longer ones are cut.
constexpr std::size_t kWidestName = 28;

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

// Columns a UTF-8 text takes in a terminal: two for the wide East Asian characters (Chinese names
// are common here), one for the others.
std::size_t TextColumns(const std::string& text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
    columns += wide ? 2 : 1;
    i += static_cast<std::size_t>(length);
  }
  return columns;
}

// A name cut to `width` columns with an ellipsis, whole characters only, so that one long
// command line does not leave the bars no room.
std::string FitColumns(const std::string& text, std::size_t width) {
  if (TextColumns(text) <= width) {
    return text;
  }
  std::string cut = text;
  while (!cut.empty() && TextColumns(cut) + 1 > width) {
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) {
      cut.pop_back();
    }
    if (!cut.empty()) {
      cut.pop_back();
    }
  }
  return cut + "\u2026";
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
    labelWidth = std::max(labelWidth, TextColumns(FitColumns(bar.Label, kWidestName)));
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
    std::string label = FitColumns(bar.Label, kWidestName);
    text += label + std::string(labelWidth - TextColumns(label), ' ') + " " + cells +
            std::string(static_cast<std::size_t>(barWidth - total), ' ') + " " +
            PadLeft(bar.Total, totalWidth) + " " + PadLeft(bar.Share, shareWidth) + "\n";
  }
  return text;
}
