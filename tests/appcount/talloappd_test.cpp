// talloappd on the real kernel. Processes in cgroups of the test's own (under the cgroup v2 mount)
// send known traffic over a veth pair between two network namespaces of the test's own; the
// programs are attached to the test's cgroup only and pinned in a private bpffs directory, both
// removed at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appcount/cgroups.h"
#include "appcount/client.h"
#include "appcount/growth.h"
#include "appcount/recorder.h"
#include "tallostat/apps.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

using appcount::AppCount;
using testing_support::CommandOutput;
using testing_support::Program;
using testing_support::WaitUntil;

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// IP bytes of a UDP datagram over IPv4: 20 bytes of IP header and 8 of UDP header.
std::uint64_t UdpIpBytes(int datagrams, int payload) {
  return static_cast<std::uint64_t>(datagrams) * (payload + 28);
}

// A child process in `cgroup` and the network namespace `netns`, named `comm`, running `work`
// once it is in place; its exit code says whether `work` succeeded.
pid_t StartIn(const std::string& cgroup, const std::string& netns, const char* comm,
              const std::function<bool()>& work) {
  pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  std::string self = std::to_string(::getpid());
  int procs = ::open((cgroup + "/cgroup.procs").c_str(), O_WRONLY);
  int ns = ::open(("/run/netns/" + netns).c_str(), O_RDONLY);
  bool placed = procs >= 0 && ::write(procs, self.data(), self.size()) > 0 && ns >= 0 &&
                ::setns(ns, CLONE_NEWNET) == 0;
  ::prctl(PR_SET_NAME, comm);
  ::_exit(placed && work() ? 0 : 1);
}

int WaitFor(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sockaddr_in Address(const char* ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

bool SendDatagrams(const char* ip, int count, int payload) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = Address(ip, 9);
  std::string bytes(payload, 'u');
  for (int i = 0; i < count; ++i) {
    if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
        payload) {
      return false;
    }
  }
  return ::close(fd) == 0;
}

class Talloappd : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP()
          << "talloappd needs root (CAP_BPF, CAP_NET_ADMIN, CAP_PERFMON) to load its programs";
    }
    std::string mount = appcount::FindCgroup2Mount();
    if (mount.empty())
      GTEST_SKIP() << "no cgroup v2 hierarchy is mounted here";
    id = std::to_string(::getpid() % 100000);
    cgroup = mount + "/tallo-appcount-test-" + id;
    pinDir = "/sys/fs/bpf/tallo-test-" + id;
    if (::mkdir(cgroup.c_str(), 0755) != 0) {
      std::string why = std::strerror(errno);
      cgroup.clear();
      GTEST_SKIP() << "no cgroup of the test's own can be made under " << mount << ": " << why;
    }
    for (const char* app : {"app-alpha-1.scope", "app-beta-2.scope", "app-sink-3.scope",
                            "app-gamma-4.scope", "worker"}) {
      ASSERT_EQ(::mkdir((cgroup + "/" + app).c_str(), 0755), 0);
    }
    // The socket's directory is open to the second user of the test.
    ::chmod(sockets.path().c_str(), 0755);
    socket = sockets.File("talloappd.socket");

    meter = "tallo-am" + id;
    peer = "tallo-ap" + id;
    meterLink = "tam" + id;
    peerLink = "tap" + id;
    if (!Shell("ip netns add " + meter) || !Shell("ip netns add " + peer)) {
      GTEST_SKIP() << "network namespaces cannot be made here";
    }
    made = true;
    // Nothing but the test's own packets may cross the pair: no IPv6, and fixed neighbours so that
    // no ARP is sent. TCP offloads are off so that the kernel splits large sends itself and the
    // link carries (and counts) every segment with its headers, as a real modem does.
    for (const std::string& ns : {meter, peer}) {
      ASSERT_TRUE(Shell("ip netns exec " + ns + " sysctl -w net.ipv6.conf.all.disable_ipv6=1"));
      ASSERT_TRUE(Shell("ip netns exec " + ns + " sysctl -w net.ipv6.conf.default.disable_ipv6=1"));
      ASSERT_TRUE(Shell("ip -n " + ns + " link set lo up"));
    }
    ASSERT_TRUE(Shell("ip link add " + meterLink + " netns " + meter +
                      " address 02:00:00:00:aa:01 type veth peer name " + peerLink + " netns " +
                      peer + " address 02:00:00:00:aa:02"));
    ASSERT_TRUE(Shell("ip -n " + meter + " addr add 10.213.9.1/30 dev " + meterLink));
    ASSERT_TRUE(Shell("ip -n " + peer + " addr add 10.213.9.2/30 dev " + peerLink));
    ASSERT_TRUE(Shell("ip -n " + meter + " neigh add 10.213.9.2 lladdr 02:00:00:00:aa:02 dev " +
                      meterLink + " nud permanent"));
    ASSERT_TRUE(Shell("ip -n " + peer + " neigh add 10.213.9.1 lladdr 02:00:00:00:aa:01 dev " +
                      peerLink + " nud permanent"));
    for (const auto& [ns, link] : {std::pair{meter, meterLink}, std::pair{peer, peerLink}}) {
      Shell("ip netns exec " + ns + " ethtool -K " + link + " tso off gso off gro off");
      ASSERT_TRUE(Shell("ip -n " + ns + " link set " + link + " up"));
    }
    StartDaemon();
  }

  void TearDown() override {
    daemon.reset();
    Shell(std::string(TALLOAPPD_PATH) + " --remove --pin-dir " + pinDir);
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      WaitFor(pid);
    }
    if (made) {
      Shell("ip netns del " + meter);
      Shell("ip netns del " + peer);
    }
    if (!cgroup.empty()) {
      for (const char* app : {"app-alpha-1.scope", "app-beta-2.scope", "app-sink-3.scope",
                              "app-gamma-4.scope", "worker", "app-shortlived-123.scope"}) {
        ::rmdir((cgroup + "/" + app).c_str());
      }
      ::rmdir(cgroup.c_str());
    }
  }

  // `wrapper` runs talloappd (as "$@"), e.g. in a mount namespace of its own.
  void StartDaemon(const std::string& refresh = "1", std::vector<std::string> wrapper = {}) {
    // A daemon that was killed leaves its socket file behind: wait for an answer, not the file.
    ::unlink(socket.c_str());
    for (const std::string& arg :
         {std::string(TALLOAPPD_PATH), std::string("--pin-dir"), pinDir, std::string("--cgroup"),
          cgroup, std::string("--socket"), socket, std::string("--refresh"), refresh}) {
      wrapper.push_back(arg);
    }
    daemon = std::make_unique<Program>(wrapper, std::vector<std::string>{});
    bool up = WaitUntil(
        [&] {
          std::vector<AppCount> counts;
          std::string error;
          return daemon->WaitForExit(0) == -1 && appcount::QueryAppCounts(socket, counts, error);
        },
        60000);  // a deadline: a busy machine loads BPF slowly
    if (!up && daemon->WaitForExit(0) != -1) {
      GTEST_SKIP() << "talloappd could not load its programs on this kernel";
    }
    ASSERT_TRUE(up);
  }

  // The daemon's answer to root, as application name -> counts, for one namespace's interface.
  std::map<std::string, AppCount> Counts(const std::string& ns, const std::string& link) {
    std::vector<AppCount> all;
    std::string error;
    EXPECT_TRUE(appcount::QueryAppCounts(socket, all, error)) << error;
    std::uint64_t cookie = Cookie(ns);
    std::uint32_t ifindex = static_cast<std::uint32_t>(std::stoul(
        CommandOutput("ip netns exec " + ns + " cat /sys/class/net/" + link + "/ifindex")));
    std::map<std::string, AppCount> byName;
    for (const AppCount& c : all) {
      if (c.netns == cookie && c.ifindex == ifindex)
        byName[c.name] = c;
      EXPECT_NE(c.ifindex, 1u) << "loopback counted for " << c.name;
    }
    return byName;
  }

  std::uint64_t Cookie(const std::string& ns) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY);
      std::uint64_t cookie =
          fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0 ? appcount::CurrentNetnsCookie() : 0;
      ::_exit(::write(fds[1], &cookie, sizeof(cookie)) == sizeof(cookie) ? 0 : 1);
    }
    std::uint64_t cookie = 0;
    EXPECT_EQ(::read(fds[0], &cookie, sizeof(cookie)), static_cast<ssize_t>(sizeof(cookie)));
    ::close(fds[0]);
    ::close(fds[1]);
    WaitFor(pid);
    return cookie;
  }

  // What the meter's end of the pair carried in IP bytes: the kernel counts each frame with its
  // 14-byte Ethernet header.
  std::pair<std::uint64_t, std::uint64_t> LinkIpBytes() {
    auto Read = [&](const char* what) {
      return std::stoull(CommandOutput("ip netns exec " + meter + " cat /sys/class/net/" +
                                       meterLink + "/statistics/" + what));
    };
    return {Read("rx_bytes") - 14 * Read("rx_packets"), Read("tx_bytes") - 14 * Read("tx_packets")};
  }

  pid_t Run(const char* app, const std::string& ns, const char* comm,
            const std::function<bool()>& work) {
    pid_t pid = StartIn(cgroup + "/" + app, ns, comm, work);
    children.push_back(pid);
    return pid;
  }
  int Finish(pid_t pid) {
    std::erase(children, pid);
    return WaitFor(pid);
  }
  // An application in a cgroup of its own (process "short-proc") that sends `datagrams` of 300
  // bytes and ends, its cgroup removed right after: made and gone between two looks at the tree.
  void RunShortLivedApplication(int datagrams) {
    const std::string scope = cgroup + "/app-shortlived-123.scope";
    ASSERT_EQ(::mkdir(scope.c_str(), 0755), 0);
    pid_t app = StartIn(scope, meter, "short-proc",
                        [datagrams] { return SendDatagrams("10.213.9.2", datagrams, 300); });
    children.push_back(app);
    ASSERT_EQ(Finish(app), 0);
    ASSERT_EQ(::rmdir(scope.c_str()), 0);
  }

  std::string id, cgroup, pinDir, socket, meter, peer, meterLink, peerLink;
  bool made = false;
  testing_support::TempDir sockets;
  std::unique_ptr<Program> daemon;
  std::vector<pid_t> children;
};

// The sink in the peer's namespace: takes UDP on port 9, and on port 10 one TCP stream of
// `tcpBytes`, answers one byte, then waits for the sender's reset.
bool Sink(int readyFd, int tcpBytes) {
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in udpAt = Address("10.213.9.2", 9), tcpAt = Address("10.213.9.2", 10);
  if (::bind(udp, reinterpret_cast<sockaddr*>(&udpAt), sizeof(udpAt)) != 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&tcpAt), sizeof(tcpAt)) != 0 ||
      ::listen(listener, 1) != 0 || ::write(readyFd, "r", 1) != 1) {
    return false;
  }
  int stream = ::accept(listener, nullptr, nullptr);
  std::vector<char> buffer(65536);
  int got = 0;
  while (got < tcpBytes) {
    ssize_t n = ::read(stream, buffer.data(), buffer.size());
    if (n <= 0)
      return false;
    got += static_cast<int>(n);
  }
  if (::write(stream, "k", 1) != 1)
    return false;
  while (::read(stream, buffer.data(), buffer.size()) > 0) {
  }
  return got == tcpBytes;
}

// One TCP stream of `bytes` to the sink, which answers one byte; then the connection is reset
// rather than closed, so that no packet of it comes from a socket in TIME_WAIT (the kernel's own,
// which no application owns).
bool SendStream(int bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = Address("10.213.9.2", 10);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)
    return false;
  std::string data(bytes, 't');
  for (std::size_t sent = 0; sent < data.size();) {
    ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
    if (n <= 0)
      return false;
    sent += static_cast<std::size_t>(n);
  }
  char answer;
  if (::read(fd, &answer, 1) != 1)
    return false;
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  return ::close(fd) == 0;
}

TEST_F(Talloappd, CountsEachApplicationsBytesExactlyAcrossRestartsAndEnds) {
  constexpr int kTcpBytes = 300000;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t sink = Run("app-sink-3.scope", peer, "sink", [&] { return Sink(ready[1], kTcpBytes); });
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);

  // Known datagrams from three applications, and some over loopback that must not count.
  ASSERT_EQ(Finish(Run("app-alpha-1.scope", meter, "alpha-proc",
                       [] {
                         return SendDatagrams("10.213.9.2", 100, 1000) &&
                                SendDatagrams("127.0.0.1", 20, 1000);
                       })),
            0);
  ASSERT_EQ(Finish(Run("app-beta-2.scope", meter, "beta-proc",
                       [] { return SendDatagrams("10.213.9.2", 40, 200); })),
            0);
  ASSERT_EQ(Finish(Run("worker", meter, "tallo-worker",
                       [] { return SendDatagrams("10.213.9.2", 5, 50); })),
            0);
  const std::uint64_t alphaTx = UdpIpBytes(100, 1000), betaTx = UdpIpBytes(40, 200),
                      workerTx = UdpIpBytes(5, 50);
  ASSERT_TRUE(WaitUntil(
      [&] { return Counts(peer, peerLink)["sink"].rx == alphaTx + betaTx + workerTx; }, 60000));
  auto meterCounts = Counts(meter, meterLink);
  EXPECT_EQ(meterCounts["alpha"].tx, alphaTx);
  EXPECT_EQ(meterCounts["beta"].tx, betaTx);
  EXPECT_EQ(meterCounts["tallo-worker"].tx, workerTx);  // its cgroup names no unit
  EXPECT_EQ(meterCounts.size(), 3u);
  // What the link carried is what the applications sent, to the byte.
  EXPECT_EQ(LinkIpBytes().second, alphaTx + betaTx + workerTx);
  EXPECT_EQ(LinkIpBytes().first, 0u);

  // A restart between two transfers loses nothing.
  daemon->Kill();
  StartDaemon();
  ASSERT_EQ(
      Finish(Run("app-alpha-1.scope", meter, "alpha-proc", [] { return SendStream(kTcpBytes); })),
      0);
  ASSERT_EQ(Finish(sink), 0);
  meterCounts = Counts(meter, meterLink);
  auto peerCounts = Counts(peer, peerLink);
  const AppCount alpha = meterCounts["alpha"];
  EXPECT_GT(alpha.tx, alphaTx + kTcpBytes);
  // Every packet of the stream came from a socket of the two applications: what one sent, the
  // other received, and the link carried exactly that.
  EXPECT_EQ(peerCounts["sink"].rx, alpha.tx + betaTx + workerTx);
  EXPECT_EQ(peerCounts["sink"].tx, alpha.rx);
  EXPECT_EQ(LinkIpBytes(), std::make_pair(alpha.rx, alpha.tx + betaTx + workerTx));

  // Applications that ended keep their bytes under their names once their cgroups are gone.
  ASSERT_EQ(::rmdir((cgroup + "/app-beta-2.scope").c_str()), 0);
  ASSERT_EQ(::rmdir((cgroup + "/worker").c_str()), 0);
  daemon->Kill();  // and the daemon folds them after a restart too
  StartDaemon();
  // A fold takes two refreshes: wait until both are in the map of folded counts.
  std::string folded;
  EXPECT_TRUE(WaitUntil(
      [&] {
        folded = CommandOutput("bpftool map dump pinned " + pinDir + "/folded");
        return folded.find("\"beta\"") != std::string::npos &&
               folded.find("\"tallo-worker\"") != std::string::npos;
      },
      60000))
      << folded;
  meterCounts = Counts(meter, meterLink);
  EXPECT_EQ(meterCounts["beta"].tx, betaTx);
  EXPECT_EQ(meterCounts["tallo-worker"].tx, workerTx);
  EXPECT_EQ(meterCounts["alpha"].tx, alpha.tx);
}

// An application whose cgroup is made and removed between two of talloappd's looks at the tree
// (a short `systemd-run --scope`) is named by its unit all the same: its first socket kept the
// cgroup's name. The daemon looks only when asked here, so the cgroup is surely gone by then.
TEST_F(Talloappd, NamesAnApplicationWhoseCgroupEndedBeforeItWasSeen) {
  if (!testing_support::FileExists("/sys/kernel/btf/vmlinux"))
    GTEST_SKIP()
        << "this kernel has no BTF: its cgroups' names cannot be read when a socket is made";
  daemon->Kill();
  StartDaemon("3600");
  ASSERT_NO_FATAL_FAILURE(RunShortLivedApplication(25));

  auto meterCounts = Counts(meter, meterLink);
  EXPECT_EQ(meterCounts["shortlived"].tx, UdpIpBytes(25, 300));
  EXPECT_EQ(meterCounts.count("short-proc"), 0u);
  // Folded at a later look under the same name; the kept directory names are then let go.
  std::string folded, seen;
  EXPECT_TRUE(WaitUntil(
      [&] {
        Counts(meter, meterLink);  // each question is a look at the tree
        folded = CommandOutput("bpftool map dump pinned " + pinDir + "/folded");
        seen = CommandOutput("bpftool map dump pinned " + pinDir + "/seen_paths");
        return folded.find("\"shortlived\"") != std::string::npos && seen == "[]\n";
      },
      60000))
      << folded << seen;
  meterCounts = Counts(meter, meterLink);
  EXPECT_EQ(meterCounts["shortlived"].tx, UdpIpBytes(25, 300));
  EXPECT_EQ(meterCounts.size(), 1u);
}

// Where the kernel has no BTF (here hidden from talloappd in a mount namespace of its own) the
// program that reads a cgroup's name cannot be loaded: talloappd says so once, puts the plain
// program in the link the first start pinned, and counts as before; only an application whose
// cgroup ended unseen is named by its process.
TEST_F(Talloappd, CountsAsBeforeWhereTheKernelRefusesTheNaming) {
  daemon->Kill();
  testing_support::TempDir logs;
  StartDaemon("3600", {"unshare", "--mount", "sh", "-c",
                       "mount --bind /dev/null /sys/kernel/btf/vmlinux && exec \"$@\" 2>" +
                           logs.File("stderr"),
                       "sh"});
  std::string said = testing_support::ReadWholeFile(logs.File("stderr"));
  const std::string refusal = "refused the program that reads a new cgroup's name";
  ASSERT_NE(said.find(refusal), std::string::npos) << said;
  EXPECT_EQ(said.find(refusal), said.rfind(refusal)) << said;
  EXPECT_NE(said.find("this kernel has no BTF"), std::string::npos) << said;
  EXPECT_EQ(said.find("libbpf"), std::string::npos) << said;  // not the verifier's whole log
  const nlohmann::json link = nlohmann::json::parse(
      CommandOutput("bpftool -j link show pinned " + pinDir + "/link_remember_owner"));
  const nlohmann::json program = nlohmann::json::parse(
      CommandOutput("bpftool -j prog show id " + std::to_string(link.at("prog_id").get<int>())));
  EXPECT_EQ(program.at("name"), "remember_owner");

  ASSERT_NO_FATAL_FAILURE(RunShortLivedApplication(9));
  ASSERT_EQ(Finish(Run("app-alpha-1.scope", meter, "alpha-proc",
                       [] { return SendDatagrams("10.213.9.2", 11, 400); })),
            0);

  auto meterCounts = Counts(meter, meterLink);
  EXPECT_EQ(meterCounts["alpha"].tx, UdpIpBytes(11, 400));
  EXPECT_EQ(meterCounts["short-proc"].tx, UdpIpBytes(9, 300));
  EXPECT_EQ(meterCounts.size(), 2u);
}

TEST_F(Talloappd, AUserSeesTheirOwnApplicationsOnly) {
  constexpr uid_t kNobody = 65534;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t sink = Run("app-sink-3.scope", peer, "sink", [&] { return Sink(ready[1], 0); });
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ASSERT_EQ(Finish(Run("app-alpha-1.scope", meter, "alpha-proc",
                       [] { return SendDatagrams("10.213.9.2", 10, 100); })),
            0);
  ASSERT_EQ(Finish(Run("app-gamma-4.scope", meter, "gamma-proc",
                       [] {
                         return ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
                                SendDatagrams("10.213.9.2", 7, 100);
                       })),
            0);
  ::kill(sink, SIGKILL);
  Finish(sink);
  ASSERT_TRUE(
      WaitUntil([&] { return Counts(meter, meterLink)["gamma"].tx == UdpIpBytes(7, 100); }, 60000));
  EXPECT_EQ(Counts(meter, meterLink)["gamma"].uid, static_cast<std::int64_t>(kNobody));
  EXPECT_EQ(Counts(meter, meterLink)["alpha"].uid, 0);

  // The same question asked as nobody.
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  pid_t asker = ::fork();
  if (asker == 0) {
    std::vector<AppCount> counts;
    std::string error;
    bool asked = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
                 appcount::QueryAppCounts(socket, counts, error);
    std::string text = asked ? appcount::FormatAnswer(counts) : error;
    ::_exit(::write(answer[1], text.data(), text.size()) > 0 && asked ? 0 : 1);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
  ::close(answer[0]);
  ASSERT_EQ(WaitFor(asker), 0) << text;
  std::vector<AppCount> seen;
  ASSERT_TRUE(appcount::ParseAnswer(text, seen));
  std::uint64_t gammaTx = 0, othersTx = 0;
  for (const AppCount& c : seen) {
    EXPECT_TRUE(c.uid == static_cast<std::int64_t>(kNobody) || c.uid < 0) << c.name;
    if (c.uid < 0) {
      EXPECT_EQ(c.name, "");
    }
    if (c.name == "gamma")
      gammaTx += c.tx;
    if (c.uid == appcount::kOtherUsers)
      othersTx += c.tx;
  }
  EXPECT_EQ(gammaTx, UdpIpBytes(7, 100));
  EXPECT_EQ(othersTx, UdpIpBytes(10, 100));  // alpha's bytes, with no name
}

TEST_F(Talloappd, TheMonitorsGrowthAddsUpToWhatTheLinkCarried) {
  // The monitor runs in the namespace whose interfaces it watches: so does this test, for a while.
  int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int inside = ::open(("/run/netns/" + meter).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::setns(inside, CLONE_NEWNET), 0);
  ::close(inside);
  appcount::AppGrowth tracker(socket);
  std::map<std::string, std::vector<appcount::AppDelta>> growth;
  std::string error;
  appcount::LinkCounters before, after;
  bool baseline = tracker.Sample({meterLink}, growth, error) && growth.empty() &&
                  appcount::ReadLinkCounters(meterLink, before);

  bool sent = Finish(Run("app-alpha-1.scope", meter, "alpha-proc",
                         [] { return SendDatagrams("10.213.9.2", 30, 500); })) == 0;
  // A datagram from outside the test's cgroup, which the programs do not see.
  bool unseen = Shell("bash -c 'printf \"%100s\" x >/dev/udp/10.213.9.2/9'");
  bool sampled =
      tracker.Sample({meterLink}, growth, error) && appcount::ReadLinkCounters(meterLink, after);
  ::setns(home, CLONE_NEWNET);
  ::close(home);
  ASSERT_TRUE(baseline && sent && unseen && sampled) << error;

  std::map<std::string, appcount::AppDelta> byName;
  std::uint64_t rx = 0, tx = 0;
  for (const appcount::AppDelta& d : growth[meterLink]) {
    byName[d.uid == appcount::kUnattributed ? "(unattributed)" : d.name] = d;
    rx += d.rx;
    tx += d.tx;
  }
  EXPECT_EQ(byName["alpha"].tx, UdpIpBytes(30, 500));
  EXPECT_EQ(byName["(unattributed)"].tx, UdpIpBytes(1, 100));
  // Every line together is the link's own growth, less its Ethernet headers.
  EXPECT_EQ(tx, after.txBytes - before.txBytes - 14 * (after.txPackets - before.txPackets));
  EXPECT_EQ(rx, after.rxBytes - before.rxBytes - 14 * (after.rxPackets - before.rxPackets));
}

// From talloappd through the history writer's call into history.db, and out through tallostat.
TEST_F(Talloappd, RecordedApplicationsShowInTallostat) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(sockets.File("history.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, testing_support::ReadWholeFile(HISTORY_SCHEMA).c_str(), nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO connection VALUES (1, 'Mobile', '' );", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  AppRange today;
  today.FirstDay = today.LastDay = "2026-06-01";
  appcount::HistoryPeriods at{1780300800, 1780300800, today.FirstDay, "2026-06"};

  int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int inside = ::open(("/run/netns/" + meter).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::setns(inside, CLONE_NEWNET), 0);
  ::close(inside);
  appcount::AppRecorder recorder(socket);
  bool baseline = recorder.Record(db, {{1, meterLink}}, at);
  bool sent = Finish(Run("app-beta-2.scope", meter, "beta-proc",
                         [] { return SendDatagrams("10.213.9.2", 12, 700); })) == 0;
  bool recorded = recorder.Record(db, {{1, meterLink}}, at);
  ::setns(home, CLONE_NEWNET);
  ::close(home);
  sqlite3_close(db);
  ASSERT_TRUE(baseline && sent && recorded) << recorder.lastError();

  std::vector<AppUsage> usage;
  std::string error;
  ASSERT_TRUE(QueryAppUsage(sockets.File("history.db"), today, usage, error)) << error;
  std::uint64_t betaTx = 0, allTx = 0;
  for (const AppUsage& app : usage) {
    if (app.Name == "beta")
      betaTx += app.Tx;
    allTx += app.Tx;
  }
  EXPECT_EQ(betaTx, UdpIpBytes(12, 700));
  EXPECT_EQ(allTx, betaTx);  // nothing else left the meter's end
  EXPECT_NE(AppsText(today, usage).find("beta"), std::string::npos);
}

// The real monitor in the meter's namespace asks talloappd at each history write: what an
// application sent over the watched link shows in tallostat --apps. The monitor's first write
// sets the starting point; a clean stop (SIGTERM) writes the rest.
TEST_F(Talloappd, TheMonitorRecordsEachApplicationsBytes) {
  testing_support::TempDir install, runtime;
  std::string monitor = testing_support::InstallProgram(TALLOMON_PATH, install.path());
  std::string options(432, '\0');
  for (std::size_t i = 0; i < meterLink.size(); ++i) options[2 * i] = meterLink[i];
  options[420] = 1;
  testing_support::WriteWholeFile(install.File("options"), options);
  Program tallomon({"ip", "netns", "exec", meter, monitor},
                   {"WCE_RUNTIME_DIR=" + runtime.path(), "TALLOAPPD_SOCKET=" + socket});
  // The connection's row is made by the write that also asks talloappd for its starting point.
  // Read only once the monitor made the file a WAL database, whose readers never hold it up.
  auto Connections = [&] {
    if (!testing_support::FileExists(install.File("history.db-wal")))
      return std::string();
    return CommandOutput("sqlite3 -readonly " + install.File("history.db") +
                         " 'SELECT count(*) FROM connection' 2>/dev/null");
  };
  ASSERT_TRUE(WaitUntil([&] { return Connections() == "1\n"; }, 60000));

  ASSERT_EQ(Finish(Run("app-gamma-4.scope", meter, "gamma-proc",
                       [] { return SendDatagrams("10.213.9.2", 20, 600); })),
            0);
  ASSERT_EQ(::kill(tallomon.pid(), SIGTERM), 0);
  ASSERT_EQ(tallomon.WaitForExit(60000), 0);

  std::string json = CommandOutput(std::string(TALLOSTAT_PATH) + " --apps --days 2 --json --dir " +
                                   install.path());
  std::uint64_t gammaTx = 0;
  const nlohmann::json doc = nlohmann::json::parse(json);
  for (const auto& app : doc.at("applications")) {
    if (app.at("name") == "gamma")
      gammaTx = app.at("tx").get<std::uint64_t>();
  }
  EXPECT_EQ(gammaTx, UdpIpBytes(20, 600)) << json;
}

TEST(TalloappdRefusal, SaysWhyAndFailsWithoutPrivileges) {
  // As a user without capabilities, the kernel refuses to load the programs.
  std::string command =
      std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ") + TALLOAPPD_PATH +
      " --pin-dir /sys/fs/bpf/tallo-refused --socket /tmp/tallo-refused.sock 2>&1";
  if (::geteuid() != 0)
    command = std::string(TALLOAPPD_PATH) + " --pin-dir /nonexistent/x 2>&1";
  int status = 0;
  std::string said = CommandOutput(command, &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(said.find("talloappd: "), std::string::npos) << said;
  EXPECT_FALSE(testing_support::FileExists("/tmp/tallo-refused.sock"));
  EXPECT_FALSE(testing_support::FileExists("/sys/fs/bpf/tallo-refused"));
}

}  // namespace
