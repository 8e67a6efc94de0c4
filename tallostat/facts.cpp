// What the store says at this moment: the period against the allowance, the days left, the budget
// and the projection.
#include <algorithm>

#include "core/billing.h"
#include "tallostat/tallostat.h"

namespace {

std::string SlotUtf8(std::u16string_view text) {
  return wce::ToUtf8(text);
}

}  // namespace

long DayNumber(const SYSTEMTIME& date) {
  SYSTEMTIME midnight{};
  midnight.wYear = date.wYear;
  midnight.wMonth = date.wMonth;
  midnight.wDay = date.wDay;
  FILETIME time{};
  if (!SystemTimeToFileTime(&midnight, &time)) {
    return 0;
  }
  std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<long>(ticks / (864000000000ull));
}

TrafficFacts ComputeFacts(const StoreSnapshot& store) {
  const OptionsRecord& options = store.Options;
  const TrafficRecord& traffic = store.Traffic;
  TrafficFacts facts{};
  GetLocalTime(&facts.Now);
  facts.BillingDay = options.BillingDay;
  facts.TodayBytes = traffic.DailyBytes[std::clamp<int>(facts.Now.wDay, 1, kDaysInRecord) - 1];
  facts.PeriodBytes = PeriodTotalBytes(traffic);
  facts.LastPeriodBytes = traffic.LastMonthBytes;
  facts.AllTimeBytes = traffic.LifetimeBytes;

  facts.HasAllowance = HasAllowance(options.MonthlyAllowanceMB);
  if (facts.HasAllowance) {
    facts.AllowanceMB = options.MonthlyAllowanceMB;
    facts.AllowanceBytes = AllowanceBytes(options.MonthlyAllowanceMB);
    facts.UsedPercent = AllowanceShare(facts.PeriodBytes, options.MonthlyAllowanceMB) * 100.0;
    facts.LeftBytes =
        facts.AllowanceBytes > facts.PeriodBytes ? facts.AllowanceBytes - facts.PeriodBytes : 0;
  }

  // An all-zero date (no period started yet) or a damaged one is no date at all.
  FILETIME check{};
  if (SystemTimeToFileTime(&traffic.NextBillingDate, &check)) {
    const SYSTEMTIME& next = traffic.NextBillingDate;
    facts.NextBillingDate = next;
    facts.PeriodEnded = CompareDates(facts.Now, next) >= 0;
    if (!facts.PeriodEnded) {
      // Today counts as a day left: the budget is what may still be used today and after.
      facts.DaysLeft = static_cast<int>(DayNumber(next) - DayNumber(facts.Now));
      if (facts.HasAllowance && facts.DaysLeft > 0) {
        facts.DailyBudgetBytes = facts.LeftBytes / static_cast<std::uint64_t>(facts.DaysLeft);
      }
      // Today's pace is the period's average per day so far, today counted as a whole day, carried
      // on to the billing date. A period started by a reset in its middle began later than the
      // calendar says, so its projection errs low rather than high.
      SYSTEMTIME start{};
      ComputePreviousBillingDate(options.BillingDay, next, start);
      long periodDays = std::max(1L, DayNumber(next) - DayNumber(start));
      long elapsedDays = std::clamp(DayNumber(facts.Now) - DayNumber(start) + 1, 1L, periodDays);
      facts.ProjectedBytes = facts.PeriodBytes * static_cast<std::uint64_t>(periodDays) /
                             static_cast<std::uint64_t>(elapsedDays);
    }
  }

  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    if (SlotIsEmpty(options.ConnectionName[slot])) {
      continue;
    }
    ConnectionFacts connection{};
    connection.Slot = slot;
    connection.Name = SlotUtf8(SlotText(options.ConnectionName[slot]));
    connection.State = traffic.ConnectionState[slot];
    // The viewer's rule: an address only for a connected connection that has one.
    if (connection.State == Connected && !SlotIsEmpty(traffic.IpAddress[slot])) {
      connection.Address = SlotUtf8(SlotText(traffic.IpAddress[slot]));
    }
    facts.Connections.push_back(connection);
  }
  return facts;
}

bool ShareReached(const TrafficFacts& facts, double percent) {
  if (!facts.HasAllowance) {
    return false;
  }
  // Compared without a division, so that a period of exactly the share counts as reached.
  long double used = static_cast<long double>(facts.PeriodBytes) * 100.0L;
  long double share =
      static_cast<long double>(percent) * static_cast<long double>(facts.AllowanceMB) * 1048576.0L;
  return used >= share;
}
