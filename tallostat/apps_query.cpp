// The read-only SQL of tallostat --apps over history.db's application rows.
#include <sqlite3.h>

#include "tallostat/apps.h"

namespace {

// Days are compared as 'YYYY-MM-DD' text, which sorts as the calendar does; hours by their start.
constexpr char kByDay[] =
    "SELECT a.uid, a.name, SUM(r.rx), SUM(r.tx) FROM app_day r"
    " JOIN application a ON a.id = r.application JOIN connection c ON c.id = r.connection"
    " WHERE r.day >= ?1 AND r.day <= ?2 AND (?3 = '' OR c.name = ?3)"
    " GROUP BY a.id ORDER BY SUM(r.rx) + SUM(r.tx) DESC, a.name";
// Hours have no upper bound, so ?2 does not occur here. The connection keeps the number ?3, as in
// kByDay, so that one bind call serves both statements.
constexpr char kByHour[] =
    "SELECT a.uid, a.name, SUM(r.rx), SUM(r.tx) FROM app_hour r"
    " JOIN application a ON a.id = r.application JOIN connection c ON c.id = r.connection"
    " WHERE r.start >= ?1 AND (?3 = '' OR c.name = ?3)"
    " GROUP BY a.id ORDER BY SUM(r.rx) + SUM(r.tx) DESC, a.name";

}  // namespace

// Clears `usage`, then opens, prepares, binds and steps through the rows, closing the handle on
// every way out. When reading fails halfway the result is false, but the rows read until then stay
// in `usage`.
bool QueryAppUsage(const std::string& path, const AppRange& range, std::vector<AppUsage>& usage,
                   std::string& error) {
  usage.clear();
  sqlite3* db = nullptr;
  // Read-only: the monitor is the only writer of history.db.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It holds the message, so the
    // text is taken first, and it still has to be closed.
    error = "cannot open " + path + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  // A lock held by another connection is waited for up to 2000 ms before a call gives up as busy.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, range.ByHour ? kByHour : kByDay, -1, &statement, nullptr) !=
      SQLITE_OK) {
    error = path + " holds no per-application rows (" + sqlite3_errmsg(db) + ")";
    sqlite3_close(db);
    return false;
  }
  if (range.ByHour) {
    sqlite3_bind_int64(statement, 1, range.FromTime);
  } else {
    sqlite3_bind_text(statement, 1, range.FirstDay.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, range.LastDay.c_str(), -1, SQLITE_TRANSIENT);
  }
  // An empty name makes the test ?3 = '' true for each row, which lets all connections through.
  sqlite3_bind_text(statement, 3, range.Connection.c_str(), -1, SQLITE_TRANSIENT);
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    // A NULL column comes back as a null pointer, from which a std::string must not be built.
    const unsigned char* name = sqlite3_column_text(statement, 1);
    usage.push_back(AppUsage{sqlite3_column_int64(statement, 0),
                             name ? reinterpret_cast<const char*>(name) : "",
                             static_cast<std::uint64_t>(sqlite3_column_int64(statement, 2)),
                             static_cast<std::uint64_t>(sqlite3_column_int64(statement, 3))});
  }
  // The loop also ends on an error, so only SQLITE_DONE means that the rows are complete. The
  // message is read before finalize and close.
  bool done = step == SQLITE_DONE;
  if (!done)
    error = "reading " + path + ": " + sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return done;
}
