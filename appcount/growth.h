#pragma once

// What the monitor asks once per history write: how many bytes each application moved on each
// watched interface since the last time. The applications and the unattributed line add up to the
// interface's own growth in IP bytes (its counters less the link-layer header of every frame).

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "appcount/client.h"

namespace appcount {

struct AppDelta {
  std::int64_t uid = 0;  // kUnattributed, kOtherUsers, kCounterFull, or a user's uid
  std::string name;
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
};

// An interface's counters as the kernel keeps them.
struct LinkCounters {
  std::uint64_t rxBytes = 0, rxPackets = 0, txBytes = 0, txPackets = 0;
  unsigned headerBytes = 0;  // link-layer header per frame: 14 on Ethernet, 0 on raw IP links
};

// The counters of interface `name` in the caller's network namespace; false when there is no such
// interface.
bool ReadLinkCounters(const std::string& name, LinkCounters& counters);

class AppGrowth {
 public:
  explicit AppGrowth(std::string socketPath = DefaultSocketPath())
      : socket_(std::move(socketPath)) {}

  // Asks talloappd and gives the growth per application on each of `interfaces` since the previous
  // call that had an answer (the first only sets the starting point, and gives nothing). False, and
  // nothing, when talloappd does not answer: the monitor then writes no application rows.
  bool Sample(const std::vector<std::string>& interfaces,
              std::map<std::string, std::vector<AppDelta>>& growth, std::string& error);

 private:
  using Key = std::tuple<std::string, std::int64_t, std::string>;  // interface, uid, name
  std::string socket_;
  bool started_ = false;
  std::map<Key, std::pair<std::uint64_t, std::uint64_t>> last_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> lastLinkIp_;
};

}  // namespace appcount
