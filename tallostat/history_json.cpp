// The history's views as JSON: the same rows as the text tables, counts as integers of bytes.
#include <nlohmann/json.hpp>

#include "tallostat/history_view.h"

namespace {

using Json = nlohmann::ordered_json;

Json RowJson(const HistoryTable& table, const HistoryLine& line) {
  Json row;
  switch (table.View) {
    case HistoryView::Hours:
      row["start"] = line.Start;
      row["local"] = line.Key;
      break;
    case HistoryView::Days:
    case HistoryView::Top:
      row["day"] = line.Key;
      break;
    case HistoryView::Months:
      row["month"] = line.Key;
      break;
    case HistoryView::Years:
      row["year"] = line.Key;
      break;
    case HistoryView::Periods:
      row["first_day"] = line.FirstDay;
      row["last_day"] = line.LastDay;
      break;
  }
  row["received_bytes"] = line.Sum.Rx;
  row["sent_bytes"] = line.Sum.Tx;
  row["unsplit_bytes"] = line.Sum.Unsplit;
  row["total_bytes"] = line.Sum.Total();
  if (table.View == HistoryView::Periods) {
    row["used_percent"] =
        table.HasAllowance ? Json(PeriodSharePercent(table, line)) : Json(nullptr);
    row["current"] = line.Current;
    row["imported"] = line.Imported;
  }
  return row;
}

}  // namespace

std::string HistoryJson(const std::string& directory, const HistoryTable& table) {
  Json root;
  root["directory"] = directory;
  root["view"] = ViewName(table.View);
  root["connection"] = table.Connection ? Json(*table.Connection) : Json(nullptr);
  if (table.View == HistoryView::Periods) {
    root["billing_day"] = table.BillingDay;
    root["allowance_bytes"] = table.HasAllowance ? Json(table.AllowanceBytes) : Json(nullptr);
  }
  Json rows = Json::array();
  for (const HistoryLine& line : table.Lines) {
    rows.push_back(RowJson(table, line));
  }
  root["rows"] = rows;
  // Names come from the database: text that is no valid UTF-8 is replaced rather than thrown at.
  return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
