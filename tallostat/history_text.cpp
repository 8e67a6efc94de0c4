// The history's views as text tables.
//
// The headings are plain English words ("day", "received", "sent", "total"), unlike the summary,
// which speaks the viewer's Chinese: the viewer has no words for these tables (it never split the
// directions or kept more than one period), and tallostat's own messages and help are English, so
// the tables use the tool's own language, one word per column, the same in every view. Counts are
// written as the viewer writes them ("1.50M", "3.20G").
#include <cstdio>

#include "tallostat/history_view.h"
#include "tallostat/tallostat.h"

namespace {

constexpr int kNumberWidth = 11;

// Rows holding bytes whose direction is unknown are marked, and the mark explained below the table.
constexpr char kUnsplitMark[] = " *";
constexpr char kUnsplitNote[] =
    "* includes bytes imported from traffic.dat, whose direction is not known: they count in the "
    "total only.\n";

const char* KeyHeading(HistoryView view) {
  switch (view) {
    case HistoryView::Hours:
      return "hour";
    case HistoryView::Days:
    case HistoryView::Top:
      return "day";
    case HistoryView::Months:
      return "month";
    case HistoryView::Years:
      return "year";
    case HistoryView::Periods:
      return "period";
  }
  return "";
}

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string Number(const std::string& text) {
  return text.size() >= kNumberWidth ? " " + text
                                     : std::string(kNumberWidth - text.size(), ' ') + text;
}

std::string Columns(const std::string& label, std::size_t labelWidth, const history::Bytes& sum) {
  return Padded(label, labelWidth) + Number(ByteCountText(sum.Rx)) + Number(ByteCountText(sum.Tx)) +
         Number(ByteCountText(sum.Total()));
}

}  // namespace

std::string HistoryText(const HistoryTable& table) {
  std::string text;
  if (table.Connection) {
    text += "connection " + *table.Connection + "\n";
  }
  if (table.View == HistoryView::Periods) {
    text += "billing day " + std::to_string(table.BillingDay == 0 ? 1 : table.BillingDay) +
            ", allowance " +
            (table.HasAllowance ? ByteCountText(table.AllowanceBytes) : std::string("none")) + "\n";
  }
  std::size_t labelWidth = std::string(KeyHeading(table.View)).size();
  for (const HistoryLine& line : table.Lines) {
    labelWidth = std::max(labelWidth, line.Label.size());
  }
  labelWidth += 2;

  std::string heading = Padded(KeyHeading(table.View), labelWidth) + Number("received") +
                        Number("sent") + Number("total");
  if (table.View == HistoryView::Periods && table.HasAllowance) {
    heading += Number("used");
  }
  text += heading + "\n";
  if (table.Lines.empty()) {
    text += "(nothing counted yet)\n";
    return text;
  }

  history::Bytes all;
  bool anyUnsplit = false;
  for (const HistoryLine& line : table.Lines) {
    std::string row = Columns(line.Label, labelWidth, line.Sum);
    if (table.View == HistoryView::Periods && table.HasAllowance) {
      char share[32];
      std::snprintf(share, sizeof share, "%.1f%%", PeriodSharePercent(table, line));
      row += Number(share);
    }
    if (line.Current) {
      row += "  so far";
    }
    if (line.Sum.Unsplit > 0) {
      row += kUnsplitMark;
      anyUnsplit = true;
    }
    text += row + "\n";
    all += line.Sum;
  }
  // A sum of the rows shown, where adding them up means something: not for the heaviest days, and
  // not for periods, which are compared one by one with the allowance.
  if (table.View != HistoryView::Top && table.View != HistoryView::Periods &&
      table.Lines.size() > 1) {
    text += Columns("total", labelWidth, all) + "\n";
  }
  if (anyUnsplit) {
    text += kUnsplitNote;
  }
  return text;
}
