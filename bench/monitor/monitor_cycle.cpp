// Runs the monitor's cycle a given number of times in a temporary installation, watching
// interfaces of this machine in N option slots (slot i watches the i-th name of the list, or the
// last one when the list is shorter), so that callgrind (--toggle-collect=RunMonitorCycle) and
// strace can count what one cycle costs.
//   monitor_cycle <interface[,interface...]> <watched slots 1..10> <cycles> [history|no-history]
// With the fourth argument the frozen clock (run it with a frozen WCE_CLOCK) moves on by the
// monitor's five seconds after each cycle, so that the history's writes come every 60
// cycles as in the running monitor; "no-history" leaves the history out. Without it a short pause
// stands for the Sleep and the history is left out.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "tests/support/frozen_clock.h"

namespace {
constexpr useconds_t kPauseMicroseconds = 30'000;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: monitor_cycle <interface[,interface...]> <watched slots 1..10> <cycles> "
                 "[history|no-history]\n");
    return 2;
  }
  const bool sleeps = argc == 5;
  // Without the fourth argument the cycle alone is measured: the history (its opening is more than
  // a hundred cycles' worth) is left out, and bench/monitor/history_cost.sh measures it apart.
  if (!sleeps || std::string(argv[4]) == "no-history") {
    LeaveHistoryOut();
  }
  std::vector<std::u16string> names;
  for (std::string list = argv[1];;) {
    const std::size_t comma = list.find(',');
    names.push_back(wce::FromUtf8(list.substr(0, comma)));
    if (comma == std::string::npos) {
      break;
    }
    list.erase(0, comma + 1);
  }
  int slots = std::atoi(argv[2]);
  int cycles = std::atoi(argv[3]);
  bool namesFit = true;
  for (const std::u16string& name : names) {
    namesFit = namesFit && !name.empty() && name.size() <= 20;
  }
  if (slots < 1 || slots > kConnectionSlots || cycles < 0 || !namesFit) {
    std::fprintf(stderr, "monitor_cycle: bad arguments\n");
    return 2;
  }

  char directory[] = "/tmp/tallo-bench-XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    return 1;
  }
  std::string options = std::string(directory) + "/options";
  std::string traffic = std::string(directory) + "/traffic.dat";
  std::string counters = std::string(directory) + "/tallomon.dat";
  std::string history = std::string(directory) + "/history.db";

  InitMonitorState();
  wcscpy(Monitor.OptionsPath, wce::ToDevicePath(options).c_str());
  wcscpy(Monitor.TrafficPath, wce::ToDevicePath(traffic).c_str());
  wcscpy(Monitor.CounterPath, wce::ToDevicePath(counters).c_str());
  OptionsRecord record;
  InitOptionsRecord(record);
  record.BillingDay = 1;
  for (int slot = 0; slot < slots; ++slot) {
    SetSlotText(record.ConnectionName[slot],
                names[std::min<std::size_t>(static_cast<std::size_t>(slot), names.size() - 1)]);
  }
  if (FILE* file = std::fopen(options.c_str(), "wb")) {
    std::fwrite(&record, sizeof record, 1, file);
    std::fclose(file);
  }

  RunMonitorCycle();  // the first cycle reads options and creates traffic.dat
  for (int i = 0; i < cycles; ++i) {
    if (sleeps) {
      // The monitor's Sleep on a frozen clock: the clock moves on by the interval at once (a Sleep
      // of a frozen clock would also take the interval's real time, 50 minutes for 600 cycles).
      testing_support::StepFrozenClock(kMonitorIntervalMs);
    } else {
      // As between the monitor's cycles, the connection layer's sample ends between two of them:
      // each cycle looks at the kernel's notifications and reads the counters anew. The pause
      // stands for the monitor's Sleep and is one system call of its own.
      ::usleep(kPauseMicroseconds);
    }
    RunMonitorCycle();
  }
  StopHistory();
  bool counted = true;
  for (int slot = 0; slot < slots; ++slot) {
    counted = counted && Monitor.Traffic.ConnectionState[slot] == Connected;
  }

  ::unlink(options.c_str());
  ::unlink(traffic.c_str());
  ::unlink(counters.c_str());
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ::unlink((history + suffix).c_str());
  }
  ::rmdir(directory);
  if (!counted) {
    std::fprintf(stderr, "monitor_cycle: not every one of %s was counted as connected\n", argv[1]);
    return 1;
  }
  return 0;
}
