// One rtnetlink socket, kept open for the life of the process: a sample every five seconds then
// costs a send and a receive or two, and never an open or a close.
#pragma once

#include <linux/netlink.h>

#include <memory>
#include <type_traits>

namespace wce::net {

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

}  // namespace wce::net
