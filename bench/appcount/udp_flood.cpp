// A UDP sender and receiver for the throughput of a veth pair (udp_throughput.sh):
//   udp_flood send ADDRESS PORT SECONDS PAYLOAD [BITS]   sends as fast as it can, or BITS of
//                                                        payload a second, prints datagrams and
//                                                        bytes sent
//   udp_flood recv ADDRESS PORT SECONDS           prints datagrams and bytes received
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: udp_flood send|recv ADDRESS PORT SECONDS [PAYLOAD [BITS]]\n");
    return 2;
  }
  std::string mode = argv[1];
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::atoi(argv[3]));
  inet_pton(AF_INET, argv[2], &address.sin_addr);
  double seconds = std::atof(argv[4]);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long long datagrams = 0, bytes = 0;
  if (mode == "send") {
    std::vector<char> payload(argc > 5 ? std::atoi(argv[5]) : 1400, 'x');
    const double bitsPerSecond = argc > 6 ? std::atof(argv[6]) : 0;
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 64; ++i) {
        if (send(fd, payload.data(), payload.size(), 0) > 0) {
          ++datagrams;
          bytes += payload.size();
        }
      }
      if (bitsPerSecond > 0) {
        // Paced: wait until the bytes sent so far are due at the asked rate.
        std::this_thread::sleep_until(
            start + std::chrono::duration<double>(static_cast<double>(bytes) * 8 / bitsPerSecond));
      }
    }
  } else {
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    timeval tick{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
    std::vector<char> buffer(65536);
    while (std::chrono::steady_clock::now() < end) {
      ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n > 0) {
        ++datagrams;
        bytes += n;
      }
    }
  }
  std::printf("%llu %llu\n", datagrams, bytes);
  return 0;
}
