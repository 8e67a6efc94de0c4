// The published calls on this machine's own interfaces, checked against getifaddrs and sysfs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/iphlpapi.h"
#include "platform/net_testing.h"
#include "platform/ras.h"
#include "tests/net/host_interfaces.h"

namespace {

using testing_support::HostInterface;

// Compares what the RAS, IP Helper and boot id calls report on the Linux back end with a separate
// reading of the same machine. The snapshot in host_ is taken when the fixture object is built,
// and SetUp then selects the back end before the test body runs. Expectations are derived from
// that snapshot, so the tests fit machines with different interfaces, but an interface or address
// that changes during a test can make the two sides disagree. Byte counters move all the time, so
// they are checked against bounds and not for equality.
class LinuxNet : public ::testing::Test {
 protected:
  void SetUp() override { wce::SelectNetBackend(wce::NetBackend::Linux); }
  std::vector<HostInterface> host_ = testing_support::HostInterfaces();
};

std::string Narrow(const WCHAR* text) {
  return wce::ToUtf8(text);
}

TEST_F(LinuxNet, PhoneBookIsEveryInterfaceButLoopbackInIndexOrder) {
  std::vector<std::string> expected;
  for (const HostInterface& i : host_) {
    if (!i.loopback) {
      expected.push_back(i.name);
    }
  }
  DWORD bytes = 0;
  DWORD count = 0;
  // A null buffer with zero bytes asks only for the size. On a machine with nothing but loopback
  // there is nothing to fit, so zero bytes are enough and the call succeeds.
  ASSERT_EQ(RasEnumEntries(nullptr, nullptr, nullptr, &bytes, &count),
            expected.empty() ? ERROR_SUCCESS : ERROR_BUFFER_TOO_SMALL);
  // One element more than reported keeps entries[0] valid when count is 0, and leaves room for an
  // interface that appears between the two calls.
  std::vector<RASENTRYNAME> entries(count + 1);
  entries[0].dwSize = sizeof(RASENTRYNAME);
  bytes = static_cast<DWORD>(entries.size() * sizeof(RASENTRYNAME));
  ASSERT_EQ(RasEnumEntries(nullptr, nullptr, entries.data(), &bytes, &count), ERROR_SUCCESS);
  std::vector<std::string> listed;
  for (DWORD i = 0; i < count; ++i) {
    listed.push_back(Narrow(entries[i].szEntryName));
  }
  // Whole vectors are compared, so a name out of order fails as well as a missing or extra one.
  EXPECT_EQ(listed, expected);
}

TEST_F(LinuxNet, ConnectedAreTheInterfacesUpWithAnIpv4Address) {
  std::vector<std::string> expected;
  for (const HostInterface& i : host_) {
    if (!i.loopback && i.upAndRunning && !i.ipv4.empty()) {
      expected.push_back(i.name);
    }
  }
  // A connection is one interface, so the snapshot's size bounds the count and no sizing call is
  // needed. The extra element keeps connections[0] valid if host_ is empty.
  std::vector<RASCONN> connections(host_.size() + 1);
  connections[0].dwSize = sizeof(RASCONN);
  DWORD bytes = static_cast<DWORD>(connections.size() * sizeof(RASCONN));
  DWORD count = 0;
  ASSERT_EQ(RasEnumConnections(connections.data(), &bytes, &count), ERROR_SUCCESS);
  std::vector<std::string> listed;
  for (DWORD i = 0; i < count; ++i) {
    const std::string name = Narrow(connections[i].szEntryName);
    listed.push_back(name);
    // The handle is the interface index, and it projects the interface's first address.
    RASPPPIP ip{};
    ip.dwSize = sizeof(ip);
    // Set anew for each connection, because the call takes it as the capacity and may write to it.
    DWORD ipBytes = sizeof(ip);
    ASSERT_EQ(RasGetProjectionInfo(connections[i].hrasconn, RASP_PppIp, &ip, &ipBytes),
              ERROR_SUCCESS);
    for (const HostInterface& h : host_) {
      if (h.name == name) {
        EXPECT_EQ(connections[i].hrasconn, h.index);
        EXPECT_EQ(Narrow(ip.szIpAddress), h.ipv4.front());
      }
    }
  }
  EXPECT_EQ(listed, expected);
}

TEST_F(LinuxNet, ProjectionOfNoInterfaceIsAnInvalidHandle) {
  RASPPPIP ip{};
  ip.dwSize = sizeof(ip);
  DWORD bytes = sizeof(ip);
  EXPECT_EQ(RasGetProjectionInfo(0x7FFFFFF0, RASP_PppIp, &ip, &bytes), ERROR_INVALID_HANDLE);
  for (const HostInterface& h : host_) {
    if (h.loopback) {  // loopback is never a connection, though it is up with an address
      EXPECT_EQ(RasGetProjectionInfo(h.index, RASP_PppIp, &ip, &bytes), ERROR_INVALID_HANDLE);
    }
  }
}

TEST_F(LinuxNet, AddressTableHoldsEveryIpv4AddressWithItsInterface) {
  ULONG bytes = 0;
  // Even an empty table has its row count in front, so zero bytes can never be enough here, unlike
  // in the phone book call.
  ASSERT_EQ(GetIpAddrTable(nullptr, &bytes, FALSE), ERROR_INSUFFICIENT_BUFFER);
  bytes += 4 * sizeof(MIB_IPADDRROW);  // room for addresses added meanwhile
  // Raw bytes, because the table is a count followed by a varying number of rows and its declared
  // type has room for one.
  std::vector<unsigned char> memory(bytes);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(memory.data());
  ASSERT_EQ(GetIpAddrTable(table, &bytes, FALSE), ERROR_SUCCESS);
  std::size_t expectedRows = 0;
  for (const HostInterface& h : host_) {
    for (const std::string& address : h.ipv4) {
      ++expectedRows;
      bool found = false;
      for (DWORD r = 0; r < table->dwNumEntries; ++r) {
        const auto* b = reinterpret_cast<const unsigned char*>(&table->table[r].dwAddr);
        const std::string text = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                                 std::to_string(b[2]) + "." + std::to_string(b[3]);
        found = found || (text == address && table->table[r].dwIndex == h.index);
      }
      EXPECT_TRUE(found) << h.name << " " << address;
    }
  }
  EXPECT_EQ(table->dwNumEntries, expectedRows);
}

TEST_F(LinuxNet, IfEntryReadsTheKernelsByteCounters) {
  // One sample reads the counters of every interface at once: each reading lies between the sysfs
  // readings taken before the first call and after the last.
  std::vector<std::uint64_t> rxBefore, txBefore;
  for (const HostInterface& h : host_) {
    rxBefore.push_back(testing_support::SysfsCounter(h.name, "rx_bytes"));
    txBefore.push_back(testing_support::SysfsCounter(h.name, "tx_bytes"));
  }
  std::vector<MIB_IFROW> rows(host_.size());
  // Taking the sysfs readings inside this loop could make a later interface's reading newer than
  // the sample its row came from.
  for (std::size_t i = 0; i < host_.size(); ++i) {
    rows[i].dwIndex = host_[i].index;
    ASSERT_EQ(GetIfEntry(&rows[i]), ERROR_SUCCESS) << host_[i].name;
  }
  for (std::size_t i = 0; i < host_.size(); ++i) {
    const HostInterface& h = host_[i];
    SCOPED_TRACE(h.name);
    const MIB_IFROW& row = rows[i];
    // The checks below subtract modulo 2^32, which carries them across a wrap. With 4294967290
    // before, a row reading of 4 and 4294967306 after, the differences are 10 and 16. A row older
    // than the first reading would give a difference near 2^32 and fail.
    const std::uint64_t rxAfter = testing_support::SysfsCounter(h.name, "rx_bytes");
    const std::uint64_t txAfter = testing_support::SysfsCounter(h.name, "tx_bytes");
    // Traffic may flow meanwhile: the 32-bit reading lies between the two sysfs readings.
    EXPECT_LE(static_cast<DWORD>(row.dwInOctets - static_cast<DWORD>(rxBefore[i])),
              static_cast<DWORD>(rxAfter - rxBefore[i]));
    EXPECT_LE(static_cast<DWORD>(row.dwOutOctets - static_cast<DWORD>(txBefore[i])),
              static_cast<DWORD>(txAfter - txBefore[i]));
    EXPECT_EQ(row.dwIndex, h.index);
  }
  MIB_IFROW row{};
  row.dwIndex = 0x7FFFFFF0;
  EXPECT_EQ(GetIfEntry(&row), ERROR_NOT_FOUND);
}

TEST_F(LinuxNet, TheBootIsTheKernelsBootId) {
  BYTE id[wce::kBootIdBytes] = {};
  ASSERT_EQ(wce::GetCountersBootId(id), ERROR_SUCCESS);
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string text;
  std::getline(file, text);
  std::string hex;
  // The high half of each byte comes first, as in the kernel's text: 0x3f gives "3" and then "f".
  for (BYTE b : id) {
    const char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  EXPECT_EQ(hex, text);
}

TEST_F(LinuxNet, IfEntry2ReadsTheSameInterfaceAsIfEntry) {
  for (const HostInterface& i : host_) {
    SCOPED_TRACE(i.name);
    MIB_IF_ROW2 row{};
    row.InterfaceIndex = i.index;
    ASSERT_EQ(GetIfEntry2(&row), ERROR_SUCCESS);
    EXPECT_EQ(row.InterfaceIndex, i.index);
    MIB_IFROW narrow{};
    narrow.dwIndex = i.index;
    // The wide row was read first, so this difference is the growth since then. A step back would
    // wrap to nearly 2^32, far above the bound of 2^30.
    ASSERT_EQ(GetIfEntry(&narrow), ERROR_SUCCESS);
    // Read one after the other: the counters may only have grown between the two reads.
    EXPECT_LT(narrow.dwInOctets - static_cast<DWORD>(row.InOctets), 1u << 30);
  }
  MIB_IF_ROW2 unknown{};
  unknown.InterfaceIndex = 0x7FFFFFF0;
  // An unknown interface has a different error in each call: ERROR_FILE_NOT_FOUND here,
  // ERROR_NOT_FOUND from GetIfEntry.
  EXPECT_EQ(GetIfEntry2(&unknown), ERROR_FILE_NOT_FOUND);
}

}  // namespace
