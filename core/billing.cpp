#include "core/billing.h"

#include <cstdint>

namespace {

// The fields that make an instant, in order of weight; the day of week is not one of them.
// Each field is 16 bits wide, so two 64-bit keys hold them in order of weight and compare as the
// fields do one by one.
int CompareFields(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  auto date = [](const SYSTEMTIME& t) {
    return (std::uint64_t{t.wYear} << 32) | (std::uint64_t{t.wMonth} << 16) | t.wDay;
  };
  auto time = [](const SYSTEMTIME& t) {
    return (std::uint64_t{t.wHour} << 48) | (std::uint64_t{t.wMinute} << 32) |
           (std::uint64_t{t.wSecond} << 16) | t.wMilliseconds;
  };
  const std::uint64_t left[] = {date(a), time(a)};
  const std::uint64_t right[] = {date(b), time(b)};
  for (int i = 0; i < 2; ++i) {
    if (left[i] != right[i]) {
      return left[i] < right[i] ? -1 : 1;
    }
  }
  return 0;
}

DWORD EffectiveBillingDay(DWORD billingDay) {
  if (billingDay == 0) {
    return 1;
  }
  return billingDay > 31 ? 31 : billingDay;
}

WORD ClampedDay(DWORD billingDay, unsigned year, unsigned month) {
  unsigned length = DaysInMonth(year, month);
  return static_cast<WORD>(billingDay > length ? length : billingDay);
}

}  // namespace

bool IsLeapYear(unsigned year) {
  if (year % 400 == 0) {
    return true;
  }
  if (year % 100 == 0) {
    return false;
  }
  return year % 4 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      return 31;
  }
}

int CompareDates(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // Two instants the platform can convert compare as their fields do, weightiest first: the same
  // order as their converted times, without converting (the monitor compares dates several times
  // a cycle). The checks are the conversion's own.
  // Every month has 28 days: the month's length is looked up only for the days after them.
  auto convertible = [](const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           (t.wDay <= 28 || t.wDay <= DaysInMonth(t.wYear, t.wMonth)) && t.wHour <= 23 &&
           t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999;
  };
  const bool leftValid = convertible(a);
  const bool rightValid = convertible(b);
  if (leftValid != rightValid) {
    return leftValid ? 1 : -1;
  }
  return CompareFields(a, b);
}

void ComputeNextBillingDate(DWORD billingDay, const SYSTEMTIME& now, SYSTEMTIME& next) {
  DWORD day = EffectiveBillingDay(billingDay);
  next = SYSTEMTIME{};
  next.wYear = now.wYear;
  next.wMonth = now.wMonth;
  if (next.wMonth < 1 || next.wMonth > 12) {
    // Only a broken clock reading gets here; start from January rather than index past a table.
    next.wMonth = 1;
  }
  next.wDay = ClampedDay(day, next.wYear, next.wMonth);
  if (CompareDates(now, next) < 0) {
    return;
  }
  if (next.wMonth == 12) {
    next.wMonth = 1;
    next.wYear = static_cast<WORD>(next.wYear + 1);
    // The day was the billing day itself in December (31 days), valid for January as well.
  } else {
    next.wMonth = static_cast<WORD>(next.wMonth + 1);
    next.wDay = ClampedDay(day, next.wYear, next.wMonth);
  }
}

void ComputePreviousBillingDate(DWORD billingDay, const SYSTEMTIME& next, SYSTEMTIME& start) {
  start = SYSTEMTIME{};
  start.wYear = next.wMonth == 1 ? static_cast<WORD>(next.wYear - 1) : next.wYear;
  start.wMonth = next.wMonth == 1 ? WORD{12} : static_cast<WORD>(next.wMonth - 1);
  start.wDay = ClampedDay(EffectiveBillingDay(billingDay), start.wYear, start.wMonth);
}
