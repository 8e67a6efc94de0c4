// The connection probe: the only code that talks to the remote-access service and the IP Helper
// interface. Every platform buffer lives within one call and is released on every path.
#include "core/probe.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/iphlpapi.h"
#include "platform/ras.h"
#include "platform/winsock.h"

namespace {

constexpr DWORD kEntryBufferBytes = sizeof(RASENTRYNAME);  // 48: room for one entry
constexpr DWORD kConnectionBufferBytes = sizeof(RASCONN);  // 52: room for one connection
constexpr DWORD kProjectionBufferBytes = sizeof(RASPPPIP);
constexpr ULONG kAddressTableBytes = sizeof(MIB_IPADDRTABLE);  // 28: the count and one row
constexpr int kProjectionAttempts = 5;
constexpr DWORD kProjectionRetryMs = 200;

// A zero-filled platform buffer, released when it goes out of scope. Buffers of up to a kilobyte
// (one entry, one projection, the address table of a few dozen interfaces) live inside the object,
// on the caller's stack; larger ones come from the heap. Either way the memory lives within one
// call of the probe, and the monitor's cycle allocates nothing for its five buffers a connection.
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { Release(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Releases the old buffer first, as the platform's own callers do. A reported size below
  // `minimum` (one element, whose size field must be set) is raised to it so that the size field is
  // never written past the end. False when the memory cannot be had.
  bool Allocate(std::size_t bytes, std::size_t minimum) {
    Release();
    size_ = bytes < minimum ? minimum : bytes;
    if (size_ <= sizeof inline_) {
      bytes_ = inline_;
    } else {
      bytes_ = ::operator new(size_, std::nothrow);
      if (bytes_ == nullptr) {
        size_ = 0;
        return false;
      }
    }
    std::memset(bytes_, 0, size_);
    return true;
  }
  template <typename T>
  T* As() const {
    return static_cast<T*>(bytes_);
  }
  std::size_t size() const { return size_; }

 private:
  void Release() {
    if (bytes_ != inline_) {
      ::operator delete(bytes_);
    }
    bytes_ = nullptr;
  }

  // Aligned for any of the platform's structures.
  alignas(std::max_align_t) unsigned char inline_[1024];
  void* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// When a buffer cannot be allocated the operation fails with ERROR_NOT_ENOUGH_MEMORY: the monitor
// then marks the slot ProbeFailed rather than Disconnected, and the Options dialog lists nothing.
constexpr DWORD kNoMemory = ERROR_NOT_ENOUGH_MEMORY;

// Elements that are both reported and inside the buffer: a count larger than the buffer holds is
// never walked past its end.
template <typename Element>
DWORD ElementsInBuffer(DWORD reported, const Buffer& buffer) {
  const std::size_t fit = buffer.size() / sizeof(Element);
  return reported < fit ? reported : static_cast<DWORD>(fit);
}

// Entry names in RAS structures need not be terminated within their 21 units. Equal when the
// name's text up to its terminator (or its slot's end) is exactly `wanted`, unit by unit, so that
// "gprs" is not "GPRS".
bool SameEntryName(const WCHAR (&slot)[RAS_MaxEntryName + 1], const WCHAR* wanted) {
  std::size_t i = 0;
  for (; i < RAS_MaxEntryName + 1 && slot[i] != 0; ++i) {
    if (wanted[i] != slot[i]) {
      return false;
    }
  }
  return wanted[i] == 0;
}

// Copies a possibly unterminated platform text of `units` units into a terminated buffer of
// `capacity` units.
void CopyBoundedText(WCHAR* out, std::size_t capacity, const WCHAR* text, std::size_t units) {
  std::size_t i = 0;
  for (; i + 1 < capacity && i < units && text[i] != 0; ++i) {
    out[i] = text[i];
  }
  out[i] = 0;
}

// One attempt at the PPP IP projection, growing the buffer once when the platform asks for more.
DWORD QueryProjection(HRASCONN connection, WCHAR* address) {
  Buffer buffer;
  if (!buffer.Allocate(kProjectionBufferBytes, sizeof(RASPPPIP))) {
    return kNoMemory;
  }
  buffer.As<RASPPPIP>()->dwSize = sizeof(RASPPPIP);
  DWORD bytes = kProjectionBufferBytes;
  DWORD result = RasGetProjectionInfo(connection, RASP_PppIp, buffer.As<void>(), &bytes);
  if (result == ERROR_BUFFER_TOO_SMALL) {
    if (!buffer.Allocate(bytes, sizeof(RASPPPIP))) {
      return kNoMemory;
    }
    buffer.As<RASPPPIP>()->dwSize = sizeof(RASPPPIP);
    bytes = static_cast<DWORD>(buffer.size());
    result = RasGetProjectionInfo(connection, RASP_PppIp, buffer.As<void>(), &bytes);
  }
  if (result == ERROR_SUCCESS) {
    const RASPPPIP& ip = *buffer.As<RASPPPIP>();
    // The caller's buffer holds 16 units: a dotted address and its terminator.
    CopyBoundedText(address, RAS_MaxIpAddress + 1, ip.szIpAddress, RAS_MaxIpAddress + 1);
  }
  return result;
}

}  // namespace

BOOL ListPhoneBookEntries(WCHAR (*names)[kNameUnits], int capacity) {
  Buffer buffer;
  if (!buffer.Allocate(kEntryBufferBytes, sizeof(RASENTRYNAME))) {
    return FALSE;
  }
  buffer.As<RASENTRYNAME>()->dwSize = sizeof(RASENTRYNAME);
  DWORD bytes = kEntryBufferBytes;
  DWORD count = 0;
  DWORD result = RasEnumEntries(nullptr, nullptr, buffer.As<RASENTRYNAME>(), &bytes, &count);
  if (result == ERROR_BUFFER_TOO_SMALL) {
    if (!buffer.Allocate(bytes, sizeof(RASENTRYNAME))) {
      return FALSE;
    }
    buffer.As<RASENTRYNAME>()->dwSize = sizeof(RASENTRYNAME);
    bytes = static_cast<DWORD>(buffer.size());
    count = 0;
    result = RasEnumEntries(nullptr, nullptr, buffer.As<RASENTRYNAME>(), &bytes, &count);
  }
  if (result != ERROR_SUCCESS) {
    return FALSE;
  }
  const DWORD entries = ElementsInBuffer<RASENTRYNAME>(count, buffer);
  const RASENTRYNAME* entry = buffer.As<RASENTRYNAME>();
  for (DWORD i = 0; i < entries && static_cast<int>(i) < capacity; ++i) {
    CopyBoundedText(names[i], kNameUnits, entry[i].szEntryName, RAS_MaxEntryName + 1);
  }
  return TRUE;
}

namespace {

// Lists the active connections into `buffer`, asking again with the size the service names when
// the first buffer is too small: 0 with `connections` set, or the error code.
DWORD ListConnections(Buffer& buffer, DWORD& connections) {
  if (!buffer.Allocate(kConnectionBufferBytes, sizeof(RASCONN))) {
    return kNoMemory;
  }
  buffer.As<RASCONN>()->dwSize = sizeof(RASCONN);
  DWORD bytes = kConnectionBufferBytes;
  DWORD count = 0;
  DWORD result = RasEnumConnections(buffer.As<RASCONN>(), &bytes, &count);
  if (result == ERROR_BUFFER_TOO_SMALL) {
    if (!buffer.Allocate(bytes, sizeof(RASCONN))) {
      return kNoMemory;
    }
    buffer.As<RASCONN>()->dwSize = sizeof(RASCONN);
    bytes = static_cast<DWORD>(buffer.size());
    count = 0;
    result = RasEnumConnections(buffer.As<RASCONN>(), &bytes, &count);
  }
  if (result == ERROR_SUCCESS) {
    connections = ElementsInBuffer<RASCONN>(count, buffer);
  }
  return result;
}

}  // namespace

DWORD GetConnectionAddress(const WCHAR* entryName, WCHAR* address) {
  Buffer buffer;
  DWORD connections = 0;
  DWORD result = ListConnections(buffer, connections);
  if (result != ERROR_SUCCESS) {
    return result;
  }
  const RASCONN* connection = buffer.As<RASCONN>();
  DWORD i = 0;
  while (i < connections && !SameEntryName(connection[i].szEntryName, entryName)) {
    ++i;
  }
  if (i == connections) {
    return ERROR_SUCCESS;  // not connected: the address stays as the caller left it
  }
  // The address may not be assigned yet right after dialling: give the service a moment. A
  // buffer that cannot be allocated counts as a failed attempt like any other.
  for (int attempt = 0; attempt < kProjectionAttempts; ++attempt) {
    result = QueryProjection(connection[i].hrasconn, address);
    if (result == ERROR_SUCCESS) {
      return ERROR_SUCCESS;
    }
    Sleep(kProjectionRetryMs);
  }
  return result;
}

namespace {

// Whether an active connection runs on interface `index`. The layer gives each connection the
// index of the interface that carries it as its handle, and lists as connections only interfaces
// that are up, carry traffic and are not loopback: so for an address held by several interfaces,
// the one that holds the connection is preferred over loopback, a link that is down, or one that
// carries no connection. Asked only when an address is shared, which costs the usual sample
// nothing. A failed listing prefers nothing.
bool IsConnectionInterface(DWORD index) {
  Buffer buffer;
  DWORD connections = 0;
  if (ListConnections(buffer, connections) != ERROR_SUCCESS) {
    return false;
  }
  const RASCONN* connection = buffer.As<RASCONN>();
  for (DWORD i = 0; i < connections; ++i) {
    if (connection[i].hrasconn == index) {
      return true;
    }
  }
  return false;
}

// Finds the address table row of the interface that holds `address`: 0 with `row` written, 0 with
// `found` false when no interface holds it, or the table's error code.
DWORD FindAddressRow(const WCHAR* address, MIB_IPADDRROW& row, bool& found) {
  found = false;
  Buffer buffer;
  if (!buffer.Allocate(kAddressTableBytes, sizeof(MIB_IPADDRTABLE))) {
    return kNoMemory;
  }
  ULONG bytes = kAddressTableBytes;
  DWORD result = GetIpAddrTable(buffer.As<MIB_IPADDRTABLE>(), &bytes, FALSE);
  if (result == ERROR_INSUFFICIENT_BUFFER) {
    if (!buffer.Allocate(bytes, sizeof(MIB_IPADDRTABLE))) {
      return kNoMemory;
    }
    bytes = static_cast<ULONG>(buffer.size());
    result = GetIpAddrTable(buffer.As<MIB_IPADDRTABLE>(), &bytes, FALSE);
  }
  if (result != ERROR_SUCCESS) {
    return result;
  }

  // To 8-bit text as the sockets library takes it: at most 31 bytes and a terminator.
  std::size_t units = 0;
  while (units < 31 && address[units] != 0) {
    ++units;
  }
  // A dotted address is ASCII, which narrows unit by unit; anything else goes through UTF-8 as
  // before, so that the sockets library sees the very same bytes.
  char narrow[32];
  bool ascii = true;
  for (std::size_t i = 0; i < units; ++i) {
    ascii = ascii && address[i] < 0x80;
    narrow[i] = static_cast<char>(address[i]);
  }
  if (ascii) {
    narrow[units] = 0;
  } else {
    const std::string text = wce::ToUtf8(std::u16string_view(address, units));
    const std::size_t length = text.size() < sizeof(narrow) - 1 ? text.size() : sizeof(narrow) - 1;
    std::memcpy(narrow, text.data(), length);
    narrow[length] = 0;
  }
  const ULONG wanted = inet_addr(narrow);

  const MIB_IPADDRTABLE& table = *buffer.As<MIB_IPADDRTABLE>();
  const std::size_t rowRoom =
      (buffer.size() - offsetof(MIB_IPADDRTABLE, table)) / sizeof(MIB_IPADDRROW);
  const std::size_t rows = table.dwNumEntries < rowRoom ? table.dwNumEntries : rowRoom;
  std::size_t first = rows;
  bool shared = false;
  for (std::size_t i = 0; i < rows; ++i) {
    if (table.table[i].dwAddr == wanted) {
      shared = first < rows;
      if (!shared) {
        first = i;
      } else {
        break;
      }
    }
  }
  if (first == rows) {
    return ERROR_SUCCESS;
  }
  row = table.table[first];
  found = true;
  if (shared) {
    // The address is on more than one interface (also on loopback, say): the first in the table
    // need not be the one whose traffic the connection makes.
    for (std::size_t i = first; i < rows; ++i) {
      if (table.table[i].dwAddr == wanted && IsConnectionInterface(table.table[i].dwIndex)) {
        row = table.table[i];
        break;
      }
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD GetInterfaceOctets(const WCHAR* address, DWORD& received, DWORD& sent) {
  MIB_IPADDRROW addressRow{};
  bool found = false;
  DWORD result = FindAddressRow(address, addressRow, found);
  if (result != ERROR_SUCCESS || !found) {
    return result;  // no interface holds the address: the counters stay as they were
  }
  MIB_IFROW row;
  std::memset(&row, 0, sizeof(row));
  row.dwIndex = addressRow.dwIndex;
  result = GetIfEntry(&row);
  if (result == ERROR_SUCCESS) {
    received = row.dwInOctets;
    sent = row.dwOutOctets;
  }
  return result;
}

DWORD GetInterfaceOctets64(const WCHAR* address, InterfaceOctets& octets) {
  MIB_IPADDRROW addressRow{};
  bool found = false;
  DWORD result = FindAddressRow(address, addressRow, found);
  if (result != ERROR_SUCCESS || !found) {
    return result;
  }
  // 1352 bytes of a fixed size: on the stack, where it costs nothing to have (a heap block of this
  // size is past the allocator's per-thread cache and cost a search of its bins every cycle).
  // GetIfEntry2 reads only the LUID (zero: not given) and the index, and fills the whole row: the
  // rest is not cleared first, which would write its 1352 bytes twice a sample.
  MIB_IF_ROW2 row;
  row.InterfaceLuid.Value = 0;
  row.InterfaceIndex = addressRow.dwIndex;
  result = GetIfEntry2(&row);
  if (result == ERROR_SUCCESS) {
    octets.Index = addressRow.dwIndex;
    octets.Received = row.InOctets;
    octets.Sent = row.OutOctets;
  }
  return result;
}

DWORD GetCountersBootId(BYTE (&bootId)[kBootIdBytes]) {
  return wce::GetCountersBootId(bootId);
}
