// The two store files shared by the programs: `options` (OptionsRecord) and `traffic.dat`
// (TrafficRecord), both the raw little-endian image of their record, and the routines that every
// program uses to initialise, read and write them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/kernel.h"

constexpr int kConnectionSlots = 10;
constexpr int kNameUnits = 21;     // 20 characters and a terminator
constexpr int kAddressUnits = 32;  // a dotted address needs at most 15 characters
constexpr int kDaysInRecord = 31;

enum ConnectionStateValue : LONG {
  Disconnected = 1,
  Connected = 2,
  ProbeFailed = 3,
};

struct OptionsRecord {
  WCHAR ConnectionName[kConnectionSlots][kNameUnits];
  DWORD BillingDay;
  double MonthlyAllowanceMB;
};

struct TrafficRecord {
  LONG ConnectionState[kConnectionSlots];
  WCHAR IpAddress[kConnectionSlots][kAddressUnits];
  SYSTEMTIME NextBillingDate;
  DWORD DailyBytes[kDaysInRecord];
  DWORD LastMonthBytes;
  DWORD LifetimeBytes;
};

static_assert(sizeof(OptionsRecord) == 432);
static_assert(offsetof(OptionsRecord, ConnectionName) == 0);
static_assert(sizeof(OptionsRecord::ConnectionName[0]) == 42);
static_assert(offsetof(OptionsRecord, BillingDay) == 420);
static_assert(offsetof(OptionsRecord, MonthlyAllowanceMB) == 424);

static_assert(sizeof(TrafficRecord) == 828);
static_assert(offsetof(TrafficRecord, ConnectionState) == 0);
static_assert(offsetof(TrafficRecord, IpAddress) == 40);
static_assert(sizeof(TrafficRecord::IpAddress[0]) == 64);
static_assert(offsetof(TrafficRecord, NextBillingDate) == 680);
static_assert(offsetof(TrafficRecord, DailyBytes) == 696);
static_assert(offsetof(TrafficRecord, LastMonthBytes) == 820);
static_assert(offsetof(TrafficRecord, LifetimeBytes) == 824);

// The records are moved to and from the files as they lie in memory: the files hold little-endian
// integers and IEEE 754 doubles, so only a build with that memory layout reads and writes them.
static_assert(sizeof(double) == 8);
static_assert(std::endian::native == std::endian::little);
static_assert(std::numeric_limits<double>::is_iec559);

inline constexpr WCHAR kOptionsFileName[] = u"options";
inline constexpr WCHAR kTrafficFileName[] = u"traffic.dat";
constexpr DWORD kStorePathUnits = MAX_PATH + 1;

// ---- text slots ---------------------------------------------------------------------------------
// A slot read from a file need not hold a terminator (a damaged or foreign file). Every read of a
// name or address slot goes through these, which never look past the slot's last unit.

template <std::size_t N>
std::u16string_view SlotText(const WCHAR (&slot)[N]) {
  std::size_t length = 0;
  while (length < N && slot[length] != 0) {
    ++length;
  }
  return {slot, length};
}

template <std::size_t N>
bool SlotIsEmpty(const WCHAR (&slot)[N]) {
  return slot[0] == 0;
}

// Copies the slot's text into a buffer of M units, always terminated; text that does not fit is
// cut off.
template <std::size_t M, std::size_t N>
void CopySlotText(WCHAR (&out)[M], const WCHAR (&slot)[N]) {
  static_assert(M > 0);
  std::u16string_view text = SlotText(slot);
  std::size_t length = text.size() < M - 1 ? text.size() : M - 1;
  text.copy(out, length);
  out[length] = 0;
}

// Whether the slot's text, as CopySlotText cuts it into a buffer of M units, is `name` (terminated
// within its M units): compared in place, never reading past either array.
template <std::size_t M, std::size_t N>
bool SlotTextIs(const WCHAR (&slot)[N], const WCHAR (&name)[M]) {
  std::size_t i = 0;
  for (; i + 1 < M && i < N && slot[i] != 0; ++i) {
    if (slot[i] != name[i]) {
      return false;
    }
  }
  return name[i] == 0;
}

// Stores terminated text into a slot, cut off to fit with its terminator.
template <std::size_t N>
void SetSlotText(WCHAR (&slot)[N], std::u16string_view text) {
  std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(slot, length);
  slot[length] = 0;
}

// ---- store routines -----------------------------------------------------------------------------

// Directory of the module, one backslash, the file name. False (path empty) when the module's path
// cannot be had (the last error is GetModuleFileNameW's: ERROR_INVALID_NAME for a path without a
// device form) or the result would not fit in `pathUnits` (ERROR_INSUFFICIENT_BUFFER).
bool BuildStorePath(HMODULE module, const WCHAR* fileName, WCHAR* path, DWORD pathUnits);

// The longest installation directory that holds every program's paths: the Today item's own path,
// the directory and "\talloplugin_ppc.dll", is the longest, and must fit in MAX_PATH units.
constexpr DWORD kLongestInstallationUnits = MAX_PATH - 20;

// Whether the store file `fileName` in `directory` (device form, without a trailing backslash)
// fits in a store path buffer, terminator included.
bool StorePathFits(std::u16string_view directory, const WCHAR* fileName);

// Says on standard error, as `program`, why the store paths beside it cannot be built, from
// BuildStorePath's last error: a program that went on would never find its files and say nothing.
void SayStorePathsCannotBeBuilt(const char* program, DWORD error);

void InitOptionsRecord(OptionsRecord& options);
void InitTrafficRecord(TrafficRecord& traffic);

// True when the file could be opened; a short file fills only its own length of the record.
bool ReadOptionsFile(const WCHAR* path, OptionsRecord& options, int attempts);
bool ReadTrafficFile(const WCHAR* path, TrafficRecord& traffic, int attempts);
// Writes the whole record at the start of the file, creating it if needed; bytes beyond the record
// in a longer file stay as they are.
bool WriteTrafficFile(const WCHAR* path, const TrafficRecord& traffic, int attempts);

// Opens `options` with share mode 0 as the store lock, up to `attempts` tries 200 ms apart: while
// the handle is open no other program can read `options` or change either file. The caller closes
// it once it has written `traffic.dat`. INVALID_HANDLE_VALUE when the lock could not be had.
HANDLE AcquireStoreLock(const WCHAR* optionsPath, DWORD access, DWORD creationDisposition,
                        int attempts);

// Stores the next billing date for now and clears the daily counts; nothing else is touched.
void StartNewBillingPeriod(TrafficRecord& traffic, DWORD billingDay);

// Sum of the 31 daily counts in 32-bit arithmetic (wrapping). When a period ends, the monitor
// stores its total in the 32-bit `LastMonthBytes` held at the field's largest value instead.
DWORD SumDailyBytes(const TrafficRecord& traffic);

// The billing period's total for display: the 31 daily counts summed in 64 bits, so that a period
// past 4 GiB shows its real size. Every view (the viewer's month line and usage bar, the Today
// item's line, tallostat) takes the period's total from here.
std::uint64_t PeriodTotalBytes(const TrafficRecord& traffic);

// Whether an allowance is set: a finite number of megabytes of at least 0.005 (the smallest amount
// the Options dialog stores with its two decimals). A negative value, a damaged one, or one so
// small that its percentage would run to dozens of digits counts as none, so it never reaches a
// floating-point-to-integer conversion or a division that overflows. Every view uses this one test.
constexpr double kSmallestAllowanceMB = 0.005;
bool HasAllowance(double allowanceMB);

// For an allowance that HasAllowance accepts: the allowance in whole bytes (the fraction dropped, a
// value beyond what the counts can reach held at 9.2e18), and the share of it that `total` bytes
// take (1.0 is all of it), as the usage bar and its percentage show it.
std::uint64_t AllowanceBytes(double allowanceMB);
double AllowanceShare(std::uint64_t total, double allowanceMB);
