// The history's views, billing periods and charts on real SQLite files made from history/schema.sql
// with known rows, through the whole command as a user runs it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "history/query.h"
#include "tests/tallostat/store_fixture.h"

namespace {

// Ordered, so that the test sees the keys in the order the program writes them.
using json = nlohmann::ordered_json;
using tallostat_testing::At;
using tallostat_testing::EmptyTraffic;
using tallostat_testing::Installation;
using tallostat_testing::Options;

// 64 bits wide, so that sums such as 3 * kGiB = 3221225472, which no 32-bit int holds, stay exact.
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// An installation with a history.db made from the real schema, and rows the test puts in.
class History : public Installation {
 protected:
  // Builds the database in the order a real one needs: journal mode, tables, version, then
  // connections. The connection stays open for the whole test, so rows can be added between two
  // runs of the program.
  void SetUp() override {
    std::ifstream file(HISTORY_SCHEMA_PATH);
    std::stringstream schema;
    schema << file.rdbuf();
    ASSERT_EQ(sqlite3_open(dir.File("history.db").c_str(), &db), SQLITE_OK);
    // WAL mode is stored in the database file itself. It lets the program read while this
    // connection is open, and it is why history.db-wal and history.db-shm can lie beside the file.
    Exec("PRAGMA journal_mode=WAL");
    Exec(schema.str());
    // SQLite keeps this number in the file's header, where a new database has 0. The program
    // compares it with the newest version it knows; ErrorsSayWhatIsWrongAndExit2 raises it to
    // provoke the refusal.
    Exec("PRAGMA user_version=1");
    // These ids are what Day and the raw inserts below refer to: 1 is eth0, 2 is GPRS, and 3 is
    // the nameless row for imported traffic.
    Exec("INSERT INTO connection VALUES (1, 'eth0', 'eth0'), (2, 'GPRS', 'ppp0'), (3, '', '')");
    WriteOptions(1, 0);
  }
  // A test that closes the database itself must set db to null: sqlite3_close does nothing with a
  // null pointer, but a second close of the same handle is undefined.
  void TearDown() override {
    sqlite3_close(db);
    Installation::TearDown();
  }

  // Takes one or more statements separated by semicolons. Without an explicit transaction each is
  // committed when it ends, so the next run of the program sees the rows.
  void Exec(const std::string& sql) {
    char* message = nullptr;
    // ASSERT works only in a function that returns void, and it leaves just this helper: after a
    // failed statement the calling test goes on.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << " in " << sql;
  }
  // Adds one row to the day table only. The month and hour tables are not derived from it, so a
  // test of those views must fill them itself. A second row for the same day needs another
  // connection id.
  void Day(const std::string& day, int connection, std::int64_t rx, std::int64_t tx,
           std::int64_t unsplit = 0) {
    Exec("INSERT INTO day VALUES ('" + day + "', " + std::to_string(connection) + ", " +
         std::to_string(rx) + ", " + std::to_string(tx) + ", " + std::to_string(unsplit) + ")");
  }
  // Replaces the options file with the raw bytes of a record, so a test can change the billing day
  // or the allowance between two runs. An allowance of 0 means none.
  void WriteOptions(DWORD billingDay, double allowanceMB) {
    OptionsRecord options = Options({u"eth0", u"GPRS"}, billingDay, allowanceMB);
    testing_support::WriteWholeFile(
        dir.File("options"), std::string(reinterpret_cast<const char*>(&options), sizeof options));
  }
  // Runs the command with --json added and returns the parsed output. Output that is not JSON
  // makes parse throw, which fails the test, so this helper suits only runs that should succeed.
  json Json(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = arguments;
    words.push_back("--json");
    tallostat_testing::Outcome outcome = Run(words);
    EXPECT_EQ(outcome.status, kExitOk) << outcome.err;
    return json::parse(outcome.out);
  }

  void KnownRows();

  sqlite3* db = nullptr;
};

// Two watched names and the imported row ('' holds 700 bytes of unknown direction on the 12th).
void History::KnownRows() {
  Day("2007-01-12", 3, 0, 0, 700);
  Day("2007-01-13", 1, 100, 10);
  Day("2007-01-13", 2, 1000, 1);
  Day("2007-01-14", 1, 5, 5);
  Day("2007-01-15", 2, 3000, 300);
  // January's rows agree with the days above (eth0 received 100 + 5 = 105, GPRS 1000 + 3000 =
  // 4000). The 2006 months have no days at all, so they can appear only if the program reads this
  // table.
  Exec(
      "INSERT INTO month VALUES ('2006-01', 2, 50, 50, 0), ('2006-12', 1, 1, 1, 0), "
      "('2007-01', 1, 105, 15, 0), ('2007-01', 2, 4000, 301, 0), ('2007-01', 3, 0, 0, 700)");
  // The later hour goes in first, so the ascending order the view is expected to show cannot come
  // from the order of insertion. The two rows of 1168700400 must merge into one of 1100 received
  // and 11 sent.
  Exec(
      "INSERT INTO hour VALUES (1168848000, 2, 3000, 300), (1168700400, 1, 100, 10), "
      "(1168700400, 2, 1000, 1)");
}

struct ViewCase {
  const char* name;
  std::vector<std::string> arguments;
  // The JSON field that identifies a row: day, month, year, or start for hours.
  const char* keyName;
  // key, received, sent, unsplit, total, in the order shown
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>>
      rows;
};

class Views : public History, public testing::WithParamInterface<ViewCase> {};

// The row count is asserted before the loop, because the loop indexes the expected rows by the
// position of the actual ones.
TEST_P(Views, ShowTheSumsOfTheRows) {
  KnownRows();
  const ViewCase& c = GetParam();
  json rows = Json(c.arguments)["rows"];
  ASSERT_EQ(rows.size(), c.rows.size()) << rows.dump();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto [key, rx, tx, unsplit, total] = c.rows[i];
    // Comparing the dumped JSON text also checks the type: a day must be a string, with its
    // quotes, while the start of an hour must be a bare number.
    EXPECT_EQ(rows[i][c.keyName].dump(), key) << i;
    EXPECT_EQ(rows[i]["received_bytes"], rx) << key;
    EXPECT_EQ(rows[i]["sent_bytes"], tx) << key;
    EXPECT_EQ(rows[i]["unsplit_bytes"], unsplit) << key;
    EXPECT_EQ(rows[i]["total_bytes"], total) << key;
  }
}

// A count keeps the latest rows but still shows them oldest first, whereas --top orders by total,
// largest first. Without --connection the names are summed: on the 13th, 100 + 1000 received and
// 10 + 1 sent give 1111. The year 2007 adds up January's three month rows: 4105 + 316 + 700 =
// 5121.
INSTANTIATE_TEST_SUITE_P(
    Cases, Views,
    testing::Values(
        ViewCase{"days_all",
                 {"--days"},
                 "day",
                 {{"\"2007-01-12\"", 0, 0, 700, 700},
                  {"\"2007-01-13\"", 1100, 11, 0, 1111},
                  {"\"2007-01-14\"", 5, 5, 0, 10},
                  {"\"2007-01-15\"", 3000, 300, 0, 3300}}},
        ViewCase{"days_last_two",
                 {"--days", "2"},
                 "day",
                 {{"\"2007-01-14\"", 5, 5, 0, 10}, {"\"2007-01-15\"", 3000, 300, 0, 3300}}},
        ViewCase{"days_of_one_name",
                 {"--days", "--connection", "GPRS"},
                 "day",
                 {{"\"2007-01-13\"", 1000, 1, 0, 1001}, {"\"2007-01-15\"", 3000, 300, 0, 3300}}},
        ViewCase{"months",
                 {"--months"},
                 "month",
                 {{"\"2006-01\"", 50, 50, 0, 100},
                  {"\"2006-12\"", 1, 1, 0, 2},
                  {"\"2007-01\"", 4105, 316, 700, 5121}}},
        ViewCase{"months_last_one_of_eth0",
                 {"--months", "1", "--connection", "eth0"},
                 "month",
                 {{"\"2007-01\"", 105, 15, 0, 120}}},
        ViewCase{"years",
                 {"--years"},
                 "year",
                 {{"\"2006\"", 51, 51, 0, 102}, {"\"2007\"", 4105, 316, 700, 5121}}},
        ViewCase{"top_two",
                 {"--top", "2"},
                 "day",
                 {{"\"2007-01-15\"", 3000, 300, 0, 3300}, {"\"2007-01-13\"", 1100, 11, 0, 1111}}},
        ViewCase{"top_of_eth0",
                 {"--top", "--connection", "eth0"},
                 "day",
                 {{"\"2007-01-13\"", 100, 10, 0, 110}, {"\"2007-01-14\"", 5, 5, 0, 10}}},
        ViewCase{"hours",
                 {"--hours"},
                 "start",
                 {{"1168700400", 1100, 11, 0, 1111}, {"1168848000", 3000, 300, 0, 3300}}}),
    [](const testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

// The last three days leave out the 12th, so neither the star nor its footnote may appear. The
// total line is summed from bytes, not from the rounded cells: 4421 bytes are 4.32K, though the
// cells above it add up to 4.31K.
TEST_F(History, TextTableMarksBytesOfUnknownDirection) {
  KnownRows();
  tallostat_testing::Outcome outcome = Run({"--days", "3"});
  EXPECT_EQ(outcome.status, kExitOk);
  EXPECT_EQ(outcome.out,
            "day            received       sent      total\n"
            "2007-01-13        1.07K      0.01K      1.08K\n"
            "2007-01-14        0.00K      0.00K      0.01K\n"
            "2007-01-15        2.93K      0.29K      3.22K\n"
            "total             4.01K      0.31K      4.32K\n");
  // Without a count the 12th is included. Its 700 bytes have no direction, so they show only in
  // the total, as 0.68K.
  outcome = Run({"--days"});
  EXPECT_NE(outcome.out.find("2007-01-12        0.00K      0.00K      0.68K *\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("* includes bytes imported from traffic.dat"), std::string::npos);
}

struct PeriodCase {
  const char* name;
  DWORD billingDay;
  // The frozen clock's date, which decides which period is the current one and where the requested
  // periods end.
  SYSTEMTIME today;
  // first day, last day, total, current
  std::vector<std::tuple<std::string, std::string, std::uint64_t, bool>> periods;
};

class Periods : public History, public testing::WithParamInterface<PeriodCase> {};

// One row a day with a power of two, so that each period's total tells which days it took.
TEST_P(Periods, SliceTheDaysByTheBillingDay) {
  const PeriodCase& c = GetParam();
  const char* days[] = {"2007-01-30", "2007-01-31", "2007-02-27", "2007-02-28", "2007-03-30",
                        "2007-03-31", "2008-02-28", "2008-02-29", "2008-03-01"};
  for (std::size_t i = 0; i < std::size(days); ++i) {
    // The index is the exponent: 2007-02-28 is number 3 and weighs 8, 2007-03-30 is number 4 and
    // weighs 16. A total of 24 can therefore come from those two days and no others.
    Day(days[i], 1, std::int64_t{1} << i, 0);
  }
  WriteOptions(c.billingDay, 0);
  wce::FreezeClock(c.today);
  // Four periods are asked for, but a case may expect fewer. Periods without rows take up a place
  // and are not shown: in the leap year case two of the four are empty, and the older rows of 2007
  // do not move up to replace them.
  json rows = Json({"--periods", "4"})["rows"];
  ASSERT_EQ(rows.size(), c.periods.size()) << rows.dump(1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto [first, last, total, current] = c.periods[i];
    EXPECT_EQ(rows[i]["first_day"], first) << i;
    // The last day is inclusive, the day before the next period's first.
    EXPECT_EQ(rows[i]["last_day"], last) << i;
    EXPECT_EQ(rows[i]["total_bytes"], total) << first;
    EXPECT_EQ(rows[i]["current"], current) << first;
    // The key is present even without an allowance, with null rather than a percentage of nothing.
    EXPECT_EQ(rows[i]["used_percent"], nullptr);
  }
}

// In the first case April's billing day is clamped to the 30th, so the period from 31 March ends
// on 29 April. In the last case today is itself the billing day and already belongs to the new
// period, whose rows of 30 and 31 March count (16 + 32) although they lie after today.
INSTANTIATE_TEST_SUITE_P(Cases, Periods,
                         testing::Values(
                             // Day 31 is clamped to each month's own end: February's period begins
                             // on the 28th and March's again on the 31st.
                             PeriodCase{"day_31_across_february",
                                        31,
                                        At(2007, 4, 2),
                                        {{"2006-12-31", "2007-01-30", 1, false},
                                         {"2007-01-31", "2007-02-27", 2 + 4, false},
                                         {"2007-02-28", "2007-03-30", 8 + 16, false},
                                         {"2007-03-31", "2007-04-29", 32, true}}},
                             PeriodCase{"day_31_in_a_leap_year",
                                        31,
                                        At(2008, 3, 5),
                                        {{"2008-01-31", "2008-02-28", 64, false},
                                         {"2008-02-29", "2008-03-30", 128 + 256, true}}},
                             PeriodCase{"day_1",
                                        1,
                                        At(2007, 3, 31),
                                        {{"2007-01-01", "2007-01-31", 1 + 2, false},
                                         {"2007-02-01", "2007-02-28", 4 + 8, false},
                                         {"2007-03-01", "2007-03-31", 16 + 32, true}}},
                             PeriodCase{"day_15_today_the_billing_day",
                                        15,
                                        At(2007, 3, 15),
                                        {{"2007-01-15", "2007-02-14", 1 + 2, false},
                                         {"2007-02-15", "2007-03-14", 4 + 8, false},
                                         {"2007-03-15", "2007-04-14", 16 + 32, true}}}),
                         [](const testing::TestParamInfo<PeriodCase>& info) {
                           return std::string(info.param.name);
                         });

// traffic.dat's LastMonthBytes holds a period modulo 2^32; the history's daily rows do not wrap.
TEST_F(History, PeriodPast4GiBIsExactAgainstTheAllowance) {
  // Three days of 3 GiB received and one byte sent make 9 GiB + 3 bytes, more than twice what 32
  // bits can hold. The odd 3 bytes would show a loss of precision in the sum.
  for (const char* day : {"2007-01-03", "2007-01-10", "2007-01-20"}) {
    Day(day, 1, 3 * kGiB, 1);
  }
  WriteOptions(1, 4096.0);  // 4 GiB
  wce::FreezeClock(At(2007, 1, 25));
  json view = Json({"--periods", "1"});
  ASSERT_EQ(view["rows"].size(), 1u);
  EXPECT_EQ(view["rows"][0]["total_bytes"], 9 * kGiB + 3);
  EXPECT_EQ(view["allowance_bytes"], 4 * kGiB);
  // 9 GiB of 4 GiB is 225%. The 3 extra bytes add less than 1e-7 of a percent, well inside the
  // tolerance.
  EXPECT_NEAR(view["rows"][0]["used_percent"].get<double>(), 225.0, 1e-6);
  tallostat_testing::Outcome outcome = Run({"--periods", "1"});
  EXPECT_NE(
      outcome.out.find("2007-01-01 .. 2007-01-31           9G      0.00K      9.00G     225.0%"
                       "  so far\n"),
      std::string::npos)
      << outcome.out;
}

// The imported previous period joins the computed period of the same dates; after a change of the
// billing day it stays a period of its own, with its own dates.
TEST_F(History, ImportedPeriodKeepsItsTotal) {
  // With billing day 1 the computed December has these same dates, so its 7 bytes join the 5000 to
  // make 5007. The 900 bytes of the nameless connection fall into January, the current period.
  Exec("INSERT INTO imported_period VALUES ('2006-12-01', '2006-12-31', 5000)");
  Day("2006-12-20", 1, 7, 0);
  Day("2007-01-05", 3, 0, 0, 900);
  wce::FreezeClock(At(2007, 1, 10));
  json rows = Json({"--periods", "3"})["rows"];
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0]["first_day"], "2006-12-01");
  EXPECT_EQ(rows[0]["total_bytes"], 5007);
  EXPECT_EQ(rows[0]["imported"], true);
  EXPECT_EQ(rows[1]["total_bytes"], 900);

  // With billing day 15 the current period runs from 15 December and takes both day rows, 7 + 900
  // = 907. It overlaps the imported period, which keeps its 5000. Both arrangements add up to
  // 5907, so nothing is lost or counted twice.
  WriteOptions(15, 0);
  rows = Json({"--periods", "3"})["rows"];
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0]["first_day"], "2006-12-01");
  EXPECT_EQ(rows[0]["last_day"], "2006-12-31");
  EXPECT_EQ(rows[0]["total_bytes"], 5000);
  EXPECT_EQ(rows[0]["imported"], true);
  EXPECT_EQ(rows[1]["first_day"], "2006-12-15");
  EXPECT_EQ(rows[1]["total_bytes"], 907);
  // Not a watched name's traffic.
  rows = Json({"--periods", "3", "--connection", "eth0"})["rows"];
  // Only eth0's own 7 bytes remain: the imported period has no name, and the 900 bytes belong to
  // the nameless connection.
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["total_bytes"], 7);
}

// The hour repeated when summer time ends is two rows that the offset tells apart.
TEST_F(History, RepeatedHourShowsItsOffset) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string before = saved != nullptr ? saved : "";
  // Central European time as a POSIX rule, which needs no time zone database on the machine.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // Makes the C library take up the new TZ; not every local time function is required to look at
  // it again by itself.
  tzset();
  // 28 October 2007: 00:00 UTC is 02:00 summer time, 01:00 UTC is 02:00 winter time.
  Exec("INSERT INTO hour VALUES (1193529600, 1, 10, 1), (1193533200, 1, 20, 2)");
  // Both runs happen before TZ is put back and the checks come after, so that a failing ASSERT
  // cannot leave the test early with the time zone still changed.
  json rows = Json({"--hours"})["rows"];
  tallostat_testing::Outcome outcome = Run({"--hours"});
  if (saved != nullptr) {
    setenv("TZ", before.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["local"], "2007-10-28T02:00:00+02:00");
  EXPECT_EQ(rows[0]["total_bytes"], 11);
  EXPECT_EQ(rows[1]["local"], "2007-10-28T02:00:00+01:00");
  EXPECT_EQ(rows[1]["total_bytes"], 22);
  EXPECT_NE(outcome.out.find("2007-10-28 02:00 +02:00"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("2007-10-28 02:00 +01:00"), std::string::npos) << outcome.out;
}

TEST_F(History, JsonKeysOfEachView) {
  KnownRows();
  // Puts today in the month of the known rows, so that --periods has a row to examine.
  wce::FreezeClock(At(2007, 1, 20));
  const std::vector<std::string> common = {"received_bytes", "sent_bytes", "unsplit_bytes",
                                           "total_bytes"};
  // The keys of a row are expected as leading, then the four common byte counts, then trailing.
  // Comparing whole vectors checks the order and catches additional keys as well as missing ones.
  struct {
    const char* view;
    std::vector<std::string> root;
    std::vector<std::string> leading;
    std::vector<std::string> trailing;
  } cases[] = {
      {"--hours", {"directory", "view", "connection", "rows"}, {"start", "local"}, {}},
      {"--days", {"directory", "view", "connection", "rows"}, {"day"}, {}},
      {"--months", {"directory", "view", "connection", "rows"}, {"month"}, {}},
      {"--years", {"directory", "view", "connection", "rows"}, {"year"}, {}},
      {"--top", {"directory", "view", "connection", "rows"}, {"day"}, {}},
      {"--periods",
       {"directory", "view", "connection", "billing_day", "allowance_bytes", "rows"},
       {"first_day", "last_day"},
       {"used_percent", "current", "imported"}},
  };
  for (const auto& c : cases) {
    json view = Json({c.view});
    std::vector<std::string> keys;
    for (auto& item : view.items()) {
      keys.push_back(item.key());
    }
    EXPECT_EQ(keys, c.root) << c.view;
    EXPECT_EQ(view["view"], std::string(c.view).substr(2));
    // The keys are read from the first row, so an empty view must stop the test here.
    ASSERT_FALSE(view["rows"].empty()) << c.view;
    std::vector<std::string> expected = c.leading;
    expected.insert(expected.end(), common.begin(), common.end());
    expected.insert(expected.end(), c.trailing.begin(), c.trailing.end());
    std::vector<std::string> rowKeys;
    for (auto& item : view["rows"][0].items()) {
      rowKeys.push_back(item.key());
    }
    EXPECT_EQ(rowKeys, expected) << c.view;
  }
}

// The steps build on each other: an unknown name in a good database, then a version that is too
// new, then a file that is no database, then no file. Each spoils the history for the ones before
// it, so the order matters.
TEST_F(History, ErrorsSayWhatIsWrongAndExit2) {
  KnownRows();
  tallostat_testing::Outcome outcome = Run({"--days", "--connection", "wlan9"});
  EXPECT_EQ(outcome.status, kExitError);
  // The names are listed in byte order, capitals first, and the nameless imported connection is
  // not offered.
  EXPECT_NE(outcome.err.find("no connection named \"wlan9\"; it holds: \"GPRS\" \"eth0\"."),
            std::string::npos)
      << outcome.err;

  // Derived from the program's own constant, so the test still holds when the known version goes
  // up.
  const std::string newer = std::to_string(history::kKnownSchemaVersion + 1);
  Exec("PRAGMA user_version=" + newer);
  outcome = Run({"--months"});
  EXPECT_EQ(outcome.status, kExitError);
  EXPECT_NE(outcome.err.find("written by a newer monitor (history version " + newer),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.out, "");

  // The handle must be closed before the file is replaced beneath it, and cleared so that TearDown
  // does not close it again. Leftover WAL files are removed too, since they belong to the old
  // database and not to the bytes written next.
  sqlite3_close(db);
  db = nullptr;
  std::remove(dir.File("history.db-wal").c_str());
  std::remove(dir.File("history.db-shm").c_str());
  testing_support::WriteWholeFile(dir.File("history.db"), std::string(4096, 'x'));
  outcome = Run({"--days"});
  EXPECT_EQ(outcome.status, kExitError);
  EXPECT_NE(outcome.err.find("history.db cannot be read"), std::string::npos) << outcome.err;

  std::remove(dir.File("history.db").c_str());
  for (const char* view : {"--days", "--hours", "--periods", "--years"}) {
    outcome = Run({view});
    EXPECT_EQ(outcome.status, kExitError) << view;
    EXPECT_NE(outcome.err.find("there is no history yet"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("systemctl --user start tallomon"), std::string::npos);
  }
}

TEST_F(History, ArgumentsThatMakeNoSense) {
  KnownRows();
  // Every case has at least two words, because the failure message prints arguments[1]. The first
  // vector is spelled out since the type of the list is deduced from it; the bare braces after it
  // give none.
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--days", "0"},
                                             {"--top", "-3"},
                                             {"--days", "--months"},
                                             {"--years", "--oneline"},
                                             {"--chart", dir.File("chart.gif")}}) {
    tallostat_testing::Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.status, kExitError) << arguments[0] << " " << arguments[1];
  }
}

TEST_F(History, ChartsAreWrittenInTheFormatOfTheirName) {
  KnownRows();
  // 0.01 MB is about 10486 bytes, in scale with the 5121 bytes of the known days, so the periods
  // are charted against an allowance of which they use about half.
  WriteOptions(1, 0.01);
  wce::FreezeClock(At(2007, 1, 20));
  // The capital PDF checks that the ending is matched without regard to case. The empty chart must
  // stay last, because it deletes the day rows that earlier cases draw.
  struct {
    const char* file;
    const char* view;
    std::string magic;
  } cases[] = {
      {"days.png", "--days", "\x89PNG\r\n\x1a\n"},
      {"periods.svg", "--periods", "<?xml"},
      {"hours.PDF", "--hours", "%PDF-"},
      {"empty.png", "--top", "\x89PNG\r\n\x1a\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--chart", dir.File(c.file), c.view};
    if (std::string(c.file) == "empty.png") {
      Exec("DELETE FROM day");
    }
    tallostat_testing::Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.status, kExitOk) << outcome.err;
    std::string bytes = testing_support::ReadWholeFile(dir.File(c.file));
    EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.file;
    // A matching signature alone could be a truncated file; the size shows that something follows
    // it, even for the chart without rows.
    EXPECT_GT(bytes.size(), 2000u) << c.file;
  }
  tallostat_testing::Outcome outcome = Run({"--chart", dir.File("none/x.png")});
  EXPECT_EQ(outcome.status, kExitError);
  EXPECT_NE(outcome.err.find("cannot write the chart"), std::string::npos) << outcome.err;
}

TEST_F(History, TerminalChartStacksReceivedAndSent) {
  // Fixes the width, so that the expected bars do not depend on the terminal the tests run in.
  setenv("COLUMNS", "80", 1);
  Day("2007-01-13", 1, 600, 200);
  Day("2007-01-14", 1, 100, 100, 200);
  tallostat_testing::Outcome outcome = Run({"--chart", "-", "--days"});
  EXPECT_EQ(outcome.status, kExitOk);
  std::string full = "\u2588";
  std::string shade = "\u2592";
  std::string light = "\u2591";
  // A block character is several bytes in UTF-8, so the string constructor that repeats a single
  // char cannot build these bars.
  auto repeat = [](const std::string& cell, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += cell;
    }
    return out;
  };
  // 80 columns: the label (10), blanks and the total leave 58 cells for the largest bar, 800 bytes.
  std::string expected =
      "█ received  ▒ sent  ░ direction unknown\n"
      "2007-01-13 " +
      repeat(full, 44) + repeat(shade, 14) + " 0.78K\n" + "2007-01-14 " + repeat(full, 7) +
      repeat(shade, 8) + repeat(light, 14) + std::string(29, ' ') + " 0.39K\n";
  // The ends of the segments are rounded, not their lengths. On the 13th, 600 of 800 bytes end at
  // 43.5, so at cell 44, and sent fills the other 14 of 58. On the 14th the ends 7.25, 14.5 and 29
  // become 7, 15 and 29, which gives 7, 8 and 14 cells and 29 blanks. Rounding each length by
  // itself would make the first bar 59 cells long.
  EXPECT_EQ(outcome.out, expected);
}

}  // namespace

// fontconfig links its character sets by offsets rather than pointers, so the leak checker of
// sanitizer builds takes the font set that the chart module keeps for the process's life for lost
// memory (as platform/gdi/fonts.cpp says for the programs).
extern "C" const char* __lsan_default_suppressions() {
  // The leak checker looks this function up by its exact name, so it needs C linkage and a place
  // outside the unnamed namespace. Leaks whose stack passes through the named library are then not
  // reported; in a build without the checker nothing calls it.
  return "leak:libfontconfig.so\n";
}
