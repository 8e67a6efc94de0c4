// The facts for programs: counts as integers of bytes, dates in ISO 8601, keys that stay.
#include <nlohmann/json.hpp>

#include "tallostat/tallostat.h"

namespace {

using Json = nlohmann::ordered_json;

// The state is a plain number from the traffic record, so a value outside the three known ones is
// possible and becomes "unknown".
const char* StateName(LONG state) {
  switch (state) {
    case Connected:
      return "connected";
    case Disconnected:
      return "disconnected";
    case ProbeFailed:
      return "probe_failed";
    default:
      return "unknown";
  }
}

// `value` is evaluated even when `present` is false, so callers must pass something that can be
// read either way.
template <typename T>
Json OrNull(bool present, const T& value) {
  return present ? Json(value) : Json(nullptr);
}

}  // namespace

std::string JsonText(const StoreSnapshot& store, const TrafficFacts& facts) {
  Json period;
  period["total_bytes"] = facts.PeriodBytes;
  period["allowance_bytes"] = OrNull(facts.HasAllowance, facts.AllowanceBytes);
  period["used_percent"] = OrNull(facts.HasAllowance, facts.UsedPercent);
  period["left_bytes"] = OrNull(facts.HasAllowance, facts.LeftBytes);
  // value_or supplies a readable 0 for an absent budget; OrNull then writes null, so that 0 never
  // shows.
  period["daily_budget_bytes"] =
      OrNull(facts.DailyBudgetBytes.has_value(), facts.DailyBudgetBytes.value_or(0));
  period["projected_bytes"] =
      OrNull(facts.ProjectedBytes.has_value(), facts.ProjectedBytes.value_or(0));
  period["next_billing_date"] =
      facts.NextBillingDate ? Json(IsoDate(*facts.NextBillingDate)) : Json(nullptr);
  // Null only when there is no billing date. For a period that has ended it is still a number, so
  // read it together with `ended`.
  period["days_left"] = OrNull(facts.NextBillingDate.has_value(), facts.DaysLeft);
  period["ended"] = facts.PeriodEnded;

  // Created as an array, so that with no connections the output has [] and not null.
  Json connections = Json::array();
  for (const ConnectionFacts& connection : facts.Connections) {
    Json item;
    // Empty slots are left out of the facts, so an item's position in the array may differ from
    // its slot.
    item["slot"] = connection.Slot;
    item["name"] = connection.Name;
    item["state"] = StateName(connection.State);
    item["address"] = connection.Address.empty() ? Json(nullptr) : Json(connection.Address);
    connections.push_back(item);
  }

  // The ordered JSON type writes keys in the order they are assigned here.
  Json root;
  root["directory"] = store.Directory;
  root["now"] = IsoDateTime(facts.Now);
  root["billing_day"] = facts.BillingDay;
  root["today_bytes"] = facts.TodayBytes;
  root["period"] = period;
  root["last_period_bytes"] = facts.LastPeriodBytes;
  root["all_time_bytes"] = facts.AllTimeBytes;
  root["connections"] = connections;
  root["damage"] = store.Damage;
  // Names come from a file: text that is no valid UTF-8 is replaced rather than thrown at.
  return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
