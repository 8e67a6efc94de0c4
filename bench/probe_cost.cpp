// One sample of the monitor, repeated: the counters' boot, GetConnectionAddress and
// GetInterfaceOctets64 on the machine's own interfaces. Run it under callgrind or strace with two
// repeat counts; the difference divided by the difference in counts is the cost of one sample (see
// probe_cost.sh).
//
//   probe_cost [repeats] [entry name]   (default: 1, the first connected phone-book entry)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/probe.h"

int main(int argc, char** argv) {
  const long repeats = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
  std::u16string name;
  WCHAR address[kAddressUnits] = {};
  if (argc > 2) {
    name = wce::FromUtf8(argv[2]);
  } else {
    WCHAR names[64][kNameUnits] = {};
    ListPhoneBookEntries(names, 64);
    for (const auto& entry : names) {
      if (entry[0] != 0 && GetConnectionAddress(entry, address) == 0 && address[0] != 0) {
        name = entry;
        break;
      }
    }
  }
  if (name.empty()) {
    std::fprintf(stderr, "probe_cost: no connected entry on this machine\n");
    return 2;
  }
  InterfaceOctets octets{};
  BYTE boot[kBootIdBytes];
  for (long i = 0; i < repeats; ++i) {
    address[0] = 0;
    if (GetCountersBootId(boot) != 0 || GetConnectionAddress(name.c_str(), address) != 0 ||
        address[0] == 0 || GetInterfaceOctets64(address, octets) != 0) {
      std::fprintf(stderr, "probe_cost: sample %ld failed\n", i);
      return 1;
    }
  }
  std::printf("%s %s index=%u rx=%llu tx=%llu\n", wce::ToUtf8(name).c_str(),
              wce::ToUtf8(address).c_str(), octets.Index,
              static_cast<unsigned long long>(octets.Received),
              static_cast<unsigned long long>(octets.Sent));
  return 0;
}
