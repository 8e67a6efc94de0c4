// The IP Helper interface: the IPv4 address table and the counters of one interface. Declared here
// from what the programs call; implemented in platform/net/.
#pragma once

#include <cstddef>

#include "platform/kernel.h"

constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_CAN_NOT_COMPLETE = 1003;
constexpr DWORD ERROR_NOT_FOUND = 1168;

constexpr int MAX_INTERFACE_NAME_LEN = 256;
constexpr int MAXLEN_PHYSADDR = 8;
constexpr int MAXLEN_IFDESCR = 256;

// wType of an address row.
constexpr unsigned short MIB_IPADDR_PRIMARY = 0x0001;

// Addresses are in network byte order, as inet_addr gives them.
struct MIB_IPADDRROW {
  DWORD dwAddr;
  DWORD dwIndex;
  DWORD dwMask;
  DWORD dwBCastAddr;
  DWORD dwReasmSize;
  unsigned short unused1;
  unsigned short wType;
};
static_assert(sizeof(MIB_IPADDRROW) == 24);

struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
};
static_assert(sizeof(MIB_IPADDRTABLE) == 28);  // the count and one row
static_assert(offsetof(MIB_IPADDRTABLE, table) == 4);

// dwOperStatus values.
constexpr DWORD MIB_IF_OPER_STATUS_NON_OPERATIONAL = 0;
constexpr DWORD MIB_IF_OPER_STATUS_OPERATIONAL = 5;
// dwAdminStatus values.
constexpr DWORD MIB_IF_ADMIN_STATUS_UP = 1;
constexpr DWORD MIB_IF_ADMIN_STATUS_DOWN = 2;

struct MIB_IFROW {
  WCHAR wszName[MAX_INTERFACE_NAME_LEN];
  DWORD dwIndex;
  DWORD dwType;
  DWORD dwMtu;
  DWORD dwSpeed;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAdminStatus;
  DWORD dwOperStatus;
  DWORD dwLastChange;
  DWORD dwInOctets;
  DWORD dwInUcastPkts;
  DWORD dwInNUcastPkts;
  DWORD dwInDiscards;
  DWORD dwInErrors;
  DWORD dwInUnknownProtos;
  DWORD dwOutOctets;
  DWORD dwOutUcastPkts;
  DWORD dwOutNUcastPkts;
  DWORD dwOutDiscards;
  DWORD dwOutErrors;
  DWORD dwOutQLen;
  DWORD dwDescrLen;
  BYTE bDescr[MAXLEN_IFDESCR];
};
static_assert(sizeof(MIB_IFROW) == 860);
static_assert(offsetof(MIB_IFROW, dwIndex) == 512);
static_assert(offsetof(MIB_IFROW, bPhysAddr) == 532);
static_assert(offsetof(MIB_IFROW, dwAdminStatus) == 540);
static_assert(offsetof(MIB_IFROW, dwInOctets) == 552);
static_assert(offsetof(MIB_IFROW, dwOutOctets) == 576);
static_assert(offsetof(MIB_IFROW, bDescr) == 604);

// Every IPv4 address of the machine with its interface index, in the back end's order, or sorted by
// address when `order` is non-zero. A null table or a *size below 4 + 24 per row is
// ERROR_INSUFFICIENT_BUFFER with the needed byte count in *size; a null size is
// ERROR_INVALID_PARAMETER.
DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order);

// Reads the interface named by row->dwIndex. The octet counters are the interface's byte counters
// cut to their low 32 bits, as the row carries them: they wrap at 2^32. dwIndex, the octet, packet,
// discard and error counters are filled and the rest of the row is zero: reading one link's
// counters is the cheapest question the kernel answers, and nothing here reads more. An unknown
// index is ERROR_NOT_FOUND; a null row ERROR_INVALID_PARAMETER.
DWORD GetIfEntry(MIB_IFROW* row);

// ---- 64-bit counters --------------------------------------------------------------------------
// The device offers only GetIfEntry, whose 32-bit octet counters wrap every 4 GiB; newer systems
// carry the interface's counters in full through GetIfEntry2 and MIB_IF_ROW2, declared here at
// their published layout.

constexpr int IF_MAX_STRING_SIZE = 256;
constexpr int IF_MAX_PHYS_ADDRESS_LENGTH = 32;

using ULONG64 = std::uint64_t;

union NET_LUID {
  ULONG64 Value;
  struct {
    ULONG64 Reserved : 24;
    ULONG64 NetLuidIndex : 24;
    ULONG64 IfType : 16;
  } Info;
};
static_assert(sizeof(NET_LUID) == 8);

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

struct MIB_IF_ROW2 {
  NET_LUID InterfaceLuid;
  ULONG InterfaceIndex;
  GUID InterfaceGuid;
  WCHAR Alias[IF_MAX_STRING_SIZE + 1];
  WCHAR Description[IF_MAX_STRING_SIZE + 1];
  ULONG PhysicalAddressLength;
  BYTE PhysicalAddress[IF_MAX_PHYS_ADDRESS_LENGTH];
  BYTE PermanentPhysicalAddress[IF_MAX_PHYS_ADDRESS_LENGTH];
  ULONG Mtu;
  DWORD Type;
  DWORD TunnelType;
  DWORD MediaType;
  DWORD PhysicalMediumType;
  DWORD AccessType;
  DWORD DirectionType;
  struct {
    BYTE HardwareInterface : 1;
    BYTE FilterInterface : 1;
    BYTE ConnectorPresent : 1;
    BYTE NotAuthenticated : 1;
    BYTE NotMediaConnected : 1;
    BYTE Paused : 1;
    BYTE LowPower : 1;
    BYTE EndPointInterface : 1;
  } InterfaceAndOperStatusFlags;
  DWORD OperStatus;
  DWORD AdminStatus;
  DWORD MediaConnectState;
  GUID NetworkGuid;
  DWORD ConnectionType;
  ULONG64 TransmitLinkSpeed;
  ULONG64 ReceiveLinkSpeed;
  ULONG64 InOctets;
  ULONG64 InUcastPkts;
  ULONG64 InNUcastPkts;
  ULONG64 InDiscards;
  ULONG64 InErrors;
  ULONG64 InUnknownProtos;
  ULONG64 InUcastOctets;
  ULONG64 InMulticastOctets;
  ULONG64 InBroadcastOctets;
  ULONG64 OutOctets;
  ULONG64 OutUcastPkts;
  ULONG64 OutNUcastPkts;
  ULONG64 OutDiscards;
  ULONG64 OutErrors;
  ULONG64 OutUcastOctets;
  ULONG64 OutMulticastOctets;
  ULONG64 OutBroadcastOctets;
  ULONG64 OutQLen;
};
static_assert(sizeof(MIB_IF_ROW2) == 1352);
static_assert(offsetof(MIB_IF_ROW2, InterfaceIndex) == 8);
static_assert(offsetof(MIB_IF_ROW2, Alias) == 28);
static_assert(offsetof(MIB_IF_ROW2, PhysicalAddressLength) == 1056);
static_assert(offsetof(MIB_IF_ROW2, InterfaceAndOperStatusFlags) == 1152);
static_assert(offsetof(MIB_IF_ROW2, ConnectionType) == 1184);
static_assert(offsetof(MIB_IF_ROW2, InOctets) == 1208);
static_assert(offsetof(MIB_IF_ROW2, OutOctets) == 1280);
static_assert(offsetof(MIB_IF_ROW2, OutQLen) == 1344);

// Reads the interface named by row->InterfaceLuid or, when that is zero, row->InterfaceIndex, with
// its counters in full 64 bits. InterfaceIndex and the octet, packet, discard and error counters
// are filled and the rest of the row is zero, as with GetIfEntry. An unknown interface is
// ERROR_FILE_NOT_FOUND; a null row, or one naming no interface at all, ERROR_INVALID_PARAMETER.
// (The layer's interface LUID is the index in NetLuidIndex.)
DWORD GetIfEntry2(MIB_IF_ROW2* row);

namespace wce {

// The layer's own call, with no counterpart on the device, whose counters never outlive a boot:
// 16 bytes that tell the boot whose counters GetIfEntry and GetIfEntry2 report from every other
// boot of the machine. linux: the kernel's random boot id (/proc/sys/kernel/random/boot_id);
// simulated: the device file's `boot` statement (16 zero bytes without one). 0 or an error code;
// on an error `id` is untouched.
constexpr int kBootIdBytes = 16;
DWORD GetCountersBootId(BYTE (&id)[kBootIdBytes]);

}  // namespace wce
