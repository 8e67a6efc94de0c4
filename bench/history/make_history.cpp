// Writes a made-up but lifelike history.db: N connections over D days up to an end day, each day's
// traffic following the week (more at weekends), the day (little at night, most in the evening),
// a slow growth over the years and now and then a heavy day of downloads; received about nine
// times sent. Hours are kept for the last 90 days and five minutes for the last 48 hours, as the
// monitor keeps them. With --vnstat FILE the same rows also go into a vnStat 2 database (one made
// by `vnstat --add`), so that both programs can be timed on the same history.
//
//   make_history SCHEMA OUT [--connections N] [--days D] [--end YYYY-MM-DD] [--seed S]
//                [--vnstat FILE] [--options DIR/options] [--billing-day N] [--allowance MB]
//
// --options writes an options file that watches the connections, with that billing day and
// monthly allowance, so that the periods view has what it needs.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kNames[] = {"eth0",  "wlan0", "GPRS", "CMNET",    "中国移动 3G",
                              "wwan0", "usb0",  "ppp0", "Wi-Fi 5G", "VPN"};

// The share of a day's traffic in each local hour: quiet at night, a peak in the evening.
const double kHourWeight[24] = {0.6, 0.4, 0.3, 0.2, 0.2, 0.3, 0.6, 1.2, 1.6, 1.5, 1.4, 1.5,
                                1.8, 1.6, 1.5, 1.5, 1.7, 2.0, 2.6, 3.2, 3.6, 3.3, 2.4, 1.2};

void Check(int status, sqlite3* db, const char* what) {
  if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) {
    std::fprintf(stderr, "make_history: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "make_history: %s\n", message);
    std::exit(1);
  }
}

struct Insert {
  Insert(sqlite3* database, const char* sql) : db(database) {
    Check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql);
  }
  ~Insert() { sqlite3_finalize(stmt); }
  void Run(const std::string& key, std::int64_t start, int connection, std::int64_t rx,
           std::int64_t tx) {
    if (key.empty()) {
      sqlite3_bind_int64(stmt, 1, start);
    } else {
      sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_int(stmt, 2, connection);
    sqlite3_bind_int64(stmt, 3, rx);
    sqlite3_bind_int64(stmt, 4, tx);
    Check(sqlite3_step(stmt), db, "insert");
    sqlite3_reset(stmt);
  }
  sqlite3* db;
  sqlite3_stmt* stmt = nullptr;
};

std::string Format(const tm& local, const char* format) {
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

struct Day {
  tm date;  // local midnight
  std::string key;
};

// The options record: ten names of 21 UTF-16LE units, the billing day at 420 and the allowance
// in megabytes, a double, at 424 (432 bytes in all). Only the ASCII names fit this simple writer;
// the others are left out of options, which does not matter for the history's views.
void WriteOptions(const std::string& path, int connections, std::uint32_t billingDay,
                  double allowanceMB) {
  unsigned char record[432] = {};
  int slot = 0;
  for (int c = 0; c < connections; ++c) {
    std::string name = kNames[c];
    bool ascii = true;
    for (char ch : name) {
      ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    }
    if (!ascii) {
      continue;
    }
    for (std::size_t i = 0; i < name.size() && i < 20; ++i) {
      record[slot * 42 + i * 2] = static_cast<unsigned char>(name[i]);
    }
    ++slot;
  }
  std::memcpy(record + 420, &billingDay, sizeof billingDay);
  std::memcpy(record + 424, &allowanceMB, sizeof allowanceMB);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(record), sizeof record);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: make_history SCHEMA OUT [--connections N] [--days D] "
                 "[--end YYYY-MM-DD] [--seed S] [--vnstat FILE]\n");
    return 2;
  }
  std::string schemaPath = argv[1];
  std::string out = argv[2];
  int connections = 10;
  int days = 3653;
  std::string end;
  unsigned seed = 23;
  std::string vnstat;
  std::string options;
  std::uint32_t billingDay = 1;
  double allowanceMB = 0;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--connections") {
      connections = std::atoi(argv[i + 1]);
    } else if (option == "--days") {
      days = std::atoi(argv[i + 1]);
    } else if (option == "--end") {
      end = argv[i + 1];
    } else if (option == "--seed") {
      seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
    } else if (option == "--vnstat") {
      vnstat = argv[i + 1];
    } else if (option == "--options") {
      options = argv[i + 1];
    } else if (option == "--billing-day") {
      billingDay = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    } else if (option == "--allowance") {
      allowanceMB = std::atof(argv[i + 1]);
    }
  }
  connections = std::max(1, std::min(connections, 10));
  if (!options.empty()) {
    WriteOptions(options, connections, billingDay, allowanceMB);
  }

  time_t now = std::time(nullptr);
  tm endDay{};
  localtime_r(&now, &endDay);
  if (!end.empty()) {
    std::sscanf(end.c_str(), "%d-%d-%d", &endDay.tm_year, &endDay.tm_mon, &endDay.tm_mday);
    endDay.tm_year -= 1900;
    endDay.tm_mon -= 1;
  }
  endDay.tm_hour = endDay.tm_min = endDay.tm_sec = 0;
  endDay.tm_isdst = -1;

  std::vector<Day> calendar;
  for (int back = days - 1; back >= 0; --back) {
    tm date = endDay;
    date.tm_mday -= back;
    date.tm_isdst = -1;
    mktime(&date);
    calendar.push_back({date, Format(date, "%Y-%m-%d")});
  }

  std::ifstream schemaFile(schemaPath);
  std::stringstream schema;
  schema << schemaFile.rdbuf();
  std::remove(out.c_str());
  sqlite3* db = nullptr;
  Check(sqlite3_open(out.c_str(), &db), db, out.c_str());
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "BEGIN");
  Exec(db, schema.str());
  Exec(db, "PRAGMA user_version=1");

  sqlite3* vn = nullptr;
  if (!vnstat.empty()) {
    Check(sqlite3_open(vnstat.c_str(), &vn), vn, vnstat.c_str());
    Exec(vn, "BEGIN");
    Exec(vn,
         "DELETE FROM fiveminute; DELETE FROM hour; DELETE FROM day; DELETE FROM month; "
         "DELETE FROM year; DELETE FROM top; DELETE FROM interface");
  }

  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 0.45);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  {
    Insert connection(db, "INSERT INTO connection (id, name, interface) VALUES (?2, ?1, ?1)");
    Insert fiveMinute(db, "INSERT INTO five_minute VALUES (?1, ?2, ?3, ?4)");
    Insert hour(db, "INSERT INTO hour VALUES (?1, ?2, ?3, ?4)");
    Insert day(db, "INSERT INTO day (day, connection, rx, tx) VALUES (?1, ?2, ?3, ?4)");
    Insert month(db, "INSERT INTO month (month, connection, rx, tx) VALUES (?1, ?2, ?3, ?4)");
    for (int c = 0; c < connections; ++c) {
      connection.Run(kNames[c], 0, c + 1, 0, 0);
      if (vn != nullptr) {
        // vnStat lists nothing from before an interface's creation date: created on the first day.
        char sql[512];
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO interface VALUES (%d, 'if%d', NULL, 1, '%s 00:00:00', "
                      "datetime('now','localtime'), 0, 0, 0, 0)",
                      c + 1, c, calendar.front().key.c_str());
        Exec(vn, sql);
      }
    }

    std::int64_t lastHourStart = static_cast<std::int64_t>(now) - 48 * 3600;
    for (int c = 0; c < connections; ++c) {
      double base = (40.0 + 30.0 * (c % 4)) * 1048576.0;  // bytes a day at the start
      std::map<std::string, std::pair<std::int64_t, std::int64_t>> months;
      std::map<std::string, std::pair<std::int64_t, std::int64_t>> years;
      std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> vnDays;
      for (std::size_t d = 0; d < calendar.size(); ++d) {
        const Day& date = calendar[d];
        double growth = std::pow(1.15, static_cast<double>(d) / 365.0);  // 15 % more a year
        double week = (date.date.tm_wday == 0 || date.date.tm_wday == 6) ? 1.5 : 1.0;
        double heavy = uniform(random) < 0.03 ? 4.0 + 6.0 * uniform(random) : 1.0;
        double bytes = base * growth * week * heavy * std::exp(noise(random));
        double sentShare = 0.07 + 0.08 * uniform(random);
        auto tx = static_cast<std::int64_t>(bytes * sentShare);
        auto rx = static_cast<std::int64_t>(bytes) - tx;
        day.Run(date.key, 0, c + 1, rx, tx);
        std::string monthKey = date.key.substr(0, 7);
        months[monthKey].first += rx;
        months[monthKey].second += tx;
        years[date.key.substr(0, 4)].first += rx;
        years[date.key.substr(0, 4)].second += tx;
        vnDays.push_back({date.key, {rx, tx}});

        if (calendar.size() - d > 90) {
          continue;
        }
        // The day's local hours: 23 or 25 of them when summer time begins or ends.
        tm midnight = date.date;
        midnight.tm_isdst = -1;
        std::int64_t first = mktime(&midnight);
        std::vector<std::pair<std::int64_t, int>> hours;
        for (std::int64_t t = first;; t += 3600) {
          time_t seconds = static_cast<time_t>(t);
          tm local{};
          localtime_r(&seconds, &local);
          if (local.tm_mday != date.date.tm_mday) {
            break;
          }
          hours.push_back({t, local.tm_hour});
        }
        double weights = 0;
        for (const auto& h : hours) {
          weights += kHourWeight[h.second];
        }
        std::int64_t rxLeft = rx;
        std::int64_t txLeft = tx;
        for (std::size_t h = 0; h < hours.size(); ++h) {
          bool lastHour = h + 1 == hours.size();
          double share = kHourWeight[hours[h].second] / weights;
          std::int64_t hourRx = lastHour ? rxLeft : static_cast<std::int64_t>(rx * share);
          std::int64_t hourTx = lastHour ? txLeft : static_cast<std::int64_t>(tx * share);
          rxLeft -= hourRx;
          txLeft -= hourTx;
          if (hours[h].first > now) {
            continue;  // the rest of today is still to come
          }
          hour.Run("", hours[h].first, c + 1, hourRx, hourTx);
          if (vn != nullptr) {
            time_t seconds = static_cast<time_t>(hours[h].first);
            tm local{};
            localtime_r(&seconds, &local);
            char sql[256];
            std::snprintf(sql, sizeof sql,
                          "INSERT OR REPLACE INTO hour VALUES (NULL, %d, '%s', %lld, %lld)", c + 1,
                          Format(local, "%Y-%m-%d %H:00:00").c_str(),
                          static_cast<long long>(hourRx), static_cast<long long>(hourTx));
            Exec(vn, sql);
          }
          if (hours[h].first >= lastHourStart) {
            for (int m = 0; m < 12; ++m) {
              fiveMinute.Run("", hours[h].first + 300 * m, c + 1,
                             hourRx / 12 + (m == 11 ? hourRx % 12 : 0),
                             hourTx / 12 + (m == 11 ? hourTx % 12 : 0));
            }
          }
        }
      }
      for (const auto& [key, bytes] : months) {
        month.Run(key, 0, c + 1, bytes.first, bytes.second);
      }
      if (vn != nullptr) {
        Insert vnDay(vn, "INSERT INTO day (interface, date, rx, tx) VALUES (?2, ?1, ?3, ?4)");
        for (const auto& [key, bytes] : vnDays) {
          vnDay.Run(key, 0, c + 1, bytes.first, bytes.second);
        }
        Insert vnMonth(vn, "INSERT INTO month (interface, date, rx, tx) VALUES (?2, ?1, ?3, ?4)");
        for (const auto& [key, bytes] : months) {
          vnMonth.Run(key + "-01", 0, c + 1, bytes.first, bytes.second);
        }
        Insert vnYear(vn, "INSERT INTO year (interface, date, rx, tx) VALUES (?2, ?1, ?3, ?4)");
        std::int64_t rxTotal = 0;
        std::int64_t txTotal = 0;
        for (const auto& [key, bytes] : years) {
          vnYear.Run(key + "-01-01", 0, c + 1, bytes.first, bytes.second);
          rxTotal += bytes.first;
          txTotal += bytes.second;
        }
        char sql[256];
        std::snprintf(sql, sizeof sql,
                      "UPDATE interface SET rxtotal=%lld, txtotal=%lld WHERE id=%d",
                      static_cast<long long>(rxTotal), static_cast<long long>(txTotal), c + 1);
        Exec(vn, sql);
      }
    }
  }
  Exec(db, "COMMIT");
  sqlite3_close(db);
  if (vn != nullptr) {
    Exec(vn, "COMMIT");
    sqlite3_close(vn);
  }
  return 0;
}
