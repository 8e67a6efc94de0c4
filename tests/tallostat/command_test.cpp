// The three outputs of store images at a frozen moment, the alert's exit status, and the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/tallostat/store_fixture.h"

namespace {

using nlohmann::json;
using tallostat_testing::At;
using tallostat_testing::EmptyTraffic;
using tallostat_testing::Installation;
using tallostat_testing::Options;

constexpr DWORD kMB = 1048576;

struct StoreCase {
  const char* name;
  OptionsRecord options;
  TrafficRecord traffic;
  SYSTEMTIME now;
  const char* summary;
  const char* oneline;
  const char* json;  // without "directory", which is the test's own; used_percent compared apart
  double usedPercent;
};

// Two connections, a 200 MB allowance of which 60 % is used on the 15th of a period of 31 days.
StoreCase MidPeriod() {
  TrafficRecord traffic = EmptyTraffic();
  traffic.DailyBytes[0] = 120 * kMB - 1572864;
  traffic.DailyBytes[14] = 1572864;  // today: 1.5 MB
  traffic.NextBillingDate = At(2007, 2, 1);
  traffic.LastMonthBytes = 3435973837u;
  traffic.LifetimeBytes = 4000000000u;
  traffic.ConnectionState[0] = Connected;
  SetSlotText(traffic.IpAddress[0], u"192.168.1.5");
  traffic.ConnectionState[1] = ProbeFailed;
  SetSlotText(traffic.IpAddress[1], u"10.0.0.9");  // stored, but not shown: not connected
  return {"mid_period",
          Options({u"eth0", u"GPRS 中国移动"}, 1, 200.0),
          traffic,
          At(2007, 1, 15, 10),
          "流量\n"
          "日: 1.50M\n"
          "月: 120M / 200M (60.0%)\n"
          "下个帐单结算日: 01 Feb (还有 17 天)\n"
          "剩余: 80M\n"
          "每日预算: 4.71M\n"
          "预计本期: 248M\n"
          "上个月: 3.20G\n"
          "全部时间: 3.73G\n"
          "连接\n"
          "eth0 已连接  IP 地址: 192.168.1.5\n"
          "GPRS 中国移动 检测失败  IP 地址: -\n",
          "日 1.50M  月 120M / 200M (60.0%)\n",
          R"({"now": "2007-01-15T10:00:00", "billing_day": 1, "today_bytes": 1572864,
              "period": {"total_bytes": 125829120, "allowance_bytes": 209715200,
                         "left_bytes": 83886080, "daily_budget_bytes": 4934475,
                         "projected_bytes": 260046848, "next_billing_date": "2007-02-01",
                         "days_left": 17, "ended": false},
              "last_period_bytes": 3435973837, "all_time_bytes": 4000000000,
              "connections": [
                {"slot": 0, "name": "eth0", "state": "connected", "address": "192.168.1.5"},
                {"slot": 1, "name": "GPRS 中国移动", "state": "probe_failed", "address": null}],
              "damage": []})",
          60.0};
}

// No allowance and nothing watched; every day of the period holds 3 GiB, so the period's 93 GiB
// would read 1 GiB if it were summed in 32 bits. Billing day 31 on 31 March: the period runs to
// 30 April and today is its first day.
StoreCase BigPeriodNoAllowance() {
  TrafficRecord traffic = EmptyTraffic();
  for (DWORD& day : traffic.DailyBytes) {
    day = 0xC0000000u;
  }
  traffic.NextBillingDate = At(2007, 4, 30);
  return {"big_period_no_allowance",
          Options({}, 31, 0.0),
          traffic,
          At(2007, 3, 31, 8),
          "流量\n"
          "日: 3G\n"
          "月: 93G\n"
          "下个帐单结算日: 30 Apr (还有 30 天)\n"
          "预计本期: 2790G\n"
          "上个月: 0.00K\n"
          "全部时间: 0.00K\n"
          "连接\n"
          "请在选项中选择要进行监视的连接。\n",
          "日 3G  月 93G\n",
          R"({"now": "2007-03-31T08:00:00", "billing_day": 31, "today_bytes": 3221225472,
              "period": {"total_bytes": 99857989632, "allowance_bytes": null,
                         "left_bytes": null, "daily_budget_bytes": null,
                         "projected_bytes": 2995739688960, "next_billing_date": "2007-04-30",
                         "days_left": 30, "ended": false},
              "last_period_bytes": 0, "all_time_bytes": 0, "connections": [], "damage": []})",
          std::nan("")};
}

// A fresh installation: the monitor has not started a period yet (all-zero billing date).
StoreCase BeforeFirstPeriod() {
  return {"before_first_period",
          Options({u"GPRS"}, 0, 30.0),
          EmptyTraffic(),
          At(2007, 1, 15, 10),
          "流量\n"
          "日: 0.00K\n"
          "月: 0.00K / 30M (0.0%)\n"
          "下个帐单结算日: -\n"
          "剩余: 30M\n"
          "上个月: 0.00K\n"
          "全部时间: 0.00K\n"
          "连接\n"
          "GPRS 未连接  IP 地址: -\n",
          "日 0.00K  月 0.00K / 30M (0.0%)\n",
          R"({"now": "2007-01-15T10:00:00", "billing_day": 0, "today_bytes": 0,
              "period": {"total_bytes": 0, "allowance_bytes": 31457280, "left_bytes": 31457280,
                         "daily_budget_bytes": null, "projected_bytes": null,
                         "next_billing_date": null, "days_left": null, "ended": false},
              "last_period_bytes": 0, "all_time_bytes": 0,
              "connections": [{"slot": 0, "name": "GPRS", "state": "disconnected",
                               "address": null}],
              "damage": []})",
          0.0};
}

// The stored period ended a fortnight ago (no monitor ran since): no days, budget or projection.
// A connected connection without an address shows none.
StoreCase PeriodEnded() {
  TrafficRecord traffic = EmptyTraffic();
  traffic.DailyBytes[9] = 786432;  // 0.75 MB of a 1.5 MB allowance
  traffic.NextBillingDate = At(2007, 1, 1);
  traffic.ConnectionState[0] = Connected;
  return {"period_ended",
          Options({u"GPRS"}, 1, 1.5),
          traffic,
          At(2007, 1, 15, 10),
          "流量\n"
          "日: 0.00K\n"
          "月: 768.00K / 1.50M (50.0%)\n"
          "下个帐单结算日: 01 Jan (已过)\n"
          "剩余: 768.00K\n"
          "上个月: 0.00K\n"
          "全部时间: 0.00K\n"
          "连接\n"
          "GPRS 已连接  IP 地址: -\n",
          "日 0.00K  月 768.00K / 1.50M (50.0%)\n",
          R"({"now": "2007-01-15T10:00:00", "billing_day": 1, "today_bytes": 0,
              "period": {"total_bytes": 786432, "allowance_bytes": 1572864, "left_bytes": 786432,
                         "daily_budget_bytes": null, "projected_bytes": null,
                         "next_billing_date": "2007-01-01", "days_left": 0, "ended": true},
              "last_period_bytes": 0, "all_time_bytes": 0,
              "connections": [{"slot": 0, "name": "GPRS", "state": "connected",
                               "address": null}],
              "damage": []})",
          50.0};
}

// The last evening of the period, half as much again as the allowance used: nothing left.
StoreCase OverAllowance() {
  TrafficRecord traffic = EmptyTraffic();
  traffic.DailyBytes[30] = 150 * kMB;
  traffic.NextBillingDate = At(2007, 2, 1);
  return {"over_allowance",
          Options({u"GPRS"}, 1, 100.0),
          traffic,
          At(2007, 1, 31, 23),
          "流量\n"
          "日: 150M\n"
          "月: 150M / 100M (150.0%)\n"
          "下个帐单结算日: 01 Feb (还有 1 天)\n"
          "剩余: 0.00K\n"
          "每日预算: 0.00K\n"
          "预计本期: 150M\n"
          "上个月: 0.00K\n"
          "全部时间: 0.00K\n"
          "连接\n"
          "GPRS 未连接  IP 地址: -\n",
          "日 150M  月 150M / 100M (150.0%)\n",
          R"({"now": "2007-01-31T23:00:00", "billing_day": 1, "today_bytes": 157286400,
              "period": {"total_bytes": 157286400, "allowance_bytes": 104857600, "left_bytes": 0,
                         "daily_budget_bytes": 0, "projected_bytes": 157286400,
                         "next_billing_date": "2007-02-01", "days_left": 1, "ended": false},
              "last_period_bytes": 0, "all_time_bytes": 0,
              "connections": [{"slot": 0, "name": "GPRS", "state": "disconnected",
                               "address": null}],
              "damage": []})",
          150.0};
}

// Test names and failure messages show the case by its name.
void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << c.name;
}

class StoreImages : public Installation, public testing::WithParamInterface<StoreCase> {};

TEST_P(StoreImages, SummaryOneLineAndJson) {
  const StoreCase& c = GetParam();
  Write(c.options, c.traffic);
  wce::FreezeClock(c.now);

  auto summary = Run({});
  EXPECT_EQ(summary.status, kExitOk) << summary.err;
  EXPECT_EQ(summary.out, c.summary);

  auto oneline = Run({"--oneline"});
  EXPECT_EQ(oneline.status, kExitOk);
  EXPECT_EQ(oneline.out, c.oneline);

  auto output = Run({"--json"});
  EXPECT_EQ(output.status, kExitOk);
  json parsed = json::parse(output.out);
  EXPECT_EQ(parsed["directory"], dir.path());
  json percent = parsed["period"]["used_percent"];
  if (std::isnan(c.usedPercent)) {
    EXPECT_TRUE(percent.is_null());
  } else {
    EXPECT_NEAR(percent.get<double>(), c.usedPercent, 1e-9);
  }
  parsed.erase("directory");
  parsed["period"].erase("used_percent");
  EXPECT_EQ(parsed, json::parse(c.json)) << output.out;
}

INSTANTIATE_TEST_SUITE_P(Tallostat, StoreImages,
                         testing::Values(MidPeriod(), BigPeriodNoAllowance(), BeforeFirstPeriod(),
                                         PeriodEnded(), OverAllowance()),
                         [](const testing::TestParamInfo<StoreCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Installation, EndedPeriodAsksWhetherTheMonitorRuns) {
  StoreCase c = PeriodEnded();
  Write(c.options, c.traffic);
  wce::FreezeClock(c.now);
  auto outcome = Run({"--oneline"});
  EXPECT_EQ(outcome.status, kExitOk);
  EXPECT_NE(outcome.err.find("ended on 2007-01-01"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("tallomon"), std::string::npos);
}

// A name from a damaged or hostile file reaches the terminal without its control characters; the
// JSON keeps it, escaped.
TEST_F(Installation, ControlCharactersInANameAreNotSentToTheTerminal) {
  Write(Options({u"ev\x1b[2Jil\x85!"}, 1, 0.0), EmptyTraffic());
  wce::FreezeClock(At(2007, 1, 15));
  auto summary = Run({});
  EXPECT_NE(summary.out.find("ev?[2Jil?! 未连接"), std::string::npos) << summary.out;
  EXPECT_EQ(summary.out.find('\x1b'), std::string::npos);
  auto output = Run({"--json"});
  EXPECT_EQ(json::parse(output.out)["connections"][0]["name"], "ev\x1b[2Jil\u0085!");
}

// ---- --alert ------------------------------------------------------------------------------------

struct AlertCase {
  const char* name;
  double allowanceMB;
  std::uint64_t used;
  const char* percent;
  int status;
};

// Test names and failure messages show the case by its name.
void PrintTo(const AlertCase& c, std::ostream* os) {
  *os << c.name;
}

class Alert : public Installation, public testing::WithParamInterface<AlertCase> {};

TEST_P(Alert, ExitStatus) {
  const AlertCase& c = GetParam();
  TrafficRecord traffic = EmptyTraffic();
  traffic.NextBillingDate = At(2007, 2, 1);
  // Spread over days, so that amounts past 4 GiB fit the 32-bit days.
  std::uint64_t left = c.used;
  for (DWORD& day : traffic.DailyBytes) {
    day = static_cast<DWORD>(std::min<std::uint64_t>(left, 0xFFFFFFFFu));
    left -= day;
  }
  ASSERT_EQ(left, 0u);
  Write(Options({u"GPRS"}, 1, c.allowanceMB), traffic);
  wce::FreezeClock(At(2007, 1, 15, 10));

  auto outcome = Run({"--alert", c.percent});
  EXPECT_EQ(outcome.status, c.status) << outcome.err;
  // Cron mails what a job prints: the line when the share is reached, nothing otherwise.
  EXPECT_EQ(outcome.out.empty(), c.status == kExitOk) << outcome.out;
  // With --json the output is the JSON either way; the status is the alert's.
  auto withJson = Run({"--json", "--alert", c.percent});
  EXPECT_EQ(withJson.status, c.status);
  EXPECT_NO_THROW(json::parse(withJson.out));
}

INSTANTIATE_TEST_SUITE_P(
    Tallostat, Alert,
    testing::Values(AlertCase{"below", 200.0, 160ull * kMB - 1, "80", kExitOk},
                    AlertCase{"at", 200.0, 160ull * kMB, "80", kExitAlert},
                    AlertCase{"above", 200.0, 160ull * kMB + 1, "80", kExitAlert},
                    AlertCase{"at_fraction", 1.5, 786432, "50", kExitAlert},
                    AlertCase{"below_fraction", 200.0, 185ull * kMB - 1, "92.5", kExitOk},
                    AlertCase{"at_all", 200.0, 200ull * kMB, "100", kExitAlert},
                    AlertCase{"over_all_past_4_gib", 4096.0, 5ull << 30, "100", kExitAlert},
                    AlertCase{"over_a_share_above_100", 100.0, 140ull * kMB, "150", kExitOk},
                    AlertCase{"no_allowance", 0.0, 50ull << 30, "1", kExitOk},
                    AlertCase{"negative_allowance", -5.0, 50ull << 30, "1", kExitOk},
                    AlertCase{"nan_allowance", std::numeric_limits<double>::quiet_NaN(),
                              50ull << 30, "1", kExitOk},
                    AlertCase{"infinite_allowance", std::numeric_limits<double>::infinity(),
                              50ull << 30, "1", kExitOk}),
    [](const testing::TestParamInfo<AlertCase>& info) { return std::string(info.param.name); });

// ---- errors -------------------------------------------------------------------------------------

TEST_F(Installation, ArgumentsThatMakeNoSenseAreErrors) {
  Write(Options({u"GPRS"}, 1, 30.0), EmptyTraffic());
  for (auto arguments : std::vector<std::vector<std::string>>{{"--alert", "0"},
                                                              {"--alert", "-5"},
                                                              {"--alert", "abc"},
                                                              {"--alert", "nan"},
                                                              {"--alert", " 80"},
                                                              {"--alert", "80 "},
                                                              {"--alert", "+80"},
                                                              {"--alert", "0x50"},
                                                              {"--alert", "8e1"},
                                                              {"--alert"},
                                                              {"--json", "--oneline"},
                                                              {"surplus"},
                                                              {"--unknown"}}) {
    auto outcome = Run(arguments);
    std::string shown = arguments[0] + (arguments.size() > 1 ? " '" + arguments[1] + "'" : "");
    EXPECT_EQ(outcome.status, kExitError) << shown;
    EXPECT_FALSE(outcome.err.empty()) << shown;
  }
  auto help = Run({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_NE(help.out.find("--oneline"), std::string::npos);
  auto version = Run({"--version"});
  EXPECT_EQ(version.status, kExitOk);
  EXPECT_NE(version.out.find("tallostat"), std::string::npos);
}

struct BrokenCase {
  const char* name;
  bool writeOptions;
  bool writeTraffic;
  const char* expected;  // in the error text
};

// Test names and failure messages show the case by its name.
void PrintTo(const BrokenCase& c, std::ostream* os) {
  *os << c.name;
}

class BrokenInstallation : public Installation, public testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenInstallation, SaysWhatIsWrongAndHowToMendIt) {
  const BrokenCase& c = GetParam();
  if (c.writeOptions) {
    testing_support::WriteWholeFile(dir.File("options"), "");
  }
  if (c.writeTraffic) {
    TrafficRecord traffic = EmptyTraffic();
    testing_support::WriteWholeFile(
        dir.File("traffic.dat"),
        std::string(reinterpret_cast<const char*>(&traffic), sizeof traffic));
  }
  for (const char* mode : {"", "--json", "--oneline"}) {
    auto outcome = Run(mode[0] == 0 ? std::vector<std::string>{} : std::vector<std::string>{mode});
    EXPECT_EQ(outcome.status, kExitError) << mode;
    EXPECT_EQ(outcome.out, "") << mode;
    EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tallostat, BrokenInstallation,
    testing::Values(BrokenCase{"empty_directory", false, false, "no installation found in"},
                    BrokenCase{"options_missing", false, true, "options is missing"},
                    BrokenCase{"traffic_missing", true, false, "traffic.dat is missing"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// A link in a store file's place is never read through, also one that leads round to itself; the
// user learns that it was refused, not that the file is missing.
TEST_F(Installation, AStoreFileThatIsALinkIsRefusedAndSaidSo) {
  Write(Options({u"GPRS"}, 1, 30.0), EmptyTraffic());
  wce::FreezeClock(At(2007, 1, 15));
  std::filesystem::rename(dir.File("options"), dir.File("elsewhere"));
  std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("options"));
  auto linked = Run({});
  EXPECT_EQ(linked.status, kExitError);
  EXPECT_EQ(linked.out, "");
  EXPECT_NE(linked.err.find("options is a symbolic link, which was refused"), std::string::npos)
      << linked.err;

  std::filesystem::remove(dir.File("options"));
  std::filesystem::rename(dir.File("elsewhere"), dir.File("options"));
  std::filesystem::remove(dir.File("traffic.dat"));
  std::filesystem::create_symlink(dir.File("traffic.dat"), dir.File("traffic.dat"));
  auto loop = Run({});
  EXPECT_EQ(loop.status, kExitError);
  EXPECT_NE(loop.err.find("traffic.dat is a symbolic link, which was refused"), std::string::npos)
      << loop.err;

  // Both store files links that lead nowhere: they are there, and refused, not "neither is there".
  std::filesystem::remove(dir.File("options"));
  std::filesystem::create_symlink(dir.File("nowhere"), dir.File("options"));
  auto dangling = Run({});
  EXPECT_NE(dangling.err.find("options is a symbolic link, which was refused"), std::string::npos)
      << dangling.err;
}

TEST_F(Installation, ADirectoryThatIsNotThereIsNoInstallation) {
  std::vector<std::string> words = {"tallostat", "--dir", dir.File("nowhere")};
  std::vector<const char*> argv = {words[0].c_str(), words[1].c_str(), words[2].c_str()};
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunTallostat(3, argv.data(), out, err, nullptr), kExitError);
  EXPECT_NE(err.str().find("no installation found"), std::string::npos) << err.str();
}

// An empty `options` is a valid one: every option keeps its default.
TEST_F(Installation, AnEmptyOptionsFileIsNoError) {
  testing_support::WriteWholeFile(dir.File("options"), "");
  TrafficRecord traffic = EmptyTraffic();
  testing_support::WriteWholeFile(
      dir.File("traffic.dat"),
      std::string(reinterpret_cast<const char*>(&traffic), sizeof traffic));
  wce::FreezeClock(At(2007, 1, 15));
  auto outcome = Run({"--oneline"});
  EXPECT_EQ(outcome.status, kExitOk) << outcome.err;
  EXPECT_EQ(outcome.out, "日 0.00K  月 0.00K\n");
  EXPECT_EQ(outcome.err, "");
}

TEST_F(Installation, AStoreFileHeldThroughEveryAttemptIsAnError) {
  Write(Options({u"GPRS"}, 1, 30.0), EmptyTraffic());
  wce::FreezeClock(At(2007, 1, 15));  // the retries' pauses pass at once
  for (const char* file : {"options", "traffic.dat"}) {
    std::u16string path = dir.DeviceFile(file);
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto outcome = Run({});
    CloseHandle(held);
    EXPECT_EQ(outcome.status, kExitError);
    EXPECT_NE(outcome.err.find(std::string(file) + " stayed held by another program"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("fuser"), std::string::npos);
    EXPECT_EQ(Run({}).status, kExitOk);  // released: read at once
  }
}

// A file of the wrong size: said so, what can be read is shown, and the status is an error's.
TEST_F(Installation, ADamagedFileIsNamedAndWhatCanBeReadIsShown) {
  StoreCase c = MidPeriod();
  Write(c.options, c.traffic);
  wce::FreezeClock(c.now);
  std::string traffic = testing_support::ReadWholeFile(dir.File("traffic.dat"));

  // Cut inside the daily counts: the first day and the billing date survive, today does not.
  testing_support::WriteWholeFile(dir.File("traffic.dat"), traffic.substr(0, 700));
  auto cut = Run({"--oneline"});
  EXPECT_EQ(cut.status, kExitError);
  EXPECT_EQ(cut.out.rfind("日 0.00K  月 118.50M / 200M (59.", 0), 0u) << cut.out;
  EXPECT_NE(cut.err.find("traffic.dat is 700 bytes, not 828: it is damaged"), std::string::npos)
      << cut.err;
  auto cutJson = Run({"--json"});
  EXPECT_EQ(cutJson.status, kExitError);
  json parsed = json::parse(cutJson.out);
  ASSERT_EQ(parsed["damage"].size(), 1u);
  EXPECT_NE(parsed["damage"][0].get<std::string>().find("700 bytes"), std::string::npos);
  EXPECT_EQ(parsed["period"]["next_billing_date"], "2007-02-01");

  // Longer than a record: the record is whole, the surplus is named with the mend.
  testing_support::WriteWholeFile(dir.File("traffic.dat"), traffic + "surplus");
  auto longer = Run({});
  EXPECT_EQ(longer.status, kExitError);
  EXPECT_EQ(longer.out, c.summary);
  EXPECT_NE(longer.err.find("truncate -s 828"), std::string::npos) << longer.err;

  testing_support::WriteWholeFile(dir.File("traffic.dat"), traffic);
  std::string options = testing_support::ReadWholeFile(dir.File("options"));
  testing_support::WriteWholeFile(dir.File("options"), options + std::string(68, '\0'));
  auto longOptions = Run({"--alert", "10"});
  EXPECT_EQ(longOptions.status, kExitError);  // the error's status, not the alert's
  EXPECT_NE(longOptions.err.find("options is 500 bytes, not 432"), std::string::npos)
      << longOptions.err;
}

}  // namespace
