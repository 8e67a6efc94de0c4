// Received and sent bytes per connection from the monitor's history database, history.db beside
// the store files. Read-only: only the monitor writes it.
#include <sqlite3.h>

#include <filesystem>

#include "tallostat/tallostat.h"

namespace {

// The monthly rows summed per watched name: every month ever counted, whatever interface carried
// the name. The name '' holds what was imported from traffic.dat, which has no direction, and
// `unsplit` is neither direction either: both are left out.
constexpr char kTotalsQuery[] =
    "SELECT c.name, SUM(m.rx), SUM(m.tx) FROM month m JOIN connection c ON c.id = m.connection "
    "WHERE c.name <> '' GROUP BY c.name ORDER BY c.name";

// The monitor holds the database only for a write's moments.
constexpr int kBusyMilliseconds = 1000;

}  // namespace

bool ReadConnectionTotals(const std::string& directory, std::vector<ConnectionTotal>& totals,
                          bool& found, std::string& error) {
  totals.clear();
  std::string path = directory + "/" + kHistoryFileName;
  std::error_code ec;
  found = std::filesystem::exists(path, ec);
  if (!found) {
    return true;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* statement = nullptr;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    rc = sqlite3_prepare_v2(db, kTotalsQuery, -1, &statement, nullptr);
  }
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) {
      break;
    }
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    totals.push_back({name != nullptr ? name : "",
                      static_cast<std::uint64_t>(sqlite3_column_int64(statement, 1)),
                      static_cast<std::uint64_t>(sqlite3_column_int64(statement, 2))});
  }
  bool ok = rc == SQLITE_DONE;
  if (!ok) {
    error = path + " cannot be read (" + sqlite3_errmsg(db) +
            "): only the monitor writes it. Check it with: sqlite3 " + path +
            " 'PRAGMA integrity_check'";
    totals.clear();
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ok;
}
