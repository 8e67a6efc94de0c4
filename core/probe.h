// The connection probe: the phone book, the address of an active dial-up connection, and the octet
// counters of the interface that holds an address.
#pragma once

#include "core/records.h"
#include "platform/kernel.h"

// Copies up to `capacity` entry names of the device's phone book into consecutive slots, in the
// platform's order. 1 on success (slots beyond the entries untouched), 0 on failure (no slot
// touched).
BOOL ListPhoneBookEntries(WCHAR (*names)[kNameUnits], int capacity);

// 0 with `address` written: the entry is connected with this address. 0 with `address` untouched:
// no active connection of exactly this name. Otherwise the error code of the last failing call.
// `address` holds at least 16 units.
DWORD GetConnectionAddress(const WCHAR* entryName, WCHAR* address);

// 0 with both written: the interface holding `address` was read. 0 with both untouched: no
// interface holds it. Otherwise the error code of the failing call.
DWORD GetInterfaceOctets(const WCHAR* address, DWORD& received, DWORD& sent);

// What the monitor keeps of an interface's counters: which interface it read (its index, as the
// address table gives it) and the byte counters in full, so that a counter crossing 2^32 between
// two samples is growth and not a restart.
struct InterfaceOctets {
  DWORD Index;
  std::uint64_t Received;
  std::uint64_t Sent;
};

// As GetInterfaceOctets, through the 64-bit GetIfEntry2: 0 with `octets` written, 0 with `octets`
// untouched (no interface holds the address), or the error code of the failing call.
DWORD GetInterfaceOctets64(const WCHAR* address, InterfaceOctets& octets);

// The identity of the boot whose counters GetInterfaceOctets64 reads: interface counters begin at
// zero with every boot. 0 with `bootId` written, or the error code.
constexpr int kBootIdBytes = 16;
DWORD GetCountersBootId(BYTE (&bootId)[kBootIdBytes]);
