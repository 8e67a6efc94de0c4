#include "appcount/growth.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

namespace appcount {
namespace {

// Growth of a counter that only grows, unless it was started afresh (talloappd's pins removed and
// made again): then all of its new value is growth.
std::uint64_t Grown(std::uint64_t now, std::uint64_t before) {
  return now >= before ? now - before : now;
}

}  // namespace

bool ReadLinkCounters(const std::string& name, LinkCounters& counters) {
  // /proc/self/net/dev and an ioctl follow the caller's own network namespace; /sys/class/net
  // shows the namespace sysfs was mounted in, which need not be ours.
  ifreq request{};
  if (name.empty() || name.size() >= sizeof(request.ifr_name))
    return false;
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool known = fd >= 0 && ::ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  if (fd >= 0)
    ::close(fd);
  if (!known)
    return false;
  // Ethernet frames (Ethernet, Wi-Fi, veth, USB tethering) carry a 14-byte header in the
  // counters; raw-IP modems (wwan), PPP and tunnels count IP packets as they are.
  counters.headerBytes = request.ifr_hwaddr.sa_family == ARPHRD_ETHER ? 14 : 0;
  std::ifstream in("/proc/self/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string device = line.substr(0, colon);
    device.erase(0, device.find_first_not_of(' '));
    if (device != name)
      continue;
    // rx: bytes packets errs drop fifo frame compressed multicast; tx: bytes packets ...
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t skip;
    return static_cast<bool>(fields >> counters.rxBytes >> counters.rxPackets >> skip >> skip >>
                             skip >> skip >> skip >> skip >> counters.txBytes >>
                             counters.txPackets);
  }
  return false;
}

bool AppGrowth::Sample(const std::vector<std::string>& interfaces,
                       std::map<std::string, std::vector<AppDelta>>& growth, std::string& error) {
  growth.clear();
  std::vector<AppCount> counts;
  if (!QueryAppCounts(socket_, counts, error))
    return false;
  const std::uint64_t netns = CurrentNetnsCookie();

  std::map<Key, std::pair<std::uint64_t, std::uint64_t>> now;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> linkIp;
  for (const std::string& interface : interfaces) {
    unsigned index = ::if_nametoindex(interface.c_str());
    LinkCounters link;
    if (index == 0 || !ReadLinkCounters(interface, link))
      continue;
    linkIp[interface] = {link.rxBytes - std::uint64_t{link.headerBytes} * link.rxPackets,
                         link.txBytes - std::uint64_t{link.headerBytes} * link.txPackets};
    for (const AppCount& c : counts) {
      if (c.netns != netns || c.ifindex != index)
        continue;
      auto& total = now[Key{interface, c.uid, c.name}];
      total.first += c.rx;
      total.second += c.tx;
    }
  }
  if (started_) {
    for (const auto& [interface, ip] : linkIp) {
      // An interface seen for the first time (newly watched, or back again) only starts here.
      auto linkBefore = lastLinkIp_.find(interface);
      if (linkBefore == lastLinkIp_.end())
        continue;
      std::uint64_t appsRx = 0, appsTx = 0;
      std::vector<AppDelta>& deltas = growth[interface];
      AppDelta unattributed{kUnattributed, "", 0, 0};
      for (auto at = now.lower_bound(Key{interface, INT64_MIN, ""});
           at != now.end() && std::get<0>(at->first) == interface; ++at) {
        auto before = last_.find(at->first);
        std::uint64_t rx =
            Grown(at->second.first, before == last_.end() ? 0 : before->second.first);
        std::uint64_t tx =
            Grown(at->second.second, before == last_.end() ? 0 : before->second.second);
        appsRx += rx;
        appsTx += tx;
        if (std::get<1>(at->first) == kUnattributed && std::get<2>(at->first).empty()) {
          unattributed.rx += rx;
          unattributed.tx += tx;
        } else if (rx || tx) {
          deltas.push_back(AppDelta{std::get<1>(at->first), std::get<2>(at->first), rx, tx});
        }
      }
      // What the link carried that no socket program saw (forwarded packets, ARP, packets of
      // sockets in TIME_WAIT, frames before talloappd started) is the unattributed line's too, so
      // that the lines add up to the link's own count.
      std::uint64_t linkRx = Grown(ip.first, linkBefore->second.first);
      std::uint64_t linkTx = Grown(ip.second, linkBefore->second.second);
      if (linkRx > appsRx) {
        unattributed.rx += linkRx - appsRx;
      }
      if (linkTx > appsTx) {
        unattributed.tx += linkTx - appsTx;
      }
      if (unattributed.rx || unattributed.tx)
        deltas.push_back(unattributed);
    }
  }
  started_ = true;
  last_ = std::move(now);
  lastLinkIp_ = std::move(linkIp);
  return true;
}

}  // namespace appcount
