// The probe on a simulated device: the results that the monitor and the Options dialog rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/probe.h"
#include "platform/iphlpapi.h"
#include "tests/net/sim_device.h"

namespace {

using testing_support::SimulatedDevice;

// Clock ticks are 100 ns each, as in a FILETIME, so 10000 of them make a millisecond.
constexpr std::uint64_t kTicksPerMs = 10000;

// Copies the null-terminated text into a string, so that EXPECT_EQ compares characters rather than
// pointers.
std::u16string Text(const WCHAR* text) {
  return text;
}

// What a caller sees before the call: the probe must leave it as it is when it finds nothing.
constexpr DWORD kUntouched = 0xDEADBEEF;

struct AddressProbe {
  DWORD result;
  std::u16string address;
};

// The buffer starts zeroed, so an address that the probe never wrote reads as an empty string.
// "Not connected" is therefore ERROR_SUCCESS together with an empty address.
AddressProbe Probe(const WCHAR* name) {
  WCHAR address[kAddressUnits] = {};
  const DWORD result = GetConnectionAddress(name, address);
  return {result, address};
}

TEST(ProbeAddress, NameMustMatchExactlyAndCaseSensitively) {
  SimulatedDevice device(
      "connection Other 10.0.0.1\n"
      "connection \"GPRS Net\" 10.0.0.2\n"
      "connection ABCDEFGHIJKLMNOPQRST 10.0.0.3\n");  // a full 20-character name
  struct Case {
    const WCHAR* name;
    const char16_t* address;  // empty: not connected
  };
  // The misses differ from a listed name in case, by a missing tail, by a trailing blank, or by
  // one character more or less than the 20-character name. A comparison that stopped at the
  // shorter of the two names would let some of them through.
  const Case cases[] = {
      {u"GPRS Net", u"10.0.0.2"},
      {u"gprs net", u""},
      {u"GPRS NET", u""},
      {u"GPRS", u""},
      {u"GPRS Net ", u""},
      {u"ABCDEFGHIJKLMNOPQRST", u"10.0.0.3"},
      {u"ABCDEFGHIJKLMNOPQRSTU", u""},
      {u"ABCDEFGHIJKLMNOPQRS", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wce::ToUtf8(c.name));
    const AddressProbe probe = Probe(c.name);
    EXPECT_EQ(probe.result, ERROR_SUCCESS);
    EXPECT_EQ(probe.address, c.address);
  }
}

TEST(ProbeAddress, FirstOfTwoConnectionsWithOneNameIsUsed) {
  // The connection listed first has the higher handle, so a probe that chose by handle rather than
  // by list order would answer 10.0.0.2.
  SimulatedDevice device(
      "connection GPRS 10.0.0.1 handle=9\n"
      "connection GPRS 10.0.0.2 handle=4\n");
  const AddressProbe probe = Probe(u"GPRS");
  EXPECT_EQ(probe.result, ERROR_SUCCESS);
  EXPECT_EQ(probe.address, u"10.0.0.1");
}

TEST(ProbeAddress, ConnectionBeyondTheFirstBufferIsFound) {
  // The wanted connection comes last of three, so reading only the start of the list would leave
  // the address empty.
  SimulatedDevice device(
      "connection A 10.0.0.1\n"
      "connection B 10.0.0.2\n"
      "connection C 10.0.0.3\n");
  EXPECT_EQ(Probe(u"C").address, u"10.0.0.3");
}

// Each failed projection attempt is followed by 200 ms: five failures cost one second of the
// program's clock and give the last failure's code.
TEST(ProbeAddress, FailingProjectionIsTriedFiveTimes) {
  struct Case {
    const char* failures;
    DWORD result;
    const char16_t* address;
    // Program time spent waiting: 200 for each failed attempt, the fifth included.
    std::uint64_t waitedMs;
  };
  // With count=4 the fifth attempt succeeds after 4 x 200 = 800 ms. With count=5 no attempt is
  // left, yet the last failure is still followed by its wait, giving 1000. The row with two
  // failure lines ends on code 6, which shows that the last code is returned and not the first.
  // The row without a count goes on failing and still stops after five attempts.
  const Case cases[] = {
      {"", ERROR_SUCCESS, u"10.0.0.7", 0},
      {"fail RasGetProjectionInfo 730 count=1\n", ERROR_SUCCESS, u"10.0.0.7", 200},
      {"fail RasGetProjectionInfo 730 count=4\n", ERROR_SUCCESS, u"10.0.0.7", 800},
      {"fail RasGetProjectionInfo 730 count=5\n", 730, u"", 1000},
      {"fail RasGetProjectionInfo 730 count=4\nfail RasGetProjectionInfo 6 count=1\n", 6, u"",
       1000},
      {"fail RasGetProjectionInfo 730\n", 730, u"", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    SimulatedDevice device(std::string("connection GPRS 10.0.0.7\n") + c.failures);
    // On a frozen clock only the probe's sleeps move the time, so the difference can be compared
    // exactly. Those sleeps take real time as well: the table adds up to 200 + 800 + 3 x 1000 =
    // 4000 ms.
    wce::FreezeClock(SYSTEMTIME{2007, 1, 1, 15, 10, 0, 0, 0});
    const std::uint64_t before = wce::ClockNow();
    const AddressProbe probe = Probe(u"GPRS");
    const std::uint64_t waited = wce::ClockNow() - before;
    // Undone before the next case and the next test, which would otherwise start with the clock
    // still stopped.
    wce::UseRealClock();
    EXPECT_EQ(probe.result, c.result);
    EXPECT_EQ(probe.address, c.address);
    EXPECT_EQ(waited, c.waitedMs * kTicksPerMs);
  }
}

TEST(ProbeAddress, ConnectionListFailureIsPassedOnWithoutRetrying) {
  SimulatedDevice device("connection GPRS 10.0.0.7\nfail RasEnumConnections 621 count=1\n");
  wce::FreezeClock(SYSTEMTIME{2007, 1, 1, 15, 10, 0, 0, 0});
  const std::uint64_t before = wce::ClockNow();
  const AddressProbe probe = Probe(u"GPRS");
  // Compared while the clock is still frozen, since the real clock would give a different reading.
  // No movement means that no retry wait took place.
  EXPECT_EQ(wce::ClockNow(), before);
  wce::UseRealClock();
  EXPECT_EQ(probe.result, 621u);
  EXPECT_EQ(probe.address, u"");
  EXPECT_EQ(Probe(u"GPRS").address, u"10.0.0.7");  // the failure was counted once
}

struct Octets {
  DWORD result;
  DWORD received = kUntouched;
  DWORD sent = kUntouched;
};

// Both counters start at kUntouched, so a test can tell a counter that was left alone from one
// that was set, even to zero.
Octets ReadOctets(const WCHAR* address) {
  Octets octets{};
  octets.received = kUntouched;
  octets.sent = kUntouched;
  octets.result = GetInterfaceOctets(address, octets.received, octets.sent);
  return octets;
}

TEST(ProbeOctets, InterfaceHoldingTheAddressIsRead) {
  SimulatedDevice device(
      "interface 1 127.0.0.1/8\n"
      "interface 2 rx=5 tx=6 192.168.1.1/24\n"
      "interface 7 rx=4294967306 tx=1234 10.0.0.1 10.0.0.7\n");  // rx past 2^32
  const Octets octets = ReadOctets(u"10.0.0.7");  // the fourth row: the table had to grow
  EXPECT_EQ(octets.result, ERROR_SUCCESS);
  // The 32-bit read keeps the low half of the counter: 4294967306 - 4294967296 = 10.
  EXPECT_EQ(octets.received, 10u);
  EXPECT_EQ(octets.sent, 1234u);
}

TEST(ProbeOctets, AddressHeldByNoInterfaceLeavesTheCountersAlone) {
  SimulatedDevice device("interface 2 rx=5 tx=6 10.0.0.1/24\n");
  // An empty text, a text that is no address and an address with a trailing blank are treated like
  // an address that nobody holds: success, with nothing written.
  for (const WCHAR* address : {u"10.0.0.2", u"", u"not an address", u"10.0.0.1 "}) {
    SCOPED_TRACE(wce::ToUtf8(address));
    const Octets octets = ReadOctets(address);
    EXPECT_EQ(octets.result, ERROR_SUCCESS);
    EXPECT_EQ(octets.received, kUntouched);
    EXPECT_EQ(octets.sent, kUntouched);
  }
}

TEST(ProbeOctets, FailuresArePassedOnAndLeaveTheCountersAlone) {
  // The first failure strikes while the address is looked up, the second when the interface's
  // counters are read. Neither stage may leave a counter changed.
  for (const char* failure : {"fail GetIpAddrTable 50\n", "fail GetIfEntry 1003\n"}) {
    SCOPED_TRACE(failure);
    SimulatedDevice device(std::string("interface 2 rx=5 tx=6 10.0.0.1\n") + failure);
    const Octets octets = ReadOctets(u"10.0.0.1");
    EXPECT_NE(octets.result, ERROR_SUCCESS);
    EXPECT_EQ(octets.received, kUntouched);
    EXPECT_EQ(octets.sent, kUntouched);
  }
}

// The monitor's read: the interface's index and its counters in full, through GetIfEntry2; the
// same "untouched when nothing holds the address" and the same failures as the 32-bit read.
TEST(ProbeOctets64, IndexAndFullCountersOrUntouched) {
  struct Case {
    const char* device;
    const WCHAR* address;
    DWORD result;  // kUntouched: any error
    DWORD index;   // 0: untouched
    std::uint64_t received, sent;
  };
  // The first row holds the counter that the 32-bit read cuts to 10; here it must come back whole.
  // The failure line names GetIfEntry, and the expected 1003 shows that it reaches this read too.
  const Case cases[] = {
      {"interface 1 127.0.0.1/8\ninterface 7 rx=4294967306 tx=1234 10.0.0.1 10.0.0.7\n",
       u"10.0.0.7", ERROR_SUCCESS, 7, 4294967306u, 1234},
      {"interface 2 rx=5 tx=6 10.0.0.1/24\n", u"10.0.0.2", ERROR_SUCCESS, 0, 0, 0},
      {"interface 2 rx=5 tx=6 10.0.0.1\nfail GetIfEntry 1003\n", u"10.0.0.1", 1003, 0, 0, 0},
      {"interface 2 rx=5 tx=6 10.0.0.1\nfail GetIpAddrTable 50\n", u"10.0.0.1", 50, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    SimulatedDevice device(c.device);
    InterfaceOctets octets{0, 0, 0};
    EXPECT_EQ(GetInterfaceOctets64(c.address, octets), c.result);
    EXPECT_EQ(octets.Index, c.index);
    EXPECT_EQ(octets.Received, c.received);
    EXPECT_EQ(octets.Sent, c.sent);
  }
}

TEST(ProbeBoot, TheDevicesBootTellsOneBootFromAnother) {
  SimulatedDevice device("boot first\n");
  BYTE first[kBootIdBytes] = {};
  ASSERT_EQ(GetCountersBootId(first), ERROR_SUCCESS);
  // The description is rewritten while the device lives, so the second id comes from the new boot
  // line.
  device.Write("boot second\n");
  BYTE second[kBootIdBytes] = {};
  ASSERT_EQ(GetCountersBootId(second), ERROR_SUCCESS);
  // The ids are compared as whole byte blocks, because the zero bytes that fill up the boot's name
  // belong to the id too.
  EXPECT_NE(std::memcmp(first, second, kBootIdBytes), 0);
  EXPECT_EQ(std::memcmp(first, "first\0\0\0\0\0\0\0\0\0\0\0", kBootIdBytes), 0);
}

class ProbePhoneBook : public ::testing::Test {
 protected:
  // Slots beyond the listed names must keep what the caller put there.
  void SetUp() override {
    for (auto& slot : names_) {
      wcscpy(slot, u"untouched");
    }
  }
  // Six slots, so that a test can pass a smaller count and look at the slot just past it.
  WCHAR names_[6][kNameUnits];
};

TEST_F(ProbePhoneBook, MoreEntriesThanSlotsFillsEverySlot) {
  SimulatedDevice device(
      "entry A\nentry B\nentry ABCDEFGHIJKLMNOPQRST\nentry D\nentry E\nentry F\nentry G\n");
  // Seven entries for four slots is still a success: the surplus is dropped, and slot 4, which
  // exists but lies past the count given, keeps its marker.
  EXPECT_EQ(ListPhoneBookEntries(names_, 4), TRUE);
  EXPECT_EQ(Text(names_[0]), u"A");
  EXPECT_EQ(Text(names_[2]), u"ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(Text(names_[3]), u"D");
  EXPECT_EQ(Text(names_[4]), u"untouched");
}

TEST_F(ProbePhoneBook, FewerEntriesThanSlotsLeavesTheRest) {
  SimulatedDevice device("entry A\nentry B\n");
  EXPECT_EQ(ListPhoneBookEntries(names_, 6), TRUE);
  EXPECT_EQ(Text(names_[1]), u"B");
  EXPECT_EQ(Text(names_[2]), u"untouched");
}

TEST_F(ProbePhoneBook, EmptyPhoneBookSucceedsAndTouchesNothing) {
  // The device has a connection but no phone book entry, so a listing that took its names from
  // connections would show A.
  SimulatedDevice device("connection A 10.0.0.1\n");
  EXPECT_EQ(ListPhoneBookEntries(names_, 6), TRUE);
  EXPECT_EQ(Text(names_[0]), u"untouched");
}

TEST_F(ProbePhoneBook, FailureTouchesNothing) {
  // The first text makes the enumeration fail, the second cannot be parsed. Entry A is well formed
  // in both, yet it must not reach the first slot.
  for (const char* text : {"entry A\nfail RasEnumEntries 621\n", "entry A\nnonsense\n"}) {
    SCOPED_TRACE(text);
    SimulatedDevice device(text);
    EXPECT_EQ(ListPhoneBookEntries(names_, 6), FALSE);
    EXPECT_EQ(Text(names_[0]), u"untouched");
  }
}

// A damaged device description is a failure of every operation, never "not connected".
TEST(ProbeMalformedDevice, EveryOperationFails) {
  // The connection line lacks its address. That one bad line also fails the interface and phone
  // book reads, which ask for nothing about connections.
  SimulatedDevice device("connection GPRS\n");
  EXPECT_EQ(Probe(u"GPRS").result, ERROR_INVALID_DATA);
  EXPECT_EQ(ReadOctets(u"10.0.0.1").result, ERROR_INVALID_DATA);
  WCHAR names[1][kNameUnits] = {};
  EXPECT_EQ(ListPhoneBookEntries(names, 1), FALSE);
}

}  // namespace
