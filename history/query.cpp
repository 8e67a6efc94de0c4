// Every SQL statement that reads history.db lives here, so that the views and charts never see the
// schema. The writer's rows are per connection; the views sum them per hour, day, month or year.
#include "history/query.h"

#include <sys/stat.h>

#include <algorithm>

namespace history {
namespace {

// Long enough to wait out the monitor's write transactions, which last milliseconds; short enough
// that a status bar which runs the command every few seconds is not held up for long by a stuck
// writer.
constexpr int kBusyTimeoutMs = 3000;

// Every view's rows may be limited to one watched name. ?1 is the name or NULL for all, ?2 the
// number of rows. The keys lead each table's primary key, so the newest rows are read backwards
// through the key and the scan stops after ?2 groups.
constexpr char kConnectionFilter[] =
    "(?1 IS NULL OR connection IN (SELECT id FROM connection WHERE name = ?1))";

std::string Sql(const char* head, const char* tail) {
  return std::string(head) + " WHERE " + kConnectionFilter + " " + tail;
}

// A statement finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (db != nullptr) {
      sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ready() const { return stmt_ != nullptr; }
  void BindConnection(const std::optional<std::string>& connection) {
    if (connection) {
      sqlite3_bind_text(stmt_, 1, connection->c_str(), static_cast<int>(connection->size()),
                        SQLITE_TRANSIENT);
    }  // unbound parameters are NULL
  }
  void BindInt(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void BindText(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  bool Step() { return stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_ROW; }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  // A byte count: the writer never stores a negative one, and a damaged row is not shown as 2^64.
  std::uint64_t Count(int column) const {
    std::int64_t value = Int(column);
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string OpenAdvice(const std::string& path) {
  return " The monitor writes " + path + " beside the store files while it runs; stop it " +
         "(systemctl --user stop tallomon), move the file aside, and start it again to begin a " +
         "new history.";
}

}  // namespace

Reader::~Reader() {
  sqlite3_close(db_);
}

OpenStatus Reader::Open(const std::string& path, std::string& error) {
  sqlite3_close(db_);
  db_ = nullptr;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = "there is no history yet: " + path +
            " is missing. The monitor keeps the history in that file beside the store files; "
            "start it (systemctl --user start tallomon, or scripts/run.sh), and the history "
            "begins with what traffic.dat already holds.";
    return OpenStatus::Missing;
  }
  // Read-only: a reader must never create, change or recover-and-rewrite the monitor's file.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = path + " cannot be opened: " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no memory") +
            ". Check that you may read it (ls -l " + path + ").";
    return OpenStatus::Unreadable;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  int version = -1;
  {
    Statement pragma(db_, "PRAGMA user_version");
    if (pragma.Step()) {
      version = static_cast<int>(pragma.Int(0));
    }
  }
  if (version < 0) {
    error = path + " cannot be read: " + sqlite3_errmsg(db_) + "." + OpenAdvice(path);
    return OpenStatus::Unreadable;
  }
  if (version == 0) {
    error = "there is no history yet: " + path +
            " holds no tables. The monitor sets it up at its next write, within five minutes.";
    return OpenStatus::Missing;
  }
  if (version > kKnownSchemaVersion) {
    error = path + " was written by a newer monitor (history version " + std::to_string(version) +
            "; this tallostat reads up to version " + std::to_string(kKnownSchemaVersion) +
            "). Use the tallostat installed with that monitor (scripts/run.sh installs both).";
    return OpenStatus::NewerVersion;
  }
  return OpenStatus::Ok;
}

std::vector<Row> Reader::Rows(const char* sql, int count,
                              const std::optional<std::string>& connection) {
  std::vector<Row> rows;
  Statement statement(db_, sql);
  statement.BindConnection(connection);
  statement.BindInt(2, count);
  while (statement.Step()) {
    Row row;
    row.Key = statement.Text(0);
    row.Start = statement.Int(0);
    row.Sum = {statement.Count(1), statement.Count(2), statement.Count(3)};
    rows.push_back(std::move(row));
  }
  std::reverse(rows.begin(), rows.end());  // read newest first, shown oldest first
  return rows;
}

std::vector<Row> Reader::Hours(int count, const std::optional<std::string>& connection) {
  static const std::string sql =
      Sql("SELECT start, sum(rx), sum(tx), 0 FROM hour",
          "GROUP BY start HAVING sum(rx) + sum(tx) > 0 ORDER BY start DESC LIMIT ?2");
  std::vector<Row> rows = Rows(sql.c_str(), count, connection);
  for (Row& row : rows) {
    row.Key.clear();
  }
  return rows;
}

std::vector<Row> Reader::Days(int count, const std::optional<std::string>& connection) {
  static const std::string sql =
      Sql("SELECT day, sum(rx), sum(tx), sum(unsplit) FROM day",
          "GROUP BY day HAVING sum(rx) + sum(tx) + sum(unsplit) > 0 ORDER BY day DESC LIMIT ?2");
  return Rows(sql.c_str(), count, connection);
}

std::vector<Row> Reader::Months(int count, const std::optional<std::string>& connection) {
  static const std::string sql = Sql(
      "SELECT month, sum(rx), sum(tx), sum(unsplit) FROM month",
      "GROUP BY month HAVING sum(rx) + sum(tx) + sum(unsplit) > 0 ORDER BY month DESC LIMIT ?2");
  return Rows(sql.c_str(), count, connection);
}

std::vector<Row> Reader::Years(const std::optional<std::string>& connection) {
  // The months' rows are the years' source: a year is its months, in the same local calendar.
  static const std::string sql =
      Sql("SELECT substr(month, 1, 4), sum(rx), sum(tx), sum(unsplit) FROM month",
          "GROUP BY 1 HAVING sum(rx) + sum(tx) + sum(unsplit) > 0 ORDER BY 1 DESC LIMIT ?2");
  return Rows(sql.c_str(), 1 << 30, connection);
}

std::vector<Row> Reader::TopDays(int count, const std::optional<std::string>& connection) {
  // The heaviest ?2 days, turned round so that Rows' reversal gives the heaviest first.
  static const std::string sql =
      "SELECT * FROM (" +
      Sql("SELECT day, sum(rx) AS rx, sum(tx) AS tx, sum(unsplit) AS unsplit FROM day",
          "GROUP BY day HAVING sum(rx) + sum(tx) + sum(unsplit) > 0 "
          "ORDER BY sum(rx) + sum(tx) + sum(unsplit) DESC, day DESC LIMIT ?2") +
      ") ORDER BY rx + tx + unsplit ASC, day ASC";
  return Rows(sql.c_str(), count, connection);
}

std::vector<Period> Reader::Periods(int count, unsigned billingDay, const std::string& today,
                                    const std::optional<std::string>& connection) {
  // The periods' bounds first, newest first: the one holding today, then back one at a time.
  std::vector<Period> periods;
  std::string first;
  std::string last;
  PeriodOf(billingDay, today, first, last);
  for (int i = 0; i < count; ++i) {
    Period period;
    period.FirstDay = first;
    period.LastDay = last;
    period.Current = i == 0;
    periods.push_back(period);
    std::string previous = PreviousPeriodStart(billingDay, first);
    PeriodOf(billingDay, previous, first, last);
  }
  std::reverse(periods.begin(), periods.end());
  if (periods.empty()) {
    return periods;
  }

  // Then the days, summed over connections, into their periods in one pass (both are in order).
  static const std::string sql = Sql("SELECT day, sum(rx), sum(tx), sum(unsplit) FROM day",
                                     "AND day >= ?2 AND day <= ?3 GROUP BY day ORDER BY day");
  Statement days(db_, sql);
  days.BindConnection(connection);
  days.BindText(2, periods.front().FirstDay);
  days.BindText(3, periods.back().LastDay);
  std::size_t at = 0;
  while (days.Step()) {
    std::string day = days.Text(0);
    while (at + 1 < periods.size() && day > periods[at].LastDay) {
      ++at;
    }
    periods[at].Sum += Bytes{days.Count(1), days.Count(2), days.Count(3)};
  }

  // The previous period imported from traffic.dat belongs to no watched name.
  if (!connection) {
    Statement imported(db_,
                       "SELECT first_day, last_day, bytes FROM imported_period "
                       "WHERE last_day >= ?1 AND first_day <= ?2 ORDER BY first_day");
    imported.BindText(1, periods.front().FirstDay);
    imported.BindText(2, periods.back().LastDay);
    while (imported.Step()) {
      Period own;
      own.FirstDay = imported.Text(0);
      own.LastDay = imported.Text(1);
      own.Sum.Unsplit = imported.Count(2);
      own.Imported = true;
      auto same = std::find_if(periods.begin(), periods.end(), [&](const Period& p) {
        return p.FirstDay == own.FirstDay && p.LastDay == own.LastDay;
      });
      if (same != periods.end()) {
        same->Sum += own.Sum;
        same->Imported = true;
      } else {
        auto later = std::find_if(periods.begin(), periods.end(),
                                  [&](const Period& p) { return p.FirstDay > own.FirstDay; });
        periods.insert(later, own);
      }
    }
  }

  // Periods before the history began are no part of it: leave out the empty ones at the front.
  auto firstHeld = std::find_if(periods.begin(), periods.end(),
                                [](const Period& p) { return p.Sum.Total() > 0 || p.Imported; });
  periods.erase(periods.begin(), firstHeld);
  return periods;
}

std::vector<std::string> Reader::ConnectionNames() {
  std::vector<std::string> names;
  Statement statement(db_, "SELECT DISTINCT name FROM connection WHERE name <> '' ORDER BY name");
  while (statement.Step()) {
    names.push_back(statement.Text(0));
  }
  return names;
}

}  // namespace history
