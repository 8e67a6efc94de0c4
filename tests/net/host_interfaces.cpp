/*
 * Lists the host's interfaces from getifaddrs, picks a connected one from such a list, and reads
 * single counters from sysfs.
 */
#include "tests/net/host_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <fstream>

namespace testing_support {

std::vector<HostInterface> HostInterfaces() {
  std::vector<HostInterface> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return result;
  }
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs gives a node per address, so an interface can come up several times; its nodes
    // are merged by name.
    auto it = std::find_if(result.begin(), result.end(),
                           [&](const HostInterface& i) { return i.name == a->ifa_name; });
    if (it == result.end()) {
      HostInterface added;
      added.name = a->ifa_name;
      added.index = if_nametoindex(a->ifa_name);
      result.push_back(added);
      // push_back may move the elements, so the iterator is taken afresh.
      it = result.end() - 1;
    }
    it->loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    it->upAndRunning = (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0;
    // An interface can be listed without an address, and then ifa_addr is null.
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                sizeof(text));
      it->ipv4.push_back(text);
    }
  }
  freeifaddrs(list);
  std::sort(result.begin(), result.end(),
            [](const HostInterface& a, const HostInterface& b) { return a.index < b.index; });
  return result;
}

const HostInterface* FirstConnected(const std::vector<HostInterface>& interfaces) {
  for (const HostInterface& i : interfaces) {
    if (!i.loopback && i.upAndRunning && !i.ipv4.empty()) {
      // Points into the caller's vector, so it is valid only while that vector lives unchanged.
      return &i;
    }
  }
  return nullptr;
}

// A file that cannot be opened reads as 0, the same as a counter at zero.
std::uint64_t SysfsCounter(const std::string& name, const char* counter) {
  std::ifstream file("/sys/class/net/" + name + "/statistics/" + counter);
  std::uint64_t value = 0;
  file >> value;
  return value;
}

}  // namespace testing_support
