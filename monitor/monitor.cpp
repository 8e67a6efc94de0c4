#include "monitor/monitor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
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

// The named mutex lives in the user's runtime directory, which can change under a running monitor
// (`/run/user/<uid>` appears at login after a start with the home fallback; another host name;
// another WCE_RUNTIME_DIR), and so can let a second monitor in. Two monitors must never count into
// one `traffic.dat`, so each also holds a lock on a file of its own installation, `tallomon.lock`,
// which is made once and never replaced or removed: a replaced file would be a second lock.
InstallationLock HoldInstallationLock() {
  WCHAR path[kStorePathUnits];
  if (!BuildStorePath(nullptr, kLockFileName, path, kStorePathUnits)) {
    // Without a path in its own directory the store paths cannot be formed either: such a monitor
    // reads and writes nothing, and the check of the store paths at start-up is the one to say so.
    return InstallationLock::NoPath;
  }
  const std::string host = wce::ToHostPath(path);
  // Private like the monitor's other files; a link in its place is refused.
  const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "tallomon: cannot open %s: %s\n", host.c_str(), std::strerror(errno));
    return InstallationLock::Failed;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
      return InstallationLock::HeldByAnother;
    }
    std::fprintf(stderr, "tallomon: cannot lock %s: %s\n", host.c_str(), std::strerror(error));
    return InstallationLock::Failed;
  }
  Monitor.InstallationLockFd = fd;  // held, open, for the life of the process
  return InstallationLock::Held;
}

bool InitMonitorState() {
  for (SlotCounter& counter : Monitor.Counters) {
    counter = SlotCounter{};
  }
  Monitor.CountersSettled = false;
  Monitor.CounterFile.Current = false;
  // Paths that do not fit leave the monitor nothing to count into: it says so and ends.
  const bool fits =
      BuildStorePath(nullptr, kOptionsFileName, Monitor.OptionsPath, kStorePathUnits) &&
      BuildStorePath(nullptr, kTrafficFileName, Monitor.TrafficPath, kStorePathUnits) &&
      BuildStorePath(nullptr, kCounterFileName, Monitor.CounterPath, kStorePathUnits);
  if (!fits) {
    SayStorePathsCannotBeBuilt("tallomon", GetLastError());
  }
  InitOptionsRecord(Monitor.Options);
  InitTrafficRecord(Monitor.Traffic);
  return fits;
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

namespace {

// Nothing of this sample was stored. Taking back what each slot added makes the next sample count
// those bytes once, instead of losing them or adding them twice; what was learnt of each interface
// (its index and boot) stays. The record goes back too: when `traffic.dat` is missing, the next
// cycle starts again from this copy rather than from the file.
void TakeBackSample(const TrafficRecord& trafficBefore, const SYSTEMTIME& sampleDateBefore) {
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    Monitor.Counters[slot].LastSeenOctets -= Monitor.AddedOctets[slot];
    Monitor.AddedOctets[slot] = 0;
  }
  Monitor.Traffic = trafficBefore;
  Monitor.LastSampleDate = sampleDateBefore;
}

// Writes the record through the handle that read it, at the start of the file; without one (the
// file was missing) the file is created.
bool StoreTraffic(HANDLE trafficFile) {
  if (trafficFile == INVALID_HANDLE_VALUE) {
    return WriteTrafficFile(Monitor.TrafficPath, Monitor.Traffic, 1);
  }
  DWORD written = 0;
  // A short or failed write (a full disk) stores nothing the next monitor could rely on.
  return SetFilePointer(trafficFile, 0, nullptr, FILE_BEGIN) == 0 &&
         WriteFile(trafficFile, &Monitor.Traffic, sizeof Monitor.Traffic, &written, nullptr) &&
         written == sizeof Monitor.Traffic;
}

// The counter file says which counts `traffic.dat` already holds; it is written first, and
// `traffic.dat` only after it was. Were `traffic.dat` written while the counter file cannot be
// (a full disk: the counter file is replaced through a new file, `traffic.dat` rewritten in
// place), the counter file would stay at an older cycle and the next monitor would count again
// everything since. So nothing is stored then and the sample is taken back: the bytes stay in
// the interface's counter and are counted once, at the first cycle that can write both files.
// Should the interface be created anew or the machine restart meanwhile, those bytes are lost,
// which is the lesser fault. Said once on standard error when it begins, so that a full disk
// does not go unseen.
bool StoreCycle(HANDLE trafficFile) {
  if (!WriteCounterFile(Monitor.CounterPath, Monitor.Counters, Monitor.AddedOctets,
                        Monitor.Traffic.LifetimeBytes, Monitor.CounterFile)) {
    if (!Monitor.CounterFileRefused) {
      const int error = errno;
      std::fprintf(stderr,
                   "tallomon: %s cannot be replaced (%s); nothing is stored until it can be\n",
                   wce::ToHostPath(Monitor.CounterPath).c_str(), std::strerror(error));
      Monitor.CounterFileRefused = true;
    }
    return false;
  }
  Monitor.CounterFileRefused = false;
  return StoreTraffic(trafficFile);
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

  // `traffic.dat` is opened once, for reading and writing, and held (share mode 0) until the
  // cycle has written it: readers meet either the record before the cycle or the one after it.
  // A file that exists but is held by a reader cannot be read in this cycle. Going on with the
  // previous cycle's copy could overwrite a reset or options change that the viewer stored since,
  // so the cycle is skipped; the counters stay, and the next cycle counts the bytes. A missing file
  // is a fresh installation: the cycle goes on with the record in memory and creates the file.
  HANDLE trafficFile = CreateFileW(Monitor.TrafficPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (trafficFile == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
    CloseHandle(optionsFile);
    return;
  }
  if (trafficFile != INVALID_HANDLE_VALUE) {
    // As ReadTrafficFile: a short file fills only its own length of the record.
    DWORD read = 0;
    ReadFile(trafficFile, &Monitor.Traffic, sizeof Monitor.Traffic, &read, nullptr);
  }
  if (!Monitor.CountersSettled) {
    SettleCounters(trafficFile == INVALID_HANDLE_VALUE);
  }

  // What a refused write has to undo.
  const TrafficRecord trafficBefore = Monitor.Traffic;
  const SYSTEMTIME sampleDateBefore = Monitor.LastSampleDate;

  SampleConnections();

  if (Monitor.Dirty) {
    Monitor.Dirty = false;
    if (!StoreCycle(trafficFile)) {
      TakeBackSample(trafficBefore, sampleDateBefore);
    } else {
      HandCycleToHistory();  // only what traffic.dat now holds goes to the history
    }
  } else {
    // Without a change the file is written only when it does not hold what is in memory: after a
    // failed write, or after a refused cycle took its counts back.
    WriteCounterFile(Monitor.CounterPath, Monitor.Counters, Monitor.AddedOctets,
                     Monitor.Traffic.LifetimeBytes, Monitor.CounterFile);
  }
  if (trafficFile != INVALID_HANDLE_VALUE) {
    CloseHandle(trafficFile);
  }
  CloseHandle(optionsFile);
}
