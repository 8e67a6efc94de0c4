// The IP Helper calls: argument checks, the buffer protocol and the row layouts.
#include "platform/iphlpapi.h"

#include <algorithm>
#include <cstring>

#include "platform/net/backend.h"

namespace {

// Keeps the counter modulo 2^32, so 0x100000005 reads as 5. A caller that compares two readings
// has to allow for the wrap.
DWORD Low32(std::uint64_t counter) {
  return static_cast<DWORD>(counter & 0xFFFFFFFFu);
}

// Network byte order to a number that sorts as the address does.
DWORD AddressValue(DWORD networkOrder) {
  unsigned char bytes[4];
  std::memcpy(bytes, &networkOrder, 4);
  return (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
}

}  // namespace

// Callers usually ask twice: first with a null or small table to learn the size, then with a
// buffer that large. The table may grow in between, so the second call can again report
// ERROR_INSUFFICIENT_BUFFER with a new size.
DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) {
  if (size == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  // The back end's rows are read in place, under the lock, while they are copied out; a sorted
  // table is sorted in a copy of them.
  wce::net::BackendUse backend;
  const std::vector<wce::net::AddressInfo>* rows = nullptr;
  if (DWORD error = backend->Addresses(rows)) {
    return error;
  }
  // Even with no rows the buffer must hold the part of the structure before the first row, where
  // the count is stored.
  const std::size_t needed =
      offsetof(MIB_IPADDRTABLE, table) + rows->size() * sizeof(MIB_IPADDRROW);
  if (table == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // Kept per thread so that its capacity is reused by later sorted calls.
  static thread_local std::vector<wce::net::AddressInfo> sorted;
  if (order) {
    sorted = *rows;
    // Stable, so rows with the same address keep the back end's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return AddressValue(a.address) < AddressValue(b.address);
    });
    rows = &sorted;
  }
  const std::vector<wce::net::AddressInfo>& found = *rows;
  table->dwNumEntries = static_cast<DWORD>(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    MIB_IPADDRROW& row = table->table[i];
    row = MIB_IPADDRROW{};
    row.dwAddr = found[i].address;
    row.dwIndex = found[i].index;
    row.dwMask = found[i].mask;
    row.dwBCastAddr = (found[i].address & found[i].mask) | ~found[i].mask;
    row.dwReasmSize = 65535;
    row.wType = found[i].primary ? MIB_IPADDR_PRIMARY : 0;
  }
  return ERROR_SUCCESS;
}

// The row is both input and output: dwIndex chooses the interface, and everything else is
// overwritten. On failure the row is left as it was.
DWORD GetIfEntry(MIB_IFROW* row) {
  if (row == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  wce::net::InterfaceCounters counters{};
  {
    wce::net::BackendUse backend;
    if (DWORD error = backend->Counters(row->dwIndex, counters)) {
      return error;
    }
  }
  // Saved first because the memset wipes the caller's index along with the rest.
  const DWORD index = row->dwIndex;
  std::memset(row, 0, sizeof(*row));
  row->dwIndex = index;
  row->dwInOctets = Low32(counters.rxBytes);
  row->dwOutOctets = Low32(counters.txBytes);
  // The min stops the unsigned subtraction from wrapping when multicast exceeds the total: 100
  // packets with 130 multicast gives 0.
  row->dwInUcastPkts =
      Low32(counters.rxPackets - std::min(counters.rxPackets, counters.rxMulticast));
  row->dwInNUcastPkts = Low32(counters.rxMulticast);
  row->dwOutUcastPkts = Low32(counters.txPackets);
  row->dwInDiscards = Low32(counters.rxDropped);
  row->dwOutDiscards = Low32(counters.txDropped);
  row->dwInErrors = Low32(counters.rxErrors);
  row->dwOutErrors = Low32(counters.txErrors);
  return ERROR_SUCCESS;
}

// The 64-bit counterpart of GetIfEntry, with counters passed on at full width. A nonzero LUID
// takes precedence over InterfaceIndex; on success both are filled in from the index used.
DWORD GetIfEntry2(MIB_IF_ROW2* row) {
  if (row == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  const DWORD index = row->InterfaceLuid.Value != 0
                          ? static_cast<DWORD>(row->InterfaceLuid.Info.NetLuidIndex)
                          : row->InterfaceIndex;
  if (index == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  wce::net::InterfaceCounters counters{};
  {
    wce::net::BackendUse backend;
    if (DWORD error = backend->Counters(index, counters)) {
      // An unknown interface is reported under a different code here, while GetIfEntry passes the
      // back end's code on unchanged.
      return error == ERROR_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
    }
  }
  std::memset(row, 0, sizeof(*row));
  row->InterfaceLuid.Info.NetLuidIndex = index;
  row->InterfaceIndex = index;
  row->InOctets = counters.rxBytes;
  row->OutOctets = counters.txBytes;
  row->InUcastPkts = counters.rxPackets - std::min(counters.rxPackets, counters.rxMulticast);
  row->InNUcastPkts = counters.rxMulticast;
  row->OutUcastPkts = counters.txPackets;
  row->InDiscards = counters.rxDropped;
  row->OutDiscards = counters.txDropped;
  row->InErrors = counters.rxErrors;
  row->OutErrors = counters.txErrors;
  return ERROR_SUCCESS;
}

namespace wce {

DWORD GetCountersBootId(BYTE (&id)[kBootIdBytes]) {
  // Holds the back end's lock until the id has been written.
  net::BackendUse backend;
  return backend->BootId(id);
}

}  // namespace wce
