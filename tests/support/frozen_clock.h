// Stepping a frozen clock in tests: Sleep on a frozen clock moves it and also takes its real time,
// so tests that only need the program's time to move set the clock instead.
#pragma once

#include "platform/kernel.h"

namespace testing_support {

// Moves the frozen clock on by `milliseconds` at once, as a Sleep of that length moves it.
inline void StepFrozenClock(DWORD milliseconds) {
  const std::uint64_t ticks = wce::ClockNow() + std::uint64_t{milliseconds} * 10000;
  const FILETIME at{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME next{};
  FileTimeToSystemTime(&at, &next);
  wce::FreezeClock(next);
}

}  // namespace testing_support
