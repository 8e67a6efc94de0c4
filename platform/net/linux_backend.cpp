// The machine's own interfaces as the device's connections: every interface but loopback is a
// phone-book entry, named after the interface; it is connected while it is up and running (RFC 2863
// "up": administratively up with carrier) and holds an IPv4 address. The connection's handle is the
// interface index. Everything is asked of the kernel over rtnetlink at each call; nothing is parsed
// from text.
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/iphlpapi.h"
#include "platform/net/backend.h"
#include "platform/net/netlink.h"

namespace wce::net {
namespace {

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

// Statistics are left out of link replies: nothing here reads them and they are most of the bytes.
struct LinkRequest {
  nlmsghdr header;
  ifinfomsg info;
  rtattr extMaskAttr;
  std::uint32_t extMask;
};

LinkRequest MakeLinkRequest(DWORD index) {
  LinkRequest request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | (index == 0 ? NLM_F_DUMP : 0);
  request.info.ifi_family = AF_UNSPEC;
  request.info.ifi_index = static_cast<int>(index);
  request.extMaskAttr.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
  request.extMaskAttr.rta_type = IFLA_EXT_MASK;
  request.extMask = RTEXT_FILTER_SKIP_STATS;
  return request;
}

void ReadLink(const nlmsghdr& message, std::vector<Link>& out) {
  if (message.nlmsg_type != RTM_NEWLINK || message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
    return;
  }
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
  Link link{};
  link.index = static_cast<DWORD>(info->ifi_index);
  link.flags = info->ifi_flags;
  int length = static_cast<int>(IFLA_PAYLOAD(&message));
  // The name comes first in practice, so the walk stops at once.
  for (const rtattr* attr = IFLA_RTA(info); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
    if (attr->rta_type == IFLA_IFNAME) {
      const auto* name = static_cast<const char*>(RTA_DATA(attr));
      link.nameLength = strnlen(name, std::min<std::size_t>(RTA_PAYLOAD(attr), IFNAMSIZ - 1));
      std::memcpy(link.name, name, link.nameLength);
      out.push_back(link);
      return;
    }
  }
}

}  // namespace

class LinuxBackend final : public Backend {
 public:
  DWORD Entries(std::vector<EntryInfo>& out) override {
    out.clear();
    if (DWORD error = DumpLinks()) {
      return error;
    }
    for (const Link& link : links_) {
      if ((link.flags & IFF_LOOPBACK) == 0) {
        EntryInfo& entry = out.emplace_back();
        SetName(entry.name, link.name, link.nameLength);
      }
    }
    return ERROR_SUCCESS;
  }

  DWORD Connections(std::vector<ConnectionInfo>& out) override {
    out.clear();
    if (DWORD error = DumpLinks()) {
      return error;
    }
    if (DWORD error = DumpAddresses(0)) {
      return error;
    }
    for (const Link& link : links_) {
      const bool hasAddress = std::any_of(addresses_.begin(), addresses_.end(),
                                          [&](const Address& a) { return a.index == link.index; });
      if (IsConnected(link.flags) && hasAddress) {
        ConnectionInfo& connection = out.emplace_back();
        connection.handle = link.index;
        SetName(connection.name, link.name, link.nameLength);
      }
    }
    return ERROR_SUCCESS;
  }

  DWORD Projection(DWORD handle, ProjectionInfo& out) override {
    if (handle == 0) {
      return ERROR_INVALID_HANDLE;
    }
    links_.clear();
    LinkRequest request = MakeLinkRequest(handle);
    const int error =
        netlink_.Ask(&request.header, [&](const nlmsghdr& message) { ReadLink(message, links_); });
    if (error == ENODEV) {
      return ERROR_INVALID_HANDLE;  // the interface is gone: so is the connection
    }
    if (error != 0) {
      return ERROR_CAN_NOT_COMPLETE;
    }
    if (links_.empty() || !IsConnected(links_[0].flags)) {
      return ERROR_INVALID_HANDLE;
    }
    if (DWORD dumpError = DumpAddresses(handle)) {
      return dumpError;
    }
    for (const Address& address : addresses_) {
      if (address.index == handle) {
        FormatAddress(address.local, out.address);
        if (address.peer != address.local) {
          FormatAddress(address.peer, out.serverAddress);
        } else {
          out.serverAddress[0] = 0;
        }
        return ERROR_SUCCESS;
      }
    }
    return ERROR_INVALID_HANDLE;  // up, but the address is gone: no longer connected
  }

  DWORD Addresses(std::vector<AddressInfo>& out) override {
    out.clear();
    if (DWORD error = DumpAddresses(0)) {
      return error;
    }
    for (const Address& address : addresses_) {
      out.push_back({address.local, address.index, MaskOf(address.prefixLength), address.primary});
    }
    return ERROR_SUCCESS;
  }

  DWORD Counters(DWORD index, InterfaceCounters& out) override {
    if (index == 0) {
      return ERROR_NOT_FOUND;
    }
    struct {
      nlmsghdr header;
      if_stats_msg stats;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETSTATS;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.stats.family = AF_UNSPEC;
    request.stats.ifindex = index;
    request.stats.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    bool found = false;
    const int error = netlink_.Ask(&request.header, [&](const nlmsghdr& message) {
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
          rtnl_link_stats64 link;  // the attribute is only 4-byte aligned
          std::memcpy(&link, RTA_DATA(attr), sizeof(link));
          out.index = index;
          out.rxBytes = link.rx_bytes;
          out.txBytes = link.tx_bytes;
          out.rxPackets = link.rx_packets;
          out.txPackets = link.tx_packets;
          out.rxMulticast = link.multicast;
          out.rxDropped = link.rx_dropped;
          out.txDropped = link.tx_dropped;
          out.rxErrors = link.rx_errors;
          out.txErrors = link.tx_errors;
          found = true;
        }
      }
    });
    if (error == ENODEV) {
      return ERROR_NOT_FOUND;
    }
    if (error != 0 || !found) {
      return ERROR_CAN_NOT_COMPLETE;
    }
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

  DWORD DumpLinks() {
    links_.clear();
    LinkRequest request = MakeLinkRequest(0);
    const int error =
        netlink_.Ask(&request.header, [&](const nlmsghdr& message) { ReadLink(message, links_); });
    if (error != 0) {
      return ERROR_CAN_NOT_COMPLETE;
    }
    std::sort(links_.begin(), links_.end(),
              [](const Link& a, const Link& b) { return a.index < b.index; });
    return ERROR_SUCCESS;
  }

  // Every IPv4 address, or (on kernels that filter) those of one interface: the caller filters
  // by index anyway.
  DWORD DumpAddresses(DWORD index) {
    addresses_.clear();
    struct {
      nlmsghdr header;
      ifaddrmsg info;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.info.ifa_family = AF_INET;
    request.info.ifa_index = index;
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

  Netlink netlink_;
  std::vector<Link> links_;
  std::vector<Address> addresses_;
  BYTE bootId_[16] = {};
  bool haveBootId_ = false;
};

std::unique_ptr<Backend> MakeLinuxBackend() {
  return std::make_unique<LinuxBackend>();
}

}  // namespace wce::net
