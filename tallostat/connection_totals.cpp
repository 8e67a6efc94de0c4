// Received and sent bytes per connection from the monitor's history database, history.db beside
// the store files. Read-only: only the monitor writes it.
//
// libsqlite3 is opened here at run time, for --prometheus alone: linked in, the dynamic linker
// binds some 1,600 of its symbols at every start, half again of what a status bar's
// `tallostat --oneline` costs without it. The header gives the types.
#include <dlfcn.h>
#include <sqlite3.h>

#include <filesystem>

#include "tallostat/tallostat.h"

namespace {

// SQLite's ABI name, as Debian's libsqlite3-0 ships it.
constexpr char kLibsqlite[] = "libsqlite3.so.0";

// The monthly rows summed per watched name: every month ever counted, whatever interface carried
// the name. The name '' holds what was imported from traffic.dat, which has no direction, and
// `unsplit` is neither direction either: both are left out.
constexpr char kTotalsQuery[] =
    "SELECT c.name, SUM(m.rx), SUM(m.tx) FROM month m JOIN connection c ON c.id = m.connection "
    "WHERE c.name <> '' GROUP BY c.name ORDER BY c.name";

// The monitor holds the database only for a write's moments.
constexpr int kBusyMilliseconds = 1000;

struct Sqlite {
  decltype(&sqlite3_open_v2) Open;
  decltype(&sqlite3_busy_timeout) BusyTimeout;
  decltype(&sqlite3_prepare_v2) Prepare;
  decltype(&sqlite3_step) Step;
  decltype(&sqlite3_column_text) ColumnText;
  decltype(&sqlite3_column_int64) ColumnInt64;
  decltype(&sqlite3_errmsg) ErrorMessage;
  decltype(&sqlite3_finalize) Finalize;
  decltype(&sqlite3_close) Close;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Opens libsqlite3 once; it stays loaded until the program ends.
bool Load(Sqlite& calls, std::string& error) {
  void* library = ::dlopen(kLibsqlite, RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr && Find(library, "sqlite3_open_v2", calls.Open) &&
      Find(library, "sqlite3_busy_timeout", calls.BusyTimeout) &&
      Find(library, "sqlite3_prepare_v2", calls.Prepare) &&
      Find(library, "sqlite3_step", calls.Step) &&
      Find(library, "sqlite3_column_text", calls.ColumnText) &&
      Find(library, "sqlite3_column_int64", calls.ColumnInt64) &&
      Find(library, "sqlite3_errmsg", calls.ErrorMessage) &&
      Find(library, "sqlite3_finalize", calls.Finalize) &&
      Find(library, "sqlite3_close", calls.Close)) {
    return true;
  }
  const char* why = ::dlerror();
  error = std::string(kLibsqlite) + " cannot be loaded (" + (why != nullptr ? why : "not found") +
          "), which reading the history needs: install libsqlite3-0.";
  return false;
}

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
  Sqlite sqlite{};
  if (!Load(sqlite, error)) {
    return false;
  }
  sqlite3* db = nullptr;
  int rc = sqlite.Open(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* statement = nullptr;
  if (rc == SQLITE_OK) {
    sqlite.BusyTimeout(db, kBusyMilliseconds);
    rc = sqlite.Prepare(db, kTotalsQuery, -1, &statement, nullptr);
  }
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite.Step(statement);
    if (rc != SQLITE_ROW) {
      break;
    }
    const auto* name = reinterpret_cast<const char*>(sqlite.ColumnText(statement, 0));
    totals.push_back({name != nullptr ? name : "",
                      static_cast<std::uint64_t>(sqlite.ColumnInt64(statement, 1)),
                      static_cast<std::uint64_t>(sqlite.ColumnInt64(statement, 2))});
  }
  bool ok = rc == SQLITE_DONE;
  if (!ok) {
    error = path + " cannot be read (" +
            (db != nullptr ? sqlite.ErrorMessage(db) : "out of memory") +
            "): only the monitor writes it. Check it with: sqlite3 " + path +
            " 'PRAGMA integrity_check'";
    totals.clear();
  }
  sqlite.Finalize(statement);
  sqlite.Close(db);
  return ok;
}
