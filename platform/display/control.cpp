// The per-process control socket. A thread of its own accepts connections and serves each on a
// thread of its own (up to a cap), with one deadline for the whole connection, so that a slow or
// silent peer never stalls the program or another client; the request itself is served on the
// user-interface thread, which owns every window.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/display.h"
#include "platform/display/backend.h"

namespace wce {
namespace {

constexpr char kSocketPrefix[] = "wce-control.";
// The name a program's socket has between its bind and its listen: "wce-control.<pid>.new".
constexpr char kBindingSuffix[] = ".new";
constexpr std::size_t kMaxRequest = 64 * 1024;
// A screenshot's PNG travels in its reply: far below this even for the largest screen.
constexpr std::size_t kMaxReply = 64 * 1024 * 1024;
// Connections served at once; more are closed at once, so that no number of idle or slow clients
// keeps a program from answering the next one for long.
constexpr int kMaxConnections = 8;
// A connection has this long from its acceptance to its request being taken up by the program;
// past it the request is dropped and the client told so (or sees the connection closed). It is
// below the client's own default deadline, so that a client told "no" never sees the request run.
constexpr int kServerDeadlineMs = 4000;

using Clock = std::chrono::steady_clock;

struct PendingRequest {
  std::string request;
  std::string reply;
  int fd = -1;
  bool started = false;
  bool done = false;
  bool cancelled = false;
};

struct ControlServer {
  std::mutex lock;
  std::condition_variable answered;
  std::deque<std::shared_ptr<PendingRequest>> queue;
  detail::DisplayBackEnd* wake = nullptr;
  std::string path;
  bool started = false;
  std::atomic<int> connections{0};
};

ControlServer& Server() {
  static auto* server = new ControlServer;  // outlives the detached threads at exit
  return *server;
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline; false when it passed first.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int left = RemainingMs(deadline);
    if (left == 0)
      return false;
    pollfd entry{fd, events, 0};
    int n = ::poll(&entry, 1, left);
    if (n < 0 && errno == EINTR)
      continue;
    return n > 0;
  }
}

bool WriteAll(int fd, const std::string& bytes, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadline))
        return false;
      continue;
    }
    if (n <= 0)
      return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool PeerIsSameUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

// True when the client has closed its end: it gave up waiting, so it was told the request failed.
// On a local stream socket every error a read could report also shows as POLLERR or POLLHUP, so
// poll alone tells; POLLNVAL covers a descriptor that is no longer open.
bool ClientGone(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0)
    return false;
  return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void ServeConnection(int fd) {
  ControlServer& server = Server();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kServerDeadlineMs);
  std::string request;
  char buffer[4096];
  while (request.size() < kMaxRequest && request.find('\n') == std::string::npos) {
    if (!WaitFor(fd, POLLIN, deadline))
      return;  // too slow: the request is never carried out
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    if (n <= 0)
      break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t end = request.find('\n');
  if (end == std::string::npos)
    return;  // no whole request line: nothing is carried out
  request.resize(end);
  if (request.empty())
    return;
  auto pending = std::make_shared<PendingRequest>();
  pending->request = request;
  pending->fd = fd;
  {
    std::lock_guard<std::mutex> guard(server.lock);
    server.queue.push_back(pending);
  }
  if (server.wake != nullptr)
    server.wake->Wake();
  std::unique_lock<std::mutex> guard(server.lock);
  server.answered.wait_until(guard, deadline,
                             [&] { return pending->started || pending->cancelled; });
  if (!pending->started) {
    // Not taken up in time: it never will be, and the client hears so.
    pending->cancelled = true;
    guard.unlock();
    WriteAll(fd, "error busy\n", Clock::now() + std::chrono::milliseconds(500));
    return;
  }
  // Taken up on the program's thread: it finishes there. A request that runs on for long (a modal
  // loop entered from it) keeps its connection no longer than this; its client gave up long ago.
  if (!server.answered.wait_for(guard, std::chrono::seconds(30), [&] { return pending->done; }))
    return;
  std::string reply = std::move(pending->reply);
  guard.unlock();
  WriteAll(fd, reply, Clock::now() + std::chrono::milliseconds(kServerDeadlineMs));
}

void ServeAndClose(int fd) {
  ServeConnection(fd);
  ::close(fd);
  Server().connections.fetch_sub(1);
}

void AcceptLoop(int listenFd) {
  ControlServer& server = Server();
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::poll(nullptr, 0, 100);  // out of descriptors for now: try again shortly
        continue;
      }
      return;
    }
    if (!PeerIsSameUser(fd) || server.connections.load() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    server.connections.fetch_add(1);
    try {
      std::thread(ServeAndClose, fd).detach();
    } catch (const std::system_error&) {
      ::close(fd);
      server.connections.fetch_sub(1);
    }
  }
}

void RemoveSocketAtExit() {
  const std::string& path = Server().path;
  if (!path.empty())
    ::unlink(path.c_str());
}

// The socket's path for the signal handler, which may call nothing that allocates.
char socketPathForSignals[sizeof(sockaddr_un::sun_path)] = {};

// A signal that ends the program (SIGTERM from kill or a service manager, SIGINT from the terminal,
// SIGHUP when it closes) skips the exit handlers: the socket is removed here, and the signal is
// raised again with its default action, so that whoever sent it sees the program end by it.
void RemoveSocketOnSignal(int signal) {
  ::unlink(socketPathForSignals);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Only where the program kept the default action: a handler of the program's own stays its own.
void RemoveSocketOnEndingSignals(const std::string& path) {
  std::memcpy(socketPathForSignals, path.c_str(), path.size() + 1);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0)
      continue;
    struct sigaction removing {};
    removing.sa_handler = RemoveSocketOnSignal;
    sigemptyset(&removing.sa_mask);
    removing.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &removing, nullptr);
  }
}

// Whether a socket of the control directory has a program listening on it. A socket left by a
// process that ended by SIGKILL stays behind, and its pid may belong to another process by now:
// such a socket refuses every connection. A program's own socket never does, because it appears
// under its name only once it listens (StartControlServer). The connection is closed unused; its
// server sees no request and carries nothing out.
bool SocketRefusesConnections(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path)
    return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                 errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

}  // namespace

std::string ControlSocketPath(int pid) {
  std::string directory = RuntimeDirectory();
  if (directory.empty())
    return {};
  return directory + "/" + kSocketPrefix + std::to_string(pid);
}

void StartControlServer() {
  ControlServer& server = Server();
  if (server.started)
    return;
  server.started = true;
  std::string path = ControlSocketPath(getpid());
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return;
  // Bound and listening under a name of its own first, then renamed into place: a client never
  // finds the socket before it listens, and so takes a refused connection for a stale socket.
  std::string binding = path + kBindingSuffix;
  if (binding.size() >= sizeof address.sun_path)
    return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, binding.c_str(), binding.size() + 1);
  ::unlink(binding.c_str());  // left by an earlier process of the same pid
  // The directory is the user's private one; the mode keeps the socket private even so. The socket
  // takes the mode of its descriptor at bind, which leaves the process-wide umask alone.
  if (::fchmod(fd, 0600) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 || ::rename(binding.c_str(), path.c_str()) != 0) {
    ::unlink(binding.c_str());
    ::close(fd);
    return;
  }
  server.path = path;
  std::atexit(RemoveSocketAtExit);
  RemoveSocketOnEndingSignals(path);
  std::thread(AcceptLoop, fd).detach();
}

std::vector<int> ControlPeers() {
  std::vector<int> peers;
  std::string directory = RuntimeDirectory();
  if (directory.empty())
    return peers;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr)
    return peers;
  const std::size_t prefixLength = std::strlen(kSocketPrefix);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, prefixLength, kSocketPrefix) != 0)
      continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + prefixLength, &end, 10);
    bool binding = end != nullptr && std::strcmp(end, kBindingSuffix) == 0;
    if (end == nullptr || (*end != 0 && !binding) || pid <= 0 || pid == getpid())
      continue;
    std::string path = directory + "/" + name;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink(path.c_str());  // its process ended without cleaning up
      continue;
    }
    if (binding)
      continue;  // a program starting up: not yet to be spoken to
    struct stat before {};
    if (::lstat(path.c_str(), &before) == 0 && S_ISSOCK(before.st_mode) &&
        SocketRefusesConnections(path)) {
      // Its process died without removing it, and the pid now belongs to another process. Only
      // that socket goes: not one that a new program of this pid has put in its place meanwhile.
      struct stat now {};
      if (::lstat(path.c_str(), &now) == 0 && now.st_ino == before.st_ino &&
          now.st_dev == before.st_dev)
        ::unlink(path.c_str());
      continue;
    }
    peers.push_back(static_cast<int>(pid));
  }
  ::closedir(dir);
  std::sort(peers.begin(), peers.end());
  return peers;
}

bool ControlCall(int pid, const std::string& request, std::string& reply, int timeoutMs) {
  reply.clear();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string path = ControlSocketPath(pid);
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A full backlog makes a non-blocking connect fail at once: the program does not answer.
  // The server must be a process of this user: nothing is sent to anyone else's socket.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            PeerIsSameUser(fd) && WriteAll(fd, request + "\n", deadline);
  if (ok) {
    ::shutdown(fd, SHUT_WR);
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitFor(fd, POLLIN, deadline)) {
          ok = false;
          break;
        }
        continue;
      }
      if (n < 0)
        ok = false;
      if (n <= 0)
        break;
      if (reply.size() + static_cast<std::size_t>(n) > kMaxReply) {
        ok = false;
        break;
      }
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok)
    reply.clear();
  return ok && !reply.empty();
}

namespace detail {

void SetControlWake(DisplayBackEnd* backEnd) {
  Server().wake = backEnd;
}

bool ServeControlRequests(ScreenEventSink& sink) {
  ControlServer& server = Server();
  bool served = false;
  for (;;) {
    std::shared_ptr<PendingRequest> next;
    {
      std::lock_guard<std::mutex> guard(server.lock);
      if (server.queue.empty())
        break;
      next = server.queue.front();
      server.queue.pop_front();
      // A request whose client was told it failed (too late, or the client gave up and closed)
      // is never carried out.
      if (next->cancelled || ClientGone(next->fd)) {
        next->cancelled = true;
        server.answered.notify_all();  // its connection ends now and frees its place
        continue;
      }
      next->started = true;
    }
    server.answered.notify_all();
    std::string reply = sink.OnControl(next->request);
    {
      std::lock_guard<std::mutex> guard(server.lock);
      next->reply = std::move(reply);
      next->done = true;
    }
    server.answered.notify_all();
    served = true;
  }
  return served;
}

}  // namespace detail
}  // namespace wce
