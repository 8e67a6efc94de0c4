// This machine's interfaces as the C library reports them, to check the Linux back end against a
// second, independent source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct HostInterface {
  std::string name;
  unsigned index = 0;
  bool loopback = false;
  bool upAndRunning = false;
  std::vector<std::string> ipv4;  // dotted
};

// In index order.
std::vector<HostInterface> HostInterfaces();

// The first interface other than loopback that is up and holds an IPv4 address; null if none.
const HostInterface* FirstConnected(const std::vector<HostInterface>& interfaces);

// /sys/class/net/<name>/statistics/<counter>, e.g. "rx_bytes".
std::uint64_t SysfsCounter(const std::string& name, const char* counter);

}  // namespace testing_support
