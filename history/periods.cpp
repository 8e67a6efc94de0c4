// Billing periods on the history's local days, by the monitor's own calendar (core/billing), so
// that a period here begins on the same day as the one the viewer shows: the billing day of each
// month, clamped to the month's length.
#include <cstdio>

#include "core/billing.h"
#include "history/query.h"

namespace history {
namespace {

SYSTEMTIME ParseDay(const std::string& day) {
  unsigned year = 1970;
  unsigned month = 1;
  unsigned date = 1;
  std::sscanf(day.c_str(), "%4u-%2u-%2u", &year, &month, &date);
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(date);
  return time;
}

std::string DayText(const SYSTEMTIME& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(time.wYear) % 10000,
                static_cast<unsigned>(time.wMonth) % 100, static_cast<unsigned>(time.wDay) % 100);
  return text;
}

SYSTEMTIME DayBefore(SYSTEMTIME time) {
  if (time.wDay > 1) {
    time.wDay = static_cast<WORD>(time.wDay - 1);
    return time;
  }
  if (time.wMonth > 1) {
    time.wMonth = static_cast<WORD>(time.wMonth - 1);
  } else {
    time.wMonth = 12;
    time.wYear = static_cast<WORD>(time.wYear - 1);
  }
  time.wDay = static_cast<WORD>(DaysInMonth(time.wYear, time.wMonth));
  return time;
}

}  // namespace

void PeriodOf(unsigned billingDay, const std::string& day, std::string& firstDay,
              std::string& lastDay) {
  SYSTEMTIME next{};
  SYSTEMTIME start{};
  ComputeNextBillingDate(billingDay, ParseDay(day), next);  // strictly after the day's midnight
  ComputePreviousBillingDate(billingDay, next, start);
  firstDay = DayText(start);
  lastDay = DayText(DayBefore(next));
}

std::string PreviousPeriodStart(unsigned billingDay, const std::string& firstDay) {
  SYSTEMTIME start{};
  ComputePreviousBillingDate(billingDay, ParseDay(firstDay), start);
  return DayText(start);
}

}  // namespace history
