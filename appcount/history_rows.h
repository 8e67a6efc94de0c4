#pragma once

// The per-application rows of history.db. The history writer calls AddAppRows once per write,
// inside its own transaction, with the connection's id and the periods it is writing; this file
// only knows the app_* tables and the application table.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "appcount/growth.h"

namespace appcount {

struct HistoryPeriods {
  std::int64_t fiveMinuteStart = 0;  // Unix time the local five minutes began
  std::int64_t hourStart = 0;        // Unix time the local hour began
  std::string day;                   // local 'YYYY-MM-DD'
  std::string month;                 // local 'YYYY-MM'
};

// Adds `growth` to the application rows of `connection` at every resolution, making the
// applications' rows as needed. False and the reason when SQLite refuses.
bool AddAppRows(sqlite3* db, std::int64_t connection, const HistoryPeriods& at,
                const std::vector<AppDelta>& growth, std::string& error);

}  // namespace appcount
