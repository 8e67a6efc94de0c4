// The probe on this machine's own interfaces.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/probe.h"
#include "platform/net_testing.h"
#include "tests/net/host_interfaces.h"

namespace {

using testing_support::HostInterface;

// Runs the probe on the machine's real interfaces along the path a caller takes: list names, turn
// a name into its connection's address, turn that address into byte counters. The fixture takes a
// separate snapshot of the interfaces when it is built and selects the Linux back end before each
// test. Tests that need a connected interface skip where there is none. The last one builds its
// own interfaces in child processes, which needs root.
class ProbeLinux : public ::testing::Test {
 protected:
  void SetUp() override { wce::SelectNetBackend(wce::NetBackend::Linux); }
  std::vector<HostInterface> host_ = testing_support::HostInterfaces();
};

TEST_F(ProbeLinux, PhoneBookListsNoLoopback) {
  WCHAR names[64][kNameUnits] = {};
  ASSERT_EQ(ListPhoneBookEntries(names, 64), TRUE);
  std::size_t listed = 0;
  for (const auto& slot : names) {
    // The array starts zeroed, so a slot the call left alone has an empty name.
    if (slot[0] == 0) {
      continue;
    }
    ++listed;
    const std::string name = wce::ToUtf8(slot);
    for (const HostInterface& h : host_) {
      EXPECT_FALSE(h.loopback && h.name == name) << name;
    }
  }
  std::size_t others = 0;
  for (const HostInterface& h : host_) {
    others += h.loopback ? 0 : 1;
  }
  // The probe was given 64 slots, so a machine with more interfaces still lists only 64.
  EXPECT_EQ(listed, std::min<std::size_t>(others, 64));
}

TEST_F(ProbeLinux, ConnectedInterfaceIsFoundByItsAddressAndRead) {
  const HostInterface* connected = testing_support::FirstConnected(host_);
  if (connected == nullptr) {
    GTEST_SKIP() << "no interface other than loopback is up with an IPv4 address here";
  }
  WCHAR address[kAddressUnits] = {};
  ASSERT_EQ(GetConnectionAddress(wce::FromUtf8(connected->name).c_str(), address), ERROR_SUCCESS);
  // The return value does not prove a match, since an unconnected name also gives ERROR_SUCCESS;
  // the address has to be checked.
  EXPECT_EQ(wce::ToUtf8(address), connected->ipv4.front());

  const std::uint64_t rxBefore = testing_support::SysfsCounter(connected->name, "rx_bytes");
  const std::uint64_t txBefore = testing_support::SysfsCounter(connected->name, "tx_bytes");
  // Starting values other than zero help to expose a count that the call leaves unset.
  DWORD received = 0xDEADBEEF;
  DWORD sent = 0xDEADBEEF;
  ASSERT_EQ(GetInterfaceOctets(address, received, sent), ERROR_SUCCESS);
  // The probe's reading must lie between the two sysfs readings: with 5000 before, 5200 read and
  // 5300 after, the check is 200 <= 300.
  const std::uint64_t rxAfter = testing_support::SysfsCounter(connected->name, "rx_bytes");
  const std::uint64_t txAfter = testing_support::SysfsCounter(connected->name, "tx_bytes");
  EXPECT_LE(static_cast<DWORD>(received - static_cast<DWORD>(rxBefore)),
            static_cast<DWORD>(rxAfter - rxBefore));
  EXPECT_LE(static_cast<DWORD>(sent - static_cast<DWORD>(txBefore)),
            static_cast<DWORD>(txAfter - txBefore));
}

TEST_F(ProbeLinux, LoopbackIsNoConnectionButItsAddressHasCounters) {
  for (const HostInterface& h : host_) {
    if (!h.loopback || h.ipv4.empty()) {
      continue;
    }
    WCHAR address[kAddressUnits] = {};
    EXPECT_EQ(GetConnectionAddress(wce::FromUtf8(h.name).c_str(), address), ERROR_SUCCESS);
    EXPECT_EQ(address[0], 0);
    DWORD received = 0xDEADBEEF;
    DWORD sent = 0xDEADBEEF;
    // Counters are looked up through the address table, which also holds loopback, so no
    // connection is needed for this call.
    EXPECT_EQ(GetInterfaceOctets(wce::FromUtf8(h.ipv4.front()).c_str(), received, sent),
              ERROR_SUCCESS);
    // On loopback every byte sent is received.
    EXPECT_EQ(received, sent);
  }
}

TEST_F(ProbeLinux, TwoReadsNeverGoBackwards) {
  const HostInterface* connected = testing_support::FirstConnected(host_);
  if (connected == nullptr) {
    GTEST_SKIP() << "no interface other than loopback is up with an IPv4 address here";
  }
  const std::u16string address = wce::FromUtf8(connected->ipv4.front());
  DWORD received[2] = {};
  DWORD sent[2] = {};
  // With 4294967290 and then 10, the 32-bit difference is 16 and passes. A step back from 10 to 5
  // gives 4294967291 and fails.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(GetInterfaceOctets(address.c_str(), received[i], sent[i]), ERROR_SUCCESS);
  }
  // In 32-bit counter arithmetic: growth, never a step back (a wrap reads as small growth).
  EXPECT_LT(static_cast<DWORD>(received[1] - received[0]), 0x80000000u);
  EXPECT_LT(static_cast<DWORD>(sent[1] - sent[0]), 0x80000000u);
}

TEST_F(ProbeLinux, UnknownNameIsNotConnected) {
  WCHAR address[kAddressUnits] = {};
  // At 17 characters the name is longer than the 15 Linux allows, so no interface can have it.
  EXPECT_EQ(GetConnectionAddress(u"no-such-interface", address), ERROR_SUCCESS);
  EXPECT_EQ(address[0], 0);
}

// The watched address also on another interface (here loopback, whose index is lower): the
// interface that carries the connection is read, not the first in the address table. Each case
// runs in a child process in a network namespace of its own; the child answers with the name of
// the interface it read.
TEST_F(ProbeLinux, AnAddressAlsoOnLoopbackIsReadOnTheConnectionsInterface) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a network namespace needs root";
  }
  struct Case {
    const char* what;
    const char* setup;  // after lo is up and the veth pair tw0/tw1 is made
    const char* read;   // the interface whose counters must be read
  };
  // The first two cases differ only in the order in which the addresses are added. In the last two
  // the link is no connection, as it either lacks the address or is down, so loopback is the one
  // to read.
  const Case cases[] = {
      {"on loopback and on the link",
       "ip addr add 198.51.100.129/32 dev lo && "
       "ip addr add 198.51.100.129/24 dev tw0 && ip link set tw0 up",
       "tw0"},
      {"on the link and then on loopback",
       "ip addr add 198.51.100.129/24 dev tw0 && "
       "ip link set tw0 up && ip addr add 198.51.100.129/32 dev lo",
       "tw0"},
      {"on loopback alone", "ip addr add 198.51.100.129/32 dev lo && ip link set tw0 up", "lo"},
      {"on loopback and on a link that is down",
       "ip addr add 198.51.100.129/32 dev lo && "
       "ip addr add 198.51.100.129/24 dev tw0",
       "lo"},
  };
  for (const Case& c : cases) {
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    // Unsharing the namespace affects the calling process, so a child does it and the test's own
    // process keeps its interfaces.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(answer[0]);
      // The child reports "-" if the setup or the read fails, which the parent sees as a wrong
      // name.
      std::string read = "-";
      // The shell started here inherits the new namespace, so its ip commands act there. The chain
      // stops at the first command that fails.
      if (::unshare(CLONE_NEWNET) == 0 &&
          std::system(
              (std::string("exec >/dev/null 2>&1; ip link set lo up && ip link add tw0 type "
                           "veth peer name tw1 && ip link set tw1 up && ") +
               c.setup)
                  .c_str()) == 0) {
        InterfaceOctets octets{};
        char name[IF_NAMESIZE] = "?";
        // An index has meaning only within its namespace, so the child turns it into a name before
        // it exits.
        if (GetInterfaceOctets64(u"198.51.100.129", octets) == 0 &&
            ::if_indextoname(octets.Index, name) != nullptr) {
          read = name;
        }
      }
      (void)!::write(answer[1], read.data(), read.size());
      ::_exit(0);
    }
    ::close(answer[1]);
    char buffer[64];
    // The parent has closed its own write end, so this returns with zero bytes if the child ends
    // without writing, instead of waiting forever.
    const ssize_t length = ::read(answer[0], buffer, sizeof buffer);
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    // A failed read gives -1, which is taken as an empty answer because the cast would make it a
    // huge length.
    EXPECT_EQ(std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0), c.read)
        << c.what;
  }
}

}  // namespace
