// The published calls on the simulated back end: the buffer protocol, the description file and its
// injected failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/iphlpapi.h"
#include "platform/ras.h"
#include "platform/winsock.h"
#include "tests/net/sim_device.h"
#include "tests/support/fifo.h"

namespace {

using testing_support::SimulatedDevice;

// Feeds small device descriptions to the simulated back end and checks the answers of the
// published calls, with their error codes and needed sizes. Building a SimulatedDevice writes the
// text to a temporary file and selects it, so that has to come before the first call of a test. A
// description can also script failures for a named call, and these are used up from call to call
// until the file is replaced. Two tests stand apart: one checks inet_addr against a table of
// texts, the other how environment variables choose the back end.
std::u16string Text(const WCHAR* text) {
  return text;
}

TEST(SimulatedRas, EnumEntriesReportsNeededBytesThenFills) {
  SimulatedDevice device("entry GPRS\nentry \"My ISP\"\nentry 中国移动\n");
  RASENTRYNAME one{};
  one.dwSize = sizeof(RASENTRYNAME);
  DWORD bytes = sizeof(one);
  DWORD count = 0;
  // One element cannot hold three entries. The call fails but still writes back the bytes and the
  // count, and the second call passes those bytes on unchanged as its capacity.
  ASSERT_EQ(RasEnumEntries(nullptr, nullptr, &one, &bytes, &count), ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(bytes, 3 * sizeof(RASENTRYNAME));
  EXPECT_EQ(count, 3u);

  std::vector<RASENTRYNAME> all(3);
  all[0].dwSize = sizeof(RASENTRYNAME);
  ASSERT_EQ(RasEnumEntries(nullptr, nullptr, all.data(), &bytes, &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Text(all[0].szEntryName), u"GPRS");
  EXPECT_EQ(Text(all[1].szEntryName), u"My ISP");
  EXPECT_EQ(Text(all[2].szEntryName), u"中国移动");
}

TEST(SimulatedRas, WrongSizeFieldIsRefused) {
  SimulatedDevice device("entry GPRS\nconnection GPRS 10.0.0.1\n");
  RASENTRYNAME entry{};
  // The byte count is the full structure size in all three checks, so the refusal rests on the
  // size field and not on a short buffer.
  entry.dwSize = 46;
  DWORD bytes = sizeof(entry);
  DWORD count = 0;
  EXPECT_EQ(RasEnumEntries(nullptr, nullptr, &entry, &bytes, &count), ERROR_INVALID_SIZE);
  RASCONN connection{};
  connection.dwSize = 56;
  bytes = sizeof(connection);
  EXPECT_EQ(RasEnumConnections(&connection, &bytes, &count), ERROR_INVALID_SIZE);
  RASPPPIP ip{};
  ip.dwSize = 72;
  bytes = sizeof(ip);
  // Handle 1 belongs to the only connection in the description, so a bad handle cannot be what is
  // refused.
  EXPECT_EQ(RasGetProjectionInfo(1, RASP_PppIp, &ip, &bytes), ERROR_INVALID_SIZE);
}

TEST(SimulatedRas, ConnectionsCarryHandlesThatProjectTheirAddress) {
  SimulatedDevice device(
      "connection GPRS 10.0.0.1\n"
      "connection CSD 10.9.8.7 handle=77\n");
  std::vector<RASCONN> connections(2);
  connections[0].dwSize = sizeof(RASCONN);
  DWORD bytes = 2 * sizeof(RASCONN);
  DWORD count = 0;
  ASSERT_EQ(RasEnumConnections(connections.data(), &bytes, &count), ERROR_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(connections[0].hrasconn, 1u);  // its place in the file
  EXPECT_EQ(connections[1].hrasconn, 77u);
  EXPECT_EQ(Text(connections[1].szEntryName), u"CSD");

  RASPPPIP ip{};
  ip.dwSize = sizeof(ip);
  // Ten bytes are too few. The call writes back the 80 it needs, and the next call succeeds with
  // that value as it stands.
  bytes = 10;
  ASSERT_EQ(RasGetProjectionInfo(77, RASP_PppIp, &ip, &bytes), ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(bytes, 80u);
  ASSERT_EQ(RasGetProjectionInfo(77, RASP_PppIp, &ip, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(Text(ip.szIpAddress), u"10.9.8.7");
  // CSD is second in the file, but its explicit handle replaces the place number, so 2 names no
  // connection.
  EXPECT_EQ(RasGetProjectionInfo(2, RASP_PppIp, &ip, &bytes), ERROR_INVALID_HANDLE);
}

TEST(SimulatedIpHelper, AddressTableGrowsAndRowsCarryIndexAndMask) {
  SimulatedDevice device(
      "interface 3 rx=10 tx=20 10.0.0.9/24 10.0.1.9\n"
      "interface 1 127.0.0.1/8\n");
  MIB_IPADDRTABLE one{};
  ULONG bytes = sizeof(one);
  ASSERT_EQ(GetIpAddrTable(&one, &bytes, FALSE), ERROR_INSUFFICIENT_BUFFER);
  // The row count takes 4 bytes. Interface 3 brings two rows and interface 1 brings one, which
  // makes three.
  ASSERT_EQ(bytes, 4u + 3 * sizeof(MIB_IPADDRROW));

  std::vector<unsigned char> memory(bytes);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(memory.data());
  ASSERT_EQ(GetIpAddrTable(table, &bytes, FALSE), ERROR_SUCCESS);
  ASSERT_EQ(table->dwNumEntries, 3u);
  EXPECT_EQ(table->table[0].dwAddr, inet_addr("10.0.0.9"));
  EXPECT_EQ(table->table[0].dwIndex, 3u);
  // A prefix of 24 sets the first 24 bits of the mask. The address without a prefix, checked next,
  // gets the full 32.
  EXPECT_EQ(table->table[0].dwMask, inet_addr("255.255.255.0"));
  EXPECT_EQ(table->table[1].dwMask, inet_addr("255.255.255.255"));
  // Unsorted rows keep the order of the file, so interface 1 comes after both addresses of
  // interface 3.
  EXPECT_EQ(table->table[2].dwIndex, 1u);

  ASSERT_EQ(GetIpAddrTable(table, &bytes, TRUE), ERROR_SUCCESS);
  EXPECT_EQ(table->table[0].dwAddr, inet_addr("10.0.0.9"));
  EXPECT_EQ(table->table[1].dwAddr, inet_addr("10.0.1.9"));
  EXPECT_EQ(table->table[2].dwAddr, inet_addr("127.0.0.1"));
}

TEST(SimulatedIpHelper, IfEntryCutsCountersToTheirLow32Bits) {
  SimulatedDevice device("interface 5 rx=4294967396 tx=7\n");  // rx = 2^32 + 100
  MIB_IFROW row{};
  row.dwIndex = 5;
  ASSERT_EQ(GetIfEntry(&row), ERROR_SUCCESS);
  EXPECT_EQ(row.dwInOctets, 100u);
  EXPECT_EQ(row.dwOutOctets, 7u);
  row.dwIndex = 6;
  EXPECT_EQ(GetIfEntry(&row), ERROR_NOT_FOUND);
}

TEST(SimulatedIpHelper, IfEntry2CarriesTheCountersInFull) {
  SimulatedDevice device("interface 5 rx=4294967396 tx=8589934599\n");  // 2^32 + 100, 2^33 + 7
  MIB_IF_ROW2 row{};
  row.InterfaceIndex = 5;
  ASSERT_EQ(GetIfEntry2(&row), ERROR_SUCCESS);
  EXPECT_EQ(row.InterfaceIndex, 5u);
  EXPECT_EQ(row.InOctets, 4294967396u);
  EXPECT_EQ(row.OutOctets, 8589934599u);
  // The row is cleared between cases because a LUID or index left from the case before would take
  // part in the lookup.
  row = MIB_IF_ROW2{};
  row.InterfaceLuid.Info.NetLuidIndex = 5;  // the LUID, when given, names the interface
  // No interface 99 is described, so success shows that the index is not consulted once the LUID
  // is set.
  row.InterfaceIndex = 99;
  ASSERT_EQ(GetIfEntry2(&row), ERROR_SUCCESS);
  EXPECT_EQ(row.InOctets, 4294967396u);
  row = MIB_IF_ROW2{};
  row.InterfaceIndex = 6;
  EXPECT_EQ(GetIfEntry2(&row), ERROR_FILE_NOT_FOUND);
  row = MIB_IF_ROW2{};
  // With LUID and index both zero the row names no interface at all. That is a bad parameter, not
  // an interface that was not found.
  EXPECT_EQ(GetIfEntry2(&row), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetIfEntry2(nullptr), ERROR_INVALID_PARAMETER);
}

TEST(SimulatedIpHelper, TheBootIsTheFilesOrZero) {
  BYTE id[wce::kBootIdBytes];
  {
    SimulatedDevice device("interface 5\n");
    // The fill proves that the call writes the zeros itself. Without a boot line it still
    // succeeds, so a caller recognizes an absent id by its value and not by an error.
    std::memset(id, 0xAA, sizeof id);
    ASSERT_EQ(wce::GetCountersBootId(id), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(id, std::string(16, '\0').data(), 16), 0);
  }
  {
    SimulatedDevice device("boot 0123456789abcdef\n");
    ASSERT_EQ(wce::GetCountersBootId(id), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(id, "0123456789abcdef", 16), 0);
  }
  {
    SimulatedDevice device("boot 0123456789abcdefg\n");  // 17 bytes: no boot id
    std::memset(id, 0xAA, sizeof id);
    EXPECT_EQ(wce::GetCountersBootId(id), ERROR_INVALID_DATA);
    EXPECT_EQ(id[0], 0xAA) << "untouched on an error";
  }
}

// A malformed description gives ERROR_INVALID_DATA to every call; a missing one
// ERROR_FILE_NOT_FOUND. Neither may crash.
TEST(SimulatedFile, MalformedDescriptionsAreErrors) {
  // Several texts sit just past a limit: a prefix of 33 exceeds the 32 bits of an address, and a
  // failure code of 0 would be ERROR_SUCCESS, which is no failure. Naming the same interface twice
  // is an error too, not a merge.
  const char* const malformed[] = {
      "bogus line\n",
      "entry\n",
      "entry \"unterminated\n",
      "entry ABCDEFGHIJKLMNOPQRSTU\n",  // 21 characters: longer than a RAS name
      "connection GPRS\n",
      "connection GPRS 1234567890123456\n",  // address longer than 15
      "connection GPRS 10.0.0.1 handle=x\n",
      "interface 0 10.0.0.1\n",
      "interface 2 10.0.0.300\n",
      "interface 2 10.0.0.1/33\n",
      "interface 2 rx=-1\n",
      "interface 2\ninterface 2\n",
      "fail GetIfEntry\n",
      "fail GetIfEntry 0\n",
      "fail NoSuchCall 5\n",
      "fail GetIfEntry 5 count=0\n",
      "fail GetIfEntry 5 times=2\n",
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    SimulatedDevice device(text);
    DWORD bytes = 0;
    DWORD count = 0;
    // This call needs only the entries, yet a fault in an interface or fail line reaches it as
    // well: a description is taken or refused as a whole.
    EXPECT_EQ(RasEnumEntries(nullptr, nullptr, nullptr, &bytes, &count), ERROR_INVALID_DATA);
    MIB_IFROW row{};
    row.dwIndex = 2;
    EXPECT_EQ(GetIfEntry(&row), ERROR_INVALID_DATA);
  }
}

TEST(SimulatedFile, CommentsQuotesAndBlankLinesAreAccepted) {
  // A # starts a comment at the beginning of a line or after a space, but stays part of the name
  // inside x#y. The carriage return before a line end and leading spaces are dropped, and a
  // backslash keeps a quote inside a quoted name.
  SimulatedDevice device(
      "# a device\n"
      "\n"
      "entry \"say \\\"hi\\\"\"   # trailing comment\r\n"
      "  entry x#y\n");
  RASENTRYNAME entries[2] = {};
  entries[0].dwSize = sizeof(RASENTRYNAME);
  DWORD bytes = sizeof(entries);
  DWORD count = 0;
  ASSERT_EQ(RasEnumEntries(nullptr, nullptr, entries, &bytes, &count), ERROR_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(Text(entries[0].szEntryName), u"say \"hi\"");
  EXPECT_EQ(Text(entries[1].szEntryName), u"x#y");
}

TEST(SimulatedFile, MissingFileIsFileNotFound) {
  SimulatedDevice device;
  // The device is kept for its temporary directory. This second selection points the back end at a
  // name in it that was never written.
  wce::SelectNetBackend(wce::NetBackend::Simulated, device.path() + ".absent");
  DWORD bytes = 0;
  DWORD count = 0;
  EXPECT_EQ(RasEnumConnections(nullptr, &bytes, &count), ERROR_FILE_NOT_FOUND);
}

// A FIFO in the description's place is a damaged description, not a wait for a writer.
TEST(SimulatedFile, AFifoIsRefusedWithoutWaiting) {
  SimulatedDevice device;
  testing_support::Fifo fifo(device.path() + ".fifo");
  ASSERT_TRUE(fifo.made());
  wce::SelectNetBackend(wce::NetBackend::Simulated, device.path() + ".fifo");
  DWORD bytes = 0;
  DWORD count = 0;
  // The error code alone would not show whether the open had blocked first, so the watchdog is
  // checked too.
  EXPECT_EQ(RasEnumConnections(nullptr, &bytes, &count), ERROR_INVALID_DATA);
  EXPECT_FALSE(fifo.watchdogFired()) << "the open waited for a writer";
}

// Gives back only the error code, as the failure tests have no use for the counters. The row is
// built anew for each call, so nothing carries over.
DWORD ReadIf(DWORD index) {
  MIB_IFROW row{};
  row.dwIndex = index;
  return GetIfEntry(&row);
}

TEST(SimulatedFailures, CountedFailuresAreUsedUpAndRestartWithANewFile) {
  SimulatedDevice device(
      "interface 2 rx=1\n"
      "fail GetIfEntry 621 count=2\n"
      "fail GetIfEntry 31 count=1\n");
  // Failures for the same call are used up in file order: 621 twice, then 31 once, and after that
  // the interface is really read.
  EXPECT_EQ(ReadIf(2), 621u);
  EXPECT_EQ(ReadIf(2), 621u);
  EXPECT_EQ(ReadIf(2), 31u);
  EXPECT_EQ(ReadIf(2), ERROR_SUCCESS);
  EXPECT_EQ(ReadIf(2), ERROR_SUCCESS);

  // Other calls are not affected.
  ULONG bytes = 0;
  // This is the ordinary answer to a sizing call, not a scripted failure.
  EXPECT_EQ(GetIpAddrTable(nullptr, &bytes, FALSE), ERROR_INSUFFICIENT_BUFFER);

  // The back end notices the replaced file without being selected again and starts its counts
  // afresh, so 621 comes back once although the earlier failures were used up.
  device.Write("interface 2 rx=1\nfail GetIfEntry 621 count=1\n");
  EXPECT_EQ(ReadIf(2), 621u);
  EXPECT_EQ(ReadIf(2), ERROR_SUCCESS);
}

TEST(SimulatedFailures, UncountedFailureNeverEnds) {
  SimulatedDevice device("connection A 1.2.3.4\nfail RasGetProjectionInfo 730\n");
  RASPPPIP ip{};
  ip.dwSize = sizeof(ip);
  for (int i = 0; i < 4; ++i) {
    DWORD bytes = sizeof(ip);
    // Handle 1 is a valid connection, so 730 can only come from the fail line, which has no count
    // to run down.
    EXPECT_EQ(RasGetProjectionInfo(1, RASP_PppIp, &ip, &bytes), 730u);
  }
}

TEST(InetAddr, ParsesTheDottedForms) {
  struct Case {
    const char* text;
    unsigned char bytes[4];
    bool valid;
  };
  // The last part fills all bytes that remain: 258 is 0x0102, so 10.258 ends in 0, 1, 2. A leading
  // zero means octal, so 0255 is 173, while 08 and 09 are refused because 8 and 9 are not octal
  // digits. 4294967296 is 2^32, one more than four bytes can hold.
  const Case cases[] = {
      {"192.0.2.2", {192, 0, 2, 2}, true},
      {"0.0.0.0", {0, 0, 0, 0}, true},
      {"255.255.255.254", {255, 255, 255, 254}, true},
      {"10.258", {10, 0, 1, 2}, true},  // the last part fills the rest
      {"0x7f.1", {127, 0, 0, 1}, true},
      {"010.0.0.1", {8, 0, 0, 1}, true},  // octal
      {"", {}, false},
      {"1.2.3.4.5", {}, false},
      {"1.2.3.256", {}, false},
      {"1.2..4", {}, false},
      {"1.2.3.4 ", {}, false},
      {"08.1.1.1", {}, false},
      {"a.b.c.d", {}, false},
      // The usual four decimal parts are read on a shorter way: what it must leave to the general
      // reading (leading zeros in any part, more than three digits, a part missing at either end).
      {"10.77.0.1", {10, 77, 0, 1}, true},
      {"1.2.3.0", {1, 2, 3, 0}, true},
      {"10.010.0.01", {10, 8, 0, 1}, true},
      {"0X0A.0xff.0.1", {10, 255, 0, 1}, true},
      {"09.1.1.1", {}, false},
      {"1000.1.1.1", {}, false},
      {"0255.1.1.1", {173, 1, 1, 1}, true},
      {".1.2.3", {}, false},
      {"1.2.3.4.", {}, false},
      {"1.2.3.4x", {}, false},
      {"-1.2.3.4", {}, false},
      {"1.2.3", {1, 2, 0, 3}, true},
      {"167772161", {10, 0, 0, 1}, true},
      {"4294967296", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ULONG expected = INADDR_NONE;
    if (c.valid) {
      // Copying the bytes in order gives network byte order on any machine.
      std::memcpy(&expected, c.bytes, 4);
    }
    EXPECT_EQ(inet_addr(c.text), expected);
  }
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

}  // namespace

namespace {

// The back end a program gets from its environment, as chosen at its first call.
TEST(NetSetting, EnvironmentChoosesTheBackEnd) {
  testing_support::TempDir dir;
  const std::string file = dir.File("device.txt");
  testing_support::WriteWholeFile(file, "entry ThisIsSimulated\n");
  struct Case {
    const char* net;  // null: unset
    const char* file;
    DWORD result;
    bool simulated;
  };
  // A missing file setting under "simulated" is an error and does not fall back to the real
  // interfaces. The value is compared with case, so "Simulated" counts as unknown.
  const Case cases[] = {
      {"simulated", file.c_str(), ERROR_SUCCESS, true},
      {"simulated", nullptr, ERROR_FILE_NOT_FOUND, false},
      {"linux", file.c_str(), ERROR_SUCCESS, false},
      {nullptr, file.c_str(), ERROR_SUCCESS, false},
      {"Simulated", file.c_str(), ERROR_SUCCESS, false},  // unknown values keep the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.net != nullptr ? c.net : "(unset)");
    c.net != nullptr ? setenv("WCE_NET", c.net, 1) : unsetenv("WCE_NET");
    c.file != nullptr ? setenv("WCE_NET_FILE", c.file, 1) : unsetenv("WCE_NET_FILE");
    // The choice is made at the first call and then kept. Without this, each later case would be
    // answered by the back end of the first.
    wce::ForgetNetBackend();
    RASENTRYNAME entries[64] = {};
    entries[0].dwSize = sizeof(RASENTRYNAME);
    DWORD bytes = sizeof(entries);
    DWORD count = 0;
    ASSERT_EQ(RasEnumEntries(nullptr, nullptr, entries, &bytes, &count), c.result);
    // Listing real interfaces succeeds too, so the result code cannot tell the back ends apart;
    // the name from the file does.
    const bool simulated = count == 1 && Text(entries[0].szEntryName) == u"ThisIsSimulated";
    EXPECT_EQ(simulated, c.simulated);
  }
  // The variables and the kept choice outlive this test within the process, so both are cleared
  // for whatever runs next.
  unsetenv("WCE_NET");
  unsetenv("WCE_NET_FILE");
  wce::ForgetNetBackend();
}

}  // namespace
