/*
 * Runs SampleConnections against the scripted Probe and a frozen clock, and checks what a sample
 * leaves in the traffic record: the day's bytes, the lifetime total, the billing rollover and the
 * slot states. The fixture resets the globals Probe and Monitor before a test starts. The test
 * then names slots, scripts counts and calls SampleAt for one moment after another. Samples within
 * a test build on each other, because the counts seen by one are the base for the growth found by
 * the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/billing.h"
#include "monitor/monitor.h"
#include "tests/monitor/fake_probe.h"

namespace {

// The hour defaults to noon, so a billing date, which lies at midnight, has to pass 0: At(2007, 3,
// 15, 0).
SYSTEMTIME At(WORD y, WORD m, WORD d, WORD h = 12, WORD min = 0, WORD s = 0) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = m;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = min;
  t.wSecond = s;
  return t;
}

class Sampling : public testing::Test {
 protected:
  void SetUp() override {
    // Both globals outlive a test, so they are replaced here. The order matters: assigning a new
    // MonitorState after InitMonitorState or after setting the billing day would wipe out what
    // those had set.
    Probe = FakeProbe{};
    Monitor = MonitorState{};
    InitMonitorState();
    Monitor.Options.BillingDay = 15;
  }
  // SampleAt freezes the clock for the whole process; without this, tests that run later would
  // still see the frozen moment.
  void TearDown() override { wce::UseRealClock(); }

  // One sample at the given moment; returns whether it marked the record changed.
  bool SampleAt(const SYSTEMTIME& now) {
    wce::FreezeClock(now);
    // Cleared first, so that the result speaks for this sample alone and not for an earlier one.
    Monitor.Dirty = false;
    SampleConnections();
    return Monitor.Dirty;
  }
  void Watch(int slot, const char16_t* name) {
    SetSlotText(Monitor.Options.ConnectionName[slot], name);
  }
  // Replaces both entries whole, which also clears a scripted error. The counts are running totals
  // and not growth: 100 and then 300 received means 200 new bytes.
  void Up(const char16_t* name, const char16_t* address, DWORD received, DWORD sent) {
    Probe.connections[name] = FakeConnection{0, address};
    Probe.interfaces[address] = FakeInterface{0, true, received, sent};
  }
  // Bound once, before SetUp runs. Assigning a new MonitorState to Monitor writes into the same
  // object, so this still refers to the record in use.
  TrafficRecord& traffic = Monitor.Traffic;
};

// No slot is named, so a mark can only come from the date: an hour or five seconds later on the
// same day gives none.
TEST_F(Sampling, TheFirstSampleAndEachNewDayMarkTheRecordChanged) {
  EXPECT_TRUE(SampleAt(At(2007, 3, 20, 10)));
  EXPECT_FALSE(SampleAt(At(2007, 3, 20, 11))) << "same day, nothing watched";
  EXPECT_TRUE(SampleAt(At(2007, 3, 21, 0, 0, 1))) << "a new day";
  EXPECT_FALSE(SampleAt(At(2007, 3, 21, 0, 0, 6)));
  EXPECT_TRUE(SampleAt(At(2007, 4, 21, 0, 0, 6))) << "same day of another month";
}

// The record holds the date in stored when the sample at now is taken. The flags choose the
// LastMonthBytes expected: 123 if the total is kept, 0 if the period closes without keeping it,
// and the old 999 if it does not close.
struct RolloverCase {
  const char* what;
  DWORD billingDay;
  SYSTEMTIME stored;
  SYSTEMTIME now;
  SYSTEMTIME expectedNext;
  bool closes;         // the period ends: its days are cleared
  bool keepsTotal;     // and its total becomes LastMonthBytes
  SYSTEMTIME spell{};  // when set, a sample at this moment comes first
};

// GoogleTest finds this by the argument's type and prints the case's name instead of its raw
// bytes.
void PrintTo(const RolloverCase& c, std::ostream* os) {
  *os << c.what;
}

// Sampling already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Rollover : public Sampling, public testing::WithParamInterface<RolloverCase> {};

TEST_P(Rollover, ClosesThePeriodOnlyOnceTheClockHasPassedItsEnd) {
  const RolloverCase& c = GetParam();
  Monitor.Options.BillingDay = c.billingDay;
  traffic.NextBillingDate = c.stored;
  // The first and the last day of a 31-day month, so a clearing that misses either end shows up.
  // Together they make the 123 checked below.
  traffic.DailyBytes[0] = 100;
  traffic.DailyBytes[30] = 23;
  traffic.LastMonthBytes = 999;
  traffic.LifetimeBytes = 5000;
  if (c.spell.wYear != 0) {
    SampleAt(c.spell);
  }
  // This holds for the cases that close nothing too: their sample is either the first one or falls
  // on another day than the spell.
  EXPECT_TRUE(SampleAt(c.now));
  EXPECT_EQ(CompareDates(traffic.NextBillingDate, c.expectedNext), 0) << c.what;
  EXPECT_EQ(traffic.LastMonthBytes, c.keepsTotal ? 123u : c.closes ? 0u : 999u) << c.what;
  EXPECT_EQ(SumDailyBytes(traffic), c.closes ? 0u : 123u) << c.what;
  EXPECT_EQ(traffic.LifetimeBytes, 5000u) << c.what;
}

// The next date expected is the first billing date after now, and the total is kept only if that
// is one month after the stored date. From 15 December, a sample on 16 December leads to 15
// January and keeps 123; one on 20 January leads to 15 February, two months on, and leaves 0.
// While the clock is before the stored date nothing closes, and a sample at 1970 must not pull
// that date back.
INSTANTIATE_TEST_SUITE_P(
    Monitor, Rollover,
    testing::Values(RolloverCase{"the day after the billing day", 15, At(2007, 3, 15, 0),
                                 At(2007, 3, 16), At(2007, 4, 15, 0), true, true},
                    RolloverCase{"on the billing day itself", 15, At(2007, 3, 15, 0),
                                 At(2007, 3, 15, 0, 0, 5), At(2007, 4, 15, 0), true, true},
                    RolloverCase{"December to January", 15, At(2007, 12, 15, 0), At(2007, 12, 16),
                                 At(2008, 1, 15, 0), true, true},
                    RolloverCase{"months not adjacent", 15, At(2007, 12, 15, 0), At(2008, 1, 20),
                                 At(2008, 2, 15, 0), true, false},
                    RolloverCase{"a new record", 15, SYSTEMTIME{}, At(2007, 3, 1),
                                 At(2007, 3, 15, 0), true, false},
                    RolloverCase{"billing day 0 counts from the first", 0, At(2007, 3, 1, 0),
                                 At(2007, 3, 2), At(2007, 4, 1, 0), true, true},
                    RolloverCase{"clock set back by months", 15, At(2007, 6, 15, 0), At(2007, 3, 1),
                                 At(2007, 6, 15, 0), false, false},
                    RolloverCase{"a spell at 1970 between two samples in January", 15,
                                 At(2007, 2, 15, 0), At(2007, 1, 20, 12, 0, 10), At(2007, 2, 15, 0),
                                 false, false, At(1970, 1, 1, 0, 0, 5)},
                    RolloverCase{"a spell at 1970, then the clock runs past the billing date", 15,
                                 At(2007, 2, 15, 0), At(2007, 2, 16), At(2007, 3, 15, 0), true,
                                 true, At(1970, 1, 1, 0, 0, 5)}));

// The first sample adds 100 to day 20, making 5100. The one at 1970 adds 300 - 100 = 200 to day 1,
// and the last adds 50 to day 20: 5150 + 200 = 5350.
TEST_F(Sampling, BytesCountedWhileTheClockIsBackStayInThePeriod) {
  traffic.NextBillingDate = At(2007, 2, 15, 0);
  traffic.DailyBytes[19] = 5000;
  Watch(0, u"GPRS");
  Up(u"GPRS", u"10.0.0.1", 100, 0);
  SampleAt(At(2007, 1, 20, 12));
  Up(u"GPRS", u"10.0.0.1", 300, 0);
  SampleAt(At(1970, 1, 1, 0, 0, 5));
  EXPECT_EQ(traffic.DailyBytes[0], 200u) << "to the day the clock shows";
  Up(u"GPRS", u"10.0.0.1", 350, 0);
  SampleAt(At(2007, 1, 20, 12, 0, 10));
  EXPECT_EQ(traffic.DailyBytes[19], 5150u);
  EXPECT_EQ(SumDailyBytes(traffic), 5350u) << "the period's total holds every byte";
  EXPECT_EQ(CompareDates(traffic.NextBillingDate, At(2007, 2, 15, 0)), 0);
}

TEST_F(Sampling, NoRolloverWhileThePeriodRuns) {
  traffic.NextBillingDate = At(2007, 4, 15, 0);
  traffic.DailyBytes[19] = 77;
  SampleAt(At(2007, 3, 20));
  // The last second before the billing date still belongs to the period.
  SampleAt(At(2007, 4, 14, 23, 59, 59));
  EXPECT_EQ(traffic.DailyBytes[19], 77u);
}

TEST_F(Sampling, CountsGrowthIntoTodayAndTheLifetimeTotal) {
  traffic.NextBillingDate = At(2007, 4, 15, 0);
  Watch(0, u"GPRS");
  Up(u"GPRS", u"10.0.0.1", 300, 100);
  EXPECT_TRUE(SampleAt(At(2007, 3, 20, 10)));
  EXPECT_EQ(traffic.DailyBytes[19], 400u) << "the first sample takes the whole count";
  EXPECT_EQ(traffic.ConnectionState[0], Connected);
  EXPECT_EQ(SlotText(traffic.IpAddress[0]), u"10.0.0.1");

  Probe.interfaces[u"10.0.0.1"] = FakeInterface{0, true, 500, 200};
  EXPECT_TRUE(SampleAt(At(2007, 3, 20, 10, 0, 5)));
  EXPECT_EQ(traffic.DailyBytes[19], 700u) << "then 300 more";
  EXPECT_TRUE(SampleAt(At(2007, 3, 20, 10, 0, 10))) << "a counted sample always marks changed";
  EXPECT_EQ(traffic.DailyBytes[19], 700u);

  Probe.interfaces[u"10.0.0.1"] = FakeInterface{0, true, 900, 0};
  SampleAt(At(2007, 3, 20, 10, 0, 15));
  // The 900 before this added 200 to the 700 of day 20. A count below the last one seen is taken
  // as a counter that started again, so all 300 are new: 900 + 300 = 1200 for the lifetime.
  Probe.interfaces[u"10.0.0.1"] = FakeInterface{0, true, 300, 0};
  SampleAt(At(2007, 3, 21, 0, 0, 1));
  EXPECT_EQ(traffic.DailyBytes[19], 900u);
  EXPECT_EQ(traffic.DailyBytes[20], 300u) << "a drop from 900 to 300 adds 300, on the new day";
  EXPECT_EQ(traffic.LifetimeBytes, 1200u);
}

// The first sample counts 0xFFFFFF80, which takes the lifetime total past 2^32 to 0xFFFFFF70. The
// second adds 0x70, giving 0xFFFFFFF0 for the day and 0xFFFFFFE0 for the lifetime.
TEST_F(Sampling, CountsWrapAt32Bits) {
  traffic.NextBillingDate = At(2007, 4, 15, 0);
  Watch(0, u"GPRS");
  Up(u"GPRS", u"10.0.0.1", 0xFFFFFF00u, 0x80u);
  traffic.LifetimeBytes = 0xFFFFFFF0u;
  SampleAt(At(2007, 3, 20));
  Probe.interfaces[u"10.0.0.1"] = FakeInterface{0, true, 0xFFFFFF00u, 0xF0u};  // sum 0xFFFFFFF0
  SampleAt(At(2007, 3, 20, 13));
  EXPECT_EQ(traffic.DailyBytes[19], 0xFFFFFFF0u);
  EXPECT_EQ(traffic.LifetimeBytes, 0xFFFFFFE0u) << "wrapped modulo 2^32";
}

// The previous period's total goes into a 32-bit field: past 4 GiB it is held at the largest value
// the field holds, never wrapped to a smaller one that would disagree with the month line.
TEST_F(Sampling, APreviousPeriodPast4GiBIsHeldAtTheFieldsLargestValue) {
  struct Case {
    const char* what;
    DWORD days[3];
    DWORD expected;
  };
  // The second and third cases sit on either side of the limit: 0x80000000 + 0x7FFFFFFF just fits,
  // while twice 0x80000000 is 2^32, which would wrap to 0.
  const Case cases[] = {
      {"below 4 GiB", {0x40000000u, 0x40000000u, 0x3FFFFFFFu}, 0xBFFFFFFFu},
      {"exactly the largest value", {0x80000000u, 0x7FFFFFFFu, 0}, 0xFFFFFFFFu},
      {"one byte more", {0x80000000u, 0x80000000u, 0}, 0xFFFFFFFFu},
      {"4.5 GiB", {0xC0000000u, 0x80000000u, 0x20000000u}, 0xFFFFFFFFu},
      {"three full days", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    // SetUp runs once for the whole table, so its state is rebuilt here, billing day included;
    // otherwise one case's sample would carry over into the next.
    Monitor = MonitorState{};
    InitMonitorState();
    Monitor.Options.BillingDay = 15;
    traffic.NextBillingDate = At(2007, 3, 15, 0);
    traffic.DailyBytes[0] = c.days[0];
    traffic.DailyBytes[14] = c.days[1];
    traffic.DailyBytes[30] = c.days[2];
    ASSERT_TRUE(SampleAt(At(2007, 3, 16)));
    EXPECT_EQ(traffic.LastMonthBytes, c.expected) << c.what;
    EXPECT_EQ(PeriodTotalBytes(traffic), 0u) << c.what;
  }
}

// Slot 0 has no scripted connection, so the fake reports success without an address. Slot 1 fails
// at the address and slot 2 at the counters, after its address was found. Slot 3 has an address
// but no interface, which the fake reports as success with no counts.
TEST_F(Sampling, StatesForMissingAndFailingConnections) {
  traffic.NextBillingDate = At(2007, 4, 15, 0);
  Watch(0, u"Down");
  Watch(1, u"BadAddress");
  Watch(2, u"BadCounters");
  Watch(3, u"NoInterface");
  Probe.connections[u"BadAddress"] = FakeConnection{621, u""};
  Probe.connections[u"BadCounters"] = FakeConnection{0, u"10.0.0.3"};
  Probe.interfaces[u"10.0.0.3"] = FakeInterface{23, true, 1, 1};
  Probe.connections[u"NoInterface"] = FakeConnection{0, u"10.0.0.4"};
  // Each slot last saw its interface at 1000 bytes.
  for (int slot = 0; slot < 4; ++slot) {
    traffic.ConnectionState[slot] = Connected;
    SlotCounter& counter = Monitor.Counters[slot];
    CopySlotText(counter.Name, Monitor.Options.ConnectionName[slot]);
    counter.Base = Seen;
    counter.InterfaceIndex = 7;
    counter.LastSeenOctets = 1000;
  }
  SampleAt(At(2007, 3, 20));
  EXPECT_EQ(traffic.ConnectionState[0], Disconnected);
  EXPECT_EQ(traffic.ConnectionState[1], ProbeFailed);
  EXPECT_EQ(traffic.ConnectionState[2], ProbeFailed);
  EXPECT_EQ(SlotText(traffic.IpAddress[2]), u"10.0.0.3") << "the address found stays";
  EXPECT_EQ(traffic.ConnectionState[3], Connected) << "no interface reads as zero traffic";
  // Neither the 1 + 1 bytes scripted behind slot 2's error nor slot 3's fall from 1000 to nothing
  // counts as traffic.
  EXPECT_EQ(traffic.LifetimeBytes, 0u);
  for (int slot = 0; slot < 4; ++slot) {
    // The link may come back: what was known of its interface stays.
    EXPECT_EQ(Monitor.Counters[slot].Base, Seen) << slot;
    EXPECT_EQ(Monitor.Counters[slot].InterfaceIndex, 7u) << slot;
    EXPECT_EQ(Monitor.Counters[slot].LastSeenOctets, 1000u) << slot;
  }

  // Unchanged failure states do not mark the record again.
  Probe.connections.erase(u"NoInterface");
  // A connected slot marks the record at every counted sample, even without growth, so slot 3 is
  // unnamed first. The other three then repeat their states on the same day.
  Watch(3, u"");
  EXPECT_FALSE(SampleAt(At(2007, 3, 20, 13)));
}

TEST_F(Sampling, AnEmptySlotBetweenNamedOnesIsLeftAlone) {
  traffic.NextBillingDate = At(2007, 4, 15, 0);
  Watch(0, u"A");
  Watch(2, u"C");
  traffic.ConnectionState[1] = ProbeFailed;
  SetSlotText(traffic.IpAddress[1], u"1.2.3.4");
  SampleAt(At(2007, 3, 20));
  EXPECT_EQ(traffic.ConnectionState[1], ProbeFailed);
  EXPECT_EQ(SlotText(traffic.IpAddress[1]), u"1.2.3.4");
  // One lookup each for slots 0 and 2: the empty name is not asked about, and it does not end the
  // walk over the slots.
  EXPECT_EQ(Probe.addressCalls, 2);
}

TEST_F(Sampling, ADamagedNameWithoutTerminatorIsLookedUpByItsSlotOnly) {
  traffic.NextBillingDate = At(2007, 4, 15, 0);
  for (WCHAR& c : Monitor.Options.ConnectionName[0]) c = u'N';
  // The fake matches names exactly, so the slot connects only if the probe is asked for these 20
  // characters and none from beyond the slot.
  std::u16string twenty(20, u'N');
  Up(twenty.c_str(), u"10.9.9.9", 10, 0);
  SampleAt(At(2007, 3, 20));
  EXPECT_EQ(traffic.ConnectionState[0], Connected);
  EXPECT_EQ(traffic.DailyBytes[19], 10u);
}

}  // namespace
