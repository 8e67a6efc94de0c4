#include "appcount/recorder.h"

#include <map>

namespace appcount {

bool AppRecorder::Record(sqlite3* db, const std::vector<WatchedLink>& links,
                         const HistoryPeriods& at) {
  std::vector<std::string> interfaces;
  for (const WatchedLink& link : links) interfaces.push_back(link.interface);
  std::map<std::string, std::vector<AppDelta>> growth;
  // When talloappd does not answer, the baseline stays: its pinned programs go on counting, so the
  // next answer's growth holds what moved meanwhile.
  if (!growth_.Sample(interfaces, growth, error_))
    return false;
  for (const WatchedLink& link : links) {
    auto found = growth.find(link.interface);
    if (found == growth.end() || found->second.empty())
      continue;
    if (!AddAppRows(db, link.connection, at, found->second, error_))
      return false;
  }
  return true;
}

}  // namespace appcount
