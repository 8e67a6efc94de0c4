// The narrow interface between the published calls (ras.cpp, iphlpapi.cpp), which own the buffer
// protocol and the structure layouts, and the back ends, which only answer questions about the
// device. Every answer is as fresh as a new question to the device would be; the Linux back end
// keeps a table of links and addresses that the kernel's notifications keep up to date.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace wce::net {

constexpr int kNameUnits = 21;     // RAS_MaxEntryName + 1
constexpr int kAddressUnits = 16;  // RAS_MaxIpAddress + 1

struct EntryInfo {
  WCHAR name[kNameUnits];  // terminated
};

struct ConnectionInfo {
  DWORD handle;
  WCHAR name[kNameUnits];  // terminated
};

struct ProjectionInfo {
  WCHAR address[kAddressUnits];        // terminated
  WCHAR serverAddress[kAddressUnits];  // terminated, empty when unknown
};

// Addresses and masks in network byte order.
struct AddressInfo {
  DWORD address;
  DWORD index;
  DWORD mask;
  bool primary;
};

struct InterfaceCounters {
  DWORD index;
  std::uint64_t rxBytes, txBytes;
  std::uint64_t rxPackets, txPackets;
  std::uint64_t rxMulticast;
  std::uint64_t rxDropped, txDropped;
  std::uint64_t rxErrors, txErrors;
};

// Each returns 0 or the error code that the published call passes on. The vectors are cleared
// first; callers may reuse them so that a sample allocates nothing once they have grown.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual DWORD Entries(std::vector<EntryInfo>& out) = 0;
  // The active connections and the address rows are the back end's own tables, not copies: valid
  // while the caller holds its BackendUse (the published calls copy them into the caller's buffer
  // under it), so that a sample's listings copy each table once.
  virtual DWORD Connections(const std::vector<ConnectionInfo>*& out) = 0;
  virtual DWORD Projection(DWORD handle, ProjectionInfo& out) = 0;
  virtual DWORD Addresses(const std::vector<AddressInfo>*& out) = 0;
  virtual DWORD Counters(DWORD index, InterfaceCounters& out) = 0;
  // The identity of the boot whose counters Counters reports (16 bytes).
  virtual DWORD BootId(BYTE (&out)[16]) = 0;
};

// The process's back end: chosen on first use from WCE_NET and WCE_NET_FILE, or by
// SelectNetBackend. Callers hold the returned lock while they use it.
class BackendUse {
 public:
  BackendUse();
  ~BackendUse();
  BackendUse(const BackendUse&) = delete;
  BackendUse& operator=(const BackendUse&) = delete;
  Backend* operator->() const { return backend_; }

 private:
  Backend* backend_;
};

std::unique_ptr<Backend> MakeLinuxBackend();
std::unique_ptr<Backend> MakeSimulatedBackend(const std::string& file);

// Fills a name slot from UTF-8 text, cut to the slot.
void SetName(WCHAR (&slot)[kNameUnits], const char* text, std::size_t length);

}  // namespace wce::net
