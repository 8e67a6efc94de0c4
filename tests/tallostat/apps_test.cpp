// tallostat --apps over a real history.db made from the committed schema.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tallostat/apps.h"
#include "tallostat/tallostat.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the statements in `sql` up to the first that fails. ASSERT_EQ leaves only this function, so
// the caller goes on after a failure, with the test already marked as failed.
void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
}

// The local date `daysAgo` days back, in the form that the app_day rows use. mktime puts the
// fields in order: on 3 March, ten days ago gives day -7, which becomes 21 February in a common
// year.
std::string Day(int daysAgo) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay - daysAgo;
  // Noon, with daylight saving left for mktime to work out, keeps a one-hour shift from moving the
  // date.
  local.tm_hour = 12;
  local.tm_isdst = -1;
  std::mktime(&local);
  char text[16];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
  return text;
}

// Gives each test a history.db with known counts and runs the command inside this process, with
// its output caught in `out` and `err`.
class Apps : public testing::Test {
 protected:
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("history.db").c_str(), &db), SQLITE_OK);
    Exec(db, testing_support::ReadWholeFile(HISTORY_SCHEMA));
    // Integer division drops the minutes and seconds: this is the start of the current hour in
    // epoch seconds.
    std::int64_t hour = std::time(nullptr) / 3600 * 3600;
    // The inserts name no columns, so they depend on the schema's order: an app_day row is day,
    // connection, application, received, sent. Application 4 has no traffic rows and must not turn
    // up in a result.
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
  // Empties both streams first, so that each call's output stands alone. argv borrows the text of
  // `args` and `dir`, which outlive the call.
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
  // A range of days includes today: --days 3 reaches the row of two days ago, so apt has 300 +
  // 5000 = 5300, and --days 11 reaches the one of ten days ago, so firefox has 600 + 90000 =
  // 90600. --hours 1 takes the current hour's 7 + 3 = 10 alone, while --hours 6 also reaches the
  // hour five back. With Home only firefox's 50 + 50 remain.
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
    // Must end the test on a mismatch, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(doc["applications"].size(), c.totals.size()) << out.str();
    double shares = 0;
    for (std::size_t i = 0; i < c.totals.size(); ++i) {
      EXPECT_EQ(doc["applications"][i]["name"], c.totals[i].first) << c.args[0];
      EXPECT_EQ(doc["applications"][i]["total"], c.totals[i].second) << c.args[0];
      shares += doc["applications"][i]["share"].get<double>();
    }
    // Shares are fractions of the selected rows' sum, not of the whole history, so they add up to
    // 1 in every case, also when one application is left.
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
  // SetUp has already made the database, so it is taken away again; the error must name the file.
  std::remove(dir.File("history.db").c_str());
  EXPECT_EQ(Run({"--today"}), kExitError);
  EXPECT_NE(err.str().find("history.db"), std::string::npos);
}

// Firefox received 450 of its 600 bytes: 31 x 450 / 600 = 23.25, drawn as 23 cells, with 8 for
// sent. Apt's 15.5 cells become 16, of which 13 are received (250 of 300 bytes), and 15 blanks
// fill up the 31. The unattributed 100 bytes come to 5.17, so 5 cells, 3 of them for the 60
// received. Totals count in units of 1024: 600 / 1024 = 0.59K.
TEST_F(Apps, TerminalChartSplitsEachBarAndWritesItsShare) {
  // The chart takes its width from COLUMNS, and the cell counts below hold for 60 only.
  setenv("COLUMNS", "60", 1);
  ASSERT_EQ(Run({"--today", "--chart", "-"}), kExitOk) << err.str();
  // Repeats a string, not a char, because a block character takes several bytes in UTF-8.
  auto cells = [](const char* cell, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += cell;
    return text;
  };
  // 60 columns less the name (16), the total (5), the share (5) and three blanks leave 31 cells
  // for firefox's 600 bytes; apt's 300 are half of them.
  EXPECT_EQ(out.str(),
            "Applications, today\n"
            "\u2588 received  \u2592 sent\n"
            "firefox          " +
                cells("\u2588", 23) + cells("\u2592", 8) +
                " 0.59K 60.0%\n"
                "apt              " +
                cells("\u2588", 13) + cells("\u2592", 3) + std::string(15, ' ') +
                " 0.29K 30.0%\n"
                "(not attributed) " +
                cells("\u2588", 3) + cells("\u2592", 2) + std::string(26, ' ') + " 0.10K 10.0%\n");
}

TEST_F(Apps, TerminalChartCutsLongNamesAndKeepsWideOnesInLine) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("history.db").c_str(), &db), SQLITE_OK);
  // These rows join those from SetUp. With 900 and 800 bytes the two long names come ahead of
  // firefox's 600.
  Exec(db, "INSERT INTO application VALUES (5, 1000, '" + std::string(40, 'x') +
               "'), (6, 1000, '很长的应用程序名字很长的应用程序名字');"
               "INSERT INTO app_day VALUES ('" +
               Day(0) + "', 1, 5, 900, 0), ('" + Day(0) + "', 1, 6, 800, 0)");
  sqlite3_close(db);
  ASSERT_EQ(Run({"--today", "--chart", "-"}), kExitOk) << err.str();
  // Both cut to the table's 28 columns; a Chinese character takes two, so the bars start in
  // one column: 13 characters and the ellipsis, then a blank to fill the 28th.
  EXPECT_NE(out.str().find("\n" + std::string(27, 'x') + "\u2026 \u2588"), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("\n很长的应用程序名字很长的应\u2026  \u2588"), std::string::npos)
      << out.str();
  // A short name is padded to the same 28 columns, 7 + 21, so that its bar starts below the
  // others.
  EXPECT_NE(out.str().find("\nfirefox" + std::string(21, ' ') + " \u2588"), std::string::npos)
      << out.str();
}

TEST_F(Apps, ChartOfNothingSaysSoAsTheTableDoes) {
  // A connection without rows: the chart says what the table says, and that is no error.
  ASSERT_EQ(Run({"--today", "--connection", "Nowhere", "--chart", "-"}), kExitOk) << err.str();
  EXPECT_EQ(out.str(),
            "Applications, today, Nowhere\n"
            "none recorded (per-application counts need talloappd: see the README)\n");
  ASSERT_EQ(Run({"--today", "--connection", "Nowhere", "--chart", dir.File("none.png")}), kExitOk)
      << err.str();
  // An image is written even with nothing to draw; these four bytes open the PNG signature.
  EXPECT_EQ(testing_support::ReadWholeFile(dir.File("none.png")).substr(0, 4), "\x89PNG");

  // Each refusal must give the error exit code and say why: an extension that stands for no
  // supported format, a chart together with JSON, and a directory that does not exist.
  struct {
    std::vector<std::string> args;
    const char* said;
  } refused[] = {
      {{"--chart", dir.File("apps.gif")}, "cannot tell the chart's format"},
      {{"--chart", "-", "--json"}, "excludes"},
      {{"--chart", dir.File("no/such/dir/apps.png")}, "cannot write the chart"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = c.args;
    args.push_back("--today");
    EXPECT_EQ(Run(args), kExitError) << c.args[1];
    EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
  }
}

// Fourteen applications and the unattributed bytes: the twelve largest applications keep bars of
// their own and the last two are folded into one. Each line's received part is a different share
// of its total, so that a bar drawn the wrong way round shows.
class ManyApps : public testing::Test {
 protected:
  // An application and the bytes it used today; uid -1 with an empty name is the unattributed
  // traffic.
  struct Line {
    std::int64_t uid;
    const char* name;
    std::uint64_t total;
  };
  // Kept from largest to smallest, because the tests compare the chart's order with this one. The
  // totals add up to 1000000, so a share is an exact tenth of a percent: curl's 6000 are 0.6%.
  static constexpr Line kLines[] = {
      {1000, "firefox", 300000},
      {1000, "spotify", 200000},
      {1000, "zoom", 100000},
      {0, "apt", 80000},
      {-1, "", 75000},
      {1000, "flatpak", 50000},
      {1000, "signal", 45000},
      {1000, "thunderbird", 40000},
      {1000, "syncthing", 30000},
      {1000, "discord", 25000},
      {1000, "code", 20000},
      {1000, "git", 15000},
      {1000, "ssh", 10000},
      {1000, "curl", 6000},
      {1000, "chronyd", 4000},
  };
  // The received part falls from 90% at index 0 to 20% at index 7 and then starts again at 90%.
  // Spotify, index 1, gets 200000 x 8 / 10 = 160000. The totals are multiples of 10, so the
  // division loses nothing and the sent part is the exact remainder.
  static std::uint64_t Received(std::size_t i) { return kLines[i].total * (9 - i % 8) / 10; }

  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("history.db").c_str(), &db), SQLITE_OK);
    Exec(db, testing_support::ReadWholeFile(HISTORY_SCHEMA));
    Exec(db, "INSERT INTO connection VALUES (1, 'Mobile', 'wwan0')");
    for (std::size_t i = 0; i < std::size(kLines); ++i) {
      std::string id = std::to_string(i + 1);
      Exec(db, "INSERT INTO application VALUES (" + id + ", " + std::to_string(kLines[i].uid) +
                   ", '" + kLines[i].name + "'); INSERT INTO app_day VALUES ('" + Day(0) +
                   "', 1, " + id + ", " + std::to_string(Received(i)) + ", " +
                   std::to_string(kLines[i].total - Received(i)) + ")");
    }
    sqlite3_close(db);
  }
  // The real program; --days 2 still holds the rows if midnight comes between.
  int Chart(const std::string& file) {
    int status = -1;
    // Errors are merged into `output`, so a failed assertion shows the program's own message. The
    // quotes keep the shell from splitting the paths.
    output = testing_support::CommandOutput(std::string("'") + TALLOSTAT_PATH + "' --dir '" +
                                                dir.path() + "' --apps --days 2 --chart '" + file +
                                                "' 2>&1",
                                            &status);
    return status;
  }
  testing_support::TempDir dir;
  std::string output;
};

TEST_F(ManyApps, PdfNamesEachBarWithItsTotalAndShareAndFoldsTheRest) {
  ASSERT_EQ(Chart(dir.File("apps.pdf")), kExitOk) << output;
  int status = -1;
  // The -layout option keeps a bar's name, total and share on one line, which the pattern below
  // relies on.
  std::string text = testing_support::CommandOutput(
      "pdftotext -layout '" + dir.File("apps.pdf") + "' - 2>&1", &status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find("Applications, the last 2 days"), std::string::npos) << text;
  // The sum is 1000000 / 1024 = 976.56K. The received parts add up to 705600 bytes, 689.06K, and
  // the other 294400 were sent, 287.50K.
  EXPECT_NE(text.find("total 976.56K: received 689.06K, sent 287.50K"), std::string::npos) << text;
  // Every bar's line: its name, its total and its share.
  std::vector<std::string> names;
  double shares = 0;
  std::string total;
  std::istringstream lines(text);
  // The name may hold blanks, as "(not attributed)" does, so it is matched lazily up to a number
  // with a unit. The heading's total line does not end in a percentage and is passed over.
  static const std::regex kBarLine(R"(^(\S.*?)\s+([0-9.]+[KMG])\s+([0-9.]+)%\s*$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kBarLine)) {
      names.push_back(match[1]);
      shares += std::stod(match[3]);
      // Overwritten by each match, so after the loop it is the folded bar's total: 10000 / 1024 =
      // 9.77K.
      total = match[2];
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "firefox", "spotify", "zoom", "apt", "(not attributed)", "flatpak", "signal",
                       "thunderbird", "syncthing", "discord", "code", "git", "ssh", "(2 others)"}))
      << text;
  EXPECT_EQ(total, "9.77K") << "curl's 6000 and chronyd's 4000 bytes";
  EXPECT_NEAR(shares, 100.0, 0.01) << text;  // the totals were chosen to give exact tenths
}

// Measures the bars by colour, on one line of pixels each, and compares every length with
// firefox's, so that the test needs no fixed scale.
TEST_F(ManyApps, PngBarsFollowTheTotalsSplitByDirection) {
  ASSERT_EQ(Chart(dir.File("apps.png")), kExitOk) << output;
  ASSERT_EQ(Chart(dir.File("apps.svg")), kExitOk) << output;
  EXPECT_NE(testing_support::ReadWholeFile(dir.File("apps.svg")).find("<svg"), std::string::npos);

  cairo_surface_t* png = cairo_image_surface_create_from_png(dir.File("apps.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  // 900 wide; fourteen bars of 28 under the heading (70) and a margin (18).
  EXPECT_EQ(cairo_image_surface_get_width(png), 900);
  EXPECT_EQ(cairo_image_surface_get_height(png), 70 + 14 * 28 + 18);
  // Cairo requires a flush before the pixels are read directly, so that pending drawing has
  // reached them.
  cairo_surface_flush(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  // Pixels of the received and sent colours in each line of the image.
  auto is = [](std::uint32_t pixel, int r, int g, int b) {
    // A pixel is a 32-bit value with red in bits 16 to 23, green below it and blue lowest; the
    // masks drop the top byte. The tolerance of 2 allows for rounding, not for clearly blended
    // edges.
    return std::abs(static_cast<int>(pixel >> 16 & 0xFF) - r) <= 2 &&
           std::abs(static_cast<int>(pixel >> 8 & 0xFF) - g) <= 2 &&
           std::abs(static_cast<int>(pixel & 0xFF) - b) <= 2;
  };
  struct Band {
    int received = 0, sent = 0;
  };
  std::vector<Band> bands;  // one per run of lines holding bar colours: the legend, then the bars
  bool inBand = false;
  for (int y = 0; y < cairo_image_surface_get_height(png); ++y) {
    // The stride counts bytes, so it is applied before the cast to 32-bit pixels.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    Band line;
    for (int x = 0; x < cairo_image_surface_get_width(png); ++x) {
      line.received += is(row[x], 59, 120, 196) ? 1 : 0;
      line.sent += is(row[x], 232, 145, 46) ? 1 : 0;
    }
    bool bar = line.received + line.sent > 0;
    // Only the first line of a run is kept. Two bars need a line free of both colours between
    // them, or they would count as one band.
    if (bar && !inBand)
      bands.push_back(line);
    inBand = bar;
  }
  cairo_surface_destroy(png);
  ASSERT_EQ(bands.size(), 15u) << "the legend and fourteen bars";
  EXPECT_EQ(bands[0].received, 12);  // the legend's boxes
  EXPECT_EQ(bands[0].sent, 12);
  const double longest = bands[1].received + bands[1].sent;  // firefox's
  EXPECT_GT(longest, 400);
  // Indexes into kLines of the bars that stand for one line each; 13 and 14 share the last bar.
  // Band 0 is the legend, hence the `bar + 1` below.
  std::vector<std::size_t> shown = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (std::size_t bar = 0; bar < shown.size(); ++bar) {
    const Line& line = kLines[shown[bar]];
    const Band& band = bands[bar + 1];
    // Lengths follow the totals: spotify's 200000 of 300000 make two thirds of firefox's bar. The
    // 1.5 pixels of slack cover ends that fall within a pixel and are blended there.
    double length = longest * line.total / kLines[0].total;
    EXPECT_NEAR(band.received + band.sent, length, 1.5) << line.name;
    EXPECT_NEAR(band.received, length * Received(shown[bar]) / line.total, 1.5) << line.name;
  }
  // The two folded, curl's and chronyd's: one bar of their 10000 bytes.
  const Band& others = bands[14];
  // A thirtieth of firefox's length. Of it, 2400 + 1200 = 3600 bytes were received, which also
  // checks that the fold adds each direction separately.
  double length = longest * 10000 / kLines[0].total;
  EXPECT_NEAR(others.received + others.sent, length, 1.5);
  EXPECT_NEAR(others.received, longest * double(Received(13) + Received(14)) / kLines[0].total,
              1.5);
}

}  // namespace

// The same for the charts drawn in this process (as history_test.cpp says).
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its C name, so it must stay outside the unnamed
  // namespace. The rule silences leaks whose stack passes through fontconfig and leaves other
  // reports in force.
  return "leak:libfontconfig.so\n";
}
