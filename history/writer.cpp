// The writer keeps its own table beside the schema's: counter_directions (version 2, see store.h).
#include "history/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace history {

namespace {

// Appends `value` as `width` digits, or through the general formatting when it does not fit them
// (a year before 1 or after 9999): every write names its days and months, and snprintf costs a
// write more than the rest of its keys.
void AppendDigits(std::string& text, int value, int width) {
  int limit = 1;
  for (int i = 0; i < width; ++i) {
    limit *= 10;
  }
  if (value < 0 || value >= limit) {
    char wide[16];
    std::snprintf(wide, sizeof wide, "%0*d", width, value);
    text += wide;
    return;
  }
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  text.append(digits, static_cast<std::size_t>(width));
}

std::string DateText(std::int64_t yyyymmdd) {
  std::string text;
  AppendDigits(text, static_cast<int>(yyyymmdd / 10000), 4);
  text += '-';
  AppendDigits(text, static_cast<int>(yyyymmdd / 100 % 100), 2);
  text += '-';
  AppendDigits(text, static_cast<int>(yyyymmdd % 100), 2);
  return text;
}

std::string MonthText(std::int64_t yyyymm) {
  std::string text;
  AppendDigits(text, static_cast<int>(yyyymm / 100), 4);
  text += '-';
  AppendDigits(text, static_cast<int>(yyyymm % 100), 2);
  return text;
}

std::int64_t DateNumber(const std::string& text, bool month) {
  int y = 0, m = 0, d = 0;
  if (month) {
    return std::sscanf(text.c_str(), "%d-%d", &y, &m) == 2 ? y * 100 + m : 0;
  }
  return std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) == 3 ? (y * 100 + m) * 100 + d : 0;
}

std::string LocalText(const Moment& at) {
  std::string text = DateText((static_cast<std::int64_t>(at.year) * 100 + at.month) * 100 + at.day);
  text += 'T';
  AppendDigits(text, at.hour, 2);
  text += ':';
  AppendDigits(text, at.minute, 2);
  text += ':';
  AppendDigits(text, at.second, 2);
  return text;
}

sqlite3_int64 Stored(std::uint64_t value) {
  return static_cast<sqlite3_int64>(value);
}

}  // namespace

std::int64_t FiveMinuteStart(const Moment& at) {
  return at.unixSeconds - (at.minute % 5) * 60 - at.second;
}

std::int64_t HourStart(const Moment& at) {
  return at.unixSeconds - at.minute * 60 - at.second;
}

Writer::Writer(std::string path, std::string who) : path_(std::move(path)), who_(std::move(who)) {}

Writer::~Writer() {
  Close();
}

// Statements are prepared once per open database and kept: parsing SQL costs more than running
// it, and a write runs the same dozen statements every time.
sqlite3_stmt* Writer::Prepared(const std::string& sql, int& rc) {
  for (auto& [text, statement] : statements_) {
    if (text == sql) {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
      rc = SQLITE_OK;
      return statement;
    }
  }
  sqlite3_stmt* statement = nullptr;
  rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) {
    return nullptr;
  }
  statements_.emplace_back(sql, statement);
  return statement;
}

// One statement run to its end, its texts bound first and then its numbers.
int Writer::Run(const std::string& sql, const std::vector<std::int64_t>& numbers,
                const std::vector<std::string>& texts) {
  int rc = SQLITE_OK;
  sqlite3_stmt* statement = Prepared(sql, rc);
  int place = 1;
  for (const std::string& text : texts) {
    if (rc == SQLITE_OK) {
      rc = sqlite3_bind_text(statement, place++, text.c_str(), -1, SQLITE_TRANSIENT);
    }
  }
  for (std::int64_t number : numbers) {
    if (rc == SQLITE_OK) {
      rc = sqlite3_bind_int64(statement, place++, number);
    }
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    rc = rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
    sqlite3_reset(statement);
  }
  return rc;
}

void Writer::Close() {
  for (auto& [text, statement] : statements_) {
    sqlite3_finalize(statement);
  }
  statements_.clear();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  for (ConnectionEntry& entry : connections_) {
    entry.id = 0;
  }
  createdNoted_ = false;
  prunedHour_ = 0;
}

void Writer::Report(OpenStatus status, const std::string& extra) {
  if (status == reported_ && extra.empty()) {
    return;
  }
  if (status == OpenStatus::Ready) {
    std::fprintf(stderr, "%s: %s is written again; the history lost nothing meanwhile\n",
                 who_.c_str(), path_.c_str());
  } else if (extra.empty()) {
    std::fprintf(stderr,
                 "%s: %s %s; the history is kept in memory and written once it can be "
                 "(traffic.dat is counted as always)\n",
                 who_.c_str(), path_.c_str(), Describe(status));
  } else {
    std::fprintf(stderr, "%s: %s\n", who_.c_str(), extra.c_str());
  }
  reported_ = status;
}

OpenStatus Writer::TryOpen(bool check) {
  // No busy timeout: a locked database is tried again later and never holds up a cycle.
  OpenStatus status = OpenForWriting(path_, 0, check, &db_);
  if (status == OpenStatus::Ready) {
    LoadNewestAndReadings();
  }
  return status;
}

bool Writer::Open(const Moment& now) {
  if (db_ != nullptr) {
    return true;
  }
  OpenStatus status = TryOpen(!checked_);
  if (status == OpenStatus::Damaged) {
    const std::string aside =
        MoveDamagedAside(path_, DateText((now.year * 100 + now.month) * 100 + now.day));
    if (aside.empty()) {
      Report(status);
      return false;
    }
    Report(OpenStatus::Failed,
           path_ + " was damaged: moved aside as " + aside + ", and a new history started");
    reported_ = OpenStatus::Ready;  // the new file's own troubles are reported afresh
    status = TryOpen(false);
  }
  if (status != OpenStatus::Ready) {
    Report(status);
    return false;
  }
  checked_ = true;
  return true;
}

void Writer::LoadNewestAndReadings() {
  written_ = Newest{};
  wantsTotals_ = false;
  storedReadings_.clear();
  struct Query {
    const char* sql;
    std::int64_t* into;
    int kind;  // 0 number, 1 date, 2 month
  };
  const Query queries[] = {
      {"SELECT max(start) FROM five_minute", &written_.fiveMinute, 0},
      {"SELECT max(start) FROM hour", &written_.hour, 0},
      {"SELECT max(day) FROM day", &written_.day, 1},
      {"SELECT max(month) FROM month", &written_.month, 2},
  };
  for (const Query& query : queries) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, query.sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
      if (query.kind == 0) {
        *query.into = sqlite3_column_int64(statement, 0);
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        *query.into = DateNumber(text != nullptr ? text : "", query.kind == 2);
      }
    }
    sqlite3_finalize(statement);
  }
  newest_.fiveMinute = std::max(newest_.fiveMinute, written_.fiveMinute);
  newest_.hour = std::max(newest_.hour, written_.hour);
  newest_.day = std::max(newest_.day, written_.day);
  newest_.month = std::max(newest_.month, written_.month);

  // The known totals are imported into a history that has neither imported them nor any day.
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT NOT EXISTS (SELECT 1 FROM info WHERE key = 'imported') AND "
                         "NOT EXISTS (SELECT 1 FROM day)",
                         -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    wantsTotals_ = sqlite3_column_int(statement, 0) != 0;
  }
  sqlite3_finalize(statement);

  statement = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT name, interface_index, boot, rx, tx FROM counter_directions",
                         -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      CounterReading reading;
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      reading.interfaceIndex = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 1));
      if (sqlite3_column_bytes(statement, 2) == sizeof reading.boot) {
        std::memcpy(reading.boot, sqlite3_column_blob(statement, 2), sizeof reading.boot);
      }
      reading.seen.rx = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 3));
      reading.seen.tx = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 4));
      storedReadings_.emplace_back(name != nullptr ? name : "", reading);
    }
  }
  sqlite3_finalize(statement);
  // A name already counted in this process knows better than the file.
  for (ConnectionEntry& entry : connections_) {
    if (entry.hasReading) {
      continue;
    }
    for (const auto& [name, reading] : storedReadings_) {
      if (name == entry.name) {
        entry.reading = reading;
        entry.hasReading = true;
      }
    }
  }
}

int Writer::Connection(const std::string& name, const std::string& interface) {
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i].name == name && connections_[i].interface == interface) {
      return static_cast<int>(i);
    }
  }
  ConnectionEntry entry{name, interface, 0, false, false, {}};
  for (const auto& [storedName, reading] : storedReadings_) {
    if (storedName == name) {
      entry.reading = reading;
      entry.hasReading = true;
    }
  }
  connections_.push_back(entry);
  return static_cast<int>(connections_.size() - 1);
}

const CounterReading* Writer::LastReading(int connection) const {
  const ConnectionEntry& entry = connections_[static_cast<std::size_t>(connection)];
  return entry.hasReading ? &entry.reading : nullptr;
}

void Writer::NoteReading(int connection, const CounterReading& reading) {
  ConnectionEntry& entry = connections_[static_cast<std::size_t>(connection)];
  entry.reading = reading;
  entry.hasReading = true;
  entry.readingChanged = true;
}

void Writer::Add(int connection, const Moment& at, std::uint64_t rx, std::uint64_t tx) {
  if (rx == 0 && tx == 0) {
    return;
  }
  // The safe rule for a clock that reads earlier than the newest row: the bytes go to the newest
  // row of each table. They are real and must be counted; a row in the past would put them
  // where they did not happen (1970), and a later row they would go to instead is what the
  // history already shows as the latest time. Once the clock passes the newest row again,
  // rows follow the clock.
  struct Table {
    std::vector<Cell>& cells;
    std::int64_t& newest;
    std::int64_t key;
  };
  Table tables[] = {
      {fiveMinute_, newest_.fiveMinute, FiveMinuteStart(at)},
      {hour_, newest_.hour, HourStart(at)},
      {day_, newest_.day, (at.year * 100 + at.month) * 100 + at.day},
      {month_, newest_.month, at.year * 100 + at.month},
  };
  for (Table& table : tables) {
    const std::int64_t key = std::max(table.key, table.newest);
    table.newest = key;
    Cell* found = nullptr;
    for (auto cell = table.cells.rbegin(); cell != table.cells.rend() && cell->key == key; ++cell) {
      if (cell->connection == connection) {
        found = &*cell;
        break;
      }
    }
    if (found == nullptr) {
      table.cells.push_back(Cell{key, connection, 0, 0});
      found = &table.cells.back();
    }
    found->rx += rx;
    found->tx += tx;
  }
}

bool Writer::Holding() const {
  if (!fiveMinute_.empty() || !hour_.empty() || !day_.empty() || !month_.empty() || haveTotals_) {
    return true;
  }
  for (const ConnectionEntry& entry : connections_) {
    if (entry.readingChanged) {
      return true;
    }
  }
  return false;
}

bool Writer::WantsKnownTotals() const {
  return db_ != nullptr && wantsTotals_ && !haveTotals_;
}

void Writer::SetKnownTotals(const KnownTotals& totals) {
  totals_ = totals;
  haveTotals_ = true;
}

// A statement without values (BEGIN, COMMIT, a savepoint), kept prepared like the others: parsing
// them at every write cost more than the rest of the transaction's statements together.
int Writer::Exec(const char* sql) {
  return Run(sql, {});
}

int Writer::ConnectionId(ConnectionEntry& entry) {
  if (entry.id != 0) {
    return SQLITE_OK;
  }
  int rc = Run("INSERT OR IGNORE INTO connection (name, interface) VALUES (?, ?)", {},
               {entry.name, entry.interface});
  sqlite3_stmt* statement = nullptr;
  if (rc == SQLITE_OK) {
    statement = Prepared("SELECT id FROM connection WHERE name = ? AND interface = ?", rc);
  }
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, entry.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, entry.interface.c_str(), -1, SQLITE_STATIC);
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      entry.id = sqlite3_column_int64(statement, 0);
      rc = SQLITE_OK;
    }
    sqlite3_reset(statement);
  }
  return rc;
}

int Writer::WriteCells(const std::vector<Cell>& cells, const char* table, bool dateKeys,
                       std::int64_t floor) {
  if (cells.empty()) {
    return SQLITE_OK;
  }
  const bool monthKeys = std::strcmp(table, "month") == 0;
  const std::string keyColumn = monthKeys ? "month" : dateKeys ? "day" : "start";
  const std::string sql = "INSERT INTO " + std::string(table) + " (" + keyColumn +
                          ", connection, rx, tx) VALUES (?, ?, ?, ?) ON CONFLICT DO UPDATE SET "
                          "rx = rx + excluded.rx, tx = tx + excluded.tx";
  int rc = SQLITE_OK;
  sqlite3_stmt* statement = Prepared(sql, rc);
  for (const Cell& cell : cells) {
    if (rc != SQLITE_OK) {
      break;
    }
    ConnectionEntry& entry = connections_[static_cast<std::size_t>(cell.connection)];
    rc = ConnectionId(entry);
    if (rc != SQLITE_OK) {
      break;
    }
    // Rows the database got from elsewhere since the bytes were taken are later still.
    const std::int64_t key = std::max(cell.key, floor);
    if (dateKeys) {
      const std::string text = monthKeys ? MonthText(key) : DateText(key);
      sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_int64(statement, 1, key);
    }
    sqlite3_bind_int64(statement, 2, entry.id);
    sqlite3_bind_int64(statement, 3, Stored(cell.rx));
    sqlite3_bind_int64(statement, 4, Stored(cell.tx));
    rc = sqlite3_step(statement);
    rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    sqlite3_reset(statement);
  }
  return rc;
}

// traffic.dat's counts as daily rows of the connection ('', ''), as bytes of no known direction.
// The bytes held here and not yet written are in traffic.dat too: they are taken off their days.
int Writer::WriteKnownTotals(const Moment& now) {
  ConnectionEntry unsplit{"", "", 0, false, false, {}};
  int rc = SQLITE_OK;
  for (const KnownTotals::Day& day : totals_.days) {
    std::uint64_t held = 0;
    for (const Cell& cell : day_) {
      held += cell.key == day.date ? cell.rx + cell.tx : 0;
    }
    // traffic.dat's days are 32-bit counts: what is left of the day, modulo 2^32.
    const std::uint64_t bytes =
        day.bytes >= held ? day.bytes - held : (day.bytes - held) & 0xffffffffull;
    if (rc != SQLITE_OK || bytes == 0) {
      continue;
    }
    rc = ConnectionId(unsplit);  // made only when there is something to import
    if (rc != SQLITE_OK) {
      continue;
    }
    rc =
        Run("INSERT INTO day (day, connection, unsplit) VALUES (?, ?, ?) ON CONFLICT DO UPDATE "
            "SET unsplit = unsplit + excluded.unsplit",
            {unsplit.id, Stored(bytes)}, {DateText(day.date)});
    if (rc == SQLITE_OK) {
      rc =
          Run("INSERT INTO month (month, connection, unsplit) VALUES (?, ?, ?) ON CONFLICT DO "
              "UPDATE SET unsplit = unsplit + excluded.unsplit",
              {unsplit.id, Stored(bytes)}, {MonthText(day.date / 100)});
    }
    newest_.day = std::max<std::int64_t>(newest_.day, day.date);
    newest_.month = std::max<std::int64_t>(newest_.month, day.date / 100);
  }
  if (rc == SQLITE_OK && totals_.previousFirst != 0 && totals_.previousBytes != 0) {
    rc = Run("INSERT OR REPLACE INTO imported_period (first_day, last_day, bytes) VALUES (?, ?, ?)",
             {Stored(totals_.previousBytes)},
             {DateText(totals_.previousFirst), DateText(totals_.previousLast)});
  }
  if (rc == SQLITE_OK) {
    rc = Run("INSERT OR REPLACE INTO info (key, value) VALUES ('imported', ?)", {},
             {LocalText(now)});
  }
  return rc;
}

int Writer::WriteTransaction(const Moment& now) {
  int rc = Exec("BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) {
    return rc;
  }
  // Once per open database: after a committed write the row is there for good.
  if (!createdNoted_) {
    rc = Run("INSERT OR IGNORE INTO info (key, value) VALUES ('created', ?)", {}, {LocalText(now)});
  }
  const bool importing = haveTotals_ && wantsTotals_;
  if (rc == SQLITE_OK && importing) {
    rc = WriteKnownTotals(now);
  }
  if (rc == SQLITE_OK) {
    rc = WriteCells(fiveMinute_, "five_minute", false, written_.fiveMinute);
  }
  if (rc == SQLITE_OK) {
    rc = WriteCells(hour_, "hour", false, written_.hour);
  }
  if (rc == SQLITE_OK) {
    rc = WriteCells(day_, "day", true, written_.day);
  }
  if (rc == SQLITE_OK) {
    rc = WriteCells(month_, "month", true, written_.month);
  }
  for (ConnectionEntry& entry : connections_) {
    if (rc != SQLITE_OK || !entry.readingChanged) {
      continue;
    }
    sqlite3_stmt* statement = Prepared(
        "INSERT OR REPLACE INTO counter_directions (name, interface_index, boot, rx, tx) "
        "VALUES (?, ?, ?, ?, ?)",
        rc);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, entry.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(statement, 2, entry.reading.interfaceIndex);
      sqlite3_bind_blob(statement, 3, entry.reading.boot, sizeof entry.reading.boot, SQLITE_STATIC);
      sqlite3_bind_int64(statement, 4, Stored(entry.reading.seen.rx));
      sqlite3_bind_int64(statement, 5, Stored(entry.reading.seen.tx));
      rc = sqlite3_step(statement);
      rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
      sqlite3_reset(statement);
    }
  }
  if (rc == SQLITE_OK) {
    rc = WriteExtraRows(now);
  }
  // Pruning in the same transaction: counted back from the newest row, so that a clock that reads
  // 1970 for a while never empties the history. Once per hour of the newest row, not at every
  // write: rows pass their age at most an hour late, and eleven of twelve writes save the two
  // deletes.
  const std::int64_t newestHour = std::max(newest_.hour, written_.hour);
  const bool pruning = newestHour != prunedHour_;
  if (rc == SQLITE_OK && pruning) {
    rc = Run("DELETE FROM five_minute WHERE start < ?",
             {std::max(newest_.fiveMinute, written_.fiveMinute) - kFiveMinuteKeptSeconds});
  }
  if (rc == SQLITE_OK && pruning) {
    rc = Run("DELETE FROM hour WHERE start < ?", {newestHour - kHourKeptSeconds});
  }
  if (rc == SQLITE_OK) {
    rc = Exec("COMMIT");
    createdNoted_ = rc == SQLITE_OK;
    if (rc == SQLITE_OK && pruning) {
      prunedHour_ = newestHour;
    }
  }
  if (rc != SQLITE_OK) {
    Exec("ROLLBACK");
  }
  return rc;
}

// The extra rows go under a savepoint: rows they could not finish are undone without touching the
// counted bytes of the same transaction. Their periods are the write moment's, raised to the newest
// rows as Add does, so that a clock set back puts them beside the bytes they belong with.
int Writer::WriteExtraRows(const Moment& now) {
  if (!extra_) {
    return SQLITE_OK;
  }
  std::vector<std::int64_t> ids;
  for (ConnectionEntry& entry : connections_) {
    // A connection that could not get its id is left out of the extra rows, not out of the write.
    ids.push_back(ConnectionId(entry) == SQLITE_OK ? entry.id : 0);
  }
  WritePeriods at;
  at.fiveMinuteStart = std::max({FiveMinuteStart(now), newest_.fiveMinute, written_.fiveMinute});
  at.hourStart = std::max({HourStart(now), newest_.hour, written_.hour});
  at.day =
      DateText(std::max({static_cast<std::int64_t>((now.year * 100 + now.month) * 100 + now.day),
                         newest_.day, written_.day}));
  at.month = MonthText(std::max(
      {static_cast<std::int64_t>(now.year * 100 + now.month), newest_.month, written_.month}));
  if (Exec("SAVEPOINT extra_rows") != SQLITE_OK) {
    return SQLITE_OK;  // the extra rows wait for the next write
  }
  int rc = SQLITE_OK;
  if (!extra_(db_, ids, at)) {
    rc = Exec("ROLLBACK TO extra_rows");
  }
  if (rc == SQLITE_OK) {
    rc = Exec("RELEASE extra_rows");
  }
  return rc;
}

// While nothing can be written, what pruning would remove at once is not held either: memory stays
// bounded by the retention of each table (days and months grow by one cell a day).
void Writer::DropWhatPruningWouldTake() {
  auto drop = [](std::vector<Cell>& cells, std::int64_t before) {
    std::size_t keep = 0;
    while (keep < cells.size() && cells[keep].key < before) {
      ++keep;
    }
    cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(keep));
  };
  drop(fiveMinute_, newest_.fiveMinute - kFiveMinuteKeptSeconds);
  drop(hour_, newest_.hour - kHourKeptSeconds);
}

bool Writer::Write(const Moment& now) {
  if (!Holding() && db_ != nullptr && !extra_) {
    return true;
  }
  if (!Open(now)) {
    DropWhatPruningWouldTake();
    return false;
  }
  int rc = WriteTransaction(now);
  OpenStatus status = StatusOf(rc);
  if (status == OpenStatus::Damaged) {
    // Found damaged while writing: set aside, and everything held goes to the new file.
    Close();
    checked_ = false;
    std::string aside =
        MoveDamagedAside(path_, DateText((now.year * 100 + now.month) * 100 + now.day));
    if (!aside.empty()) {
      Report(OpenStatus::Failed,
             path_ + " was damaged: moved aside as " + aside + ", and a new history started");
      reported_ = OpenStatus::Ready;
      if (Open(now)) {
        rc = WriteTransaction(now);
        status = StatusOf(rc);
      }
    }
  }
  if (status != OpenStatus::Ready) {
    Report(status);
    // Closed, so that the next try opens the file afresh (it may have been mended or replaced).
    Close();
    DropWhatPruningWouldTake();
    return false;
  }
  Report(OpenStatus::Ready);
  written_.fiveMinute = std::max(written_.fiveMinute, newest_.fiveMinute);
  written_.hour = std::max(written_.hour, newest_.hour);
  written_.day = std::max(written_.day, newest_.day);
  written_.month = std::max(written_.month, newest_.month);
  fiveMinute_.clear();
  hour_.clear();
  day_.clear();
  month_.clear();
  if (haveTotals_ && wantsTotals_) {
    wantsTotals_ = false;
  }
  haveTotals_ = false;
  for (ConnectionEntry& entry : connections_) {
    entry.readingChanged = false;
  }
  return true;
}

}  // namespace history
