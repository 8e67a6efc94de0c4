#include "monitor/monitor.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (!EnsureSingleInstance()) {
    return 0;  // another monitor runs, or the mutex cannot be had: end silently
  }
  if (!InitMonitorState()) {
    return 1;
  }
  for (;;) {
    RunMonitorCycle();
    Sleep(kMonitorIntervalMs);
  }
}
