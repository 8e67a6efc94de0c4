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

// The finished period's total as the 32-bit field can hold it. The month line showed the period
// in 64 bits; a total wrapped at 2^32 would turn 4.5 GiB into 0.5 GiB and make a heavy month look
// light. The largest value the field holds (4 GiB less one byte) is the least wrong: it never
// shows more than was used, and it shows that the period reached the field's limit.
DWORD FinishedPeriodBytes(const TrafficRecord& traffic) {
  const std::uint64_t total = PeriodTotalBytes(traffic);
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(total);
}

void RollOverBillingPeriod(const SYSTEMTIME& computed) {
  TrafficRecord& traffic = Monitor.Traffic;
  Monitor.Dirty = true;
  traffic.LastMonthBytes = 0;
  if (IsPrecedingMonth(traffic.NextBillingDate, computed)) {
    traffic.LastMonthBytes = FinishedPeriodBytes(traffic);
  }
  StartNewBillingPeriod(traffic, Monitor.Options.BillingDay);
}

// The boot whose counters this sample reads. When it cannot be had, every slot is taken to be in
// the boot it was last seen in: a failed question must not make old bytes new.
struct Boot {
  bool known;
  BYTE id[kBootIdUnits];  // zero when not known
};

Boot CurrentBoot() {
  Boot boot{};
  boot.known = GetCountersBootId(boot.id) == 0;
  return boot;
}

bool SameBoot(const Boot& boot, const SlotCounter& counter) {
  return !boot.known || std::memcmp(boot.id, counter.BootId, kBootIdUnits) == 0;
}

// The state of a slot whose connection is not counted in this sample; what is known of its
// interface stays, so that the link coming back is counted by its growth alone.
void MarkSlot(int slot, LONG state) {
  if (Monitor.Traffic.ConnectionState[slot] != state) {
    Monitor.Traffic.ConnectionState[slot] = state;
    Monitor.Dirty = true;
  }
}

// The bytes that are new since the slot's counter last saw its interface.
std::uint64_t NewOctets(const SlotCounter& counter, const Boot& boot, DWORD index,
                        std::uint64_t current) {
  const bool sameBoot = SameBoot(boot, counter);
  switch (counter.Base) {
    case Seen:
      // Another boot or another interface (a link dialled again, a modem plugged in again)
      // started its counters at zero; a count that went down on the same interface was restarted
      // by its driver. In each case the whole count is new.
      if (sameBoot && counter.InterfaceIndex == index && current >= counter.LastSeenOctets) {
        return current - counter.LastSeenOctets;
      }
      return current;
    case StartAtFirstSight:
      // What the interface carried before the name was watched is not this user's count; after a
      // reboot, everything it carried is.
      return sameBoot ? 0 : current;
    default:
      return current;
  }
}

void SampleSlot(int slot, WORD today, const Boot& boot) {
  TrafficRecord& traffic = Monitor.Traffic;
  // The name slot may come from a damaged file without a terminator: take a terminated copy.
  WCHAR name[kNameUnits];
  CopySlotText(name, Monitor.Options.ConnectionName[slot]);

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
  InterfaceOctets octets{};  // index 0 is no interface: left so when none holds the address
  if (GetInterfaceOctets64(address, octets) != 0) {
    MarkSlot(slot, ProbeFailed);
    return;
  }

  traffic.ConnectionState[slot] = Connected;
  Monitor.Dirty = true;
  if (octets.Index == 0) {
    return;  // no interface holds the address: zero traffic, and nothing learnt of the interface
  }
  // The counters are 64-bit: their sum crossing 2^32 between two samples is growth like any other.
  const std::uint64_t current = octets.Received + octets.Sent;
  SlotCounter& counter = Monitor.Counters[slot];
  const std::uint64_t delta = NewOctets(counter, boot, octets.Index, current);
  counter.Base = Seen;
  counter.InterfaceIndex = octets.Index;
  if (boot.known) {
    std::memcpy(counter.BootId, boot.id, kBootIdUnits);
  }
  counter.LastSeenOctets = current;
  Monitor.AddedOctets[slot] = delta;
  Monitor.SampleOctets[slot] = octets;
  // The store's counts are 32-bit and wrap: adding the low half adds the whole modulo 2^32.
  traffic.DailyBytes[today - 1] += static_cast<DWORD>(delta);
  traffic.LifetimeBytes += static_cast<DWORD>(delta);
}

// A name keeps its counter when `options` moves it to another slot; a name that is new there gets
// a new one, and an emptied slot loses its own.
void FollowOptionNames(const Boot& boot) {
  bool same = true;
  for (int slot = 0; slot < kConnectionSlots && same; ++slot) {
    same = SlotTextIs(Monitor.Options.ConnectionName[slot], Monitor.Counters[slot].Name);
  }
  if (same) {
    return;
  }
  SlotCounter known[kConnectionSlots];
  std::memcpy(known, Monitor.Counters, sizeof known);
  AlignCounters(known, Monitor.CountersSettled, boot.id);
}

}  // namespace

void AlignCounters(const SlotCounter (&known)[kConnectionSlots], bool newNamesStartAtFirstSight,
                   const BYTE (&bootId)[kBootIdUnits]) {
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    SlotCounter& counter = Monitor.Counters[slot];
    WCHAR name[kNameUnits];
    CopySlotText(name, Monitor.Options.ConnectionName[slot]);
    counter = SlotCounter{};
    if (name[0] == 0) {
      continue;
    }
    const SlotCounter* found = nullptr;
    for (const SlotCounter& candidate : known) {
      if (candidate.Name[0] != 0 && wcscmp(candidate.Name, name) == 0) {
        found = &candidate;
        break;
      }
    }
    if (found != nullptr) {
      counter = *found;
    } else {
      wcscpy(counter.Name, name);
      counter.Base = newNamesStartAtFirstSight ? StartAtFirstSight : CountWhole;
      std::memcpy(counter.BootId, bootId, kBootIdUnits);
    }
  }
}

void SampleConnections() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  Monitor.SampleTime = now;
  GetSystemTime(&Monitor.SampleUtc);

  SYSTEMTIME computed{};
  ComputeNextBillingDate(Monitor.Options.BillingDay, now, computed);

  if (IsNewDay(now, Monitor.LastSampleDate)) {
    Monitor.Dirty = true;
    Monitor.LastSampleDate = now;
  }

  // A period ends only once the clock has moved past its end: when the next billing date for now
  // lies after the stored one (a fresh store's all-zero date is no date and lies before every
  // date). A clock that reads an earlier date, set back by hand or not yet set after a start
  // without a real-time clock, leaves the period, its days and its date as they are; its bytes go
  // to the day the clock shows.
  if (CompareDates(computed, Monitor.Traffic.NextBillingDate) > 0) {
    RollOverBillingPeriod(computed);
  }

  const Boot boot = CurrentBoot();
  FollowOptionNames(boot);
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    Monitor.AddedOctets[slot] = 0;
    Monitor.SampleOctets[slot] = InterfaceOctets{};
  }
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    if (SlotIsEmpty(Monitor.Options.ConnectionName[slot])) {
      continue;
    }
    SampleSlot(slot, now.wDay, boot);
  }
}
