// The remote-access calls: argument checks, the buffer protocol and the structure layouts. What the
// device holds comes from the back end.
#include "platform/ras.h"

#include <algorithm>
#include <cstring>

#include "platform/net/backend.h"

namespace {

using wce::net::BackendUse;

// Checks the caller's buffer against `needed` bytes. 0 when the elements may be written.
template <typename Element>
DWORD CheckEnumBuffer(Element* buffer, DWORD* cb, std::size_t elements) {
  const std::size_t needed = elements * sizeof(Element);
  if (buffer != nullptr && *cb >= sizeof(Element) && buffer->dwSize != sizeof(Element)) {
    return ERROR_INVALID_SIZE;
  }
  if (*cb < needed || (buffer == nullptr && needed > 0)) {
    *cb = static_cast<DWORD>(needed);
    return ERROR_BUFFER_TOO_SMALL;
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD RasEnumEntries(LPCWSTR reserved, LPCWSTR phoneBook, RASENTRYNAME* entries, DWORD* cb,
                     DWORD* count) {
  if (reserved != nullptr || phoneBook != nullptr || cb == nullptr || count == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  // Reused between calls so that listing allocates nothing once it has grown.
  static thread_local std::vector<wce::net::EntryInfo> found;
  BackendUse backend;
  if (DWORD error = backend->Entries(found)) {
    return error;
  }
  *count = static_cast<DWORD>(found.size());
  if (DWORD error = CheckEnumBuffer(entries, cb, found.size())) {
    return error;
  }
  *cb = static_cast<DWORD>(found.size() * sizeof(RASENTRYNAME));
  for (std::size_t i = 0; i < found.size(); ++i) {
    entries[i].dwSize = sizeof(RASENTRYNAME);
    std::memcpy(entries[i].szEntryName, found[i].name, sizeof(entries[i].szEntryName));
  }
  return ERROR_SUCCESS;
}

DWORD RasEnumConnections(RASCONN* connections, DWORD* cb, DWORD* count) {
  if (cb == nullptr || count == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  // The back end's table is read in place, under the lock, while it is copied out.
  BackendUse backend;
  const std::vector<wce::net::ConnectionInfo>* table = nullptr;
  if (DWORD error = backend->Connections(table)) {
    return error;
  }
  const std::vector<wce::net::ConnectionInfo>& found = *table;
  *count = static_cast<DWORD>(found.size());
  if (DWORD error = CheckEnumBuffer(connections, cb, found.size())) {
    return error;
  }
  *cb = static_cast<DWORD>(found.size() * sizeof(RASCONN));
  for (std::size_t i = 0; i < found.size(); ++i) {
    connections[i].dwSize = sizeof(RASCONN);
    connections[i].hrasconn = found[i].handle;
    std::memcpy(connections[i].szEntryName, found[i].name, sizeof(connections[i].szEntryName));
  }
  return ERROR_SUCCESS;
}

DWORD RasGetProjectionInfo(HRASCONN connection, RASPROJECTION projection, LPVOID info, DWORD* cb) {
  if (projection != RASP_PppIp || cb == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  auto* ip = static_cast<RASPPPIP*>(info);
  if (ip == nullptr || *cb < sizeof(RASPPPIP)) {
    *cb = sizeof(RASPPPIP);
    return ERROR_BUFFER_TOO_SMALL;
  }
  if (ip->dwSize != sizeof(RASPPPIP)) {
    return ERROR_INVALID_SIZE;
  }
  wce::net::ProjectionInfo found{};
  {
    BackendUse backend;
    if (DWORD error = backend->Projection(connection, found)) {
      return error;
    }
  }
  ip->dwError = ERROR_SUCCESS;
  std::memcpy(ip->szIpAddress, found.address, sizeof(ip->szIpAddress));
  std::memcpy(ip->szServerIpAddress, found.serverAddress, sizeof(ip->szServerIpAddress));
  ip->dwOptions = 0;
  ip->dwServerOptions = 0;
  *cb = sizeof(RASPPPIP);
  return ERROR_SUCCESS;
}
