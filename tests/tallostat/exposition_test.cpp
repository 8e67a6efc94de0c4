// The status-bar and monitoring outputs: waybar's JSON line per allowance state, and the
// Prometheus exposition from the store and a real history.db, scraped through the real
// node_exporter's textfile collector.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/program.h"
#include "tests/tallostat/store_fixture.h"

namespace {

using nlohmann::json;
using tallostat_testing::At;
using tallostat_testing::EmptyTraffic;
using tallostat_testing::Installation;
using tallostat_testing::Options;
using testing_support::CommandOutput;

constexpr DWORD kMB = 1048576;

// ---- waybar -------------------------------------------------------------------------------------

struct WaybarCase {
  const char* name;
  double allowanceMB;  // 0: none
  DWORD periodMB;
  const char* level;
  int percentage;
};

class Waybar : public Installation, public testing::WithParamInterface<WaybarCase> {};

TEST_P(Waybar, ClassAndPercentageFollowTheAllowance) {
  const WaybarCase& c = GetParam();
  TrafficRecord traffic = EmptyTraffic();
  traffic.DailyBytes[14] = c.periodMB * kMB;
  traffic.NextBillingDate = At(2007, 2, 1);
  Write(Options({u"GPRS"}, 1, c.allowanceMB), traffic);
  wce::FreezeClock(At(2007, 1, 15, 10));

  auto outcome = Run({"--waybar"});
  EXPECT_EQ(outcome.status, kExitOk) << outcome.err;
  ASSERT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << "one object, on one line";
  json line = json::parse(outcome.out);
  EXPECT_EQ(line["class"], c.level);
  EXPECT_EQ(line["percentage"], c.percentage);
  ASSERT_TRUE(line["percentage"].is_number_integer());
  std::string oneline = Run({"--oneline"}).out;
  EXPECT_EQ(line["text"], oneline.substr(0, oneline.size() - 1));
  std::string summary = Run({}).out;
  EXPECT_EQ(line["tooltip"], summary.substr(0, summary.size() - 1));
  // With --alert the exit status tells, and the output stays the one object.
  auto alerted = Run({"--waybar", "--alert", "80"});
  EXPECT_EQ(alerted.out, outcome.out);
  EXPECT_EQ(alerted.status, std::string(c.level) == "ok" ? kExitOk : kExitAlert);
}

INSTANTIATE_TEST_SUITE_P(Tallostat, Waybar,
                         testing::Values(WaybarCase{"no_allowance", 0, 500, "ok", 0},
                                         WaybarCase{"half", 1000, 500, "ok", 50},
                                         WaybarCase{"just_below_80", 1000, 799, "ok", 79},
                                         WaybarCase{"at_80", 1000, 800, "warning", 80},
                                         WaybarCase{"just_below_100", 1000, 999, "warning", 99},
                                         WaybarCase{"at_100", 1000, 1000, "critical", 100},
                                         WaybarCase{"over", 1000, 1500, "critical", 100}),
                         [](const testing::TestParamInfo<WaybarCase>& info) {
                           return std::string(info.param.name);
                         });

// A name that is Pango markup must show as written.
TEST_F(Installation, WaybarEscapesMarkup) {
  Write(Options({u"A&B <i>\"x'"}, 1, 100.0), EmptyTraffic());
  json line = json::parse(Run({"--waybar"}).out);
  std::string tooltip = line["tooltip"];
  EXPECT_NE(tooltip.find("A&amp;B &lt;i&gt;&quot;x&apos; "), std::string::npos) << tooltip;
  EXPECT_EQ(tooltip.find('<'), std::string::npos);
}

// ---- Prometheus ---------------------------------------------------------------------------------

class Exposition : public Installation {
 protected:
  void SetUp() override {
    TrafficRecord traffic = EmptyTraffic();
    traffic.DailyBytes[14] = 90 * kMB;
    traffic.DailyBytes[0] = 10 * kMB;
    traffic.NextBillingDate = At(2007, 2, 1);
    traffic.LastMonthBytes = 123;
    traffic.LifetimeBytes = 4000000000u;
    traffic.ConnectionState[0] = Connected;
    Write(Options({u"GPRS", u"say \"hi\"\\"}, 1, 200.0), traffic);
    wce::FreezeClock(At(2007, 1, 15, 10));
  }

  // history.db from the committed schema, with the rows given.
  void History(const std::string& rows) {
    int status = -1;
    CommandOutput("sqlite3 '" + dir.File("history.db") + "' < '" HISTORY_SCHEMA "' && sqlite3 '" +
                      dir.File("history.db") + "' \"" + rows + "\"",
                  &status);
    ASSERT_EQ(status, 0);
  }

  // The samples of an exposition: "name{labels}" to value; comments apart.
  static std::map<std::string, std::string> Samples(const std::string& text) {
    std::map<std::string, std::string> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] != '#') {
        auto blank = line.rfind(' ');
        samples[line.substr(0, blank)] = line.substr(blank + 1);
      }
    }
    return samples;
  }
};

// Two names, two months each; GPRS was carried by two interfaces. The imported row (name '') and
// `unsplit` are neither received nor sent.
constexpr char kRows[] =
    "INSERT INTO connection VALUES (1, 'GPRS', 'ppp0'), (2, 'GPRS', 'wwan0'), "
    "(3, 'say \\\"hi\\\"\\\\', 'eth0'), (4, '', ''); "
    "INSERT INTO month VALUES ('2006-12', 1, 100, 10, 7), ('2007-01', 1, 200, 20, 0), "
    "('2007-01', 2, 5000000000, 1, 0), ('2007-01', 3, 3, 4, 0), ('2006-12', 4, 0, 0, 999);";

TEST_F(Exposition, SeriesFromTheStoreAndTheHistory) {
  History(kRows);
  auto outcome = Run({"--prometheus"});
  ASSERT_EQ(outcome.status, kExitOk) << outcome.err;
  auto samples = Samples(outcome.out);
  std::map<std::string, std::string> expected = {
      {"tallo_receive_bytes_total{connection=\"GPRS\"}", "5000000300"},
      {"tallo_transmit_bytes_total{connection=\"GPRS\"}", "31"},
      {"tallo_receive_bytes_total{connection=\"say \\\"hi\\\"\\\\\"}", "3"},
      {"tallo_transmit_bytes_total{connection=\"say \\\"hi\\\"\\\\\"}", "4"},
      {"tallo_connection_connected{connection=\"GPRS\"}", "1"},
      {"tallo_connection_connected{connection=\"say \\\"hi\\\"\\\\\"}", "0"},
      {"tallo_today_bytes", std::to_string(90 * kMB)},
      {"tallo_period_used_bytes", std::to_string(100 * kMB)},
      {"tallo_period_allowance_bytes", std::to_string(200 * kMB)},
      {"tallo_period_usage_ratio", "0.5"},
      {"tallo_next_billing_date_timestamp_seconds",
       CommandOutput("date -d 2007-02-01 +%s | tr -d '\\n'")},
      {"tallo_previous_period_bytes", "123"},
      {"tallo_counted_bytes_total", "4000000000"},
      {"tallo_last_count_timestamp_seconds",
       CommandOutput("stat -c %Y '" + dir.File("traffic.dat") + "' | tr -d '\\n'")},
  };
  EXPECT_EQ(samples, expected) << outcome.out;
  EXPECT_NE(outcome.out.find("# TYPE tallo_receive_bytes_total counter\n"), std::string::npos);
  EXPECT_NE(outcome.out.find("# TYPE tallo_period_usage_ratio gauge\n"), std::string::npos);
}

// Without history.db: the store's series, and a comment says why the others are missing; without
// an allowance, no allowance or ratio series rather than a 0 that reads as used up.
TEST_F(Exposition, WithoutHistoryOrAllowance) {
  Write(Options({u"GPRS"}, 1, 0), EmptyTraffic());
  auto outcome = Run({"--prometheus"});
  ASSERT_EQ(outcome.status, kExitOk) << outcome.err;
  EXPECT_NE(outcome.out.find("# No history.db"), std::string::npos);
  for (const char* absent : {"tallo_receive_bytes_total", "tallo_period_allowance_bytes",
                             "tallo_period_usage_ratio", "tallo_next_billing_date"}) {
    EXPECT_EQ(outcome.out.find(absent), std::string::npos) << absent;
  }
  EXPECT_EQ(Samples(outcome.out)["tallo_period_used_bytes"], "0");
}

// A history that is no database: an error, and the store's series are still written.
TEST_F(Exposition, AnUnreadableHistoryIsAnError) {
  testing_support::WriteWholeFile(dir.File("history.db"), std::string(4096, 'x'));
  auto outcome = Run({"--prometheus"});
  EXPECT_EQ(outcome.status, kExitError);
  EXPECT_NE(outcome.err.find("history.db cannot be read"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.out.find("tallo_period_used_bytes "), std::string::npos);
}

// A loopback port that is free now.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// The file written for the textfile collector arrives whole through the real node_exporter, which
// rejects a file that breaks the format (a bad escape, a family split, a missing TYPE).
TEST_F(Exposition, ScrapedThroughNodeExporter) {
  const char* exporter = "/usr/bin/prometheus-node-exporter";
  if (::access(exporter, X_OK) != 0) {
    GTEST_SKIP() << "prometheus-node-exporter is not installed (scripts/install-deps.sh)";
  }
  History(kRows);
  testing_support::TempDir textfiles;
  std::string file = textfiles.File("tallo.prom");
  auto outcome = Run({"--prometheus-file", file});
  ASSERT_EQ(outcome.status, kExitOk) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  struct stat written {};
  ASSERT_EQ(::stat(file.c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 0777, 0644u) << "node_exporter runs as a user of its own";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(textfiles.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file left";

  int port = FreePort();
  ASSERT_NE(port, 0);
  std::string address = "127.0.0.1:" + std::to_string(port);
  testing_support::Program server(
      {exporter, "--collector.disable-defaults", "--collector.textfile",
       "--collector.textfile.directory=" + textfiles.path(), "--web.listen-address=" + address},
      {});
  std::string scrape;
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        int status = -1;
        scrape = CommandOutput("curl -sf --max-time 2 http://" + address + "/metrics", &status);
        return status == 0;
      },
      20000))
      << "node_exporter did not answer on " << address;
  auto scraped = Samples(scrape);
  EXPECT_EQ(scraped["node_textfile_scrape_error"], "0") << scrape;
  // node_exporter writes large values in exponent form (5.0000003e+09): compared as numbers,
  // which are exact for these integers below 2^53.
  for (const auto& [series, value] : Samples(Run({"--prometheus"}).out)) {
    ASSERT_TRUE(scraped.count(series)) << series << " did not arrive";
    EXPECT_EQ(std::stod(scraped[series]), std::stod(value)) << series;
  }
}

}  // namespace
