// The real tallomon on the linux back end counts a real transfer to the byte. Two network
// namespaces of the test's own are joined by a veth pair; the monitor runs in one of them and
// watches its end, and a bounded UDP transfer crosses the pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

TEST_F(RealTraffic, TheMonitorCountsWhatTheKernelCounted) {
  std::string monitor = testing_support::InstallProgram(TALLOMON_PATH, install.path());
  std::string options(432, '\0');
  for (std::size_t i = 0; i < meterLink.size(); ++i) options[2 * i] = meterLink[i];
  options[420] = 1;
  WriteWholeFile(install.File("options"), options);

  // A fast clock: a cycle every 50 ms of real time.
  Program tallomon({"ip", "netns", "exec", meter, monitor},
                   {"WCE_CLOCK=fast:100@2007-03-13T10:00:00", "WCE_RUNTIME_DIR=" + runtime.path()});
  ASSERT_TRUE(
      WaitUntil([&] { return testing_support::FileExists(install.File("traffic.dat")); }, 20000));

  // 200 datagrams of 1000 bytes from the peer's end to the meter's.
  ASSERT_TRUE(Shell("ip netns exec " + peer +
                    " bash -c 'for i in $(seq 200); do printf \"%1000s\" x >/dev/udp/10.213.7.1/9; "
                    "done'"));

  // Once the link is quiet, the monitor's next samples hold exactly the kernel's count.
  std::uint64_t kernel = 0;
  bool equal = WaitUntil(
      [&] {
        kernel = KernelCount();
        return kernel >= 200 * 1042 && StoredLifetime() == static_cast<DWORD>(kernel);
      },
      20000);
  EXPECT_TRUE(equal) << "kernel " << kernel << " bytes, traffic.dat " << StoredLifetime();
  EXPECT_GE(kernel, 200u * 1042u) << "the transfer crossed the link";
}

}  // namespace
