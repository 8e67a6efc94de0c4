// Core services of the device (files, time, modules, mutexes, Sleep), declared here from what the
// programs call and implemented on Linux in platform/kernel/.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- basic types ---------------------------------------------------------------------------

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT = int;
using UINT = unsigned int;
using BOOL = int;
using WCHAR = char16_t;  // 16 bits, so that the 42- and 64-byte text slots of the store files hold
using CHAR = char;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HINSTANCE = void*;
using HMODULE = void*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using SHORT = std::int16_t;

static_assert(sizeof(WCHAR) == 2);
static_assert(sizeof(DWORD) == 4);

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

#define WINAPI
#define CALLBACK
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

constexpr DWORD MAX_PATH = 260;

// ---- error codes ---------------------------------------------------------------------------

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
// CreateFileW met a symbolic link as the file itself, which it never follows (see there).
constexpr DWORD ERROR_STOPPED_ON_SYMLINK = 681;
// CreateFileW met a loop of symbolic links among the directories of the path.
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// Results of the component and shell calls.
using HRESULT = LONG;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr bool SUCCEEDED(HRESULT result) {
  return result >= 0;
}
constexpr bool FAILED(HRESULT result) {
  return result < 0;
}

DWORD GetLastError();
void SetLastError(DWORD error);

// ---- files ---------------------------------------------------------------------------------

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

// Paths are in the device's form (backslashes); they are mapped to this machine's paths.
// Share mode 0 makes the open exclusive across processes: a second open of the same file, by this
// or any other process, fails with ERROR_SHARING_VIOLATION until the holder closes its handle.
// A non-zero share mode takes a shared hold, which only an exclusive holder refuses.
// The file itself is never opened through a symbolic link (the device's file system has none): a
// link in its place, also a dangling one or one that points at itself, fails with
// ERROR_STOPPED_ON_SYMLINK and nothing is created or read through it. Links among the directories
// above it are followed.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped);
// Moves the position at which the next ReadFile or WriteFile of this handle starts; the new
// position, or INVALID_SET_FILE_POINTER (ERROR_NEGATIVE_SEEK for a position before the start).
// `distanceHigh` may be null (a 32-bit distance). The handle keeps its own position, so moving it
// costs no call to the host.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
// The times as the open found them while this handle holds the file exclusively (share mode 0) and
// has not written it: nobody else can change it then, so the host is not asked again. Otherwise
// read afresh.
BOOL GetFileTime(HANDLE file, FILETIME* creationTime, FILETIME* lastAccessTime,
                 FILETIME* lastWriteTime);
BOOL CloseHandle(HANDLE object);

// ---- time ----------------------------------------------------------------------------------

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

void GetLocalTime(SYSTEMTIME* localTime);
// The same moment in UTC. A test clock set without a zone (see wce::ApplyClockSetting) has none:
// its UTC reads the same as its local time.
void GetSystemTime(SYSTEMTIME* systemTime);
// Fails (FALSE, ERROR_INVALID_PARAMETER) for a record that is no valid calendar date and time in
// the years 1601 to 30827; the day of week is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
// Fills every field, the day of week included.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
DWORD GetTickCount();
void Sleep(DWORD milliseconds);

// ---- modules and mutexes -------------------------------------------------------------------

// With a null module: the running program, shown as "<dir>\<name>.exe" with backslashes. A library
// module (from LoadLibraryW / GetModuleHandleW) reports its own file, never the program's; a
// handle that is no loaded module fails with ERROR_MOD_NOT_FOUND. Fails with ERROR_INVALID_NAME
// when the file's path has no faithful device form (a backslash inside a name, bytes that are not
// UTF-8).
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// ---- libraries and processes ---------------------------------------------------------------

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

using FARPROC = void (*)();

// A library is an ELF shared object under its device file name (talloplugin_ppc.dll). Its module
// handle is the address its image starts at, which dladdr and the resource functions take as well.
// A name without a backslash is looked for beside the program. Loading again counts up; the
// library leaves the process when FreeLibrary has been called as often.
HMODULE LoadLibraryW(LPCWSTR fileName);
BOOL FreeLibrary(HMODULE module);
// An ordinal (a value below 0x10000) finds the library's export for that ordinal, which the
// library declares with WCE_EXPORT_ORDINAL; a name finds a named export of that library itself.
FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
// A loaded library by its file name (the directory, if given, is not compared), without regard
// to case; null finds nothing but the program, whose handle is null.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// A library's entry: each library defines it; the layer calls it with DLL_PROCESS_ATTACH from the
// library's constructor and with DLL_PROCESS_DETACH from its destructor (target wce_dllmain).
BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID reserved);

// An export by ordinal only: the ELF symbol is named after the ordinal and is the one symbol the
// library shows (its version script hides everything else), so no named export exists.
//   extern "C" HWND InitializeCustomItem(TODAYLISTITEM*, HWND) WCE_EXPORT_ORDINAL(240);
#define WCE_ORDINAL_SYMBOL(n) "wce_ordinal_" #n
#define WCE_EXPORT_ORDINAL(n) __asm__(WCE_ORDINAL_SYMBOL(n)) __attribute__((visibility("default")))

struct STARTUPINFOW;
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

// Starts the program `applicationName` (a device path; X.exe is the executable X there) and
// returns as soon as it runs, without waiting for it. The command line, when given, follows the
// program's name as its arguments, split at blanks. Nothing of the caller's handles is inherited;
// the environment is the caller's. The two handles returned are for CloseHandle; the ended
// program leaves nothing behind for the caller to collect.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// A named mutex is a lock file in the user's runtime directory, held while any handle to it is open
// in a process that created it first; a later creator gets a handle and ERROR_ALREADY_EXISTS.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);

// ---- program entry
// -------------------------------------------------------------------------------

// Each program defines WinMain; the layer's entry (target wce_winmain) calls it with the program's
// instance, no previous instance, the command line and SW_SHOWNORMAL, and exits with its result.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine,
                   int showCommand);

// ---- 16-bit strings --------------------------------------------------------------------------
// Overloads of the C library's names for WCHAR text.

std::size_t wcslen(const WCHAR* s);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t n);
WCHAR* wcscpy(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, std::size_t n);
WCHAR* wcscat(WCHAR* dst, const WCHAR* src);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);

// ---- the layer's own helpers (not part of the device's interface) -------------------------------
namespace wce {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Device path (backslashes) to this machine's path, and back.
std::string ToHostPath(const WCHAR* devicePath);
std::u16string ToDevicePath(std::string_view hostPath);

// The user's private runtime directory: $WCE_RUNTIME_DIR (for tests), else /run/user/<uid> when
// it exists and is the user's own and closed to others, else ~/.local/state/wce-<host> of the
// user's home in the user database (created 0700). It must be the user's, closed to others and
// writable. Empty when none can be had; `problem` then says why.
std::string RuntimeDirectory(std::string* problem = nullptr);

// The clock seam. By default the real local clock. WCE_CLOCK chooses another at start-up:
//   "frozen@2007-01-15T10:00:00"      stands still; Sleep advances it by the time slept (and
//   sleeps) "fast:1000@2007-01-15T10:00:00"   runs 1000 times faster from that moment; Sleep is
//   shortened "fast:1000@2007-...@1765000000000" the same, started at that real time (ms since
//   1970), so that
//                                      several processes given the same setting share one clock
//   "fast:1000@2007-03-25T00:30:00Z"   a time ending in Z is UTC: the clock keeps UTC and shows the
//                                      local time of the zone (TZ), summer time included, as the
//                                      real clock does
// Tests in process use the functions below.
void FreezeClock(const SYSTEMTIME& at);
void RunClockFaster(unsigned factor, const SYSTEMTIME& from);
void UseRealClock();
// The program's current local time in 100 ns units since 1601 (the FILETIME scale).
std::uint64_t ClockNow();
// A signal that interrupts a Sleep ends it early when it has set `*flag` (non-zero), so that a
// program asked to stop by a signal handler that sets the flag notices at once.
void EndSleepsWhenSet(const volatile std::sig_atomic_t* flag);
// Parses a WCE_CLOCK value; false when it is malformed.
bool ApplyClockSetting(std::string_view setting);

}  // namespace wce
