// A reader for the stress run: opens both store files with share mode 0 in a tight loop, as any
// program of the system opens them, until a stop file appears; then prints what it saw.
//
//   store_reader DIR STOPFILE
//
// Output, one line: reads R refused F short S backwards B
//   refused: an open that failed (another program held the file);
//   short: a file that was not exactly its record's size;
//   backwards: a read of traffic.dat whose LifetimeBytes was below the one read before it (no
//   program of the system ever lowers it, so this shows bytes lost by a writer).
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "core/records.h"
#include "platform/kernel.h"

namespace {

struct Counts {
  long reads = 0;
  long refused = 0;
  long shortFiles = 0;
  long backwards = 0;
};

template <typename Record>
bool ReadOnce(const std::u16string& path, Record& record, Counts& counts) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ++counts.refused;
    return false;
  }
  DWORD read = 0;
  char extra = 0;
  DWORD beyond = 0;
  ReadFile(file, &record, sizeof record, &read, nullptr);
  ReadFile(file, &extra, 1, &beyond, nullptr);
  CloseHandle(file);
  ++counts.reads;
  if (read != sizeof record || beyond != 0) {
    ++counts.shortFiles;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_reader DIR STOPFILE\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string stop = argv[2];
  const std::u16string options = wce::ToDevicePath(dir + "/options");
  const std::u16string traffic = wce::ToDevicePath(dir + "/traffic.dat");
  Counts counts;
  DWORD lastLifetime = 0;
  bool haveLifetime = false;
  for (long round = 0;; ++round) {
    if (round % 64 == 0) {
      struct stat info {};
      if (::stat(stop.c_str(), &info) == 0)
        break;
    }
    OptionsRecord optionsRecord{};
    ReadOnce(options, optionsRecord, counts);
    TrafficRecord trafficRecord{};
    if (ReadOnce(traffic, trafficRecord, counts)) {
      if (haveLifetime && trafficRecord.LifetimeBytes < lastLifetime)
        ++counts.backwards;
      lastLifetime = trafficRecord.LifetimeBytes;
      haveLifetime = true;
    }
  }
  std::printf("reads %ld refused %ld short %ld backwards %ld\n", counts.reads, counts.refused,
              counts.shortFiles, counts.backwards);
  return 0;
}
