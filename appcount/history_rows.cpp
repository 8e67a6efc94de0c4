/*
 * Turns one connection's growth list into database rows: each entry is first resolved to an id in
 * the application table, then added to its five-minute, hour, day and month rows. No transaction
 * is opened or rolled back here, so after a false return the rows already written stay pending in
 * the caller's transaction.
 */
#include "appcount/history_rows.h"

namespace appcount {
namespace {

constexpr char kApplication[] =
    "INSERT INTO application (uid, name) VALUES (?1, ?2) ON CONFLICT (uid, name) DO NOTHING;";
// An insert that hits an existing pair produces no new rowid, so the id is looked up by the same
// pair in either case.
constexpr char kApplicationId[] = "SELECT id FROM application WHERE uid = ?1 AND name = ?2;";
// Every row is a sum of growth: add to it, never set it.
constexpr const char* kRows[] = {
    "INSERT INTO app_five_minute (start, connection, application, rx, tx) VALUES (?1, ?2, ?3, ?4, "
    "?5) ON CONFLICT DO UPDATE SET rx = rx + excluded.rx, tx = tx + excluded.tx;",
    "INSERT INTO app_hour (start, connection, application, rx, tx) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT DO UPDATE SET rx = rx + excluded.rx, tx = tx + excluded.tx;",
    "INSERT INTO app_day (day, connection, application, rx, tx) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT DO UPDATE SET rx = rx + excluded.rx, tx = tx + excluded.tx;",
    "INSERT INTO app_month (month, connection, application, rx, tx) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT DO UPDATE SET rx = rx + excluded.rx, tx = tx + excluded.tx;",
};

class Statement {
 public:
  // A failed prepare leaves s_ null, which callers detect through get(); finalizing null is a
  // harmless no-op.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

}  // namespace

bool AddAppRows(sqlite3* db, std::int64_t connection, const HistoryPeriods& at,
                const std::vector<AppDelta>& growth, std::string& error) {
  for (const AppDelta& app : growth) {
    Statement make(db, kApplication), find(db, kApplicationId);
    if (!make.get() || !find.get()) {
      error = sqlite3_errmsg(db);
      return false;
    }
    for (sqlite3_stmt* s : {make.get(), find.get()}) {
      sqlite3_bind_int64(s, 1, app.uid);
      sqlite3_bind_text(s, 2, app.name.c_str(), -1, SQLITE_TRANSIENT);
    }
    // The insert must run first, so that the lookup finds a row even for a new application.
    if (sqlite3_step(make.get()) != SQLITE_DONE || sqlite3_step(find.get()) != SQLITE_ROW) {
      error = sqlite3_errmsg(db);
      return false;
    }
    std::int64_t application = sqlite3_column_int64(find.get(), 0);
    for (int table = 0; table < 4; ++table) {
      Statement row(db, kRows[table]);
      if (!row.get()) {
        error = sqlite3_errmsg(db);
        return false;
      }
      // Tables 0 and 1 are keyed by an integer start, 2 and 3 by text, so this test must follow
      // the order of kRows.
      if (table < 2) {
        sqlite3_bind_int64(row.get(), 1, table == 0 ? at.fiveMinuteStart : at.hourStart);
      } else {
        sqlite3_bind_text(row.get(), 1, (table == 2 ? at.day : at.month).c_str(), -1,
                          SQLITE_TRANSIENT);
      }
      sqlite3_bind_int64(row.get(), 2, connection);
      sqlite3_bind_int64(row.get(), 3, application);
      sqlite3_bind_int64(row.get(), 4, static_cast<std::int64_t>(app.rx));
      sqlite3_bind_int64(row.get(), 5, static_cast<std::int64_t>(app.tx));
      // With rx 100 stored, a growth of 40 leaves 140; passing the same growth twice would count
      // it twice.
      if (sqlite3_step(row.get()) != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        return false;
      }
    }
  }
  return true;
}

}  // namespace appcount
