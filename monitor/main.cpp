#include "monitor/monitor.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (!EnsureSingleInstance()) {
    return 0;  // another monitor runs, or the mutex cannot be had: end silently
  }
  if (!InitMonitorState()) {
    return 1;  // said on standard error: the store paths do not fit beside the program
  }
  switch (HoldInstallationLock()) {
    case InstallationLock::Held:
    case InstallationLock::NoPath:
      break;
    case InstallationLock::HeldByAnother:
      return 0;  // another monitor counts into this installation: end silently, as for the mutex
    case InstallationLock::Failed:
      return 1;  // said on standard error: without the lock two monitors could count twice
  }
  for (;;) {
    RunMonitorCycle();
    Sleep(kMonitorIntervalMs);
  }
}
