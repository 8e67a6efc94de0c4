// The machine's own interfaces as the device's connections: every interface but loopback is a
// phone-book entry, named after the interface; it is connected while it is up and running (RFC 2863
// "up": administratively up with carrier) and holds an IPv4 address. The connection's handle is the
// interface index.
//
// Links and addresses change rarely, so the back end keeps a table of them: it reads them whole
// once, then follows the kernel's link and IPv4 address notifications on a socket of its own and
// answers the phone book, the connections, the projection and the address table from the table.
// Counters change all the time: one request reads those of every link, and the answers of one
// sample share it. Nothing is parsed from text.
//
// A sample is the calls made within kSampleMs of each other's first: the monitor's cycle asks the
// same few questions for each watched connection one after the other, and all of them are
// answered from one look at the notifications and one counter request. A change made less than
// kSampleMs before a call may thus be seen only by the next sample; the programs ask every few
// seconds, so they see exactly what a fresh request would have shown them.
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/iphlpapi.h"
#include "platform/net/backend.h"
#include "platform/net/netlink.h"
#include "platform/net_testing.h"

namespace wce::net {
namespace {

// Long enough for the monitor's cycle over ten connections, even under valgrind; far shorter than
// the seconds between two samples of any program.
constexpr long kSampleNs = 20'000'000;

std::atomic<unsigned long> wholeReads{0};
std::atomic<int> notificationBufferBytes{0};

long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // the real clock, never the layer's test clock
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Link {
  DWORD index;
  unsigned flags;
  char name[IFNAMSIZ];
  std::size_t nameLength;
};

struct Address {
  DWORD local;  // network order
  DWORD peer;   // the other end of a point-to-point link, else the local address again
  DWORD index;
  unsigned prefixLength;
  bool primary;
};

bool IsConnected(unsigned flags) {
  return (flags & IFF_LOOPBACK) == 0 && (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}

DWORD MaskOf(unsigned prefixLength) {
  const std::uint32_t host = prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength);
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(host >> 24), static_cast<unsigned char>(host >> 16),
      static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
  DWORD mask;
  std::memcpy(&mask, bytes, 4);
  return mask;
}

// Dotted text without printf, which would cost more than the rest of a sample.
void FormatAddress(DWORD address, WCHAR (&out)[kAddressUnits]) {
  unsigned char bytes[4];
  std::memcpy(bytes, &address, 4);
  int at = 0;
  for (int part = 0; part < 4; ++part) {
    const unsigned value = bytes[part];
    if (value >= 100) {
      out[at++] = static_cast<WCHAR>(u'0' + value / 100);
    }
    if (value >= 10) {
      out[at++] = static_cast<WCHAR>(u'0' + value / 10 % 10);
    }
    out[at++] = static_cast<WCHAR>(u'0' + value % 10);
    out[at++] = part < 3 ? u'.' : 0;
  }
}

// rx_packets .. multicast: every counter that a sample hands out, and the first bytes of the
// kernel's 64-bit statistics.
constexpr std::size_t kLeadingCounterBytes =
    offsetof(rtnl_link_stats64, multicast) + sizeof(rtnl_link_stats64::multicast);

// Statistics are left out of link replies: nothing here reads them and they are most of the bytes.
struct LinkRequest {
  nlmsghdr header;
  ifinfomsg info;
  rtattr extMaskAttr;
  std::uint32_t extMask;
};

LinkRequest MakeLinkDump() {
  LinkRequest request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.info.ifi_family = AF_UNSPEC;
  request.extMaskAttr.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
  request.extMaskAttr.rta_type = IFLA_EXT_MASK;
  request.extMask = RTEXT_FILTER_SKIP_STATS;
  return request;
}

// A link's index, flags and name from a new-link or deleted-link message; false for anything else.
// Bridge ports also get link messages of the bridge family, about their port and not the link
// itself: those are skipped.
bool ReadLink(const nlmsghdr& message, Link& link) {
  if ((message.nlmsg_type != RTM_NEWLINK && message.nlmsg_type != RTM_DELLINK) ||
      message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
    return false;
  }
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
  if (info->ifi_family != AF_UNSPEC) {
    return false;
  }
  link = Link{};
  link.index = static_cast<DWORD>(info->ifi_index);
  link.flags = info->ifi_flags;
  int length = static_cast<int>(IFLA_PAYLOAD(&message));
  // The name comes first in practice, so the walk stops at once.
  for (const rtattr* attr = IFLA_RTA(info); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
    if (attr->rta_type == IFLA_IFNAME) {
      const auto* name = static_cast<const char*>(RTA_DATA(attr));
      link.nameLength = strnlen(name, std::min<std::size_t>(RTA_PAYLOAD(attr), IFNAMSIZ - 1));
      std::memcpy(link.name, name, link.nameLength);
      return true;
    }
  }
  return message.nlmsg_type == RTM_DELLINK;  // the index alone says which link is gone
}

bool ByIndex(const Link& a, const Link& b) {
  return a.index < b.index;
}

}  // namespace

class LinuxBackend final : public Backend {
 public:
  DWORD Entries(std::vector<EntryInfo>& out) override {
    out.clear();
    if (DWORD error = Refresh()) {
      return error;
    }
    out = entries_;
    return ERROR_SUCCESS;
  }

  DWORD Connections(const std::vector<ConnectionInfo>*& out) override {
    if (DWORD error = Refresh()) {
      return error;
    }
    out = &connections_;
    return ERROR_SUCCESS;
  }

  DWORD Projection(DWORD handle, ProjectionInfo& out) override {
    if (handle == 0) {
      return ERROR_INVALID_HANDLE;
    }
    if (DWORD error = Refresh()) {
      return error;
    }
    const Link* link = FindLink(handle);
    if (link == nullptr || !IsConnected(link->flags)) {
      return ERROR_INVALID_HANDLE;  // the interface is gone or down: so is the connection
    }
    const Address* address = FirstAddressOf(handle);
    if (address == nullptr) {
      return ERROR_INVALID_HANDLE;  // up, but the address is gone: no longer connected
    }
    // The texts of the last addresses asked for are kept: the monitor asks for the same one every
    // cycle.
    if (!projected_.valid || projected_.local != address->local ||
        projected_.peer != address->peer) {
      projected_.info = ProjectionInfo{};  // what follows the terminators stays zero, as before
      FormatAddress(address->local, projected_.info.address);
      if (address->peer != address->local) {
        FormatAddress(address->peer, projected_.info.serverAddress);
      } else {
        projected_.info.serverAddress[0] = 0;
      }
      projected_.local = address->local;
      projected_.peer = address->peer;
      projected_.valid = true;
    }
    std::memcpy(out.address, projected_.info.address, sizeof out.address);
    std::memcpy(out.serverAddress, projected_.info.serverAddress, sizeof out.serverAddress);
    return ERROR_SUCCESS;
  }

  DWORD Addresses(const std::vector<AddressInfo>*& out) override {
    if (DWORD error = Refresh()) {
      return error;
    }
    out = &addressRows_;
    return ERROR_SUCCESS;
  }

  // From the sample's reading of every link's counters. A link read once already in this sample,
  // or not in it, is read again with all the others: the same question asked twice always gets
  // the kernel's newer answer, and a link that has just appeared is found.
  //
  // A sample that follows one which asked for a single link (one watched connection, the usual
  // case) asks the kernel for that link alone: one message to read instead of one per link present,
  // in the same two system calls. A second link asked for within a sample reads them all, and so
  // does every sample after one that asked for more than one link.
  DWORD Counters(DWORD index, InterfaceCounters& out) override {
    if (index == 0) {
      return ERROR_NOT_FOUND;
    }
    LinkCounters* found = nullptr;
    const bool sameSample = MonotonicNs() - countersAt_ < kSampleNs;
    if (sameSample) {
      found = FindCounters(index);
    }
    if (found == nullptr || found->served) {
      std::size_t served = 0;
      for (const LinkCounters& entry : counters_) {
        served += entry.served ? 1 : 0;
      }
      // Within a sample, a link not yet read means more than one is wanted.
      const bool oneLink = served <= 1 && (!sameSample || found != nullptr);
      if (DWORD error = ReadCounters(oneLink ? index : 0)) {
        return error;
      }
      found = FindCounters(index);
      if (found == nullptr) {
        return ERROR_NOT_FOUND;
      }
    }
    found->served = true;
    out = found->counters;
    return ERROR_SUCCESS;
  }

  // The kernel draws a new random id at every boot; it cannot change while this process lives, so
  // it is read once.
  DWORD BootId(BYTE (&out)[16]) override {
    if (!haveBootId_) {
      if (!ReadBootId(bootId_)) {
        return ERROR_CAN_NOT_COMPLETE;
      }
      haveBootId_ = true;
    }
    std::memcpy(out, bootId_, sizeof out);
    return ERROR_SUCCESS;
  }

 private:
  struct LinkCounters {
    InterfaceCounters counters;
    bool served;
  };

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx": 32 hexadecimal digits, dashes between.
  static bool ReadBootId(BYTE (&id)[16]) {
    const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    char text[64];
    ssize_t length;
    do {
      length = read(fd, text, sizeof text);
    } while (length < 0 && errno == EINTR);
    close(fd);
    int digits = 0;
    for (ssize_t i = 0; i < length && digits < 32; ++i) {
      const char c = text[i];
      int value;
      if (c >= '0' && c <= '9') {
        value = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
      } else {
        continue;  // the dashes
      }
      id[digits / 2] = static_cast<BYTE>(digits % 2 == 0 ? value << 4 : id[digits / 2] | value);
      ++digits;
    }
    return digits == 32;
  }

  // Brings the table up to date, at most once per sample: opens the notification socket and reads
  // everything on first use (or in a forked child, or after notifications were lost), else applies
  // what the kernel has queued since the last sample.
  DWORD Refresh() {
    const long long now = MonotonicNs();
    if (haveTable_ && now - refreshedAt_ < kSampleNs && events_.IsOpen()) {
      return ERROR_SUCCESS;
    }
    if (!events_.IsOpen()) {
      haveTable_ = false;
      // Subscribed before the first reading, so that no change falls between the two.
      if (!events_.Open({RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR},
                        notificationBufferBytes.load(std::memory_order_relaxed))) {
        return ERROR_CAN_NOT_COMPLETE;
      }
    }
    if (haveTable_) {
      const int error = events_.Drain([&](const nlmsghdr& message) { Apply(message); });
      if (error == ENOBUFS) {
        haveTable_ = false;  // some changes were lost: read everything again
      } else if (error != 0) {
        events_.Close();
        return ERROR_CAN_NOT_COMPLETE;
      }
    }
    if (!haveTable_) {
      if (DWORD error = ReadAllLinks()) {
        return error;
      }
      addressesChanged_ = true;
    }
    // The kernel's own order of a link's addresses (primaries by scope, secondaries promoted when
    // a primary goes) is what the address table shows: after any address change they are read
    // again whole rather than rebuilt here.
    if (addressesChanged_) {
      if (DWORD error = ReadAllAddresses()) {
        haveTable_ = false;
        return error;
      }
      addressesChanged_ = false;
    }
    haveTable_ = true;
    refreshedAt_ = now;
    if (tableChanged_) {
      BuildAnswers();
      tableChanged_ = false;
    }
    return ERROR_SUCCESS;
  }

  // The phone book, the connections and the address table as the calls hand them out, built again
  // only when the table changed: a sample copies them rather than widening every name again.
  void BuildAnswers() {
    entries_.clear();
    connections_.clear();
    addressRows_.clear();
    for (const Link& link : links_) {
      if ((link.flags & IFF_LOOPBACK) == 0) {
        SetName(entries_.emplace_back().name, link.name, link.nameLength);
      }
      if (IsConnected(link.flags) && FirstAddressOf(link.index) != nullptr) {
        ConnectionInfo& connection = connections_.emplace_back();
        connection.handle = link.index;
        SetName(connection.name, link.name, link.nameLength);
      }
    }
    for (const Address& address : addresses_) {
      addressRows_.push_back(
          {address.local, address.index, MaskOf(address.prefixLength), address.primary});
    }
  }

  // One notification: a link message carries the link's whole state, so it replaces what the table
  // held; an address message only says that the addresses must be read again.
  void Apply(const nlmsghdr& message) {
    tableChanged_ = true;
    if (message.nlmsg_type == RTM_NEWADDR || message.nlmsg_type == RTM_DELADDR) {
      addressesChanged_ = true;
      return;
    }
    Link link;
    if (!ReadLink(message, link)) {
      return;
    }
    auto at = std::lower_bound(links_.begin(), links_.end(), link, ByIndex);
    const bool known = at != links_.end() && at->index == link.index;
    if (message.nlmsg_type == RTM_DELLINK) {
      if (known) {
        links_.erase(at);
        addressesChanged_ = true;  // its addresses went with it
      }
    } else if (known) {
      *at = link;
    } else {
      links_.insert(at, link);
    }
  }

  const Link* FindLink(DWORD index) const {
    Link key{};
    key.index = index;
    auto at = std::lower_bound(links_.begin(), links_.end(), key, ByIndex);
    return at != links_.end() && at->index == index ? &*at : nullptr;
  }

  // The first in the kernel's order: the one the projection reports.
  const Address* FirstAddressOf(DWORD index) const {
    for (const Address& address : addresses_) {
      if (address.index == index) {
        return &address;
      }
    }
    return nullptr;
  }

  LinkCounters* FindCounters(DWORD index) {
    for (LinkCounters& entry : counters_) {
      if (entry.counters.index == index) {
        return &entry;
      }
    }
    return nullptr;
  }

  DWORD ReadAllLinks() {
    tableChanged_ = true;
    wholeReads.fetch_add(1, std::memory_order_relaxed);
    links_.clear();
    LinkRequest request = MakeLinkDump();
    const int error = netlink_.Ask(&request.header, [&](const nlmsghdr& message) {
      Link link;
      if (message.nlmsg_type == RTM_NEWLINK && ReadLink(message, link)) {
        links_.push_back(link);
      }
    });
    if (error != 0) {
      return ERROR_CAN_NOT_COMPLETE;
    }
    std::sort(links_.begin(), links_.end(), ByIndex);
    return ERROR_SUCCESS;
  }

  // Every IPv4 address of every link, in the kernel's order.
  DWORD ReadAllAddresses() {
    tableChanged_ = true;
    addresses_.clear();
    struct {
      nlmsghdr header;
      ifaddrmsg info;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.info.ifa_family = AF_INET;
    const int error = netlink_.Ask(&request.header, [&](const nlmsghdr& message) {
      if (message.nlmsg_type != RTM_NEWADDR ||
          message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
        return;
      }
      const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
      if (info->ifa_family != AF_INET) {
        return;
      }
      Address address{};
      address.index = info->ifa_index;
      address.prefixLength = std::min<unsigned>(info->ifa_prefixlen, 32);
      address.primary = (info->ifa_flags & IFA_F_SECONDARY) == 0;
      bool haveLocal = false;
      bool havePeer = false;
      int length = static_cast<int>(IFA_PAYLOAD(&message));
      for (const rtattr* attr = IFA_RTA(info); RTA_OK(attr, length);
           attr = RTA_NEXT(attr, length)) {
        if (RTA_PAYLOAD(attr) < 4) {
          continue;
        }
        if (attr->rta_type == IFA_LOCAL) {
          std::memcpy(&address.local, RTA_DATA(attr), 4);
          haveLocal = true;
        } else if (attr->rta_type == IFA_ADDRESS) {
          std::memcpy(&address.peer, RTA_DATA(attr), 4);
          havePeer = true;
        }
        if (haveLocal && havePeer) {
          break;  // the label, flags and cache times that follow are not needed
        }
      }
      // IFA_LOCAL is this end; IFA_ADDRESS is the peer on a point-to-point link, else the same.
      if (!haveLocal) {
        if (!havePeer) {
          return;
        }
        address.local = address.peer;
      }
      if (!havePeer) {
        address.peer = address.local;
      }
      addresses_.push_back(address);
    });
    return error != 0 ? ERROR_CAN_NOT_COMPLETE : ERROR_SUCCESS;
  }

  // The 64-bit counters of every link in one dump (index 0), or of one link; a link that is gone
  // leaves none, as a dump without it would.
  DWORD ReadCounters(DWORD index) {
    counters_.clear();
    struct {
      nlmsghdr header;
      if_stats_msg stats;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETSTATS;
    request.header.nlmsg_flags = NLM_F_REQUEST | (index == 0 ? NLM_F_DUMP : 0);
    request.stats.family = AF_UNSPEC;
    request.stats.ifindex = index;
    request.stats.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    countersAt_ = MonotonicNs();  // the sample begins when the kernel is asked
    int error = netlink_.Ask(&request.header, [&](const nlmsghdr& message) {
      if (message.nlmsg_type != RTM_NEWSTATS ||
          message.nlmsg_len < NLMSG_LENGTH(sizeof(if_stats_msg))) {
        return;
      }
      const auto* stats = static_cast<const if_stats_msg*>(NLMSG_DATA(&message));
      int length = static_cast<int>(message.nlmsg_len - NLMSG_LENGTH(sizeof(if_stats_msg)));
      const auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(stats) +
                                                         NLMSG_ALIGN(sizeof(if_stats_msg)));
      for (; RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
        if (attr->rta_type == IFLA_STATS_LINK_64 &&
            RTA_PAYLOAD(attr) >= sizeof(rtnl_link_stats64)) {
          // The attribute is only 4-byte aligned. Only the leading counters up to the multicast
          // one are read: the rest of the structure (about 200 bytes) is never looked at.
          rtnl_link_stats64 link;
          std::memcpy(&link, RTA_DATA(attr), kLeadingCounterBytes);
          InterfaceCounters& out = counters_.emplace_back(LinkCounters{}).counters;
          out.index = stats->ifindex;
          out.rxBytes = link.rx_bytes;
          out.txBytes = link.tx_bytes;
          out.rxPackets = link.rx_packets;
          out.txPackets = link.tx_packets;
          out.rxMulticast = link.multicast;
          out.rxDropped = link.rx_dropped;
          out.txDropped = link.tx_dropped;
          out.rxErrors = link.rx_errors;
          out.txErrors = link.tx_errors;
        }
      }
    });
    if (index != 0 && error == ENODEV) {
      error = 0;  // the link is gone: no counters, as a dump without it would say
    }
    if (error != 0) {
      counters_.clear();
      return ERROR_CAN_NOT_COMPLETE;
    }
    return ERROR_SUCCESS;
  }

  Netlink netlink_;
  NetlinkEvents events_;
  bool haveTable_ = false;
  bool addressesChanged_ = false;
  long long refreshedAt_ = 0;
  std::vector<Link> links_;  // by index
  std::vector<Address> addresses_;
  std::vector<LinkCounters> counters_;
  bool tableChanged_ = true;
  std::vector<EntryInfo> entries_;
  std::vector<ConnectionInfo> connections_;
  std::vector<AddressInfo> addressRows_;
  long long countersAt_ = 0;
  struct {
    bool valid = false;
    DWORD local = 0;
    DWORD peer = 0;
    ProjectionInfo info{};
  } projected_;
  BYTE bootId_[16] = {};
  bool haveBootId_ = false;
};

std::unique_ptr<Backend> MakeLinuxBackend() {
  return std::make_unique<LinuxBackend>();
}

}  // namespace wce::net

namespace wce {

unsigned long LinuxNetWholeReads() {
  return net::wholeReads.load(std::memory_order_relaxed);
}

void SetNetNotificationBuffer(int bytes) {
  net::notificationBufferBytes.store(bytes, std::memory_order_relaxed);
}

}  // namespace wce
