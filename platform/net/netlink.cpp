#include "platform/net/netlink.h"

#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace wce::net {
namespace {

// A forked child shares the parent's socket and would read its replies: it opens its own.
std::atomic<unsigned> forkGeneration{1};
void AfterForkInChild() {
  forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Dump replies come in chunks of at most a few pages; one larger than this would be cut
// (MSG_TRUNC) and is treated as a failure rather than read in part.
constexpr std::size_t kReceiveBytes = 32768;

}  // namespace

unsigned ForkGeneration() {
  // A function's static rather than std::call_once: the layer asks at every call, and the
  // static's guard is one load once the handler is in place.
  static const bool watching = pthread_atfork(nullptr, nullptr, AfterForkInChild) == 0;
  static_cast<void>(watching);
  return forkGeneration.load(std::memory_order_relaxed);
}

Netlink::~Netlink() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool Netlink::Open() {
  const unsigned generation = ForkGeneration();
  if (fd_ >= 0 && forkGeneration_ == generation) {
    return true;
  }
  if (fd_ >= 0) {
    close(fd_);  // the parent's socket, inherited by this child
  }
  if (!buffer_) {
    buffer_ = std::make_unique<char[]>(kReceiveBytes);
  }
  fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ < 0) {
    return false;
  }
  forkGeneration_ = generation;
  // The kernel always answers; the timeout only keeps a sample from hanging should it not.
  timeval timeout{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  // With strict checking the kernel filters address dumps by family and interface itself; older
  // kernels refuse the option and the filtering stays with the caller, which does it anyway.
  int on = 1;
  setsockopt(fd_, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof(on));
  return true;
}

int Netlink::AskRaw(nlmsghdr* request, Handler handler, void* context) {
  if (!Open()) {
    return errno != 0 ? errno : EIO;
  }
  request->nlmsg_seq = ++sequence_;
  request->nlmsg_pid = 0;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(fd_, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    return errno;
  }
  char* buffer = buffer_.get();
  for (;;) {
    ssize_t received;
    do {
      received = recv(fd_, buffer, kReceiveBytes, MSG_TRUNC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
      return errno;
    }
    if (static_cast<std::size_t>(received) > kReceiveBytes) {
      return EMSGSIZE;
    }
    auto remaining = static_cast<unsigned>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
      // Replies to an earlier request that failed half way are left over: skip them.
      if (message->nlmsg_seq != sequence_) {
        continue;
      }
      if (message->nlmsg_type == NLMSG_DONE) {
        return 0;
      }
      if (message->nlmsg_type == NLMSG_ERROR) {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
          return EPROTO;
        }
        nlmsgerr error;
        std::memcpy(&error, NLMSG_DATA(message), sizeof(error));
        return -error.error;  // 0 is an acknowledgement, which also ends the reply
      }
      handler(context, *message);
      if ((message->nlmsg_flags & NLM_F_MULTI) == 0) {
        return 0;
      }
    }
  }
}

NetlinkEvents::~NetlinkEvents() {
  Close();
}

void NetlinkEvents::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

bool NetlinkEvents::IsOpen() const {
  return fd_ >= 0 && forkGeneration_ == ForkGeneration();
}

bool NetlinkEvents::Open(std::initializer_list<unsigned> groups, int receiveBytes) {
  Close();  // in a forked child, the parent's: the parent still reads it
  if (!buffer_) {
    buffer_ = std::make_unique<char[]>(kReceiveBytes);
  }
  fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd_ < 0) {
    return false;
  }
  forkGeneration_ = ForkGeneration();
  if (receiveBytes > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof(receiveBytes));
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  for (unsigned group : groups) {
    local.nl_groups |= 1u << (group - 1);
  }
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    const int error = errno;
    Close();
    errno = error;
    return false;
  }
  return true;
}

int NetlinkEvents::DrainRaw(Handler handler, void* context) {
  char* buffer = buffer_.get();
  bool lost = false;
  for (;;) {
    ssize_t received;
    do {
      received = recv(fd_, buffer, kReceiveBytes, MSG_TRUNC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return lost ? ENOBUFS : 0;
      }
      if (errno != ENOBUFS) {
        return errno;
      }
      lost = true;
      continue;
    }
    if (lost) {
      continue;
    }
    if (static_cast<std::size_t>(received) > kReceiveBytes) {
      // A notification cut short cannot be applied: as good as lost.
      lost = true;
      continue;
    }
    auto remaining = static_cast<unsigned>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
      handler(context, *message);
    }
  }
}

}  // namespace wce::net
