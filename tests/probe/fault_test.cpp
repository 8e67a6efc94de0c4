// The probe against a platform that misbehaves: counts beyond the buffer, reported sizes smaller
// than one element, texts without terminators. The probe is linked here with this file's RAS and
// IP Helper calls instead of the layer's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/probe.h"
#include "platform/iphlpapi.h"
#include "platform/ras.h"
#include "platform/winsock.h"

namespace {

struct FakePlatform {
  DWORD reportedBytes = 0;    // on the first call: ERROR_BUFFER_TOO_SMALL with this count
  DWORD reportedCount = 0;    // the element count written back on success
  DWORD bufferBytesSeen = 0;  // the byte count of the last call
  int calls = 0;
  bool fullLengthTexts = false;  // names and addresses fill their slots without a terminator
};
FakePlatform fake;

template <typename Element>
DWORD FakeEnum(Element* buffer, DWORD* cb, DWORD* count, void (*fill)(Element&)) {
  ++fake.calls;
  fake.bufferBytesSeen = *cb;
  if (fake.calls == 1 && fake.reportedBytes != 0) {
    *cb = fake.reportedBytes;
    return ERROR_BUFFER_TOO_SMALL;
  }
  // Writes only what the buffer holds, yet reports more.
  for (DWORD i = 0; i < *cb / sizeof(Element); ++i) {
    fill(buffer[i]);
  }
  *count = fake.reportedCount;
  return ERROR_SUCCESS;
}

void FillName(WCHAR (&name)[RAS_MaxEntryName + 1]) {
  for (int i = 0; i < RAS_MaxEntryName + 1; ++i) {
    name[i] = static_cast<WCHAR>(u'A' + i);
  }
  if (!fake.fullLengthTexts) {
    name[3] = 0;  // "ABC"
  }
}

}  // namespace

DWORD RasEnumEntries(LPCWSTR, LPCWSTR, RASENTRYNAME* entries, DWORD* cb, DWORD* count) {
  return FakeEnum<RASENTRYNAME>(entries, cb, count,
                                [](RASENTRYNAME& e) { FillName(e.szEntryName); });
}

DWORD RasEnumConnections(RASCONN* connections, DWORD* cb, DWORD* count) {
  return FakeEnum<RASCONN>(connections, cb, count, [](RASCONN& c) {
    c.hrasconn = 1;
    FillName(c.szEntryName);
  });
}

DWORD RasGetProjectionInfo(HRASCONN, RASPROJECTION, LPVOID info, DWORD* cb) {
  auto* ip = static_cast<RASPPPIP*>(info);
  for (int i = 0; i < RAS_MaxIpAddress + 1; ++i) {
    ip->szIpAddress[i] = u'1';
  }
  if (!fake.fullLengthTexts) {
    std::memcpy(ip->szIpAddress, u"10.1.2.3", sizeof(u"10.1.2.3"));
  }
  *cb = sizeof(RASPPPIP);
  return ERROR_SUCCESS;
}

DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL) {
  ++fake.calls;
  fake.bufferBytesSeen = *size;
  if (fake.calls == 1 && fake.reportedBytes != 0) {
    *size = fake.reportedBytes;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  const std::size_t rows = (*size - 4) / sizeof(MIB_IPADDRROW);
  for (std::size_t i = 0; i < rows; ++i) {
    table->table[i].dwAddr = inet_addr("10.9.9.9");
  }
  table->dwNumEntries = fake.reportedCount;
  return ERROR_SUCCESS;
}

DWORD GetIfEntry(MIB_IFROW* row) {
  row->dwInOctets = 1;
  row->dwOutOctets = 2;
  return ERROR_SUCCESS;
}

DWORD GetIfEntry2(MIB_IF_ROW2* row) {
  row->InOctets = 1;
  row->OutOctets = 2;
  return ERROR_SUCCESS;
}

DWORD wce::GetCountersBootId(BYTE (&)[kBootIdBytes]) {
  return ERROR_CAN_NOT_COMPLETE;
}

namespace {

class ProbeFaults : public ::testing::Test {
 protected:
  void SetUp() override { fake = FakePlatform{}; }
};

// A count beyond the buffer is cut to what the buffer holds; ASan catches any read past it.
TEST_F(ProbeFaults, CountBeyondTheBufferIsNotWalked) {
  fake.reportedCount = 1000;
  WCHAR names[4][kNameUnits] = {};
  EXPECT_EQ(ListPhoneBookEntries(names, 4), TRUE);
  EXPECT_EQ(std::u16string(names[0]), u"ABC");
  EXPECT_EQ(names[1][0], 0);  // the one-entry buffer held only one name

  WCHAR address[kAddressUnits] = {};
  EXPECT_EQ(GetConnectionAddress(u"nothing", address), ERROR_SUCCESS);

  DWORD received = 0;
  DWORD sent = 0;
  EXPECT_EQ(GetInterfaceOctets(u"10.0.0.1", received, sent), ERROR_SUCCESS);
  EXPECT_EQ(received, 0u);
}

// A reported size smaller than one element still gets a buffer of one element, with its size
// field set inside it.
TEST_F(ProbeFaults, ReportedSizeBelowOneElementIsRaised) {
  fake.reportedBytes = 2;
  fake.reportedCount = 1;
  WCHAR names[1][kNameUnits] = {};
  EXPECT_EQ(ListPhoneBookEntries(names, 1), TRUE);
  EXPECT_EQ(fake.bufferBytesSeen, sizeof(RASENTRYNAME));

  fake = FakePlatform{};
  fake.reportedBytes = 1;
  fake.reportedCount = 1;
  DWORD received = 0;
  DWORD sent = 0;
  EXPECT_EQ(GetInterfaceOctets(u"10.9.9.9", received, sent), ERROR_SUCCESS);
  EXPECT_EQ(fake.bufferBytesSeen, sizeof(MIB_IPADDRTABLE));
  EXPECT_EQ(received, 1u);
}

TEST_F(ProbeFaults, GrownBufferHasTheReportedSize) {
  fake.reportedBytes = 5 * sizeof(RASCONN);
  fake.reportedCount = 5;
  WCHAR address[kAddressUnits] = {};
  EXPECT_EQ(GetConnectionAddress(u"ABC", address), ERROR_SUCCESS);
  EXPECT_EQ(fake.bufferBytesSeen, 5 * sizeof(RASCONN));
  EXPECT_EQ(fake.calls, 2);
  EXPECT_EQ(std::u16string(address), u"10.1.2.3");
}

// Names and addresses that fill their slots without a terminator are read within the slot and
// handed on terminated.
TEST_F(ProbeFaults, UnterminatedTextsStayWithinTheirSlots) {
  fake.fullLengthTexts = true;
  fake.reportedCount = 1;
  WCHAR names[1][kNameUnits];
  EXPECT_EQ(ListPhoneBookEntries(names, 1), TRUE);
  EXPECT_EQ(std::u16string(names[0]), u"ABCDEFGHIJKLMNOPQRST");  // cut to 20 and terminated

  WCHAR address[kAddressUnits + 4];
  std::fill(std::begin(address), std::end(address), u'x');
  // The full 21 units are the platform's name; a 20-unit prefix is not the same name.
  EXPECT_EQ(GetConnectionAddress(u"ABCDEFGHIJKLMNOPQRST", address), ERROR_SUCCESS);
  EXPECT_EQ(address[0], u'x');
  EXPECT_EQ(GetConnectionAddress(u"ABCDEFGHIJKLMNOPQRSTU", address), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(address), u"111111111111111");  // 15 units and a terminator
  EXPECT_EQ(address[kAddressUnits], u'x');
}

}  // namespace
