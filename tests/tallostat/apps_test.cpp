// tallostat --apps over a real history.db made from the committed schema.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tallostat/apps.h"
#include "tallostat/tallostat.h"
#include "tests/support/temp_dir.h"

namespace {

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
}

std::string Day(int daysAgo) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay - daysAgo;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  std::mktime(&local);
  char text[16];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
  return text;
}

class Apps : public testing::Test {
 protected:
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("history.db").c_str(), &db), SQLITE_OK);
    Exec(db, testing_support::ReadWholeFile(HISTORY_SCHEMA));
    std::int64_t hour = std::time(nullptr) / 3600 * 3600;
    Exec(db,
         "INSERT INTO connection VALUES (1, 'Mobile', 'wwan0'), (2, 'Home', 'wlan0');"
         "INSERT INTO application VALUES (1, 1000, 'firefox'), (2, 1000, 'apt'),"
         " (3, -1, ''), (4, -2, '');"
         // today: firefox 600 on two connections, apt 300, unattributed 100
         "INSERT INTO app_day VALUES ('" +
             Day(0) + "', 1, 1, 400, 100), ('" + Day(0) + "', 2, 1, 50, 50), ('" + Day(0) +
             "', 1, 2, 250, 50), ('" + Day(0) +
             "', 1, 3, 60, 40);"
             // two days ago apt used 5000; ten days ago firefox 90000
             "INSERT INTO app_day VALUES ('" +
             Day(2) + "', 1, 2, 4000, 1000), ('" + Day(10) +
             "', 1, 1, 90000, 0);"
             "INSERT INTO app_hour VALUES (" +
             std::to_string(hour) + ", 1, 2, 7, 3), (" + std::to_string(hour - 5 * 3600) +
             ", 1, 1, 1000, 0);");
    sqlite3_close(db);
  }
  int Run(std::vector<std::string> args) {
    std::vector<const char*> argv = {"tallostat", "--apps", "--dir", dir.path().c_str()};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    out.str("");
    err.str("");
    return RunTallostat(static_cast<int>(argv.size()), argv.data(), out, err, nullptr);
  }
  testing_support::TempDir dir;
  std::ostringstream out, err;
};

TEST_F(Apps, SumsTheRangeAskedForLargestFirst) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::uint64_t>> totals;  // name and rx+tx, in order
  } cases[] = {
      {{"--today"}, {{"firefox", 600}, {"apt", 300}, {"(not attributed)", 100}}},
      {{"--today", "--connection", "Home"}, {{"firefox", 100}}},
      {{"--days", "3"}, {{"apt", 5300}, {"firefox", 600}, {"(not attributed)", 100}}},
      {{"--days", "11"}, {{"firefox", 90600}, {"apt", 5300}, {"(not attributed)", 100}}},
      {{"--hours", "1"}, {{"apt", 10}}},
      {{"--hours", "6"}, {{"firefox", 1000}, {"apt", 10}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    ASSERT_EQ(Run(args), kExitOk) << err.str();
    nlohmann::json doc = nlohmann::json::parse(out.str());
    ASSERT_EQ(doc["applications"].size(), c.totals.size()) << out.str();
    double shares = 0;
    for (std::size_t i = 0; i < c.totals.size(); ++i) {
      EXPECT_EQ(doc["applications"][i]["name"], c.totals[i].first) << c.args[0];
      EXPECT_EQ(doc["applications"][i]["total"], c.totals[i].second) << c.args[0];
      shares += doc["applications"][i]["share"].get<double>();
    }
    EXPECT_NEAR(shares, 1.0, 1e-9);
  }
}

TEST_F(Apps, TableShowsReceivedSentAndShare) {
  ASSERT_EQ(Run({"--today"}), kExitOk) << err.str();
  EXPECT_NE(out.str().find("Applications, today:"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("firefox"), std::string::npos);
  EXPECT_NE(out.str().find("60.0%"), std::string::npos) << out.str();  // 600 of 1000
}

TEST_F(Apps, SaysWhenThereIsNoHistory) {
  std::remove(dir.File("history.db").c_str());
  EXPECT_EQ(Run({"--today"}), kExitError);
  EXPECT_NE(err.str().find("history.db"), std::string::npos);
}

}  // namespace
