/*
 * Checks how option and traffic records travel between memory and the store files, and the sums,
 * limits and texts derived from them. The layout tests place bytes by hand with Image, write them
 * to a temporary directory and read them through the record functions, so a wrong offset in a
 * record cannot cancel itself out. The StoreFiles fixture freezes the clock, from which tests read
 * how long retries paused. The lock tests let a child process hold a file while this one tries to
 * open it.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>

#include <cstring>
#include <limits>
#include <string>

#include "core/billing.h"
#include "core/records.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ChildHolding;
using testing_support::ReadWholeFile;
using testing_support::TempDir;
using testing_support::WriteWholeFile;

// Little-endian byte image built by hand, independent of the record declarations.
struct Image {
  std::string bytes;
  // The zero fill supplies string terminators, empty slots and unused fields. The writers below do
  // not check bounds, so offset plus width has to stay within this size.
  explicit Image(std::size_t size) : bytes(size, '\0') {}
  void U16(std::size_t at, unsigned v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  void U32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // Stores each character as a 16-bit unit and writes no terminator, relying on the zero fill:
  // "GPRS" at 0 takes bytes 0 to 7, and the zeros after it end the text.
  void Text(std::size_t at, const char* ascii) {
    for (std::size_t i = 0; ascii[i] != 0; ++i)
      U16(at + 2 * i, static_cast<unsigned char>(ascii[i]));
  }
};

SYSTEMTIME Date(WORD y, WORD m, WORD d, WORD h = 0) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = m;
  t.wDay = d;
  t.wHour = h;
  return t;
}

constexpr std::uint64_t kTicksPerMs = 10000;

// Gives each test its own directory and a clock frozen at noon on 10 March 2007, so that exact
// pause lengths can be demanded. TearDown returns to the real clock for later tests.
class StoreFiles : public testing::Test {
 protected:
  void SetUp() override { wce::FreezeClock(Date(2007, 3, 10, 12)); }
  void TearDown() override { wce::UseRealClock(); }
  // The subtraction is unsigned, so a `since` later than the current clock would wrap to a huge
  // value. Parts of a millisecond are dropped.
  std::uint64_t ElapsedMs(std::uint64_t since) const {
    return (wce::ClockNow() - since) / kTicksPerMs;
  }

  // Has to stay above the two paths: members are initialised in declaration order, and both paths
  // are made from `dir`.
  TempDir dir;
  std::u16string optionsPath = dir.DeviceFile("options");
  std::u16string trafficPath = dir.DeviceFile("traffic.dat");
};

TEST_F(StoreFiles, OptionsLayoutMatchesAHandBuiltImage) {
  Image image(432);
  image.Text(0, "GPRS");
  // A name slot is 21 units of two bytes, so slot 9 starts at 378 and ends at 420, where the
  // billing day follows.
  image.Text(42 * 9, "Slot nine");
  image.U32(420, 15);
  // 1.5 as an IEEE double: 0x3FF8000000000000, low word first.
  image.U32(424, 0x00000000);
  image.U32(428, 0x3FF80000);
  WriteWholeFile(dir.File("options"), image.bytes);

  OptionsRecord options;
  InitOptionsRecord(options);
  ASSERT_TRUE(ReadOptionsFile(optionsPath.c_str(), options, 1));
  EXPECT_EQ(SlotText(options.ConnectionName[0]), u"GPRS");
  EXPECT_TRUE(SlotIsEmpty(options.ConnectionName[1]));
  EXPECT_EQ(SlotText(options.ConnectionName[9]), u"Slot nine");
  EXPECT_EQ(options.BillingDay, 15u);
  EXPECT_EQ(options.MonthlyAllowanceMB, 1.5);
}

TEST_F(StoreFiles, TrafficLayoutMatchesAHandBuiltImage) {
  Image image(828);
  image.U32(0, 2);
  image.U32(36, 3);
  image.Text(40, "10.1.2.3");
  image.Text(40 + 64 * 9, "192.168.100.200");
  image.U16(680, 2007);
  image.U16(682, 4);
  // The day is at 686, not 684, because SYSTEMTIME keeps the day of the week between month and
  // day.
  image.U16(686, 15);
  image.U32(696, 111);
  image.U32(696 + 4 * 30, 0xFFFFFFFF);
  image.U32(820, 4242);
  image.U32(824, 0x12345678);
  WriteWholeFile(dir.File("traffic.dat"), image.bytes);

  TrafficRecord traffic{};
  ASSERT_TRUE(ReadTrafficFile(trafficPath.c_str(), traffic, 1));
  EXPECT_EQ(traffic.ConnectionState[0], Connected);
  EXPECT_EQ(traffic.ConnectionState[9], ProbeFailed);
  EXPECT_EQ(SlotText(traffic.IpAddress[0]), u"10.1.2.3");
  EXPECT_EQ(SlotText(traffic.IpAddress[9]), u"192.168.100.200");
  EXPECT_EQ(CompareDates(traffic.NextBillingDate, Date(2007, 4, 15)), 0);
  EXPECT_EQ(traffic.DailyBytes[0], 111u);
  EXPECT_EQ(traffic.DailyBytes[30], 0xFFFFFFFFu);
  EXPECT_EQ(traffic.LastMonthBytes, 4242u);
  EXPECT_EQ(traffic.LifetimeBytes, 0x12345678u);

  // And the write produces exactly the same bytes.
  std::u16string copy = dir.DeviceFile("copy.dat");
  ASSERT_TRUE(WriteTrafficFile(copy.c_str(), traffic, 1));
  EXPECT_EQ(ReadWholeFile(dir.File("copy.dat")), image.bytes);
}

TEST_F(StoreFiles, DefaultsAndAnEmptyOptionsFile) {
  OptionsRecord options;
  // Junk comes first so that the defaults checked below have to come from InitOptionsRecord: the
  // empty file reads successfully but supplies no bytes.
  std::memset(&options, 0x5A, sizeof options);
  InitOptionsRecord(options);
  WriteWholeFile(dir.File("options"), "");
  ASSERT_TRUE(ReadOptionsFile(optionsPath.c_str(), options, 5));
  for (auto& name : options.ConnectionName) EXPECT_TRUE(SlotIsEmpty(name));
  EXPECT_EQ(options.BillingDay, 0u);
  EXPECT_EQ(options.MonthlyAllowanceMB, 0.0);

  TrafficRecord traffic{};
  traffic.NextBillingDate = Date(2007, 1, 2);
  std::memset(traffic.DailyBytes, 0x77, sizeof traffic.DailyBytes);
  InitTrafficRecord(traffic);
  for (int i = 0; i < kConnectionSlots; ++i) {
    EXPECT_EQ(traffic.ConnectionState[i], Disconnected);
    EXPECT_TRUE(SlotIsEmpty(traffic.IpAddress[i]));
  }
  EXPECT_EQ(SumDailyBytes(traffic), 0u);
  EXPECT_EQ(CompareDates(traffic.NextBillingDate, Date(2007, 1, 2)), 0) << "not touched";
}

TEST_F(StoreFiles, AShortFileKeepsTheRestOfTheRecord) {
  TrafficRecord traffic{};
  InitTrafficRecord(traffic);
  traffic.LifetimeBytes = 999;
  traffic.DailyBytes[0] = 5;
  // Eight bytes cover just the first two states. The read still succeeds and the other fields keep
  // their old values, so a caller has to initialise the record first.
  Image image(8);
  image.U32(0, 2);
  image.U32(4, 3);
  WriteWholeFile(dir.File("traffic.dat"), image.bytes);
  ASSERT_TRUE(ReadTrafficFile(trafficPath.c_str(), traffic, 1));
  EXPECT_EQ(traffic.ConnectionState[0], Connected);
  EXPECT_EQ(traffic.ConnectionState[1], ProbeFailed);
  EXPECT_EQ(traffic.ConnectionState[2], Disconnected);
  EXPECT_EQ(traffic.DailyBytes[0], 5u);
  EXPECT_EQ(traffic.LifetimeBytes, 999u);
}

TEST_F(StoreFiles, AWriteOverALongerFileKeepsTheBytesAfterTheRecord) {
  // The record takes 828 bytes, which leaves a tail of 72. The tail survives because the write
  // replaces the start without truncating the file.
  std::string longer(900, 'x');
  WriteWholeFile(dir.File("traffic.dat"), longer);
  TrafficRecord traffic{};
  InitTrafficRecord(traffic);
  ASSERT_TRUE(WriteTrafficFile(trafficPath.c_str(), traffic, 1));
  std::string after = ReadWholeFile(dir.File("traffic.dat"));
  ASSERT_EQ(after.size(), 900u);
  EXPECT_EQ(after.substr(828), std::string(72, 'x'));
  EXPECT_EQ(after.substr(0, 4), std::string("\x01\0\0\0", 4));
}

// A disk that takes only part of the record (here a file-size limit, as a full disk would): every
// attempt fails, and the write reports it.
TEST_F(StoreFiles, AShortOrFailedWriteIsAFailedAttempt) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that the code can report.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct Case {
    rlim_t limit;
    const char* what;
  };
  for (Case c : {Case{100, "short write"}, Case{0, "no byte written"}}) {
    SCOPED_TRACE(c.what);
    std::remove(dir.File("traffic.dat").c_str());
    TrafficRecord traffic{};
    InitTrafficRecord(traffic);
    rlimit small = old;
    // Just the soft limit is lowered, because an unprivileged process cannot raise a lowered hard
    // limit again. At 100, part of the 828 bytes fits; at 0, nothing does.
    small.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::uint64_t start = wce::ClockNow();
    bool stored = WriteTrafficFile(trafficPath.c_str(), traffic, 2);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(stored);
    EXPECT_EQ(ElapsedMs(start), 400u) << "two attempts, each with its pause";
  }
  ::signal(SIGXFSZ, SIG_DFL);
}

// Unlike a held file, a missing one ends the read before the first pause, even with five attempts
// allowed, and the read does not create it.
TEST_F(StoreFiles, AMissingFileFailsAtOnceWithoutSleeping) {
  OptionsRecord options;
  InitOptionsRecord(options);
  options.BillingDay = 7;
  TrafficRecord traffic{};
  std::uint64_t start = wce::ClockNow();
  EXPECT_FALSE(ReadOptionsFile(optionsPath.c_str(), options, 5));
  EXPECT_FALSE(ReadTrafficFile(trafficPath.c_str(), traffic, 5));
  EXPECT_EQ(ElapsedMs(start), 0u);
  EXPECT_EQ(options.BillingDay, 7u) << "the record keeps what it held";
  EXPECT_FALSE(testing_support::FileExists(dir.File("traffic.dat")));
}

TEST_F(StoreFiles, ZeroAttemptsFailWithoutTouchingTheFile) {
  TrafficRecord traffic{};
  WriteWholeFile(dir.File("traffic.dat"), "keep");
  EXPECT_FALSE(WriteTrafficFile(trafficPath.c_str(), traffic, 0));
  EXPECT_FALSE(ReadTrafficFile(trafficPath.c_str(), traffic, 0));
  EXPECT_EQ(ReadWholeFile(dir.File("traffic.dat")), "keep");
}

TEST_F(StoreFiles, AFileHeldByAnotherProcessFailsAfterEachAttemptAndItsSleep) {
  WriteWholeFile(dir.File("traffic.dat"), std::string(828, '\x02'));
  std::u16string path = trafficPath;
  ChildHolding holder([&] {
    // Share mode 0 makes other opens fail while the child keeps this handle, so the parent can
    // neither read nor write.
    return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr) != INVALID_HANDLE_VALUE;
  });
  ASSERT_TRUE(holder.holding());

  for (int attempts : {1, 5}) {
    TrafficRecord traffic{};
    InitTrafficRecord(traffic);
    std::uint64_t start = wce::ClockNow();
    EXPECT_FALSE(ReadTrafficFile(trafficPath.c_str(), traffic, attempts));
    // The pause follows the last failed attempt too: one attempt costs 200 ms, and five cost 1000,
    // not 800.
    EXPECT_EQ(ElapsedMs(start), 200u * attempts) << attempts << " read attempts";
    EXPECT_EQ(traffic.ConnectionState[0], Disconnected) << "untouched";

    start = wce::ClockNow();
    EXPECT_FALSE(WriteTrafficFile(trafficPath.c_str(), traffic, attempts));
    EXPECT_EQ(ElapsedMs(start), 200u * attempts) << attempts << " write attempts";
  }
  EXPECT_EQ(ReadWholeFile(dir.File("traffic.dat")), std::string(828, '\x02'));

  EXPECT_EQ(holder.Release(), 0);
  TrafficRecord traffic{};
  std::uint64_t start = wce::ClockNow();
  EXPECT_TRUE(ReadTrafficFile(trafficPath.c_str(), traffic, 5));
  EXPECT_EQ(ElapsedMs(start), 0u);
  // The file holds nothing but 0x02 bytes, so the state is not 2: the read passes on what is
  // stored without checking its range.
  EXPECT_EQ(traffic.ConnectionState[0], 0x02020202);
}

TEST_F(StoreFiles, TheOptionsLockShutsOutOtherWritersAcrossProcesses) {
  WriteWholeFile(dir.File("options"), "");
  std::u16string options = optionsPath;
  // The other process holds `options` as a writer does for one change.
  ChildHolding monitor([&] {
    // The lock is an open handle on the options file itself, so it lasts as long as the handle
    // does, and read access is enough to keep others out.
    return AcquireStoreLock(options.c_str(), GENERIC_READ, OPEN_EXISTING, 1) !=
           INVALID_HANDLE_VALUE;
  });
  ASSERT_TRUE(monitor.holding());

  std::uint64_t start = wce::ClockNow();
  EXPECT_EQ(AcquireStoreLock(optionsPath.c_str(), GENERIC_READ, OPEN_EXISTING, 5),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(ElapsedMs(start), 1000u);
  OptionsRecord record;
  InitOptionsRecord(record);
  EXPECT_FALSE(ReadOptionsFile(optionsPath.c_str(), record, 1)) << "readers are shut out too";

  EXPECT_EQ(monitor.Release(), 0);
  HANDLE lock = AcquireStoreLock(optionsPath.c_str(), GENERIC_READ, OPEN_EXISTING, 1);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  // Now this process is the holder: another process cannot take the lock.
  ChildHolding other([&] {
    return AcquireStoreLock(options.c_str(), GENERIC_WRITE, OPEN_ALWAYS, 1) != INVALID_HANDLE_VALUE;
  });
  // The child's single attempt failed: the parent's handle blocks it although that handle was
  // opened just for reading.
  EXPECT_FALSE(other.holding());
  EXPECT_TRUE(CloseHandle(lock));
}

TEST_F(StoreFiles, StartNewBillingPeriodClearsOnlyTheDailyCounts) {
  TrafficRecord traffic{};
  InitTrafficRecord(traffic);
  for (DWORD& day : traffic.DailyBytes) day = 3;
  traffic.LastMonthBytes = 77;
  traffic.LifetimeBytes = 88;
  traffic.ConnectionState[4] = Connected;
  SetSlotText(traffic.IpAddress[4], u"10.0.0.1");
  // Moves the clock from the 10th to the 16th, past billing day 15, so the next billing date is 15
  // April and no longer 15 March.
  wce::FreezeClock(Date(2007, 3, 16, 9));
  StartNewBillingPeriod(traffic, 15);
  EXPECT_EQ(CompareDates(traffic.NextBillingDate, Date(2007, 4, 15)), 0);
  EXPECT_EQ(SumDailyBytes(traffic), 0u);
  EXPECT_EQ(traffic.LastMonthBytes, 77u);
  EXPECT_EQ(traffic.LifetimeBytes, 88u);
  EXPECT_EQ(traffic.ConnectionState[4], Connected);
  EXPECT_EQ(SlotText(traffic.IpAddress[4]), u"10.0.0.1");
}

// The two sums differ in width: 0xFFFFFFFF + 2 is 0x100000001, which 32 bits cut to 1 and 64 bits
// keep whole.
TEST(DailyBytes, TheStoredSumWrapsAt32BitsTheShownTotalDoesNot) {
  TrafficRecord traffic{};
  traffic.DailyBytes[0] = 0xFFFFFFFF;
  traffic.DailyBytes[27] = 2;
  EXPECT_EQ(SumDailyBytes(traffic), 1u) << "LastMonthBytes is a 32-bit field";
  EXPECT_EQ(PeriodTotalBytes(traffic), 0x100000001ull);
  for (DWORD& day : traffic.DailyBytes) {
    day = 0xFFFFFFFF;
  }
  EXPECT_EQ(PeriodTotalBytes(traffic), 31ull * 0xFFFFFFFFull);
}

TEST(Allowance, OnlyAFiniteAmountOfAtLeastHalfAHundredthOfAMegabyteCounts) {
  // The limit is 0.005 and counts itself. The tiny positive values show that being above zero is
  // not enough, and 1e300 that a huge finite amount passes.
  struct Case {
    double mb;
    bool counts;
  } cases[] = {
      {30.0, true},
      {0.01, true},
      {0.005, true},
      {0.0049, false},
      {1e-30, false},
      {5e-324, false},
      {0.0, false},
      {-5.0, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
      {-std::numeric_limits<double>::infinity(), false},
      {1e300, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasAllowance(c.mb), c.counts) << c.mb;
  }
}

TEST(StorePath, OneBackslashBetweenDirectoryAndName) {
  WCHAR path[kStorePathUnits];
  ASSERT_TRUE(BuildStorePath(nullptr, kTrafficFileName, path, kStorePathUnits));
  WCHAR module[kStorePathUnits];
  DWORD length = GetModuleFileNameW(nullptr, module, kStorePathUnits);
  ASSERT_GT(length, 0u);
  std::u16string expected(module, length);
  // Cutting just after the last backslash keeps that one separator, so the name follows without
  // another.
  expected = expected.substr(0, expected.rfind(u'\\') + 1) + u"traffic.dat";
  EXPECT_EQ(std::u16string(path), expected);
  EXPECT_EQ(std::u16string(path).find(u"\\\\"), std::u16string::npos);
  EXPECT_EQ(path[0], u'\\');

  // Eight units cannot hold even `traffic.dat`; the failed call has to leave an empty string, not
  // a cut path.
  WCHAR tooSmall[8];
  EXPECT_FALSE(BuildStorePath(nullptr, kTrafficFileName, tooSmall, 8));
  EXPECT_EQ(tooSmall[0], 0);
}

TEST(Slots, ASlotWithoutTerminatorIsReadToItsEndOnly) {
  // The struct puts `next` directly behind the slot, so reading beyond the slot would pick up a Z.
  struct {
    WCHAR slot[kNameUnits];
    WCHAR next[4];
  } damaged;
  for (WCHAR& c : damaged.slot) c = u'A';
  for (WCHAR& c : damaged.next) c = u'Z';
  EXPECT_EQ(SlotText(damaged.slot).size(), 21u);
  EXPECT_EQ(SlotText(damaged.slot).find(u'Z'), std::u16string_view::npos);

  WCHAR copy[kNameUnits];
  // The slot has text in all 21 units; the copy keeps 20 and gives the last to the terminator.
  CopySlotText(copy, damaged.slot);
  EXPECT_EQ(wcslen(copy), 20u);

  WCHAR address[kAddressUnits];
  SetSlotText(address, u"255.255.255.255-and-far-too-long-for-a-slot");
  EXPECT_EQ(wcslen(address), 31u);
}

}  // namespace
