#pragma once

// The one call the history writer makes for per-application rows: once per write, inside its
// transaction. Without talloappd it writes nothing and the history goes on as before.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "appcount/growth.h"
#include "appcount/history_rows.h"

namespace appcount {

struct WatchedLink {
  std::int64_t connection;  // the connection's id in history.db
  std::string interface;    // its Linux interface
};

class AppRecorder {
 public:
  explicit AppRecorder(std::string socketPath = DefaultSocketPath()) : growth_(socketPath) {}

  // Asks talloappd for the growth since the previous call and adds it to the app_* rows of each
  // link's connection at `at`. False when talloappd did not answer or SQLite refused; lastError()
  // says why. The first answer after the monitor's start only sets the baseline.
  bool Record(sqlite3* db, const std::vector<WatchedLink>& links, const HistoryPeriods& at);
  const std::string& lastError() const { return error_; }

 private:
  AppGrowth growth_;
  std::string error_;
};

}  // namespace appcount
