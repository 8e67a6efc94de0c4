// The billing calendar: ordering two date records and the next billing date after a moment.
#pragma once

#include "platform/kernel.h"

// Negative, 0 or positive as `a` is earlier than, the same instant as, or later than `b`; the day
// of week is ignored. A record that is no valid calendar date orders before every valid one, and
// two such records compare by their fields, so that an all-zero stored date differs from any
// computed date and equal records always compare equal.
int CompareDates(const SYSTEMTIME& a, const SYSTEMTIME& b);

// The first billing date strictly after `now`: the billing day of a month at 00:00, clamped to the
// length of its month. Billing day 0 (no day chosen yet) counts as 1, the first of the month, and a
// day above 31, which only a damaged file holds, as 31, the end of each month: both give real dates
// that repeat month by month like any chosen day.
void ComputeNextBillingDate(DWORD billingDay, const SYSTEMTIME& now, SYSTEMTIME& next);
// The billing date that began the period ending at `next`: one month earlier, the billing day
// clamped to that month's length (day 0 counts as 1, days above 31 as 31, as above).
void ComputePreviousBillingDate(DWORD billingDay, const SYSTEMTIME& next, SYSTEMTIME& start);

bool IsLeapYear(unsigned year);
unsigned DaysInMonth(unsigned year, unsigned month);
