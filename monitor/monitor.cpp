#include "monitor/monitor.h"

#include <cstring>

#include "core/probe.h"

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
  for (SlotCounter& counter : Monitor.Counters) {
    counter = SlotCounter{};
  }
  Monitor.CountersSettled = false;
  Monitor.CounterFile.Current = false;
  BuildStorePath(nullptr, kOptionsFileName, Monitor.OptionsPath, kStorePathUnits);
  BuildStorePath(nullptr, kTrafficFileName, Monitor.TrafficPath, kStorePathUnits);
  BuildStorePath(nullptr, kCounterFileName, Monitor.CounterPath, kStorePathUnits);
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

// At the first cycle that reads the store: where each watched name's counting starts.
// - No `traffic.dat`: a fresh installation. Nothing has been counted yet, and what the interfaces
//   carried before is not this user's traffic: every name starts at first sight.
// - `traffic.dat` and a sound counter file: each name takes up its counter; a name that the file
//   does not know was added to `options` while no monitor ran, and starts at first sight like a
//   name added while one runs.
// - `traffic.dat` without a sound counter file (the file was lost or damaged): counts are taken
//   whole, as the device takes them.
void SettleCounters(bool freshInstallation) {
  BYTE bootId[kBootIdUnits] = {};
  GetCountersBootId(bootId);  // zero when it cannot be had
  SlotCounter known[kConnectionSlots] = {};
  std::uint64_t added[kConnectionSlots] = {};
  DWORD lifetimeBytes = 0;
  const bool haveFile =
      !freshInstallation && ReadCounterFile(Monitor.CounterPath, known, added, lifetimeBytes);
  if (haveFile && lifetimeBytes != Monitor.Traffic.LifetimeBytes) {
    // The `traffic.dat` of the cycle that wrote the file was never stored: count its bytes again.
    for (int slot = 0; slot < kConnectionSlots; ++slot) {
      known[slot].LastSeenOctets -= added[slot];
    }
  }
  AlignCounters(known, freshInstallation || haveFile, bootId);
  Monitor.CountersSettled = true;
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
    return;  // missing or held: nothing is read, sampled or written; the counters stay
  }
  RefreshOptions(optionsFile);

  // A `traffic.dat` that exists but is held by a reader cannot be read in this cycle. Going on with
  // the previous cycle's copy could overwrite a reset or options change that the viewer stored
  // since, so the cycle is skipped; the counters stay, and the next cycle counts the bytes.
  const bool trafficRead = ReadTrafficFile(Monitor.TrafficPath, Monitor.Traffic, 1);
  if (!trafficRead && GetLastError() != ERROR_FILE_NOT_FOUND) {
    CloseHandle(optionsFile);
    return;
  }
  if (!Monitor.CountersSettled) {
    SettleCounters(!trafficRead);
  }

  // What a refused write has to undo: the record (when `traffic.dat` is missing, the next cycle
  // starts again from this copy rather than from the file) and the sample date.
  const TrafficRecord trafficBefore = Monitor.Traffic;
  const SYSTEMTIME sampleDateBefore = Monitor.LastSampleDate;

  SampleConnections();

  if (Monitor.Dirty) {
    Monitor.Dirty = false;
    // The counter file first, with the LifetimeBytes about to be stored: should the monitor end
    // before `traffic.dat` is written, the next one sees that it was not and counts this cycle's
    // bytes again.
    WriteCounterFile(Monitor.CounterPath, Monitor.Counters, Monitor.AddedOctets,
                     Monitor.Traffic.LifetimeBytes, Monitor.CounterFile);
    if (!WriteTrafficFile(Monitor.TrafficPath, Monitor.Traffic, 1)) {
      // Nothing of this sample was stored. Taking back what each slot added makes the next sample
      // count those bytes once, instead of losing them or adding them twice; what was learnt of
      // each interface (its index and boot) stays.
      for (int slot = 0; slot < kConnectionSlots; ++slot) {
        Monitor.Counters[slot].LastSeenOctets -= Monitor.AddedOctets[slot];
        Monitor.AddedOctets[slot] = 0;
      }
      Monitor.Traffic = trafficBefore;
      Monitor.LastSampleDate = sampleDateBefore;
    } else {
      HandCycleToHistory();  // only what traffic.dat now holds goes to the history
    }
  } else {
    // Without a change the file is written only when it does not hold what is in memory: after a
    // failed write, or after a refused `traffic.dat` took this cycle's counts back.
    WriteCounterFile(Monitor.CounterPath, Monitor.Counters, Monitor.AddedOctets,
                     Monitor.Traffic.LifetimeBytes, Monitor.CounterFile);
  }
  CloseHandle(optionsFile);
}
