/*
 * Fetches the daemon's counts over a Unix stream socket and defines the text format both ends use.
 * QueryAppCounts connects, collects text until the peer closes, and hands the whole of it to
 * ParseAnswer, the inverse of FormatAnswer. The closing "end" line tells a complete answer from
 * one cut short. CurrentNetnsCookie stands apart: it asks the kernel for the value that callers
 * compare with each line's netns.
 */
#include "appcount/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace appcount {

std::string DefaultSocketPath() {
  const char* path = std::getenv("TALLOAPPD_SOCKET");
  return path && *path ? path : "/run/talloappd/socket";
}

std::string FormatAnswer(const std::vector<AppCount>& counts) {
  std::string text = "talloappd 1\n";
  for (const AppCount& c : counts) {
    // The name goes last because it may be empty, and the parser takes whatever follows the fifth
    // tab as the name.
    text += std::to_string(c.uid) + '\t' + std::to_string(c.netns) + '\t' +
            std::to_string(c.ifindex) + '\t' + std::to_string(c.rx) + '\t' + std::to_string(c.tx) +
            '\t' + c.name + '\n';
  }
  return text + "end\n";
}

bool ParseAnswer(const std::string& text, std::vector<AppCount>& counts) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "talloappd 1")
    return false;
  // Cleared only once the header matches. A later failure leaves the lines parsed so far, so use
  // counts only when the result is true.
  counts.clear();
  while (std::getline(in, line)) {
    if (line == "end")
      return true;
    AppCount c;
    std::istringstream fields(line);
    std::string field;
    // "1000\t7\t2\t500\t300\tsh" gives five parts and leaves "sh" for the name.
    std::vector<std::string> parts;
    while (parts.size() < 5 && std::getline(fields, field, '\t')) parts.push_back(field);
    if (parts.size() < 5)
      return false;
    std::getline(fields, c.name);  // the rest of the line, which may be empty
    char* end = nullptr;
    // Signed, since the special lines carry uids from -1 to -3.
    c.uid = std::strtoll(parts[0].c_str(), &end, 10);
    c.netns = std::strtoull(parts[1].c_str(), &end, 10);
    c.ifindex = static_cast<std::uint32_t>(std::strtoul(parts[2].c_str(), &end, 10));
    c.rx = std::strtoull(parts[3].c_str(), &end, 10);
    c.tx = std::strtoull(parts[4].c_str(), &end, 10);
    counts.push_back(std::move(c));
  }
  return false;  // cut short: no "end"
}

bool QueryAppCounts(const std::string& socketPath, std::vector<AppCount>& counts,
                    std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A length equal to the array's size is refused too, as the copy below includes the terminating
  // zero.
  if (socketPath.size() >= sizeof(address.sun_path)) {
    error = "socket path too long: " + socketPath;
    return false;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    error = "talloappd is not running (" + socketPath + ": " + std::strerror(errno) + ")";
    ::close(fd);
    return false;
  }
  // talloappd writes its answer and closes; the client sends nothing. Two seconds is far more than
  // a walk of its maps takes, and keeps a stuck daemon from stopping the monitor's cycle for long.
  std::string text;
  char buffer[8192];
  for (;;) {
    // The time limit applies to each wait, and starts again after every read.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) {
      error = "talloappd did not answer in time";
      ::close(fd);
      return false;
    }
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    // End of stream and a read error both stop here; a partial text then fails in ParseAnswer for
    // want of "end".
    if (got <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!ParseAnswer(text, counts)) {
    error = "talloappd's answer could not be read";
    return false;
  }
  return true;
}

std::uint64_t CurrentNetnsCookie() {
#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif
  // This socket is never bound or connected; it exists only to be asked for its namespace, which
  // is the caller's.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  std::uint64_t cookie = 0;
  socklen_t size = sizeof(cookie);
  if (::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size) != 0)
    cookie = 0;
  ::close(fd);
  return cookie;
}

}  // namespace appcount
