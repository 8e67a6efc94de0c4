/*
 * Checks billing date arithmetic with two tables and one loop over billing days. Each row of the
 * first table gives a billing day and a current time, and the test compares the computed date
 * field by field, then uses CompareDates to confirm that it lies after that time. The second table
 * checks CompareDates itself in both directions, including dates that do not exist. The loop
 * between them ties the two functions together: results computed at different hours of one day
 * must compare equal.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/billing.h"

namespace {

// Nothing is validated here, so the tables can build impossible dates such as At(2007, 4, 31).
// Parts left out are zero, which makes a bare date midnight, and wDayOfWeek stays 0.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0,
              WORD ms = 0) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wMilliseconds = ms;
  return t;
}

struct NextBillingCase {
  const char* what;
  // Passed on unclamped, so a row can hold 0 or a value far above 31.
  DWORD billingDay;
  SYSTEMTIME now;
  WORD year, month, day;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Without it, a failing row would be shown as raw bytes.
void PrintTo(const NextBillingCase& c, std::ostream* os) {
  *os << c.what;
}

class NextBillingDate : public testing::TestWithParam<NextBillingCase> {};

TEST_P(NextBillingDate, IsTheFirstBillingDateAfterNow) {
  const NextBillingCase& c = GetParam();
  SYSTEMTIME next;
  std::memset(&next, 0xAB, sizeof next);  // every field must be written
  SYSTEMTIME now = c.now;
  now.wDayOfWeek = 5;  // carries no meaning
  ComputeNextBillingDate(c.billingDay, now, next);
  EXPECT_EQ(next.wYear, c.year) << c.what;
  EXPECT_EQ(next.wMonth, c.month) << c.what;
  EXPECT_EQ(next.wDay, c.day) << c.what;
  // Neither the 5 set in now nor the 0xAB fill may come through.
  EXPECT_EQ(next.wDayOfWeek, 0) << c.what;
  EXPECT_EQ(next.wHour, 0) << c.what;
  EXPECT_EQ(next.wMinute, 0) << c.what;
  EXPECT_EQ(next.wSecond, 0) << c.what;
  EXPECT_EQ(next.wMilliseconds, 0) << c.what;
  EXPECT_GT(CompareDates(next, c.now), 0) << c.what << ": the result lies after now";
}

// The day is cut to the length of the month finally chosen. With billing day 31 at 10:00 on 30
// April, April's date is the 30th at midnight and already reached, so May is next and gets its
// full 31.
INSTANTIATE_TEST_SUITE_P(
    Calendar, NextBillingDate,
    testing::Values(
        NextBillingCase{"ahead in this month", 31, At(2007, 1, 15, 10), 2007, 1, 31},
        NextBillingCase{"exactly at the billing date counts as reached", 31, At(2007, 1, 31), 2007,
                        2, 28},
        NextBillingCase{"one millisecond before is still ahead", 31,
                        At(2007, 1, 30, 23, 59, 59, 999), 2007, 1, 31},
        NextBillingCase{"later on the billing day", 31, At(2007, 1, 31, 8), 2007, 2, 28},
        NextBillingCase{"leap February", 30, At(2008, 2, 10), 2008, 2, 29},
        NextBillingCase{"2100 is no leap year", 29, At(2100, 2, 5), 2100, 2, 28},
        NextBillingCase{"2000 is a leap year", 29, At(2000, 2, 5), 2000, 2, 29},
        NextBillingCase{"December to January keeps day 31", 31, At(2007, 12, 31, 12), 2008, 1, 31},
        NextBillingCase{"December to January", 15, At(2007, 12, 20), 2008, 1, 15},
        NextBillingCase{"31 March to a 30-day April", 31, At(2007, 3, 31, 10), 2007, 4, 30},
        NextBillingCase{"clamped from the billing day, not from April's 30", 31,
                        At(2007, 4, 30, 10), 2007, 5, 31},
        NextBillingCase{"end of February to March 31", 31, At(2007, 2, 28, 10), 2007, 3, 31},
        NextBillingCase{"billing day 1 on the first", 1, At(2007, 6, 1, 0, 0, 0, 1), 2007, 7, 1},
        NextBillingCase{"billing day 0 counts as the first", 0, At(2007, 6, 15), 2007, 7, 1},
        NextBillingCase{"billing day 0 in December", 0, At(2007, 12, 15), 2008, 1, 1},
        NextBillingCase{"a damaged day above 31 is the month's end", 40, At(2007, 4, 2), 2007, 4,
                        30},
        NextBillingCase{"a damaged day above 31 in December", 4000000000u, At(2007, 12, 31, 1),
                        2008, 1, 31}));

TEST(NextBillingDateStability, ComputingAgainInTheSamePeriodComparesEqual) {
  // On 2 March, days 0 and 1 have passed and give 1 April, 15 and 29 fall later in March, and 31
  // and 77 both give 31 March.
  for (DWORD day : {0u, 1u, 15u, 29u, 31u, 77u}) {
    SYSTEMTIME first{};
    SYSTEMTIME again{};
    ComputeNextBillingDate(day, At(2009, 3, 2, 9), first);
    ComputeNextBillingDate(day, At(2009, 3, 2, 23, 59), again);
    EXPECT_EQ(CompareDates(first, again), 0) << "billing day " << day;
    // An all-zero date must never equal a computed one.
    EXPECT_NE(CompareDates(SYSTEMTIME{}, first), 0) << "billing day " << day;
  }
}

struct CompareCase {
  const char* what;
  SYSTEMTIME a;
  SYSTEMTIME b;
  int sign;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << c.what;
}

class CompareDatesTable : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareDatesTable, OrdersInstants) {
  const CompareCase& c = GetParam();
  int result = CompareDates(c.a, c.b);
  // Only the sign of the result is compared, so its magnitude is free.
  EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.what;
  int reverse = CompareDates(c.b, c.a);
  EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.what << " (reversed)";
}

SYSTEMTIME WithDayOfWeek(SYSTEMTIME t, WORD dow) {
  t.wDayOfWeek = dow;
  return t;
}

// An invalid date sorts before a valid one even when its fields are larger: 31 April comes before
// 1 April, and hour 24 before hour 23. Fields decide only when both are invalid, as with 31 and 32
// April.
INSTANTIATE_TEST_SUITE_P(
    Calendar, CompareDatesTable,
    testing::Values(
        CompareCase{"day of week is ignored", WithDayOfWeek(At(2007, 1, 1), 3),
                    WithDayOfWeek(At(2007, 1, 1), 6), 0},
        CompareCase{"milliseconds count", At(2007, 1, 1, 0, 0, 0, 1), At(2007, 1, 1), 1},
        CompareCase{"years weigh more than days", At(2006, 12, 31), At(2007, 1, 1), -1},
        CompareCase{"all-zero orders before a valid date", SYSTEMTIME{}, At(1601, 1, 1), -1},
        CompareCase{"two all-zero dates are equal", SYSTEMTIME{}, SYSTEMTIME{}, 0},
        CompareCase{"day 0 is no date", At(2007, 5, 0), At(2007, 5, 1), -1},
        CompareCase{"31 April is no date", At(2007, 4, 31), At(2007, 4, 1), -1},
        CompareCase{"two invalid dates compare by fields", At(2007, 4, 31), At(2007, 4, 32), -1},
        CompareCase{"two equal invalid dates", At(2007, 13, 1), At(2007, 13, 1), 0},
        CompareCase{"29 February of a leap year is a date", At(2008, 2, 29), At(2008, 3, 1), -1},
        CompareCase{"29 February of another year is not", At(2007, 2, 29), At(2007, 2, 1), -1},
        CompareCase{"1600 is before the calendar's start", At(1600, 12, 31), At(1601, 1, 1), -1},
        CompareCase{"hour 24 is no time", At(2007, 1, 1, 24), At(2007, 1, 1, 23), -1},
        CompareCase{"a second of 60 is no time", At(2007, 1, 1, 0, 0, 60), At(2007, 1, 1), -1}));

}  // namespace
