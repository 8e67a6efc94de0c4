#pragma once

// Asking talloappd for the per-application counts. Used by the monitor and by tallostat; neither
// needs any privilege for it, and both go on without per-application counts when it is not there.

#include <cstdint>
#include <string>
#include <vector>

namespace appcount {

// Lines of an answer that are not one application of one user.
constexpr std::int64_t kUnattributed = -1;  // packets of no process: the kernel's own sockets
constexpr std::int64_t kOtherUsers = -2;    // every other user's applications, for a plain user
constexpr std::int64_t kCounterFull = -3;   // bytes counted while the counter had no room

// Bytes of one application of one user on one interface since counting began (the kernel's boot
// or the first start of talloappd). Bytes are IP bytes: see the README.
struct AppCount {
  std::int64_t uid = 0;
  std::uint64_t netns = 0;  // the network namespace's cookie; 0 when not known (a socket
                            // opened before talloappd started): such bytes are not attributed
  std::uint32_t ifindex = 0;
  std::string name;
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
};

// The socket talloappd answers on: $TALLOAPPD_SOCKET, else /run/talloappd/socket.
std::string DefaultSocketPath();

// The answer's lines, one per line of text; false and a reason for a person when talloappd does not
// answer or answers something else.
bool QueryAppCounts(const std::string& socketPath, std::vector<AppCount>& counts,
                    std::string& error);

// The cookie of the calling process's network namespace (0 when the kernel cannot tell), to pick
// the lines of this namespace: interface indexes mean something only inside their namespace.
std::uint64_t CurrentNetnsCookie();

// Wire form of the answer, shared with talloappd: a first line "talloappd 1", then
// "uid\tnetns\tifindex\trx\ttx\tname" per line, then "end".
std::string FormatAnswer(const std::vector<AppCount>& counts);
bool ParseAnswer(const std::string& text, std::vector<AppCount>& counts);

}  // namespace appcount
