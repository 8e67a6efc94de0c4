#include "tests/monitor/fake_probe.h"

#include "core/probe.h"

FakeProbe Probe;

BOOL ListPhoneBookEntries(WCHAR (*)[kNameUnits], int) {
  return 0;
}

DWORD GetConnectionAddress(const WCHAR* entryName, WCHAR* address) {
  ++Probe.addressCalls;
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

DWORD GetInterfaceOctets(const WCHAR* address, DWORD& received, DWORD& sent) {
  auto found = Probe.interfaces.find(address);
  if (found == Probe.interfaces.end() || !found->second.exists) {
    return 0;
  }
  if (found->second.error != 0) {
    return found->second.error;
  }
  received = found->second.received;
  sent = found->second.sent;
  return 0;
}
