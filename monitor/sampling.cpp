#include <cstring>

#include "core/billing.h"
#include "core/probe.h"
#include "monitor/monitor.h"

namespace {

bool IsNewDay(const SYSTEMTIME& now, const SYSTEMTIME& last) {
  return now.wDay != last.wDay || now.wMonth != last.wMonth || now.wYear != last.wYear;
}

// Whether `stored` lies exactly one calendar month before `computed`, by year and month alone.
bool IsPrecedingMonth(const SYSTEMTIME& stored, const SYSTEMTIME& computed) {
  if (stored.wYear == computed.wYear) {
    return stored.wMonth + 1 == computed.wMonth;
  }
  return stored.wYear + 1 == computed.wYear && stored.wMonth == 12 && computed.wMonth == 1;
}

void RollOverBillingPeriod(const SYSTEMTIME& computed) {
  TrafficRecord& traffic = Monitor.Traffic;
  Monitor.Dirty = true;
  traffic.LastMonthBytes = 0;
  if (IsPrecedingMonth(traffic.NextBillingDate, computed)) {
    traffic.LastMonthBytes = SumDailyBytes(traffic);
  }
  StartNewBillingPeriod(traffic, Monitor.Options.BillingDay);
}

void MarkSlot(int slot, LONG state) {
  if (Monitor.Traffic.ConnectionState[slot] != state) {
    Monitor.Traffic.ConnectionState[slot] = state;
    Monitor.Dirty = true;
  }
  Monitor.LastSeenOctets[slot] = 0;
}

void SampleSlot(int slot, WORD today) {
  TrafficRecord& traffic = Monitor.Traffic;
  // The name slot may come from a damaged file without a terminator: take a terminated copy.
  WCHAR name[kNameUnits];
  CopySlotText(name, Monitor.Options.ConnectionName[slot]);

  DWORD received = 0;
  DWORD sent = 0;
  WCHAR* address = traffic.IpAddress[slot];
  std::memset(traffic.IpAddress[slot], 0, sizeof traffic.IpAddress[slot]);

  if (GetConnectionAddress(name, address) != 0) {
    MarkSlot(slot, ProbeFailed);  // an address found before the failure stays
    return;
  }
  if (address[0] == 0) {
    MarkSlot(slot, Disconnected);
    return;
  }
  if (GetInterfaceOctets(address, received, sent) != 0) {
    MarkSlot(slot, ProbeFailed);
    return;
  }

  traffic.ConnectionState[slot] = Connected;
  Monitor.Dirty = true;
  DWORD current = received + sent;
  DWORD& seen = Monitor.LastSeenOctets[slot];
  if (current < seen) {
    seen = 0;  // the interface's counters started again: take its whole count
  }
  DWORD delta = current - seen;
  seen = current;
  traffic.DailyBytes[today - 1] += delta;
  traffic.LifetimeBytes += delta;
}

}  // namespace

void SampleConnections() {
  SYSTEMTIME now{};
  GetLocalTime(&now);

  SYSTEMTIME computed{};
  ComputeNextBillingDate(Monitor.Options.BillingDay, now, computed);

  if (IsNewDay(now, Monitor.LastSampleDate)) {
    Monitor.Dirty = true;
    Monitor.LastSampleDate = now;
  }

  if (CompareDates(computed, Monitor.Traffic.NextBillingDate) != 0) {
    RollOverBillingPeriod(computed);
  }

  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    if (SlotIsEmpty(Monitor.Options.ConnectionName[slot])) {
      continue;
    }
    SampleSlot(slot, now.wDay);
  }
}
