// Wall time of one monitor sample on the machine's own interfaces.
#include <benchmark/benchmark.h>

#include <string>

#include "core/probe.h"

namespace {

std::u16string FirstConnectedEntry() {
  WCHAR names[64][kNameUnits] = {};
  ListPhoneBookEntries(names, 64);
  for (const auto& entry : names) {
    WCHAR address[kAddressUnits] = {};
    if (entry[0] != 0 && GetConnectionAddress(entry, address) == 0 && address[0] != 0) {
      return entry;
    }
  }
  return {};
}

void BM_Sample(benchmark::State& state) {
  const std::u16string name = FirstConnectedEntry();
  if (name.empty()) {
    state.SkipWithError("no connected entry on this machine");
    return;
  }
  // What the monitor asks per watched connection and cycle, as probe_cost.cpp does.
  for (auto _ : state) {
    WCHAR address[kAddressUnits] = {};
    BYTE boot[kBootIdBytes];
    InterfaceOctets octets{};
    GetCountersBootId(boot);
    GetConnectionAddress(name.c_str(), address);
    GetInterfaceOctets64(address, octets);
    benchmark::DoNotOptimize(octets);
  }
}
BENCHMARK(BM_Sample);

void BM_PhoneBook(benchmark::State& state) {
  for (auto _ : state) {
    WCHAR names[64][kNameUnits] = {};
    benchmark::DoNotOptimize(ListPhoneBookEntries(names, 64));
  }
}
BENCHMARK(BM_PhoneBook);

}  // namespace

BENCHMARK_MAIN();
