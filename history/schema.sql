-- history.db: the monitor's history of every watched connection, beside the store files.
-- Only the monitor writes it; tallostat and other readers only read it. SQLite 3, WAL journal.
-- The schema version is PRAGMA user_version; this file is version 1.
--
-- Times:
--   * five_minute.start and hour.start are the Unix time (seconds since 1970 UTC) at which that
--     local five minutes or local hour began. Two local hours that read alike (the hour repeated
--     when summer time ends) are two rows with different starts; the hour skipped when it begins
--     has no row. A zone whose offset is not a whole hour still gets its local hours.
--   * day.day is the local calendar day 'YYYY-MM-DD' and month.month the local month 'YYYY-MM',
--     as the monitor's clock read them when it counted the bytes (the same days as traffic.dat).
-- Bytes are 64-bit counts; rx is received, tx sent. Every row is a sum of growth and only grows.

CREATE TABLE IF NOT EXISTS info (
  key TEXT PRIMARY KEY,   -- 'created', 'imported' (ISO local times), and the writer's own keys
  value TEXT NOT NULL
);

-- A watched connection name and the interface its bytes were counted on. The row with name ''
-- and interface '' holds what was imported from traffic.dat at the first start, which has no
-- split by connection or by direction.
CREATE TABLE IF NOT EXISTS connection (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,       -- as in options, UTF-8
  interface TEXT NOT NULL,  -- the Linux interface name, '' when not known
  UNIQUE (name, interface)
);

CREATE TABLE IF NOT EXISTS five_minute (
  start INTEGER NOT NULL,
  connection INTEGER NOT NULL REFERENCES connection (id),
  rx INTEGER NOT NULL DEFAULT 0,
  tx INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (start, connection)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS hour (
  start INTEGER NOT NULL,
  connection INTEGER NOT NULL REFERENCES connection (id),
  rx INTEGER NOT NULL DEFAULT 0,
  tx INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (start, connection)
) WITHOUT ROWID;

-- unsplit: bytes whose direction is not known (imported from traffic.dat's daily counts). A row's
-- total is rx + tx + unsplit.
CREATE TABLE IF NOT EXISTS day (
  day TEXT NOT NULL,
  connection INTEGER NOT NULL REFERENCES connection (id),
  rx INTEGER NOT NULL DEFAULT 0,
  tx INTEGER NOT NULL DEFAULT 0,
  unsplit INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (day, connection)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS month (
  month TEXT NOT NULL,
  connection INTEGER NOT NULL REFERENCES connection (id),
  rx INTEGER NOT NULL DEFAULT 0,
  tx INTEGER NOT NULL DEFAULT 0,
  unsplit INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (month, connection)
) WITHOUT ROWID;

-- The previous billing period's total imported from traffic.dat's LastMonthBytes at the first start:
-- the period from first_day to last_day (inclusive), which has no daily rows of its own.
CREATE TABLE IF NOT EXISTS imported_period (
  first_day TEXT PRIMARY KEY,
  last_day TEXT NOT NULL,
  bytes INTEGER NOT NULL
);

-- Per-application counts, from talloappd where it runs. An application is a name a user
-- recognises (a systemd unit or scope, else a process name) of one local user; the row with
-- name '' of uid -1 is the traffic no socket could be tied to (forwarded packets, the kernel's own).
CREATE TABLE IF NOT EXISTS application (
  id INTEGER PRIMARY KEY,
  uid INTEGER NOT NULL,
  name TEXT NOT NULL,
  UNIQUE (uid, name)
);

CREATE TABLE IF NOT EXISTS app_five_minute (
  start INTEGER NOT NULL,
  connection INTEGER NOT NULL REFERENCES connection (id),
  application INTEGER NOT NULL REFERENCES application (id),
  rx INTEGER NOT NULL DEFAULT 0,
  tx INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (start, connection, application)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS app_hour (
  start INTEGER NOT NULL,
  connection INTEGER NOT NULL REFERENCES connection (id),
  application INTEGER NOT NULL REFERENCES application (id),
  rx INTEGER NOT NULL DEFAULT 0,
  tx INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (start, connection, application)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS app_day (
  day TEXT NOT NULL,
  connection INTEGER NOT NULL REFERENCES connection (id),
  application INTEGER NOT NULL REFERENCES application (id),
  rx INTEGER NOT NULL DEFAULT 0,
  tx INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (day, connection, application)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS app_month (
  month TEXT NOT NULL,
  connection INTEGER NOT NULL REFERENCES connection (id),
  application INTEGER NOT NULL REFERENCES application (id),
  rx INTEGER NOT NULL DEFAULT 0,
  tx INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (month, connection, application)
) WITHOUT ROWID;
