// The Linux back end follows real interfaces as they come, go, change names and addresses, in a
// network namespace of the test's own: after every change its answers are those of a back end that
// reads everything afresh, and it learnt them from the kernel's notifications, not by reading
// everything again (unless notifications were lost).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/iphlpapi.h"
#include "platform/net/backend.h"
#include "platform/net_testing.h"

namespace {

using wce::net::AddressInfo;
using wce::net::Backend;
using wce::net::ConnectionInfo;
using wce::net::EntryInfo;
using wce::net::InterfaceCounters;
using wce::net::ProjectionInfo;

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A change is seen by the next sample: wait out the one that the last call began.
void NextSample() {
  ::usleep(30'000);
}

// Everything a back end answers, as text, so that two back ends compare in one assertion.
std::string Picture(Backend& backend) {
  std::string text;
  std::vector<EntryInfo> entries;
  text += "entries " + std::to_string(backend.Entries(entries)) + ":";
  for (const EntryInfo& e : entries) {
    text += " " + wce::ToUtf8(e.name);
  }
  const std::vector<ConnectionInfo>* connections = nullptr;
  const std::vector<ConnectionInfo> none;
  text += "\nconnections " + std::to_string(backend.Connections(connections)) + ":";
  // A copy: the projection below may bring the back end's table up to date under it.
  const std::vector<ConnectionInfo> listed = connections != nullptr ? *connections : none;
  for (const ConnectionInfo& c : listed) {
    ProjectionInfo projection{};
    const DWORD error = backend.Projection(c.handle, projection);
    text += " " + wce::ToUtf8(c.name) + "#" + std::to_string(c.handle) + "=" +
            std::to_string(error) + "/" + wce::ToUtf8(projection.address) + "/" +
            wce::ToUtf8(projection.serverAddress);
  }
  const std::vector<AddressInfo>* addresses = nullptr;
  text += "\naddresses " + std::to_string(backend.Addresses(addresses)) + ":";
  for (const AddressInfo& a : addresses != nullptr ? *addresses : std::vector<AddressInfo>{}) {
    char dotted[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a.address, dotted, sizeof dotted);
    char mask[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a.mask, mask, sizeof mask);
    text += std::string(" ") + dotted + "/" + mask + "#" + std::to_string(a.index) +
            (a.primary ? "" : "(secondary)");
  }
  return text;
}

class LinuxFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "a network namespace of the test's own needs root";
    }
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home_, 0);
    // The namespace belongs to this thread alone and goes away with the last reference to it;
    // the `ip` commands that the test runs start from this thread and work in it.
    if (::unshare(CLONE_NEWNET) != 0) {
      ::close(home_);
      home_ = -1;
      GTEST_SKIP() << "network namespaces cannot be made here";
    }
    ASSERT_TRUE(Shell("ip link set lo up"));
  }
  void TearDown() override {
    wce::SetNetNotificationBuffer(0);
    if (home_ >= 0) {
      EXPECT_EQ(::setns(home_, CLONE_NEWNET), 0);
      ::close(home_);
    }
  }
  int home_ = -1;
};

TEST_F(LinuxFollow, LinksAndAddressesAreFollowedThroughNotifications) {
  std::unique_ptr<Backend> followed = wce::net::MakeLinuxBackend();
  EXPECT_EQ(Picture(*followed), Picture(*wce::net::MakeLinuxBackend()));
  struct Step {
    const char* change;
    std::vector<const char*> entries;  // the phone book afterwards: a veth peer is made first
  };
  const Step steps[] = {
      {"ip link add ta type veth peer name tb", {"tb", "ta"}},
      {"ip addr add 10.9.0.1/24 dev ta && ip addr add 10.9.0.2 peer 10.9.0.9 dev tb", {"tb", "ta"}},
      {"ip link set ta up && ip link set tb up", {"tb", "ta"}},
      {"ip addr add 10.9.0.5/24 dev ta && ip addr add 10.9.7.1/16 dev ta", {"tb", "ta"}},
      {"ip link set ta down && ip link set ta name 中国移动 && ip link set 中国移动 up",
       {"tb", "中国移动"}},
      {"ip addr del 10.9.0.1/24 dev 中国移动", {"tb", "中国移动"}},
      {"ip link add tc type veth peer name td && ip link set tc up && ip link set td up && "
       "ip addr add 10.9.3.1/24 dev td",
       {"tb", "中国移动", "td", "tc"}},
      {"ip addr flush dev 中国移动", {"tb", "中国移动", "td", "tc"}},
      {"ip link set tb down", {"tb", "中国移动", "td", "tc"}},
      {"ip link del 中国移动", {"td", "tc"}},
      {"ip link del tc", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    ASSERT_TRUE(Shell(step.change));
    NextSample();
    const unsigned long wholeReads = wce::LinuxNetWholeReads();
    const std::string seen = Picture(*followed);
    EXPECT_EQ(wce::LinuxNetWholeReads(), wholeReads) << "read everything again";
    EXPECT_EQ(seen, Picture(*wce::net::MakeLinuxBackend()));
    std::string entries = "entries 0:";
    for (const char* name : step.entries) {
      entries += std::string(" ") + name;
    }
    EXPECT_EQ(seen.substr(0, seen.find('\n')), entries);
  }
}

TEST_F(LinuxFollow, LostNotificationsReadEverythingAgain) {
  wce::SetNetNotificationBuffer(1);  // the kernel's smallest
  std::unique_ptr<Backend> followed = wce::net::MakeLinuxBackend();
  std::vector<EntryInfo> entries;
  ASSERT_EQ(followed->Entries(entries), ERROR_SUCCESS);
  EXPECT_TRUE(entries.empty());
  std::string batch;
  for (int i = 0; i < 40; ++i) {
    batch += "link add va" + std::to_string(i) + " type veth peer name vb" + std::to_string(i) +
             "\naddr add 10.10." + std::to_string(i) + ".1/24 dev va" + std::to_string(i) + "\n";
  }
  ASSERT_TRUE(Shell("printf '" + batch + "' | ip -batch -"));
  NextSample();
  const unsigned long wholeReads = wce::LinuxNetWholeReads();
  const std::string seen = Picture(*followed);
  EXPECT_EQ(wce::LinuxNetWholeReads(), wholeReads + 1) << "the notifications were not lost";
  EXPECT_EQ(seen, Picture(*wce::net::MakeLinuxBackend()));
  ASSERT_EQ(followed->Entries(entries), ERROR_SUCCESS);
  EXPECT_EQ(entries.size(), 80u);
}

// Sends one datagram of `payload` bytes over loopback in this thread's namespace, to a socket
// bound to receive it (no ICMP answer then adds to the count).
void SendOverLoopback(std::size_t payload) {
  const int in = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof to;
  ASSERT_EQ(::bind(in, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_EQ(::getsockname(in, reinterpret_cast<sockaddr*>(&to), &length), 0);
  const std::string bytes(payload, 'x');
  EXPECT_EQ(
      ::sendto(out, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
      static_cast<ssize_t>(payload));
  ::close(out);
  ::close(in);
}

TEST_F(LinuxFollow, CountersOfOneSampleAreReadOnceAndAskingAgainReadsAfresh) {
  std::unique_ptr<Backend> backend = wce::net::MakeLinuxBackend();
  const DWORD lo = ::if_nametoindex("lo");
  InterfaceCounters before{};
  ASSERT_EQ(backend->Counters(lo, before), ERROR_SUCCESS);
  SendOverLoopback(100);
  // Within the same sample: a link asked for again is read again, to the byte (100 bytes of
  // payload, 8 of UDP, 20 of IP; loopback counts no link header).
  InterfaceCounters after{};
  ASSERT_EQ(backend->Counters(lo, after), ERROR_SUCCESS);
  EXPECT_EQ(after.txBytes - before.txBytes, 128u);
  EXPECT_EQ(after.rxBytes - before.rxBytes, 128u);
  EXPECT_EQ(after.txPackets - before.txPackets, 1u);

  // A link that appears within the sample is found; one that goes is not.
  ASSERT_TRUE(Shell("ip link add ca type veth peer name cb"));
  const DWORD ca = ::if_nametoindex("ca");
  ASSERT_NE(ca, 0u);
  InterfaceCounters fresh{};
  EXPECT_EQ(backend->Counters(ca, fresh), ERROR_SUCCESS);
  EXPECT_EQ(fresh.index, ca);
  EXPECT_EQ(fresh.rxBytes, 0u);
  ASSERT_TRUE(Shell("ip link del ca"));
  NextSample();
  EXPECT_EQ(backend->Counters(ca, fresh), ERROR_NOT_FOUND);
}

// A sample after one that asked for a single link asks for that link alone; a second link in the
// same sample, a link that is gone and a return to one link each get the answer a full reading
// gives.
TEST_F(LinuxFollow, ASingleLinkIsReadAloneUntilAnotherIsAskedFor) {
  std::unique_ptr<Backend> backend = wce::net::MakeLinuxBackend();
  ASSERT_TRUE(
      Shell("ip link add ca type veth peer name cb && ip link set ca up && ip link set cb up"));
  const DWORD lo = ::if_nametoindex("lo");
  const DWORD ca = ::if_nametoindex("ca");
  ASSERT_NE(ca, 0u);
  InterfaceCounters first{};
  ASSERT_EQ(backend->Counters(ca, first), ERROR_SUCCESS);
  EXPECT_EQ(first.index, ca);
  NextSample();

  InterfaceCounters loBefore{};
  ASSERT_EQ(backend->Counters(ca, first), ERROR_SUCCESS);     // ca alone
  ASSERT_EQ(backend->Counters(lo, loBefore), ERROR_SUCCESS);  // then every link
  EXPECT_EQ(loBefore.index, lo);
  NextSample();
  SendOverLoopback(100);
  InterfaceCounters loAfter{};
  ASSERT_EQ(backend->Counters(lo, loAfter), ERROR_SUCCESS);
  EXPECT_EQ(loAfter.txBytes - loBefore.txBytes, 128u);

  ASSERT_TRUE(Shell("ip link del ca"));
  NextSample();
  InterfaceCounters gone{};
  EXPECT_EQ(backend->Counters(ca, gone), ERROR_NOT_FOUND) << "after a sample of one link";
  NextSample();
  EXPECT_EQ(backend->Counters(ca, gone), ERROR_NOT_FOUND) << "after a sample that found none";
  EXPECT_EQ(backend->Counters(lo, loAfter), ERROR_SUCCESS) << "another link in the same sample";
  EXPECT_EQ(loAfter.index, lo);
}

}  // namespace
