// --notify: once per threshold and billing period, remembered across runs and forgotten at the
// rollover; the notification call is the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "tests/tallostat/store_fixture.h"

namespace {

using tallostat_testing::At;
using tallostat_testing::EmptyTraffic;
using tallostat_testing::Installation;
using tallostat_testing::Options;

constexpr std::uint64_t kMB = 1048576;

struct Shown {
  std::string summary;
  std::string body;
  bool critical;
};

class Notify : public Installation {
 protected:
  // The store as the monitor leaves it: `usedMB` of a 100 MB allowance in the period that ends
  // on `next`, read at `now`.
  void Store(std::uint64_t usedMB, const SYSTEMTIME& next, const SYSTEMTIME& now) {
    TrafficRecord traffic = EmptyTraffic();
    traffic.DailyBytes[0] = static_cast<DWORD>(usedMB * kMB);
    traffic.NextBillingDate = next;
    Write(Options({u"GPRS"}, 1, 100.0), traffic);
    wce::FreezeClock(now);
  }

  // One run of `tallostat --notify`: what it showed.
  std::vector<Shown> RunNotify(NotifyOutcome outcome = NotifyOutcome::Shown,
                               std::vector<std::string> extra = {}) {
    std::vector<Shown> shown;
    NotifyFunction call = [&](const std::string& summary, const std::string& body, bool critical,
                              std::string& detail) {
      shown.push_back({summary, body, critical});
      detail = "the test's own refusal";
      return outcome;
    };
    extra.insert(extra.begin(), "--notify");
    last = Run(extra, call);
    return shown;
  }

  tallostat_testing::Outcome last{};
};

TEST_F(Notify, OncePerThresholdAndPeriodAcrossARollover) {
  const SYSTEMTIME february = At(2007, 2, 1);
  Store(50, february, At(2007, 1, 10, 12));
  EXPECT_TRUE(RunNotify().empty());
  EXPECT_EQ(last.status, kExitOk);
  EXPECT_FALSE(testing_support::FileExists(dir.File(kNotifyMemoryFileName)));

  Store(80, february, At(2007, 1, 12, 12));  // exactly 80 %
  auto shown = RunNotify();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "流量已达到限额的 80%");
  EXPECT_EQ(shown[0].body, "月: 80M / 100M (80.0%)\n剩余: 20M");
  EXPECT_FALSE(shown[0].critical);
  EXPECT_EQ(last.out, "");  // quiet without --verbose
  EXPECT_EQ(testing_support::ReadWholeFile(dir.File(kNotifyMemoryFileName)), "2007-02-01 80\n");

  Store(95, february, At(2007, 1, 20, 12));
  EXPECT_TRUE(RunNotify().empty());
  EXPECT_TRUE(RunNotify().empty());

  Store(100, february, At(2007, 1, 25, 12));
  shown = RunNotify();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "流量已达到限额的 100%");
  EXPECT_TRUE(shown[0].critical);
  Store(130, february, At(2007, 1, 30, 12));
  EXPECT_TRUE(RunNotify().empty());

  // The monitor rolled over: a new period, whose thresholds are new again.
  const SYSTEMTIME march = At(2007, 3, 1);
  Store(10, march, At(2007, 2, 1, 0));
  EXPECT_TRUE(RunNotify().empty());
  Store(90, march, At(2007, 2, 20, 12));
  shown = RunNotify();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "流量已达到限额的 80%");
  EXPECT_EQ(testing_support::ReadWholeFile(dir.File(kNotifyMemoryFileName)), "2007-03-01 80\n");

  // Both thresholds passed since the last run: one notification, of the higher.
  const SYSTEMTIME april = At(2007, 4, 1);
  Store(120, april, At(2007, 3, 5, 12));
  shown = RunNotify();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "流量已达到限额的 100%");
  EXPECT_TRUE(RunNotify().empty());
}

// Without a notification service nothing is shown, nothing is remembered (it is shown once a
// service is there) and only --verbose says so.
TEST_F(Notify, WithoutAServiceNothingIsRememberedAndOnlyVerboseSaysSo) {
  Store(85, At(2007, 2, 1), At(2007, 1, 20, 12));
  EXPECT_EQ(RunNotify(NotifyOutcome::NoService).size(), 1u);
  EXPECT_EQ(last.status, kExitOk);
  EXPECT_EQ(last.out, "");
  EXPECT_EQ(last.err, "");

  RunNotify(NotifyOutcome::NoService, {"--verbose"});
  EXPECT_EQ(last.status, kExitOk);
  EXPECT_NE(last.out.find("no notification service"), std::string::npos) << last.out;

  EXPECT_EQ(RunNotify().size(), 1u);  // a service came: shown now
  EXPECT_TRUE(RunNotify().empty());
  RunNotify(NotifyOutcome::Shown, {"-v"});
  EXPECT_NE(last.out.find("was shown already for the period ending 2007-02-01"), std::string::npos)
      << last.out;
}

TEST_F(Notify, ARefusedNotificationIsAnErrorAndIsTriedAgain) {
  Store(85, At(2007, 2, 1), At(2007, 1, 20, 12));
  EXPECT_EQ(RunNotify(NotifyOutcome::Failed).size(), 1u);
  EXPECT_EQ(last.status, kExitError);
  EXPECT_NE(last.err.find("the test's own refusal"), std::string::npos) << last.err;
  EXPECT_EQ(RunNotify().size(), 1u);
}

// Nothing to measure against: no allowance, no period yet, or a period the monitor has not closed.
TEST_F(Notify, NothingWithoutAnAllowanceOrACurrentPeriod) {
  TrafficRecord traffic = EmptyTraffic();
  traffic.DailyBytes[0] = 500 * kMB;
  traffic.NextBillingDate = At(2007, 2, 1);
  Write(Options({u"GPRS"}, 1, 0.0), traffic);
  wce::FreezeClock(At(2007, 1, 20));
  EXPECT_TRUE(RunNotify(NotifyOutcome::Shown, {"--verbose"}).empty());
  EXPECT_NE(last.out.find("no allowance"), std::string::npos) << last.out;

  Store(150, SYSTEMTIME{}, At(2007, 1, 20));
  EXPECT_TRUE(RunNotify().empty());
  Store(150, At(2007, 1, 1), At(2007, 1, 20));
  EXPECT_TRUE(RunNotify().empty());
  EXPECT_EQ(last.status, kExitOk);
}

// A memory file that is not understood (damaged, or of another period) starts the period afresh.
TEST_F(Notify, AMemoryFileThatIsNotUnderstoodForgetsNothingButTheThreshold) {
  Store(85, At(2007, 2, 1), At(2007, 1, 20, 12));
  testing_support::WriteWholeFile(dir.File(kNotifyMemoryFileName), "\x01garbage 999999999999\n");
  EXPECT_EQ(RunNotify().size(), 1u);
  EXPECT_EQ(testing_support::ReadWholeFile(dir.File(kNotifyMemoryFileName)), "2007-02-01 80\n");
}

// The memory lies in a directory that others may write (root may run --notify on another user's
// installation): it is made private, and a link in its place is refused, not written through.
TEST_F(Notify, TheMemoryIsPrivateAndNeverWrittenThroughALink) {
  Store(85, At(2007, 2, 1), At(2007, 1, 20, 12));
  const std::string memory = dir.File(kNotifyMemoryFileName);
  testing_support::WriteWholeFile(dir.File("victim"), "someone else's file\n");
  for (const char* target : {"victim", "made"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(memory);
    ASSERT_EQ(::symlink(dir.File(target).c_str(), memory.c_str()), 0);
    EXPECT_TRUE(RunNotify().empty()) << "shown without a memory to keep it";
    EXPECT_EQ(last.status, kExitError);
    EXPECT_NE(last.err.find("is a symbolic link, which was refused"), std::string::npos)
        << last.err;
  }
  EXPECT_EQ(testing_support::ReadWholeFile(dir.File("victim")), "someone else's file\n");
  EXPECT_FALSE(testing_support::FileExists(dir.File("made")));

  std::filesystem::remove(memory);
  ::umask(022);
  EXPECT_EQ(RunNotify().size(), 1u);
  struct stat status {};
  ASSERT_EQ(::stat(memory.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Another run holds the memory (stuck in a notification call): this run waits a while, then says
// so and shows nothing, instead of waiting forever behind it.
TEST_F(Notify, AMemoryHeldByAnotherRunIsWaitedForOnlyAWhile) {
  Store(85, At(2007, 2, 1), At(2007, 1, 20, 12));
  const std::string memory = dir.File(kNotifyMemoryFileName);
  int holder = ::open(memory.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::vector<Shown> shown;
  auto run = std::async(std::launch::async, [&] { shown = RunNotify(); });
  // Far beyond the bounded wait; a run that waits forever never gets here.
  bool ended = run.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  ::close(holder);  // lets a run that still waits go on
  run.wait();
  EXPECT_TRUE(ended) << "--notify waited on the held memory file without end";
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(last.status, kExitError);
  EXPECT_NE(last.err.find("stayed held by another tallostat --notify"), std::string::npos)
      << last.err;

  EXPECT_EQ(RunNotify().size(), 1u) << "released: shown at the next run";
}

}  // namespace
