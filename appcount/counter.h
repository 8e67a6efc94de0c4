#pragma once

// talloappd's view of the pinned maps: names the counters' owners, folds the counts of cgroups that
// are gone under their names, and builds the answer for one asking user.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "appcount/client.h"

namespace appcount {

struct MapFds {
  int counts = -1;
  int overflow = -1;
  int folded = -1;
  int names = -1;
  int seenPaths = -1;  // -1 where the kernel keeps no directory names (appcount_names.bpf.c)
};

class Counter {
 public:
  Counter(MapFds maps, std::string cgroupMount) : maps_(maps), mount_(std::move(cgroupMount)) {}

  // Names new cgroups and folds the counts of cgroups that were gone at this refresh and the one
  // before (a cgroup made between the scan and the map walk is not taken for an ended one).
  void Refresh();

  // Every line the user `uid` may see: their own applications, the unattributed and counter-full
  // lines, and for a user other than root every other user's bytes as one line.
  std::vector<AppCount> Answer(uid_t uid) const;

 private:
  std::string NameOf(std::uint64_t cgroupId, const std::string& path, const char* comm);
  void RememberName(std::uint64_t cgroupId, const std::string& fromCgroup);
  void NameEnded(std::uint64_t cgroupId);
  void ForgetSeenPaths(const std::unordered_set<std::uint64_t>& missingNow);

  MapFds maps_;
  std::string mount_;
  std::uint64_t rootId_ = 0;
  std::unordered_map<std::uint64_t, std::string> paths_;  // live cgroups at the last refresh
  std::unordered_map<std::uint64_t, std::string> named_;  // names already written to `names`
  std::unordered_set<std::uint64_t> missing_;             // gone at the last refresh
  std::unordered_set<std::uint64_t> triedSeen_;           // ended cgroups looked up in `seen_paths`
  std::unordered_set<std::uint64_t> seenGone_;  // `seen_paths` entries unused at the last refresh
};

}  // namespace appcount
