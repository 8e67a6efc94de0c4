#include <signal.h>

#include "monitor/monitor.h"

namespace {

volatile sig_atomic_t stopAsked = 0;

void AskToStop(int) {
  stopAsked = 1;
}

// systemctl stop (SIGTERM), Ctrl-C (SIGINT) and a closed terminal (SIGHUP) end the monitor after
// the cycle in hand (or at once during the sleep between cycles), once the history holds
// everything counted.
void CatchStopSignals() {
  wce::EndSleepsWhenSet(&stopAsked);
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (!EnsureSingleInstance()) {
    return 0;  // another monitor runs, or the mutex cannot be had: end silently
  }
  CatchStopSignals();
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
  while (stopAsked == 0) {
    RunMonitorCycle();
    if (stopAsked != 0) {
      break;
    }
    Sleep(kMonitorIntervalMs);
  }
  StopHistory();
  return 0;
}
