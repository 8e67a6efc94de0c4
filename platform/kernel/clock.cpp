// The program's clock: the real local clock, or one that tests freeze or run faster. Every reading
// of the time and every Sleep in the layer goes through here.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/kernel.h"
#include "platform/kernel/light_lock.h"

namespace {

constexpr std::uint64_t kTicksPerMs = 10000;
constexpr std::uint64_t kTicksPerDay = 86400ull * 1000 * kTicksPerMs;

enum class ClockMode { Real, Frozen, Fast };

struct ClockState {
  ClockMode mode = ClockMode::Real;
  std::uint64_t baseTicks = 0;    // Frozen: the time; Fast: the time at anchorRealMs
  std::int64_t anchorRealMs = 0;  // Fast: real time (ms since 1970) at which baseTicks held
  unsigned factor = 1;
  // The setting's time ended in "Z": baseTicks is UTC and the local time comes through the zone
  // (TZ), as with the real clock, so that a test clock passes the changes to and from summer time.
  // Without it the test clock is local time in no zone, and UTC reads the same as local time.
  bool zoned = false;
};

wce::LightLock clockLock;  // held only to copy or set the state
ClockState state;
std::atomic<const volatile sig_atomic_t*> sleepEndingFlag{nullptr};
std::once_flag settingRead;
// Set once the setting was read: every reading of the clock asks, and a load costs less than
// call_once's own check.
std::atomic<bool> settingDone{false};

bool IsLeapYear(unsigned year) {
  if (year % 400 == 0)
    return true;
  if (year % 100 == 0)
    return false;
  return year % 4 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFrom1601(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t daysFrom1970 = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
  return daysFrom1970 + 134774;  // 1601-01-01 is 134774 days before 1970-01-01
}

void CivilFromDays1601(std::int64_t days1601, unsigned& year, unsigned& month, unsigned& day) {
  std::int64_t z = days1601 - 134774 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<unsigned>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

std::int64_t RealMsSince1970() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ull;

// The zone's offset from UTC as last read, for the UTC minute it was read in: the monitor asks for
// the local time every cycle, and the zone's rules cost more than the rest of the clock together.
// Zones change their offset at whole minutes, so the offset holds for the rest of that minute; an
// offset with seconds in it (local mean time, before a zone's first rule) is never kept, and the
// zone the C library holds (tzset with another TZ) is part of what is kept.
struct ZoneOffset {
  std::int64_t minute = INT64_MIN;
  long offsetSeconds = 0;
  const char* names[2] = {nullptr, nullptr};
  long zone = 0;
};
thread_local ZoneOffset zoneOffset;

// The local time of an instant given as UTC ticks since 1601, through the zone.
std::uint64_t LocalTicksOfUtc(std::uint64_t utcTicks) {
  const std::int64_t since1970 = static_cast<std::int64_t>(utcTicks - kTicksFrom1601To1970);
  const std::int64_t secondsSince1970 = since1970 / 10000000;
  timespec now{static_cast<time_t>(secondsSince1970),
               static_cast<long>((since1970 % 10000000) * 100)};
  const std::uint64_t msTicks = static_cast<std::uint64_t>(now.tv_nsec / 1000000) * kTicksPerMs;
  const std::int64_t minute = secondsSince1970 / 60;
  if (since1970 >= 0 && minute == zoneOffset.minute && zoneOffset.names[0] == tzname[0] &&
      zoneOffset.names[1] == tzname[1] && zoneOffset.zone == timezone) {
    return kTicksFrom1601To1970 +
           static_cast<std::uint64_t>(secondsSince1970 + zoneOffset.offsetSeconds) * 10000000 +
           msTicks;
  }
  tm local{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(local.tm_year + 1900);
  st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  st.wDay = static_cast<WORD>(local.tm_mday);
  st.wHour = static_cast<WORD>(local.tm_hour);
  st.wMinute = static_cast<WORD>(local.tm_min);
  st.wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
  st.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
  FILETIME ft{};
  const bool converted = SystemTimeToFileTime(&st, &ft) != FALSE;
  const std::uint64_t localTicks =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Kept only where the shortcut gives this very result (a time the platform can hold, no leap
  // second) and the offset is of whole minutes.
  const long offset = local.tm_gmtoff;
  if (converted && since1970 >= 0 && offset % 60 == 0 &&
      localTicks == kTicksFrom1601To1970 +
                        static_cast<std::uint64_t>(secondsSince1970 + offset) * 10000000 +
                        msTicks) {
    zoneOffset = ZoneOffset{minute, offset, {tzname[0], tzname[1]}, timezone};
  } else {
    zoneOffset.minute = INT64_MIN;
  }
  return localTicks;
}

std::uint64_t RealUtcTicks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return kTicksFrom1601To1970 + static_cast<std::uint64_t>(now.tv_sec) * 10000000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 100;
}

bool ParseDateTime(std::string_view text, SYSTEMTIME& out) {
  // YYYY-MM-DDTHH:MM:SS
  unsigned values[6] = {};
  const char separators[] = {'-', '-', 'T', ':', ':'};
  std::size_t pos = 0;
  for (int field = 0; field < 6; ++field) {
    std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 5) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    if (pos == start)
      return false;
    values[field] = value;
    if (field < 5) {
      if (pos >= text.size() || text[pos] != separators[field])
        return false;
      ++pos;
    }
  }
  if (pos != text.size())
    return false;
  out = SYSTEMTIME{};
  out.wYear = static_cast<WORD>(values[0]);
  out.wMonth = static_cast<WORD>(values[1]);
  out.wDay = static_cast<WORD>(values[2]);
  out.wHour = static_cast<WORD>(values[3]);
  out.wMinute = static_cast<WORD>(values[4]);
  out.wSecond = static_cast<WORD>(values[5]);
  FILETIME check{};
  return values[0] <= 30827 && SystemTimeToFileTime(&out, &check) != FALSE;
}

std::uint64_t TicksOf(const SYSTEMTIME& at) {
  FILETIME ft{};
  SystemTimeToFileTime(&at, &ft);
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// "file:<path>": the setting is read from that file, and read again whenever the file is replaced
// or changed, so that a test can set the clock of running programs, as a time service sets the
// clock of a device that started without one.
struct ClockFile {
  std::string path;  // empty: no file is followed
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t modifiedNs = -1;
  off_t size = -1;
};

std::mutex clockFileLock;
ClockFile clockFile;
// Whether clockFile.path is set, so that every reading of the clock need not take the lock to
// find that no file is followed. Changed only under clockFileLock.
std::atomic<bool> followingClockFile{false};

bool ApplyTimeSetting(std::string_view setting);

void StopFollowingClockFile() {
  std::lock_guard<std::mutex> guard(clockFileLock);
  clockFile = ClockFile{};
  followingClockFile = false;
}

// Takes up the file's setting when the file changed. A missing or malformed file leaves the clock
// as it is.
void FollowClockFile() {
  if (!followingClockFile) {
    return;
  }
  std::lock_guard<std::mutex> guard(clockFileLock);
  if (clockFile.path.empty()) {
    return;
  }
  struct stat info {};
  if (stat(clockFile.path.c_str(), &info) != 0) {
    return;
  }
  const std::int64_t modifiedNs =
      std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  if (info.st_dev == clockFile.device && info.st_ino == clockFile.inode &&
      modifiedNs == clockFile.modifiedNs && info.st_size == clockFile.size) {
    return;
  }
  clockFile.device = info.st_dev;
  clockFile.inode = info.st_ino;
  clockFile.modifiedNs = modifiedNs;
  clockFile.size = info.st_size;
  const int fd = open(clockFile.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return;
  }
  char text[256];
  const ssize_t length = read(fd, text, sizeof text);
  close(fd);
  if (length <= 0) {
    return;
  }
  std::string_view setting(text, static_cast<std::size_t>(length));
  while (!setting.empty() &&
         (setting.back() == '\n' || setting.back() == '\r' || setting.back() == ' ')) {
    setting.remove_suffix(1);
  }
  ApplyTimeSetting(setting);
}

// The clock's own reading: UTC for the real clock and a zoned test clock, local time for a test
// clock without a zone.
std::uint64_t ClockTicks(const ClockState& now) {
  switch (now.mode) {
    case ClockMode::Frozen:
      return now.baseTicks;
    case ClockMode::Fast: {
      std::int64_t elapsedMs = RealMsSince1970() - now.anchorRealMs;
      if (elapsedMs < 0)
        elapsedMs = 0;
      return now.baseTicks + static_cast<std::uint64_t>(elapsedMs) * now.factor * kTicksPerMs;
    }
    case ClockMode::Real:
      break;
  }
  return RealUtcTicks();
}

ClockState CurrentState() {
  std::lock_guard<wce::LightLock> guard(clockLock);
  return state;
}

// The clock's local time now, without looking for a changed setting first.
std::uint64_t TicksNow() {
  const ClockState now = CurrentState();
  const std::uint64_t ticks = ClockTicks(now);
  return now.mode == ClockMode::Real || now.zoned ? LocalTicksOfUtc(ticks) : ticks;
}

void ReadSettingOnce() {
  if (!settingDone.load(std::memory_order_acquire)) {
    std::call_once(settingRead, [] {
      const char* setting = std::getenv("WCE_CLOCK");
      if (setting != nullptr && setting[0] != 0 && !wce::ApplyClockSetting(setting)) {
        // A malformed setting keeps the real clock rather than guessing at a time.
        std::lock_guard<wce::LightLock> guard(clockLock);
        state = ClockState{};
      }
      settingDone.store(true, std::memory_order_release);
    });
  }
  FollowClockFile();
}

}  // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
  if (st == nullptr || fileTime == nullptr || st->wYear < 1601 || st->wYear > 30827 ||
      st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::uint64_t days = static_cast<std::uint64_t>(DaysFrom1601(st->wYear, st->wMonth, st->wDay));
  std::uint64_t ms =
      ((static_cast<std::uint64_t>(st->wHour) * 60 + st->wMinute) * 60 + st->wSecond) * 1000 +
      st->wMilliseconds;
  std::uint64_t ticks = days * kTicksPerDay + ms * kTicksPerMs;
  fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
  fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* st) {
  if (fileTime == nullptr || st == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::uint64_t ticks =
      (static_cast<std::uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
  if (ticks >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::uint64_t days = ticks / kTicksPerDay;
  std::uint64_t msOfDay = (ticks % kTicksPerDay) / kTicksPerMs;
  // The date of the last day converted is kept: the programs read the clock many times a day.
  thread_local std::uint64_t lastDays = UINT64_MAX;
  thread_local unsigned lastYear = 0, lastMonth = 0, lastDay = 0;
  if (days != lastDays) {
    CivilFromDays1601(static_cast<std::int64_t>(days), lastYear, lastMonth, lastDay);
    lastDays = days;
  }
  const unsigned year = lastYear;
  const unsigned month = lastMonth;
  const unsigned day = lastDay;
  st->wYear = static_cast<WORD>(year);
  st->wMonth = static_cast<WORD>(month);
  st->wDay = static_cast<WORD>(day);
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<WORD>(msOfDay / 3600000);
  st->wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
  st->wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  std::uint64_t x = (static_cast<std::uint64_t>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
  std::uint64_t y = (static_cast<std::uint64_t>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
  return x < y ? -1 : (x > y ? 1 : 0);
}

void GetLocalTime(SYSTEMTIME* localTime) {
  std::uint64_t ticks = wce::ClockNow();
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  FileTimeToSystemTime(&ft, localTime);
}

void GetSystemTime(SYSTEMTIME* systemTime) {
  ReadSettingOnce();
  std::uint64_t ticks = ClockTicks(CurrentState());
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  FileTimeToSystemTime(&ft, systemTime);
}

DWORD GetTickCount() {
  ReadSettingOnce();
  ClockMode mode;
  {
    std::lock_guard<wce::LightLock> guard(clockLock);
    mode = state.mode;
  }
  if (mode == ClockMode::Real) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1000000);
  }
  return static_cast<DWORD>(TicksNow() / kTicksPerMs);
}

void Sleep(DWORD milliseconds) {
  ReadSettingOnce();
  std::uint64_t realMicroseconds = 0;
  {
    std::lock_guard<wce::LightLock> guard(clockLock);
    switch (state.mode) {
      case ClockMode::Real:
        realMicroseconds = static_cast<std::uint64_t>(milliseconds) * 1000;
        break;
      case ClockMode::Frozen:
        // The clock moves by the time slept, and the time is slept too: a program that waits
        // between two readings of a frozen clock must not spin (the monitor would hold the store
        // lock all the time). Tests that step a frozen clock set it rather than sleep.
        state.baseTicks += static_cast<std::uint64_t>(milliseconds) * kTicksPerMs;
        realMicroseconds = static_cast<std::uint64_t>(milliseconds) * 1000;
        break;
      case ClockMode::Fast:
        realMicroseconds = static_cast<std::uint64_t>(milliseconds) * 1000 / state.factor;
        break;
    }
  }
  timespec request{static_cast<time_t>(realMicroseconds / 1000000),
                   static_cast<long>(realMicroseconds % 1000000) * 1000};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0) {
    const volatile sig_atomic_t* flag = sleepEndingFlag.load();
    if (flag != nullptr && *flag != 0) {
      return;  // a signal asked the program to end: it need not sleep on
    }
    request = remaining;
  }
}

namespace wce {

void FreezeClock(const SYSTEMTIME& at) {
  ReadSettingOnce();
  StopFollowingClockFile();
  std::lock_guard<wce::LightLock> guard(clockLock);
  state = ClockState{ClockMode::Frozen, TicksOf(at), 0, 1};
}

void RunClockFaster(unsigned factor, const SYSTEMTIME& from) {
  ReadSettingOnce();
  StopFollowingClockFile();
  std::lock_guard<wce::LightLock> guard(clockLock);
  state = ClockState{ClockMode::Fast, TicksOf(from), RealMsSince1970(), factor == 0 ? 1 : factor};
}

void UseRealClock() {
  ReadSettingOnce();
  StopFollowingClockFile();
  std::lock_guard<wce::LightLock> guard(clockLock);
  state = ClockState{};
}

std::uint64_t ClockNow() {
  ReadSettingOnce();
  return TicksNow();
}

void EndSleepsWhenSet(const volatile sig_atomic_t* flag) {
  sleepEndingFlag = flag;
}

bool ApplyClockSetting(std::string_view setting) {
  if (setting.substr(0, 5) == "file:") {
    if (setting.size() == 5) {
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(clockFileLock);
      clockFile = ClockFile{};
      clockFile.path = std::string(setting.substr(5));
      followingClockFile = true;
    }
    FollowClockFile();  // a file that is not there yet sets the clock when it comes
    return true;
  }
  StopFollowingClockFile();
  return ApplyTimeSetting(setting);
}

}  // namespace wce

namespace {

bool ApplyTimeSetting(std::string_view setting) {
  ClockState next;
  if (setting == "real") {
    std::lock_guard<wce::LightLock> guard(clockLock);
    state = next;
    return true;
  }
  std::size_t at = setting.find('@');
  if (at == std::string_view::npos)
    return false;
  std::string_view kind = setting.substr(0, at);
  std::string_view rest = setting.substr(at + 1);
  std::string_view anchorText;
  if (std::size_t second = rest.find('@'); second != std::string_view::npos) {
    anchorText = rest.substr(second + 1);
    rest = rest.substr(0, second);
  }
  if (!rest.empty() && rest.back() == 'Z') {
    next.zoned = true;
    rest.remove_suffix(1);
  }
  SYSTEMTIME from{};
  if (!ParseDateTime(rest, from))
    return false;
  next.baseTicks = TicksOf(from);
  if (kind == "frozen") {
    if (!anchorText.empty())
      return false;
    next.mode = ClockMode::Frozen;
  } else if (kind.substr(0, 5) == "fast:") {
    std::string factorText(kind.substr(5));
    char* end = nullptr;
    unsigned long factor = std::strtoul(factorText.c_str(), &end, 10);
    if (factorText.empty() || *end != 0 || factor == 0 || factor > 1000000)
      return false;
    next.mode = ClockMode::Fast;
    next.factor = static_cast<unsigned>(factor);
    next.anchorRealMs = RealMsSince1970();
    if (!anchorText.empty()) {
      std::string anchor(anchorText);
      long long value = std::strtoll(anchor.c_str(), &end, 10);
      if (*end != 0 || value <= 0)
        return false;
      next.anchorRealMs = value;
    }
  } else {
    return false;
  }
  std::lock_guard<wce::LightLock> guard(clockLock);
  state = next;
  return true;
}

}  // namespace
