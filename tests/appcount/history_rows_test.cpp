// Application growth into a real history.db made from the committed schema.
#include <gtest/gtest.h>

#include "appcount/history_rows.h"
#include "tests/support/temp_dir.h"

namespace {

// Applies two batches of growth to a fresh database built from the schema, then reads each
// application table back with one scalar query per case. Both batches fall in the same hour, day
// and month, so those tables must add them up while the five-minute table keeps them apart.
TEST(AppRows, AddGrowthAtEveryResolution) {
  testing_support::TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("history.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, testing_support::ReadWholeFile(HISTORY_SCHEMA).c_str(), nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO connection VALUES (1, 'Mobile', 'wwan0');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  appcount::HistoryPeriods first{1700000000, 1699999200, "2023-11-14", "2023-11"};
  // Only the first field moves, by 300 seconds; the other three stay equal, so firefox's 100 and
  // 50 received bytes must merge into one hour row of 150.
  appcount::HistoryPeriods later{1700000300, 1699999200, "2023-11-14", "2023-11"};
  std::string error;
  ASSERT_TRUE(appcount::AddAppRows(
      db, 1, first, {{1000, "firefox", 100, 10}, {appcount::kUnattributed, "", 5, 1}}, error))
      << error;
  ASSERT_TRUE(appcount::AddAppRows(db, 1, later, {{1000, "firefox", 50, 5}}, error)) << error;

  struct Case {
    const char* sql;
    // The month's 171 is 100 + 10 + 5 + 1 from the first batch plus 50 + 5 from the second.
    std::int64_t want;
  } cases[] = {
      {"SELECT COUNT(*) FROM application", 2},
      {"SELECT COUNT(*) FROM app_five_minute", 3},  // two five minutes for firefox, one other
      {"SELECT rx FROM app_hour JOIN application a ON a.id = application WHERE a.name = 'firefox'",
       150},
      {"SELECT tx FROM app_day JOIN application a ON a.id = application WHERE a.uid = -1", 1},
      {"SELECT SUM(rx + tx) FROM app_month", 171},
  };
  for (const Case& c : cases) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, c.sql, -1, &s, nullptr), SQLITE_OK) << c.sql;
    // A missing row fails here, before a column is read.
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW) << c.sql;
    EXPECT_EQ(sqlite3_column_int64(s, 0), c.want) << c.sql;
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
}

}  // namespace
