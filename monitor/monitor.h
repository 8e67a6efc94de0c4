// The monitor tallomon: one cycle every five seconds that brings the options up to date, reads
// `traffic.dat`, samples the watched connections and writes the record back when it changed.
#pragma once

#include <cstdint>

#include "core/probe.h"
#include "core/records.h"
#include "platform/kernel.h"

// How the next counted sample of a watched name takes the interface's count.
enum CounterBaseValue : DWORD {
  // Nothing is known of the interface (no counter file to go by): the whole count is new traffic,
  // as on a device whose counters start at zero with every connection.
  CountWhole = 0,
  // A fresh installation, or a name newly added to `options`: the count of the interface when it
  // is first seen in this boot is where counting starts; after a reboot its whole count is new.
  StartAtFirstSight = 1,
  // LastSeenOctets is the count of interface InterfaceIndex in boot BootId: only growth is new.
  Seen = 2,
};

constexpr int kBootIdUnits = 16;

// What the monitor remembers of the interface behind one watched name. Interfaces and their
// counters outlive the monitor, the link and the name's place in `options`, so this belongs to
// the name and is kept in the monitor's own file across restarts.
struct SlotCounter {
  WCHAR Name[kNameUnits];  // terminated; empty for an unwatched slot
  DWORD Base;              // CounterBaseValue
  DWORD InterfaceIndex;
  BYTE BootId[kBootIdUnits];
  std::uint64_t LastSeenOctets;  // received plus sent, in full 64 bits
};
static_assert(sizeof(SlotCounter) == 80);
static_assert(offsetof(SlotCounter, Base) == 44);
static_assert(offsetof(SlotCounter, InterfaceIndex) == 48);
static_assert(offsetof(SlotCounter, BootId) == 52);
static_assert(offsetof(SlotCounter, LastSeenOctets) == 72);

// The counter file's size, and what the monitor last wrote to it: a cycle that would write the same
// counts again (a link up but idle) leaves the file alone. Kept in the layout of the monitor's own
// state, so that a cycle compares two blocks of it and builds the file's image only to write it.
constexpr std::size_t kCounterFileBytes = 904;
struct CounterFileCopy {
  bool Current;  // the file holds what follows; false before the first write and after a failed one
  DWORD LifetimeBytes;
  SlotCounter Counters[kConnectionSlots];
  std::uint64_t Added[kConnectionSlots];
};

// Process-wide state of the monitor; it lives as long as the process.
struct MonitorState {
  OptionsRecord Options;
  TrafficRecord Traffic;
  WCHAR OptionsPath[kStorePathUnits];
  WCHAR TrafficPath[kStorePathUnits];
  WCHAR CounterPath[kStorePathUnits];
  FILETIME OptionsWriteTime;
  SYSTEMTIME LastSampleDate;
  SlotCounter Counters[kConnectionSlots];  // slot i follows ConnectionName slot i
  // What the last sample added per slot, so that a cycle whose write is refused can take it back.
  std::uint64_t AddedOctets[kConnectionSlots];
  bool Dirty;
  // Set once the first cycle has settled the counters from the counter file (or found a fresh
  // installation); from then on a name new in `options` starts at first sight.
  bool CountersSettled;
  CounterFileCopy CounterFile;
  // The counter file could not be written in the last cycle that tried; said once until it can.
  bool CounterFileRefused;
  HANDLE InstanceMutex;
  int InstallationLockFd;
  // The latest sample's moment, local and UTC, and the counters it read per slot (Index 0 where
  // the slot was not counted): the history splits each slot's growth into received and sent.
  SYSTEMTIME SampleTime;
  SYSTEMTIME SampleUtc;
  InterfaceOctets SampleOctets[kConnectionSlots];
};

extern MonitorState Monitor;

constexpr DWORD kMonitorIntervalMs = 5000;

// The monitor's own file beside the store files; nothing else reads it.
inline constexpr WCHAR kCounterFileName[] = u"tallomon.dat";
// The file whose lock the running monitor of an installation holds; empty, never replaced.
inline constexpr WCHAR kLockFileName[] = u"tallomon.lock";

// True when this process is the only monitor; the mutex stays open for the life of the process.
bool EnsureSingleInstance();
enum class InstallationLock { Held, HeldByAnother, Failed, NoPath };
// Takes the lock of the monitor's own installation and holds it for the life of the process.
// HeldByAnother: another monitor counts into this installation. Failed: said on standard error.
// NoPath: the monitor's directory has no path that fits, so it has no store to count into either.
InstallationLock HoldInstallationLock();
// False when the store paths do not fit beside the program (said on standard error).
bool InitMonitorState();
// One cycle without the sleep that follows it.
void RunMonitorCycle();
// Notices a new day and the end of a billing period, then counts each watched connection.
void SampleConnections();
// Gives each named slot its counter from `known` (by name), or a new one in boot `bootId`:
// StartAtFirstSight when `newNamesStartAtFirstSight`, else CountWhole. Unnamed slots are cleared.
void AlignCounters(const SlotCounter (&known)[kConnectionSlots], bool newNamesStartAtFirstSight,
                   const BYTE (&bootId)[kBootIdUnits]);

// history.db beside the store files (history_feed.cpp). After a cycle whose `traffic.dat` was
// written, what that cycle added goes to the history in memory; the history is written every few
// minutes and by StopHistory at a clean stop. Its troubles never hold up a cycle.
void HandCycleToHistory();
void StopHistory();
// For benchmarks that measure the monitor without its history.
void LeaveHistoryOut();

// The counter file: true when it was read whole and undamaged into `counters`, with what each
// slot added in the cycle that wrote it and the LifetimeBytes that cycle stored.
bool ReadCounterFile(const WCHAR* path, SlotCounter (&counters)[kConnectionSlots],
                     std::uint64_t (&added)[kConnectionSlots], DWORD& lifetimeBytes);
// Replaces the file through a temporary file and a rename, private to the user (mode 0600), unless
// `written` says that it already holds these bytes; `written` follows what the file holds.
bool WriteCounterFile(const WCHAR* path, const SlotCounter (&counters)[kConnectionSlots],
                      const std::uint64_t (&added)[kConnectionSlots], DWORD lifetimeBytes,
                      CounterFileCopy& written);
