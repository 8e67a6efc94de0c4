/*
 * Loads and stores the options and traffic records as the raw bytes of their structures, builds
 * the paths of the store files beside a module, and does the arithmetic on period totals and
 * allowances. The opens here ask for share mode 0, so an open handle keeps other openers out, and
 * a failed attempt is usually followed by a pause and another try. The caller chooses the number
 * of attempts and owns the records. Starting a billing period changes the record in memory only;
 * WriteTrafficFile is what stores it.
 */
#include "core/records.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/billing.h"

namespace {

constexpr DWORD kRetryDelayMs = 200;

// The one read routine behind both records: open (share mode 0), read up to `size` bytes straight
// into the record, close. A missing file, or a link in the file's place (which the open refuses and
// which no holder lets go of), ends the attempts at once.
bool ReadStoreFile(const WCHAR* path, void* record, DWORD size, int attempts) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD read = 0;
      ReadFile(file, record, size, &read, nullptr);
      CloseHandle(file);
      return true;
    }
    // Taken straight after the failed open, before another call can replace the code.
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_STOPPED_ON_SYMLINK) {
      return false;
    }
    // The pause follows the last failure too: three failed attempts take about 600 ms.
    Sleep(kRetryDelayMs);
  }
  return false;
}

}  // namespace

// Puts `fileName` in the module's directory: for \app\tool.exe and options, the directory part is
// 4 units and the result needs 4 + 1 + 7 + 1 = 13. On failure with a non-empty buffer, `path` is
// left as an empty string.
bool BuildStorePath(HMODULE module, const WCHAR* fileName, WCHAR* path, DWORD pathUnits) {
  if (pathUnits == 0) {
    return false;
  }
  path[0] = 0;
  WCHAR modulePath[kStorePathUnits] = {};
  DWORD length = GetModuleFileNameW(module, modulePath, kStorePathUnits);
  if (length == 0 || length >= kStorePathUnits) {
    return false;  // no path, or one cut short: a store path built from it would be wrong
  }
  WCHAR* lastSlash = wcsrchr(modulePath, u'\\');
  std::size_t directoryLength =
      lastSlash == nullptr ? 0 : static_cast<std::size_t>(lastSlash - modulePath);
  std::size_t nameLength = wcslen(fileName);
  if (directoryLength + 1 + nameLength + 1 > pathUnits) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(path, modulePath, directoryLength * sizeof(WCHAR));
  path[directoryLength] = u'\\';
  std::memcpy(path + directoryLength + 1, fileName, nameLength * sizeof(WCHAR));
  path[directoryLength + 1 + nameLength] = 0;
  return true;
}

// The same sum as in BuildStorePath, separator and terminator included, so the two must change
// together.
bool StorePathFits(std::u16string_view directory, const WCHAR* fileName) {
  return directory.size() + 1 + wcslen(fileName) + 1 <= kStorePathUnits;
}

void SayStorePathsCannotBeBuilt(const char* program, DWORD error) {
  if (error == ERROR_INVALID_NAME) {
    std::fprintf(stderr,
                 "%s: the installation's directory has a name the programs cannot use (a "
                 "backslash in it, or bytes that are not UTF-8), so they cannot name their store "
                 "files in it. Install into a directory with a plain name.\n",
                 program);
    return;
  }
  std::fprintf(stderr,
               "%s: the installation's directory is too long: the paths of the store files "
               "beside the program (options, traffic.dat) must fit in %u characters. Install "
               "into a directory of at most %u characters (scripts/run.sh takes TALLO_HOME).\n",
               program, static_cast<unsigned>(MAX_PATH),
               static_cast<unsigned>(kLongestInstallationUnits));
}

void InitOptionsRecord(OptionsRecord& options) {
  for (auto& name : options.ConnectionName) {
    std::memset(name, 0, sizeof name);
  }
  options.BillingDay = 0;
  options.MonthlyAllowanceMB = 0.0;
}

void InitTrafficRecord(TrafficRecord& traffic) {
  for (int i = 0; i < kConnectionSlots; ++i) {
    traffic.ConnectionState[i] = Disconnected;
    std::memset(traffic.IpAddress[i], 0, sizeof traffic.IpAddress[i]);
  }
  for (DWORD& day : traffic.DailyBytes) {
    day = 0;
  }
  traffic.LastMonthBytes = 0;
  traffic.LifetimeBytes = 0;
  // NextBillingDate is left as it is: zero in a fresh record.
}

bool ReadOptionsFile(const WCHAR* path, OptionsRecord& options, int attempts) {
  return ReadStoreFile(path, &options, sizeof options, attempts);
}

bool ReadTrafficFile(const WCHAR* path, TrafficRecord& traffic, int attempts) {
  return ReadStoreFile(path, &traffic, sizeof traffic, attempts);
}

// OPEN_ALWAYS creates a missing file but does not shorten an existing one; the record's fixed size
// lets a full write cover the previous record.
bool WriteTrafficFile(const WCHAR* path, const TrafficRecord& traffic, int attempts) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      BOOL wrote = WriteFile(file, &traffic, sizeof traffic, &written, nullptr);
      CloseHandle(file);
      // A short or failed write (a full disk) is a failed attempt: the caller must not take the
      // record for stored.
      if (wrote && written == sizeof traffic) {
        return true;
      }
    }
    Sleep(kRetryDelayMs);
  }
  return false;
}

// The returned handle is the lock, and the caller closes it to let go. While it is open,
// ReadOptionsFile on the same path cannot open the file, even within this process. A missing file
// is retried here like any other failure.
HANDLE AcquireStoreLock(const WCHAR* optionsPath, DWORD access, DWORD creationDisposition,
                        int attempts) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    HANDLE file = CreateFileW(optionsPath, access, 0, nullptr, creationDisposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      return file;
    }
    Sleep(kRetryDelayMs);
  }
  return INVALID_HANDLE_VALUE;
}

// LastMonthBytes is not touched, so a caller that needs the old period's total must take it before
// the days are cleared. With billing day 31, a start on 10 April gives 30 April, and one on 30
// April gives 31 May.
void StartNewBillingPeriod(TrafficRecord& traffic, DWORD billingDay) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  ComputeNextBillingDate(billingDay, now, traffic.NextBillingDate);
  for (DWORD& day : traffic.DailyBytes) {
    day = 0;
  }
}

DWORD SumDailyBytes(const TrafficRecord& traffic) {
  return static_cast<DWORD>(PeriodTotalBytes(traffic));  // the same sum, wrapped at 2^32
}

// Summed in 64 bits: two days of 3,000,000,000 bytes give 6,000,000,000, where SumDailyBytes
// returns 1,705,032,704.
std::uint64_t PeriodTotalBytes(const TrafficRecord& traffic) {
  std::uint64_t total = 0;
  for (DWORD day : traffic.DailyBytes) {
    total += day;
  }
  return total;
}

bool HasAllowance(double allowanceMB) {
  // The comparison alone turns away NaN; isfinite is needed for positive infinity.
  return std::isfinite(allowanceMB) && allowanceMB >= kSmallestAllowanceMB;
}

std::uint64_t AllowanceBytes(double allowanceMB) {
  double bytes = allowanceMB * 1048576.0;
  // The cap, just under 2^63, comes before the conversion because converting a double outside the
  // integer's range is undefined. The allowance must not be negative or NaN for the same reason.
  return bytes >= 9.2e18 ? static_cast<std::uint64_t>(9.2e18) : static_cast<std::uint64_t>(bytes);
}

// A fraction, not a percentage, and not capped at 1: 52,428,800 bytes of a 100 MB allowance give
// 0.5. The allowance must not be zero, since it is the divisor.
double AllowanceShare(std::uint64_t total, double allowanceMB) {
  return static_cast<double>(total) / allowanceMB * 9.5367431640625e-07;  // 1 / 2^20
}
