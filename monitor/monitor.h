// The monitor tallomon: one cycle every five seconds that brings the options up to date, reads
// `traffic.dat`, samples the watched connections and writes the record back when it changed.
#pragma once

#include "core/records.h"
#include "platform/kernel.h"

// Process-wide state of the monitor; it lives as long as the process.
struct MonitorState {
  OptionsRecord Options;
  TrafficRecord Traffic;
  WCHAR OptionsPath[kStorePathUnits];
  WCHAR TrafficPath[kStorePathUnits];
  FILETIME OptionsWriteTime;
  SYSTEMTIME LastSampleDate;
  DWORD LastSeenOctets[kConnectionSlots];
  bool Dirty;
  HANDLE InstanceMutex;
};

extern MonitorState Monitor;

constexpr DWORD kMonitorIntervalMs = 5000;

// True when this process is the only monitor; the mutex stays open for the life of the process.
bool EnsureSingleInstance();
void InitMonitorState();
// One cycle without the sleep that follows it.
void RunMonitorCycle();
// Notices a new day and the end of a billing period, then counts each watched connection.
void SampleConnections();
