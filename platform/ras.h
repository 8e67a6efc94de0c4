// The remote-access service: the phone book, the active dial-up connections and the addresses they
// were given. Declared here from what the programs call; implemented in platform/net/.
#pragma once

#include <cstddef>

#include "platform/kernel.h"

// Connections are named by a 32-bit value, not a pointer, so that RASCONN keeps the device's
// 52 bytes on a 64-bit host.
using HRASCONN = DWORD;

constexpr int RAS_MaxEntryName = 20;
constexpr int RAS_MaxIpAddress = 15;

// ---- error codes -------------------------------------------------------------------------------

constexpr DWORD ERROR_BUFFER_TOO_SMALL = 603;  // the needed byte count is written back
constexpr DWORD ERROR_CANNOT_OPEN_PHONEBOOK = 621;
constexpr DWORD ERROR_INVALID_SIZE = 632;  // the first element's dwSize is not this layout's size
constexpr DWORD ERROR_PROJECTION_NOT_COMPLETE = 730;

// ---- structures --------------------------------------------------------------------------------

struct RASENTRYNAME {
  DWORD dwSize;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
};
static_assert(sizeof(RASENTRYNAME) == 48);  // 4 + 42, padded to the DWORD alignment
static_assert(offsetof(RASENTRYNAME, szEntryName) == 4);

struct RASCONN {
  DWORD dwSize;
  HRASCONN hrasconn;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
};
static_assert(sizeof(RASCONN) == 52);  // 4 + 4 + 42, padded
static_assert(offsetof(RASCONN, hrasconn) == 4);
static_assert(offsetof(RASCONN, szEntryName) == 8);

enum RASPROJECTION : DWORD {
  RASP_PppIp = 0x8021,
};

// The PPP IP projection. The two option words after the address texts make up the 80 bytes:
// 4 + 4 + 32 + 32 = 72, then dwOptions and dwServerOptions (RASIPO_* flags, always 0 here).
struct RASPPPIP {
  DWORD dwSize;
  DWORD dwError;
  WCHAR szIpAddress[RAS_MaxIpAddress + 1];
  WCHAR szServerIpAddress[RAS_MaxIpAddress + 1];
  DWORD dwOptions;
  DWORD dwServerOptions;
};
static_assert(sizeof(RASPPPIP) == 80);
static_assert(offsetof(RASPPPIP, dwError) == 4);
static_assert(offsetof(RASPPPIP, szIpAddress) == 8);
static_assert(offsetof(RASPPPIP, szServerIpAddress) == 40);
static_assert(offsetof(RASPPPIP, dwOptions) == 72);
static_assert(offsetof(RASPPPIP, dwServerOptions) == 76);

// ---- calls -------------------------------------------------------------------------------------
// Each returns 0 or an error code. The enumerations take the buffer's byte count in *cb; when the
// buffer is null or too small they return ERROR_BUFFER_TOO_SMALL with the needed count in *cb and
// the element count in *count. The first element's dwSize must be this layout's size
// (ERROR_INVALID_SIZE otherwise); the others are not looked at. A null cb or count is
// ERROR_INVALID_PARAMETER.

// The device's phone book, in the back end's order. Only the default phone book exists: `reserved`
// and `phoneBook` must be null (ERROR_INVALID_PARAMETER otherwise).
DWORD RasEnumEntries(LPCWSTR reserved, LPCWSTR phoneBook, RASENTRYNAME* entries, DWORD* cb,
                     DWORD* count);

// The active connections, in the back end's order.
DWORD RasEnumConnections(RASCONN* connections, DWORD* cb, DWORD* count);

// Only RASP_PppIp is known (ERROR_INVALID_PARAMETER for others). A handle that names no active
// connection is ERROR_INVALID_HANDLE. *cb below 80 is ERROR_BUFFER_TOO_SMALL with *cb set to 80.
DWORD RasGetProjectionInfo(HRASCONN connection, RASPROJECTION projection, LPVOID info, DWORD* cb);
