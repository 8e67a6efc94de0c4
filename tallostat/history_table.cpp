// Reading a history view into the one table that the text, JSON and chart outputs share.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <ostream>

#include "tallostat/history_view.h"
#include "tallostat/tallostat.h"

namespace {

// "2026-10-25 02:00 +02:00" for the text and "2026-10-25T02:00:00+02:00" for JSON. The offset is
// always written: it is what tells the hour repeated when summer time ends from the first one.
void HourLabels(std::int64_t start, std::string& label, std::string& key) {
  time_t seconds = static_cast<time_t>(start);
  tm local{};
  localtime_r(&seconds, &local);
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  // Made positive once the sign is taken, so that the division and remainder give plain digits:
  // -12600 seconds becomes '-' and 12600, written "-03:30".
  offset = offset < 0 ? -offset : offset;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, offset / 60 % 60);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M ", &local);
  label = std::string(text) + zone;
  // The buffer is used again: `label` already has its own copy of the first text.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  key = std::string(text) + zone;
}

// Turns the reader's rows into lines in the same order, for each view but the periods. Hours get
// their label and key from the start time; the other views use the row's key for both. The fields
// for periods keep their defaults.
std::vector<HistoryLine> LinesOf(HistoryView view, const std::vector<history::Row>& rows) {
  std::vector<HistoryLine> lines;
  lines.reserve(rows.size());
  for (const history::Row& row : rows) {
    HistoryLine line;
    line.Sum = row.Sum;
    line.Start = row.Start;
    if (view == HistoryView::Hours) {
      HourLabels(row.Start, line.Label, line.Key);
    } else {
      line.Label = row.Key;
      line.Key = row.Key;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The billing day and allowance of `options`, which the periods are sliced by. A missing or
// unreadable `options` is an error: periods by a guessed billing day would mislead.
bool ReadBillingOptions(const std::string& directory, HistoryTable& table, std::string& error) {
  std::string path = directory + "/options";
  OptionsRecord options{};
  InitOptionsRecord(options);
  // The existence test comes first, so a missing file fails at once, without the read attempts.
  if (!std::filesystem::exists(path) ||
      !ReadOptionsFile(wce::ToDevicePath(path).c_str(), options, kReadAttempts)) {
    error = "the billing periods need the billing day of " + path +
            ", which could not be read: choose it in the viewer's Options, or run "
            "scripts/run.sh, which writes an options file.";
    return false;
  }
  table.BillingDay = options.BillingDay;
  table.HasAllowance = HasAllowance(options.MonthlyAllowanceMB);
  // Without an allowance AllowanceBytes stays 0, so readers of the table must test HasAllowance
  // first.
  if (table.HasAllowance) {
    table.AllowanceBytes = AllowanceBytes(options.MonthlyAllowanceMB);
  }
  return true;
}

}  // namespace

int TerminalColumns() {
  const char* columns = std::getenv("COLUMNS");
  int value = columns != nullptr ? std::atoi(columns) : 0;
  winsize size{};
  // The terminal is asked only when COLUMNS is unset, not a number, zero or negative. When the
  // output is a pipe or a file the call fails and `value` stays as it was.
  if (value <= 0 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    value = size.ws_col;
  }
  // A width below 40 counts as unknown, whichever source it came from: COLUMNS=30 gives 80, even
  // on a terminal of 120 columns.
  return value >= 40 ? value : 80;
}

int DefaultCount(HistoryView view) {
  switch (view) {
    case HistoryView::Hours:
      return 24;
    case HistoryView::Days:
      return 30;
    case HistoryView::Months:
    case HistoryView::Periods:
      return 12;
    case HistoryView::Top:
      return 10;
    // Falls out to 0, meaning no limit.
    case HistoryView::Years:
      break;
  }
  return 0;
}

const char* ViewName(HistoryView view) {
  switch (view) {
    case HistoryView::Hours:
      return "hours";
    case HistoryView::Days:
      return "days";
    case HistoryView::Months:
      return "months";
    case HistoryView::Years:
      return "years";
    case HistoryView::Periods:
      return "periods";
    case HistoryView::Top:
      return "top";
  }
  // Reached only by a value outside the enumeration. With no default case, a compiler can warn
  // when a new view is not handled here.
  return "";
}

double PeriodSharePercent(const HistoryTable& table, const HistoryLine& line) {
  // Keeps the division below from a zero allowance. This 0 is only a filler: the text and JSON
  // outputs test HasAllowance before they show a share.
  if (!table.HasAllowance || table.AllowanceBytes == 0) {
    return 0;
  }
  // Multiplied as a double, so a large count cannot overflow. 150 bytes against an allowance of
  // 100 gives 150.0.
  return static_cast<double>(line.Sum.Total()) * 100.0 / static_cast<double>(table.AllowanceBytes);
}

int ReadHistoryTable(const std::string& directory, const HistoryRequest& request,
                     HistoryTable& table, std::string& error) {
  // Drops whatever an earlier read left. After an error the table may be partly filled, so callers
  // should use it only on kExitOk.
  table = HistoryTable{};
  table.View = request.View;
  table.Connection = request.Connection;
  // Done before the database is opened: the periods below are sliced by the billing day this puts
  // in the table.
  if (request.View == HistoryView::Periods && !ReadBillingOptions(directory, table, error)) {
    return kExitError;
  }
  history::Reader reader;
  if (reader.Open(directory + "/" + history::kHistoryFileName, error) != history::OpenStatus::Ok) {
    return kExitError;
  }
  // The name must match a stored one exactly. An unknown name is an error that lists the known
  // ones, so that a typing mistake is not taken for a connection without traffic.
  if (request.Connection) {
    std::vector<std::string> names = reader.ConnectionNames();
    if (std::find(names.begin(), names.end(), *request.Connection) == names.end()) {
      error = "the history holds no connection named \"" + *request.Connection + "\"";
      if (names.empty()) {
        error += ": it holds no watched connection yet.";
      } else {
        error += "; it holds:";
        for (const std::string& name : names) {
          error += " \"" + name + "\"";
        }
        error += ".";
      }
      return kExitError;
    }
  }
  // --top 3 gives 3 rows; a count of 0 gives the 10 of DefaultCount. For years the result is 0 and
  // goes unused.
  int count = request.Count > 0 ? request.Count : DefaultCount(request.View);
  switch (request.View) {
    case HistoryView::Hours:
      table.Lines = LinesOf(request.View, reader.Hours(count, request.Connection));
      break;
    case HistoryView::Days:
      table.Lines = LinesOf(request.View, reader.Days(count, request.Connection));
      break;
    case HistoryView::Months:
      table.Lines = LinesOf(request.View, reader.Months(count, request.Connection));
      break;
    case HistoryView::Years:
      table.Lines = LinesOf(request.View, reader.Years(request.Connection));
      break;
    case HistoryView::Top:
      table.Lines = LinesOf(request.View, reader.TopDays(count, request.Connection));
      break;
    // Periods come as a type of their own, with two dates and two flags, so they are copied here
    // and not by LinesOf. Today's local date goes along with the billing day.
    case HistoryView::Periods: {
      SYSTEMTIME now{};
      GetLocalTime(&now);
      for (const history::Period& period :
           reader.Periods(count, table.BillingDay, IsoDate(now), request.Connection)) {
        HistoryLine line;
        line.Label = period.FirstDay + " .. " + period.LastDay;
        // The key is the first day alone; the JSON output writes both days from their own fields
        // instead.
        line.Key = period.FirstDay;
        line.FirstDay = period.FirstDay;
        line.LastDay = period.LastDay;
        line.Sum = period.Sum;
        line.Imported = period.Imported;
        line.Current = period.Current;
        table.Lines.push_back(std::move(line));
      }
      break;
    }
  }
  return kExitOk;
}

int RunHistoryView(const std::string& directory, const HistoryRequest& request, std::ostream& out,
                   std::ostream& err) {
  HistoryTable table;
  std::string error;
  // The whole table is read before anything is written, so a failed read leaves `out` untouched
  // and a program reading it never gets half a table.
  if (ReadHistoryTable(directory, request, table, error) != kExitOk) {
    err << "tallostat: " << error << "\n";
    return kExitError;
  }
  // The order of these tests sets the precedence: a chart wins over JSON when both are asked for,
  // and "-" is tested first so that it is never passed on as a file name.
  if (request.ChartFile && *request.ChartFile == "-") {
    out << TerminalChart(table, TerminalColumns());
  } else if (request.ChartFile) {
    // On success nothing is written to `out` here: the file is the whole result.
    if (!DrawChartFile(table, *request.ChartFile, error)) {
      err << "tallostat: " << error << "\n";
      return kExitError;
    }
  } else if (request.Json) {
    out << HistoryJson(directory, table);
  } else {
    out << HistoryText(table);
  }
  return kExitOk;
}
