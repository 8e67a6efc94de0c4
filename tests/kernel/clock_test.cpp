#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel.h"
#include "tests/support/temp_dir.h"

namespace {

SYSTEMTIME Now() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return t;
}

class Clock : public testing::Test {
 protected:
  void TearDown() override { wce::UseRealClock(); }
};

TEST_F(Clock, AFrozenClockMovesOnlyBySleep) {
  ASSERT_TRUE(wce::ApplyClockSetting("frozen@2007-01-31T23:59:59"));
  SYSTEMTIME t = Now();
  EXPECT_EQ(t.wYear, 2007);
  EXPECT_EQ(t.wDay, 31);
  EXPECT_EQ(t.wSecond, 59);
  EXPECT_EQ(t.wDayOfWeek, 3) << "31 January 2007 was a Wednesday";
  // Sleep also takes its real time: a program that waits between readings of a frozen clock
  // must not spin.
  timespec before{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  Sleep(1500);
  timespec after{};
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_GE((after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000,
            1500);
  t = Now();
  EXPECT_EQ(t.wMonth, 2);
  EXPECT_EQ(t.wDay, 1);
  EXPECT_EQ(t.wHour, 0);
  EXPECT_EQ(t.wSecond, 0);
  EXPECT_EQ(t.wMilliseconds, 500);
}

// A zoned clock reads local time through the zone's rules, which the layer keeps for the rest of a
// minute: across a change of offset and a change of zone it must still read what the rules say.
TEST_F(Clock, AZonedClockFollowsTheZoneAcrossOffsetAndZoneChanges) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved != nullptr ? saved : "";
  struct Step {
    const char* zone;
    const char* utc;  // the frozen clock's UTC reading
    WORD hour, minute, second;
  };
  const Step steps[] = {
      {"Europe/Berlin", "frozen@2026-03-29T00:59:30Z", 1, 59, 30},
      {"Europe/Berlin", "frozen@2026-03-29T00:59:45Z", 1, 59, 45},  // the same minute
      {"Europe/Berlin", "frozen@2026-03-29T01:00:00Z", 3, 0, 0},    // summer time begins
      {"Asia/Kolkata", "frozen@2026-03-29T01:00:10Z", 6, 30, 10},   // another zone, same minute
      {"Asia/Kathmandu", "frozen@2026-03-29T01:00:20Z", 6, 45, 20},
      {"Europe/Berlin", "frozen@2026-10-25T00:59:59Z", 2, 59, 59},  // summer time's last second
      {"Europe/Berlin", "frozen@2026-10-25T01:00:00Z", 2, 0, 0},    // the hour again
  };
  for (const Step& step : steps) {
    setenv("TZ", step.zone, 1);
    tzset();
    ASSERT_TRUE(wce::ApplyClockSetting(step.utc)) << step.utc;
    const SYSTEMTIME t = Now();
    EXPECT_EQ(t.wHour, step.hour) << step.zone << " " << step.utc;
    EXPECT_EQ(t.wMinute, step.minute) << step.zone << " " << step.utc;
    EXPECT_EQ(t.wSecond, step.second) << step.zone << " " << step.utc;
  }
  if (saved != nullptr) {
    setenv("TZ", before.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(Clock, AFastClockRunsAheadAndShortensSleep) {
  ASSERT_TRUE(wce::ApplyClockSetting("fast:1000@2008-02-28T23:59:00"));
  std::uint64_t start = wce::ClockNow();
  Sleep(120000);  // two minutes of the program's clock, 120 ms of real time
  std::uint64_t elapsedMs = (wce::ClockNow() - start) / 10000;
  EXPECT_GE(elapsedMs, 120000u);
  EXPECT_LT(elapsedMs, 600000u);
  SYSTEMTIME t = Now();
  EXPECT_EQ(t.wMonth, 2);
  EXPECT_EQ(t.wDay, 29) << "2008 is a leap year";
}

TEST_F(Clock, ProcessesGivenOneAnchorShareOneClock) {
  ASSERT_TRUE(wce::ApplyClockSetting("fast:100@2010-05-05T00:00:00@1000"));
  // Real time has run for decades since the anchor: the clock is far ahead of its start.
  EXPECT_GT(Now().wYear, 2010 + 100);
}

TEST_F(Clock, MalformedSettingsAreRefused) {
  for (const char* bad : {"", "frozen", "frozen@2007-02-30T00:00:00", "fast:0@2007-01-01T00:00:00",
                          "fast:x@2007-01-01T00:00:00", "slow:2@2007-01-01T00:00:00",
                          "frozen@2007-01-01T00:00:00@5", "frozen@2007-01-01T25:00:00"}) {
    EXPECT_FALSE(wce::ApplyClockSetting(bad)) << bad;
  }
}

// A clock that follows a file: a test sets the clock of a running program by replacing the file.
TEST_F(Clock, AClockFileIsFollowedWheneverItChanges) {
  testing_support::TempDir dir;
  const std::string file = dir.File("clock");
  auto Set = [&](const std::string& setting) {
    testing_support::WriteWholeFile(file + ".new", setting);
    std::rename((file + ".new").c_str(), file.c_str());
  };
  Set("frozen@2007-01-20T10:00:00\n");
  ASSERT_TRUE(wce::ApplyClockSetting("file:" + file));
  EXPECT_EQ(Now().wYear, 2007);
  Sleep(1000);
  EXPECT_EQ(Now().wSecond, 1) << "Sleep moves a frozen clock as usual";
  Set("frozen@1970-01-01T00:00:05");
  EXPECT_EQ(Now().wYear, 1970) << "set back";
  Set("not a setting");
  EXPECT_EQ(Now().wYear, 1970) << "a malformed file leaves the clock as it is";
  Set("frozen@2007-01-20T11:00:00");
  SYSTEMTIME t = Now();
  EXPECT_EQ(t.wYear, 2007);
  EXPECT_EQ(t.wHour, 11);
  wce::FreezeClock(t);
  Set("frozen@1999-01-01T00:00:00");
  EXPECT_EQ(Now().wYear, 2007) << "a clock set otherwise no longer follows the file";
  EXPECT_FALSE(wce::ApplyClockSetting("file:"));
}

TEST(FileTimes, ConvertBothWays) {
  SYSTEMTIME t{2100, 2, 0, 28, 23, 59, 58, 999};
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&t, &ft));
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2100);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 28);
  EXPECT_EQ(back.wMilliseconds, 999);

  SYSTEMTIME epoch{1601, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  EXPECT_EQ(ft.dwLowDateTime, 0u);
  EXPECT_EQ(ft.dwHighDateTime, 0u);

  SYSTEMTIME noLeap{2100, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(&noLeap, &ft));
  SYSTEMTIME zero{};
  EXPECT_FALSE(SystemTimeToFileTime(&zero, &ft));
}

}  // namespace
