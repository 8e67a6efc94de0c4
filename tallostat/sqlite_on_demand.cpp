// The SQLite calls of tallostat, bound at their first use. Only the history's views, --apps and
// --prometheus read history.db; linked in, libsqlite3 would cost every run (a status bar runs
// `tallostat --oneline` every few seconds) some 1,600 symbol bindings in the dynamic linker, more
// than the run itself. So the program is linked with these definitions instead of the library:
// each opens libsqlite3 at its first call and forwards to it. The tests link the library itself.
//
// A call the program starts to make that is not listed here fails to link, so the list cannot fall
// behind. Without the library, opening a database fails with a message that says what to install.
#include <dlfcn.h>
#include <sqlite3.h>

#include <string>

namespace {

// SQLite's ABI name, as Debian's libsqlite3-0 ships it.
constexpr char kLibrary[] = "libsqlite3.so.0";

// Why the library could not be had; empty while it can.
std::string& LoadError() {
  static std::string error;
  return error;
}

void* Library() {
  static void* library = [] {
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      LoadError() = std::string(kLibrary) + " cannot be loaded (" +
                    (why != nullptr ? why : "not found") +
                    "), which reading the history needs: install libsqlite3-0";
    }
    return handle;
  }();
  return library;
}

template <typename Function>
Function Resolve(const char* name) {
  void* library = Library();
  return library == nullptr ? nullptr : reinterpret_cast<Function>(::dlsym(library, name));
}

}  // namespace

// Each call: the library's function, or `failure` without it.
#define TALLO_SQLITE_CALL(result, name, parameters, arguments, failure) \
  extern "C" result name parameters {                                   \
    static const auto call = Resolve<decltype(&name)>(#name);           \
    if (call == nullptr) {                                              \
      return failure;                                                   \
    }                                                                   \
    return call arguments;                                              \
  }

// Without the library no database is ever opened, so the calls that need one are never reached
// with a real handle; opening fails, and the message says why.
extern "C" int sqlite3_open_v2(const char* file, sqlite3** db, int flags, const char* vfs) {
  static const auto call = Resolve<decltype(&sqlite3_open_v2)>("sqlite3_open_v2");
  if (call == nullptr) {
    *db = nullptr;
    return SQLITE_CANTOPEN;
  }
  return call(file, db, flags, vfs);
}

extern "C" const char* sqlite3_errmsg(sqlite3* db) {
  static const auto call = Resolve<decltype(&sqlite3_errmsg)>("sqlite3_errmsg");
  if (call == nullptr) {
    return LoadError().c_str();
  }
  return call(db);
}

TALLO_SQLITE_CALL(int, sqlite3_close, (sqlite3 * db), (db), SQLITE_OK)
TALLO_SQLITE_CALL(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms), SQLITE_MISUSE)
TALLO_SQLITE_CALL(int, sqlite3_prepare_v2,
                  (sqlite3 * db, const char* sql, int bytes, sqlite3_stmt** statement,
                   const char** tail),
                  (db, sql, bytes, statement, tail), SQLITE_MISUSE)
TALLO_SQLITE_CALL(int, sqlite3_step, (sqlite3_stmt * statement), (statement), SQLITE_MISUSE)
TALLO_SQLITE_CALL(int, sqlite3_finalize, (sqlite3_stmt * statement), (statement), SQLITE_OK)
TALLO_SQLITE_CALL(int, sqlite3_bind_int64,
                  (sqlite3_stmt * statement, int index, sqlite3_int64 value),
                  (statement, index, value), SQLITE_MISUSE)
TALLO_SQLITE_CALL(int, sqlite3_bind_text,
                  (sqlite3_stmt * statement, int index, const char* text, int bytes,
                   void (*destructor)(void*)),
                  (statement, index, text, bytes, destructor), SQLITE_MISUSE)
TALLO_SQLITE_CALL(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * statement, int column),
                  (statement, column), nullptr)
TALLO_SQLITE_CALL(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * statement, int column),
                  (statement, column), 0)
TALLO_SQLITE_CALL(int, sqlite3_column_bytes, (sqlite3_stmt * statement, int column),
                  (statement, column), 0)
