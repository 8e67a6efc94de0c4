/*
 * Answers the monitor's probe calls from the global Probe, where the address found for a
 * connection is the key to its interface's counts.
 */
#include "tests/monitor/fake_probe.h"

#include "core/probe.h"

#include <cstring>

FakeProbe Probe;

BOOL ListPhoneBookEntries(WCHAR (*)[kNameUnits], int) {
  return 0;
}

DWORD GetConnectionAddress(const WCHAR* entryName, WCHAR* address) {
  ++Probe.addressCalls;
  // Runs before the lookup, so a change the hook makes to connections shows in this same call.
  if (Probe.duringSample) {
    Probe.duringSample();
  }
  auto found = Probe.connections.find(entryName);
  if (found == Probe.connections.end()) {
    return 0;
  }
  if (!found->second.address.empty()) {
    // The real probe writes the address before a later step can fail; do the same.
    wcscpy(address, found->second.address.c_str());
  }
  return found->second.addressError;
}

DWORD GetInterfaceOctets64(const WCHAR* address, InterfaceOctets& octets) {
  auto found = Probe.interfaces.find(address);
  // No interface is not an error: the result is 0 and octets keeps what the caller put there.
  if (found == Probe.interfaces.end() || !found->second.exists) {
    return 0;
  }
  if (found->second.error != 0) {
    return found->second.error;
  }
  octets.Index = found->second.index;
  octets.Received = found->second.received;
  octets.Sent = found->second.sent;
  return 0;
}

DWORD GetCountersBootId(BYTE (&bootId)[kBootIdBytes]) {
  if (Probe.bootError != 0) {
    return Probe.bootError;
  }
  std::memset(bootId, 0, sizeof bootId);
  // A boot shorter than 16 bytes keeps the zeros set above after it.
  std::memcpy(bootId, Probe.boot.data(), Probe.boot.size() < 16 ? Probe.boot.size() : 16);
  return 0;
}
