// The device that the simulated back end stands for, as described by its text file (the format is
// in platform/net/README.md).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/net/backend.h"

namespace wce::net {

struct SimulatedInterface {
  DWORD index;
  std::uint64_t rx, tx;
  std::vector<AddressInfo> addresses;
};

struct SimulatedFailure {
  int line;  // identifies the failure for counting its uses
  std::string call;
  DWORD code;
  unsigned count;  // 0: every call fails
};

struct SimulatedDevice {
  std::vector<EntryInfo> entries;
  std::vector<ConnectionInfo> connections;
  std::vector<ProjectionInfo> projections;  // one per connection
  std::vector<SimulatedInterface> interfaces;
  std::vector<SimulatedFailure> failures;
  BYTE bootId[16] = {};  // the `boot` statement's text, padded with zero bytes
};

// False when any line is malformed; `device` is then not to be used.
bool ParseSimulatedDevice(std::string_view text, SimulatedDevice& device);

}  // namespace wce::net
