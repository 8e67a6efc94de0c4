#include "monitor/monitor.h"

#include <cstring>

MonitorState Monitor{};

bool EnsureSingleInstance() {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"WexoApp");
  if (mutex == nullptr) {
    return false;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  Monitor.InstanceMutex = mutex;
  return true;
}

void InitMonitorState() {
  for (DWORD& seen : Monitor.LastSeenOctets) {
    seen = 0;
  }
  BuildStorePath(nullptr, kOptionsFileName, Monitor.OptionsPath, kStorePathUnits);
  BuildStorePath(nullptr, kTrafficFileName, Monitor.TrafficPath, kStorePathUnits);
  InitOptionsRecord(Monitor.Options);
  InitTrafficRecord(Monitor.Traffic);
}

namespace {

// Re-reads `options` through the lock's own handle when its last-write time moved.
void RefreshOptions(HANDLE optionsFile) {
  FILETIME writeTime{};
  if (!GetFileTime(optionsFile, nullptr, nullptr, &writeTime)) {
    return;
  }
  if (CompareFileTime(&writeTime, &Monitor.OptionsWriteTime) == 0) {
    return;
  }
  Monitor.OptionsWriteTime = writeTime;
  DWORD read = 0;
  ReadFile(optionsFile, &Monitor.Options, sizeof Monitor.Options, &read, nullptr);
}

}  // namespace

void RunMonitorCycle() {
  // Holding `options` open with share mode 0 is the store lock: while the monitor holds it, the
  // viewer can neither reset the counters nor save options, so read, sample and write form one
  // step.
  // One attempt and no pause: a refused open costs the cycle, not 200 ms more.
  HANDLE optionsFile = CreateFileW(Monitor.OptionsPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (optionsFile == INVALID_HANDLE_VALUE) {
    return;  // missing or held: nothing is read, sampled or written; LastSeenOctets stay
  }
  RefreshOptions(optionsFile);

  // A `traffic.dat` that exists but is held by a reader cannot be read in this cycle. Going on with
  // the previous cycle's copy could overwrite a reset or options change that the viewer stored
  // since, so the cycle is skipped; LastSeenOctets stay, and the next cycle counts the bytes.
  if (!ReadTrafficFile(Monitor.TrafficPath, Monitor.Traffic, 1) &&
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    CloseHandle(optionsFile);
    return;
  }

  // What a refused write has to undo: the record (when `traffic.dat` is missing, the next cycle
  // starts again from this copy rather than from the file), the sample date and the counts.
  const TrafficRecord trafficBefore = Monitor.Traffic;
  DWORD seenBefore[kConnectionSlots];
  std::memcpy(seenBefore, Monitor.LastSeenOctets, sizeof seenBefore);
  const SYSTEMTIME sampleDateBefore = Monitor.LastSampleDate;

  SampleConnections();

  if (Monitor.Dirty) {
    Monitor.Dirty = false;
    if (!WriteTrafficFile(Monitor.TrafficPath, Monitor.Traffic, 1)) {
      // Nothing of this sample was stored. Putting the record and the counts of the counted slots
      // back makes the next sample count those bytes once, instead of losing them or adding them
      // twice. A slot that was not counted keeps the 0 the sample gave it: its connection ended,
      // and the next one is counted from its first byte.
      for (int slot = 0; slot < kConnectionSlots; ++slot) {
        if (Monitor.Traffic.ConnectionState[slot] == Connected) {
          Monitor.LastSeenOctets[slot] = seenBefore[slot];
        }
      }
      Monitor.Traffic = trafficBefore;
      Monitor.LastSampleDate = sampleDateBefore;
    }
  }
  CloseHandle(optionsFile);
}
