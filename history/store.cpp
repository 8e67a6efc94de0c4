#include "history/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace history {

namespace {

// The writer's own table, added in version 2: per watched name, the received and sent counts of
// its interface at the last cycle the history holds, so that the first cycle after a restart (which
// knows only the received-plus-sent count of tallomon.dat) can tell the two directions apart.
constexpr char kVersion2[] =
    "CREATE TABLE IF NOT EXISTS counter_directions ("
    "  name TEXT PRIMARY KEY,"
    "  interface_index INTEGER NOT NULL,"
    "  boot BLOB NOT NULL,"
    "  rx INTEGER NOT NULL,"
    "  tx INTEGER NOT NULL"
    ") WITHOUT ROWID;";

int QueryInt(sqlite3* db, const char* sql, int& value) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      value = sqlite3_column_int(statement, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(statement);
  return rc;
}

// PRAGMA quick_check: SQLITE_OK when it says "ok", SQLITE_CORRUPT when it finds faults.
int QuickCheck(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      rc = text != nullptr && std::strcmp(text, "ok") == 0 ? SQLITE_OK : SQLITE_CORRUPT;
    }
  }
  sqlite3_finalize(statement);
  return rc;
}

int Upgrade(sqlite3* db, int version) {
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    return rc;
  }
  // Another writer may have upgraded the file between the first look and the lock.
  rc = QueryInt(db, "PRAGMA user_version", version);
  if (rc == SQLITE_OK && version < 1) {
    rc = sqlite3_exec(db, kSchemaText, nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK && version < 2) {
    rc = sqlite3_exec(db, kVersion2, nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK && version < kSchemaVersion) {
    const std::string set = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
    rc = sqlite3_exec(db, set.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return rc;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

OpenStatus StatusOf(int code) {
  switch (code & 0xff) {
    case SQLITE_OK:
      return OpenStatus::Ready;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return OpenStatus::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return OpenStatus::ReadOnly;
    case SQLITE_FULL:
      return OpenStatus::Full;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return OpenStatus::Damaged;
    default:
      return OpenStatus::Failed;
  }
}

const char* Describe(OpenStatus status) {
  switch (status) {
    case OpenStatus::Ready:
      return "is ready";
    case OpenStatus::Busy:
      return "is locked by another program";
    case OpenStatus::ReadOnly:
      return "cannot be written (a read-only file or file system)";
    case OpenStatus::Full:
      return "cannot be written: the disk is full";
    case OpenStatus::Damaged:
      return "is damaged";
    case OpenStatus::TooNew:
      return "was written by a newer version of the monitor and is left as it is";
    case OpenStatus::Failed:
      break;
  }
  return "cannot be opened or written";
}

OpenStatus OpenForWriting(const std::string& path, int busyTimeoutMs, bool check, sqlite3** db) {
  *db = nullptr;
  sqlite3* handle = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  OpenStatus status = StatusOf(rc);
  if (status == OpenStatus::Ready) {
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, busyTimeoutMs);
    // The first read of the file: a file of garbage fails here, and so does a locked one.
    int version = 0;
    status = StatusOf(QueryInt(handle, "PRAGMA user_version", version));
    if (status == OpenStatus::Ready && version > kSchemaVersion) {
      status = OpenStatus::TooNew;
    }
    if (status == OpenStatus::Ready && check) {
      status = StatusOf(QuickCheck(handle));
    }
    if (status == OpenStatus::Ready && sqlite3_db_readonly(handle, "main") == 1) {
      status = OpenStatus::ReadOnly;
    }
    if (status == OpenStatus::Ready) {
      // WAL: readers (tallostat) never wait for the writer, nor the writer for them. NORMAL
      // synchronisation keeps every committed write through a crash of the program; only a power
      // loss can take back the last few. The log is cut back to 1 MB after each checkpoint.
      status = StatusOf(sqlite3_exec(handle,
                                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                     "PRAGMA journal_size_limit=1048576; PRAGMA foreign_keys=OFF",
                                     nullptr, nullptr, nullptr));
    }
    if (status == OpenStatus::Ready && version < kSchemaVersion) {
      status = StatusOf(Upgrade(handle, version));
    }
  }
  if (status != OpenStatus::Ready) {
    sqlite3_close_v2(handle);
    return status;
  }
  *db = handle;
  return status;
}

std::string MoveDamagedAside(const std::string& path, const std::string& date) {
  std::string aside = path + ".damaged-" + date;
  for (int n = 2; Exists(aside) && n < 1000; ++n) {
    aside = path + ".damaged-" + date + "-" + std::to_string(n);
  }
  if (Exists(aside) || std::rename(path.c_str(), aside.c_str()) != 0) {
    return {};
  }
  // The log belongs to the damaged file; the index is rebuilt from a log whenever it is missing.
  if (Exists(path + "-wal")) {
    std::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
  }
  unlink((path + "-shm").c_str());
  return aside;
}

}  // namespace history
