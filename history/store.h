// history.db: opening the database, bringing its schema up to date, and setting a damaged file
// aside. Only the monitor writes the history; readers open it with the same rules.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace history {

inline constexpr char kFileName[] = "history.db";

// The schema version this program writes, kept in PRAGMA user_version:
//   1  schema.sql: connections, five-minute, hourly, daily and monthly rows, imported totals,
//      per-application rows
//   2  adds counter_directions, the writer's own table (see writer.cpp); readers need not know it
// A database of an older version is brought up to this one when the writer opens it; a newer one
// is left as it is and not written.
inline constexpr int kSchemaVersion = 2;

// schema.sql, as built into the program.
extern const char* const kSchemaText;

enum class OpenStatus {
  Ready,
  Busy,      // another connection holds a lock
  ReadOnly,  // the file or its directory cannot be written
  Full,      // the disk is full
  Damaged,   // not a database, or one that fails its check
  TooNew,    // written by a newer program
  Failed,    // anything else (no directory, no memory, ...)
};

// What sqlite3 result code `code` means for the history.
OpenStatus StatusOf(int code);
// A few words for stderr: "is locked by another program", ...
const char* Describe(OpenStatus status);

// Opens (creating it when missing) the database at `path` for writing: WAL journal, the busy
// timeout, foreign keys off (rows are only ever added by one writer), and the schema brought to
// kSchemaVersion in one transaction. On anything but Ready `*db` is null and the file is as it
// was. `check` runs PRAGMA quick_check first, which reads the whole file: the monitor does that
// once per start.
OpenStatus OpenForWriting(const std::string& path, int busyTimeoutMs, bool check, sqlite3** db);

// Moves a damaged database (and its write-ahead log) aside as `<path>.damaged-<date>`, with
// -2, -3, ... when that name is taken; the shared-memory index is removed. The new name, or empty
// when the move failed.
std::string MoveDamagedAside(const std::string& path, const std::string& date);

}  // namespace history
