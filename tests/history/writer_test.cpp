// The history's store and writer on real SQLite files: migration, a newer file left alone, the
// rule for a clock that reads earlier than the newest row, pruning, and the split of a count into
// received and sent.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "history/split.h"
#include "history/writer.h"
#include "tests/support/temp_dir.h"

namespace {

using history::Moment;

Moment At(int y, int mo, int d, int h, int mi, std::int64_t unix) {
  Moment at;
  at.year = y;
  at.month = mo;
  at.day = d;
  at.hour = h;
  at.minute = mi;
  at.unixSeconds = unix;
  return at;
}

std::int64_t Query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class HistoryStore : public testing::Test {
 protected:
  testing_support::TempDir directory;
  std::string path = directory.File("history.db");
};

// A database of version 1 (schema.sql alone, with rows) is brought to the current version and
// keeps its rows; the writer then writes into it.
TEST_F(HistoryStore, AnOlderVersionIsUpgradedWithItsRows) {
  Exec(path, std::string(history::kSchemaText) +
                 "INSERT INTO connection (id, name, interface) VALUES (1, 'GPRS', '');"
                 "INSERT INTO day VALUES ('2026-01-02', 1, 10, 20, 0);"
                 "PRAGMA user_version = 1;");
  sqlite3* db = nullptr;
  ASSERT_EQ(history::OpenForWriting(path, 0, true, &db), history::OpenStatus::Ready);
  sqlite3_close(db);
  EXPECT_EQ(Query(path, "PRAGMA user_version"), history::kSchemaVersion);
  EXPECT_EQ(Query(path, "SELECT count(*) FROM counter_directions"), 0);
  EXPECT_EQ(Query(path, "SELECT rx + tx FROM day WHERE day = '2026-01-02'"), 30);
  history::Writer writer(path, "test");
  const int gprs = writer.Connection("GPRS", "");
  writer.Add(gprs, At(2026, 1, 2, 10, 0, 1767344400), 5, 6);
  ASSERT_TRUE(writer.Write(At(2026, 1, 2, 10, 0, 1767344400)));
  EXPECT_EQ(Query(path, "SELECT rx + tx FROM day WHERE day = '2026-01-02'"), 41);
}

// A file of a newer version is neither changed nor written: its bytes stay as they were.
TEST_F(HistoryStore, ANewerVersionIsLeftAlone) {
  Exec(path, "CREATE TABLE future (x); PRAGMA user_version = 99;");
  const std::string before = testing_support::ReadWholeFile(path);
  sqlite3* db = nullptr;
  EXPECT_EQ(history::OpenForWriting(path, 0, true, &db), history::OpenStatus::TooNew);
  EXPECT_EQ(db, nullptr);
  history::Writer writer(path, "test");
  writer.Add(writer.Connection("GPRS", ""), At(2026, 1, 2, 10, 0, 1767344400), 5, 6);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writer.Write(At(2026, 1, 2, 10, 0, 1767344400)));
  EXPECT_FALSE(writer.Write(At(2026, 1, 2, 10, 5, 1767344700)));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("newer version"), said.rfind("newer version")) << "said once: " << said;
  EXPECT_NE(said.find("newer version"), std::string::npos);
  EXPECT_EQ(testing_support::ReadWholeFile(path), before);
  EXPECT_TRUE(writer.Holding()) << "the bytes wait in memory";
}

// A clock that reads 1970 after rows of 2026: the bytes go to the newest rows, none in the past.
TEST_F(HistoryStore, BytesCountedWhileTheClockReadsEarlierGoToTheNewestRows) {
  const std::int64_t may = 1777629600;  // 2026-05-01 10:00 UTC, local time in no zone
  {
    history::Writer writer(path, "test");
    writer.Add(writer.Connection("GPRS", ""), At(2026, 5, 1, 10, 7, may + 420), 100, 10);
    ASSERT_TRUE(writer.Write(At(2026, 5, 1, 10, 7, may + 420)));
  }
  history::Writer writer(path, "test");  // a new run, knowing only the file
  const int gprs = writer.Connection("GPRS", "");
  writer.Add(gprs, At(1970, 1, 1, 0, 3, 180), 1, 2);
  writer.Add(gprs, At(2026, 4, 30, 23, 59, may - 601), 3, 4);
  ASSERT_TRUE(writer.Write(At(1970, 1, 1, 0, 4, 240)));
  EXPECT_EQ(Query(path, "SELECT count(*) FROM day"), 1);
  EXPECT_EQ(Query(path, "SELECT rx * 1000 + tx FROM day WHERE day = '2026-05-01'"), 104016);
  EXPECT_EQ(Query(path, "SELECT rx * 1000 + tx FROM month WHERE month = '2026-05'"), 104016);
  EXPECT_EQ(Query(path, "SELECT rx * 1000 + tx FROM hour WHERE start = " + std::to_string(may)),
            104016);
  EXPECT_EQ(Query(path, "SELECT start FROM five_minute"), may + 300);
}

// Five-minute rows live three days and hourly rows a hundred, counted from the newest row; days and
// months stay.
TEST_F(HistoryStore, PruningKeepsWhatEachTableMustKeep) {
  history::Writer writer(path, "test");
  const int gprs = writer.Connection("GPRS", "");
  const std::int64_t start = 1767225600;  // 2026-01-01 00:00
  for (int day = 0; day < 120; ++day) {
    const std::int64_t at = start + day * 86400;
    writer.Add(gprs, At(2026, 1 + day / 31, 1 + day % 28, 0, 0, at), 1, 0);
    ASSERT_TRUE(writer.Write(At(2026, 1 + day / 31, 1 + day % 28, 0, 0, at)));
  }
  const std::int64_t newest = start + 119 * 86400;
  EXPECT_EQ(Query(path, "SELECT min(start) FROM five_minute"), newest - 3 * 86400);
  EXPECT_EQ(Query(path, "SELECT min(start) FROM hour"), newest - 100 * 86400);
  EXPECT_EQ(Query(path, "SELECT sum(rx) FROM day"), 120);
  EXPECT_EQ(Query(path, "SELECT sum(rx) FROM month"), 120);
}

// Pruning runs once per hour of the newest row rather than at every write: with a write every
// twenty minutes for four days, no five-minute row is kept more than an hour past its three days,
// and none within them is taken.
TEST_F(HistoryStore, PruningAtTheHourKeepsTheRetentionWithinAnHour) {
  history::Writer writer(path, "test");
  const int gprs = writer.Connection("GPRS", "");
  const std::int64_t start = 1767225600;  // 2026-01-01 00:00, UTC standing for local time
  std::int64_t at = start;
  for (; at < start + 4 * 86400; at += 20 * 60) {
    const std::int64_t second = at - start;
    const Moment moment =
        At(2026, 1, 1 + static_cast<int>(second / 86400), static_cast<int>(second % 86400 / 3600),
           static_cast<int>(second % 3600 / 60), at);
    writer.Add(gprs, moment, 1, 0);
    ASSERT_TRUE(writer.Write(moment));
    const std::int64_t oldest = Query(path, "SELECT min(start) FROM five_minute");
    ASSERT_GE(oldest, at - history::kFiveMinuteKeptSeconds - 3600) << at;
    ASSERT_LE(oldest, std::max(start, at - history::kFiveMinuteKeptSeconds)) << at;
  }
  EXPECT_EQ(Query(path, "SELECT sum(rx) FROM day"), (at - start) / (20 * 60));
}

TEST(SplitGrowth, KeepsTheSumAndTheDirectionsWhereKnown) {
  struct Case {
    std::uint64_t grown;
    history::Directions now;
    bool knownBefore;
    history::Directions before;
    history::Directions expected;
  };
  const Case cases[] = {
      {300, {1200, 900}, true, {1000, 800}, {200, 100}},     // each direction's own growth
      {2100, {1200, 900}, false, {}, {1200, 900}},           // the whole count
      {2100, {1200, 900}, true, {5000, 5000}, {1200, 900}},  // counters restarted: whole count
      {150, {1200, 900}, true, {1000, 800}, {100, 50}},      // part of the growth: in proportion
      {7, {0, 0}, false, {}, {7, 0}},                        // nothing to go by
      {0, {1200, 900}, true, {1000, 800}, {0, 0}},
  };
  for (const Case& c : cases) {
    const history::Directions split =
        history::SplitGrowth(c.grown, c.now, c.knownBefore ? &c.before : nullptr);
    EXPECT_EQ(split.rx, c.expected.rx) << c.grown;
    EXPECT_EQ(split.tx, c.expected.tx) << c.grown;
  }
}

}  // namespace
