// The per-process control socket. A thread of its own accepts connections and reads one request
// line each, so that a slow or silent peer never stalls the program; the request itself is served
// on the user-interface thread, which owns every window.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/display.h"
#include "platform/display/backend.h"

namespace wce {
namespace {

constexpr char kSocketPrefix[] = "wce-control.";
constexpr std::size_t kMaxRequest = 64 * 1024;

struct PendingRequest {
  std::string request;
  std::string reply;
  bool done = false;
};

struct ControlServer {
  std::mutex lock;
  std::condition_variable answered;
  std::deque<std::shared_ptr<PendingRequest>> queue;
  detail::DisplayBackEnd* wake = nullptr;
  std::string path;
  bool started = false;
};

ControlServer& Server() {
  static auto* server = new ControlServer;  // outlives the detached thread at exit
  return *server;
}

void SetTimeouts(int fd, int milliseconds) {
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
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

void ServeConnection(int fd) {
  ControlServer& server = Server();
  SetTimeouts(fd, 2000);
  std::string request;
  char buffer[4096];
  while (request.size() < kMaxRequest && request.find('\n') == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  if (std::size_t end = request.find('\n'); end != std::string::npos) {
    request.resize(end);
  }
  if (request.empty())
    return;
  auto pending = std::make_shared<PendingRequest>();
  pending->request = request;
  {
    std::lock_guard<std::mutex> guard(server.lock);
    server.queue.push_back(pending);
  }
  if (server.wake != nullptr)
    server.wake->Wake();
  std::unique_lock<std::mutex> guard(server.lock);
  // A program busy for long (a modal wait elsewhere, a long Sleep) answers late; the caller's own
  // timeout decides how long it cares.
  server.answered.wait_for(guard, std::chrono::seconds(30), [&] { return pending->done; });
  std::string reply = pending->done ? pending->reply : std::string("error busy\n");
  guard.unlock();
  WriteAll(fd, reply);
}

void AcceptLoop(int listenFd) {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return;
    }
    if (PeerIsSameUser(fd)) {
      ServeConnection(fd);
    }
    ::close(fd);
  }
}

void RemoveSocketAtExit() {
  const std::string& path = Server().path;
  if (!path.empty())
    ::unlink(path.c_str());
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
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());  // left by an earlier process of the same pid
  // The directory is the user's private one; the mode keeps the socket private even so.
  mode_t old = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  server.path = path;
  std::atexit(RemoveSocketAtExit);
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
    if (end == nullptr || *end != 0 || pid <= 0 || pid == getpid())
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink((directory + "/" + name).c_str());  // its process ended without cleaning up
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
  std::string path = ControlSocketPath(pid);
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  SetTimeouts(fd, timeoutMs);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            WriteAll(fd, request + "\n");
  if (ok) {
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        ok = false;
      if (n <= 0)
        break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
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
    }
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
