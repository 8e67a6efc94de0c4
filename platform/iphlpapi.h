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
