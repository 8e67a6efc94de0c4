// One rtnetlink socket, kept open for the life of the process: a sample every five seconds then
// costs a send and a receive or two, and never an open or a close.
#pragma once

#include <linux/netlink.h>

#include <initializer_list>
#include <memory>
#include <type_traits>

namespace wce::net {

// Counts the forks of this process: a socket opened under another count is the parent's.
unsigned ForkGeneration();

class Netlink {
 public:
  Netlink() = default;
  ~Netlink();
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;

  // Sends `request` (a complete message; its sequence number is set here) and hands each reply
  // message to `onMessage` until the reply ends: the one answer of a plain request, or the end of a
  // dump. 0, or the errno of the failure (the kernel's own error included).
  template <typename F>
  int Ask(nlmsghdr* request, F&& onMessage) {
    return AskRaw(request, &CallOn<std::remove_reference_t<F>>, &onMessage);
  }

 private:
  using Handler = void (*)(void* context, const nlmsghdr& message);
  template <typename F>
  static void CallOn(void* context, const nlmsghdr& message) {
    (*static_cast<F*>(context))(message);
  }

  int AskRaw(nlmsghdr* request, Handler handler, void* context);
  bool Open();

  std::unique_ptr<char[]> buffer_;  // one dump chunk; the socket is used under the back end's lock
  int fd_ = -1;
  unsigned sequence_ = 0;
  unsigned forkGeneration_ = 0;
};

// A socket subscribed to rtnetlink notification groups, read without waiting: the kernel queues a
// message on it whenever a link or an address changes, in the order of the changes.
class NetlinkEvents {
 public:
  NetlinkEvents() = default;
  ~NetlinkEvents();
  NetlinkEvents(const NetlinkEvents&) = delete;
  NetlinkEvents& operator=(const NetlinkEvents&) = delete;

  // Subscribes to `groups` (RTNLGRP_* numbers, below 32). `receiveBytes` above 0 sets the socket's
  // receive buffer (for tests that want notifications lost). False with errno on failure.
  bool Open(std::initializer_list<unsigned> groups, int receiveBytes);
  void Close();
  // Open in this process (not inherited over a fork).
  bool IsOpen() const;

  // Hands every queued message to `onMessage` and returns 0 when the queue is empty; ENOBUFS when
  // the kernel dropped notifications because the queue was full (the rest of the queue is then
  // thrown away, as it may be older than what was lost); else the errno of the failure.
  template <typename F>
  int Drain(F&& onMessage) {
    return DrainRaw(&CallOn<std::remove_reference_t<F>>, &onMessage);
  }

 private:
  using Handler = void (*)(void* context, const nlmsghdr& message);
  template <typename F>
  static void CallOn(void* context, const nlmsghdr& message) {
    (*static_cast<F*>(context))(message);
  }
  int DrainRaw(Handler handler, void* context);

  std::unique_ptr<char[]> buffer_;
  int fd_ = -1;
  unsigned forkGeneration_ = 0;
};

}  // namespace wce::net
