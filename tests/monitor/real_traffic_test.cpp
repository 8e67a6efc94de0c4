// The real tallomon on the linux back end counts a real transfer to the byte. Two network
// namespaces of the test's own are joined by a veth pair; the monitor runs in one of them and
// watches its end, and a bounded UDP transfer crosses the pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/records.h"
#include "tests/support/program.h"
#include "tests/support/stored_traffic.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Program;
using testing_support::ReadWholeFile;
using testing_support::WaitUntil;
using testing_support::WriteWholeFile;

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class RealTraffic : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP()
          << "counting real traffic needs root, to make network namespaces and a veth pair";
    }
    std::string id = std::to_string(::getpid() % 100000);
    meter = "tallo-m" + id;
    peer = "tallo-p" + id;
    meterLink = "tm" + id;
    peerLink = "tp" + id;
    if (!Shell("ip netns add " + meter) || !Shell("ip netns add " + peer)) {
      GTEST_SKIP() << "network namespaces cannot be made here";
    }
    made = true;
    // No IPv6 on either end: its router and neighbour solicitations would add traffic at times of
    // their own choosing.
    for (const std::string& ns : {meter, peer}) {
      ASSERT_TRUE(Shell("ip netns exec " + ns + " sysctl -w net.ipv6.conf.all.disable_ipv6=1"));
      ASSERT_TRUE(Shell("ip netns exec " + ns + " sysctl -w net.ipv6.conf.default.disable_ipv6=1"));
      ASSERT_TRUE(Shell("ip -n " + ns + " link set lo up"));
    }
    ASSERT_TRUE(Shell("ip link add " + meterLink + " netns " + meter + " type veth peer name " +
                      peerLink + " netns " + peer));
    ASSERT_TRUE(Shell("ip -n " + meter + " addr add 10.213.7.1/30 dev " + meterLink));
    ASSERT_TRUE(Shell("ip -n " + peer + " addr add 10.213.7.2/30 dev " + peerLink));
    ASSERT_TRUE(Shell("ip -n " + meter + " link set " + meterLink + " up"));
    ASSERT_TRUE(Shell("ip -n " + peer + " link set " + peerLink + " up"));
  }
  void TearDown() override {
    if (made) {
      Shell("ip netns del " + meter);
      Shell("ip netns del " + peer);
    }
  }

  std::uint64_t KernelCount() {
    std::string base =
        "ip netns exec " + meter + " cat /sys/class/net/" + meterLink + "/statistics/";
    return std::strtoull(testing_support::CommandOutput(base + "rx_bytes").c_str(), nullptr, 10) +
           std::strtoull(testing_support::CommandOutput(base + "tx_bytes").c_str(), nullptr, 10);
  }
  DWORD StoredLifetime() {
    return testing_support::StoredTraffic(install.File("traffic.dat")).LifetimeBytes;
  }

  bool made = false;
  std::string meter, peer, meterLink, peerLink;
  testing_support::TempDir install;
  testing_support::TempDir runtime;
};

TEST_F(RealTraffic, TheMonitorCountsWhatTheKernelCountedAcrossRestartsAndLinkDrops) {
  std::string monitor = testing_support::InstallProgram(TALLOMON_PATH, install.path());
  std::string options(432, '\0');
  for (std::size_t i = 0; i < meterLink.size(); ++i) options[2 * i] = meterLink[i];
  options[420] = 1;
  WriteWholeFile(install.File("options"), options);

  // A fresh installation counts from what the link carried when the monitor first saw it; the
  // link has carried nothing yet.
  const std::uint64_t before = KernelCount();
  auto Start = [&] {
    // A fast clock: a cycle every 50 ms of real time.
    return std::make_unique<Program>(
        std::vector<std::string>{"ip", "netns", "exec", meter, monitor},
        std::vector<std::string>{"WCE_CLOCK=fast:100@2007-03-13T10:00:00",
                                 "WCE_RUNTIME_DIR=" + runtime.path()});
  };
  auto State = [&] {
    TrafficRecord record{};
    testing_support::ReadStoredTraffic(install.File("traffic.dat"), record);
    return record.ConnectionState[0];
  };
  // Datagrams of 1000 bytes from the peer's end to the meter's, and nowhere else.
  auto Send = [&](int datagrams) {
    return Shell("ip netns exec " + peer + " bash -c 'for i in $(seq " + std::to_string(datagrams) +
                 "); do printf \"%1000s\" x >/dev/udp/10.213.7.1/9; done'");
  };
  // Once the link is quiet, the monitor's next samples hold exactly the kernel's count.
  std::uint64_t kernel = 0;
  auto CountsAgree = [&](std::uint64_t atLeast) {
    return WaitUntil(
        [&] {
          kernel = KernelCount();
          return kernel >= atLeast && StoredLifetime() == static_cast<DWORD>(kernel - before);
        },
        20000);
  };

  auto tallomon = Start();
  ASSERT_TRUE(WaitUntil([&] { return State() == Connected; }, 20000));

  ASSERT_TRUE(Send(100));
  EXPECT_TRUE(CountsAgree(100 * 1042))
      << "kernel " << kernel << ", traffic.dat " << StoredLifetime();

  // Stopped: what passes meanwhile is counted once, by the next monitor's first cycle.
  tallomon.reset();
  ASSERT_TRUE(Send(100));
  tallomon = Start();
  EXPECT_TRUE(CountsAgree(200 * 1042))
      << "after a restart: kernel " << kernel << ", traffic.dat " << StoredLifetime();
  ASSERT_TRUE(Send(100));
  EXPECT_TRUE(CountsAgree(300 * 1042))
      << "kernel " << kernel << ", traffic.dat " << StoredLifetime();

  // The link goes down and comes back: only its growth is counted.
  ASSERT_TRUE(Shell("ip -n " + meter + " link set " + meterLink + " down"));
  ASSERT_TRUE(WaitUntil([&] { return State() == Disconnected; }, 20000));
  ASSERT_TRUE(Shell("ip -n " + meter + " link set " + meterLink + " up"));
  ASSERT_TRUE(WaitUntil([&] { return State() == Connected; }, 20000));
  ASSERT_TRUE(Send(100));
  EXPECT_TRUE(CountsAgree(400 * 1042))
      << "after a link drop: kernel " << kernel << ", traffic.dat " << StoredLifetime();
  EXPECT_EQ(before, 0u) << "the link carried nothing before the monitor first saw it";
}

}  // namespace
