// A driver for the store-file fuzz target where libFuzzer is not at hand: every seed, every input
// file named on the command line, then a fixed number of inputs mutated from them with a seeded
// generator, so that a run is the same each time. Also writes the seeds as a corpus for libFuzzer.
//
//   store_fuzz_run [--runs N] [--seed S] [--write-seeds DIR] [FILE...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "tests/fuzz/store_fuzz.h"

namespace {

// Offsets where a single changed value matters: the billing day, the allowance, the date fields,
// the states, the totals (each offset counted from the start of its image, after the length).
constexpr std::size_t kOptionsHotspots[] = {0, 40, 41, 42, 418, 420, 421, 424, 428, 430, 431};
constexpr std::size_t kTrafficHotspots[] = {0,   4,   36,  40,  102, 680, 682, 684,
                                            686, 694, 696, 816, 820, 824, 827};

void Mutate(Bytes& input, const std::vector<Bytes>& pool, std::mt19937_64& random) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
  int steps = 1 + static_cast<int>(random() % 4);
  for (int step = 0; step < steps; ++step) {
    switch (random() % 8) {
      case 0:  // flip a bit
        if (!input.empty())
          input[pick(input.size())] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        break;
      case 1:  // a random byte
        if (!input.empty())
          input[pick(input.size())] = static_cast<std::uint8_t>(random());
        break;
      case 2:  // cut the input short
        input.resize(pick(input.size() + 1));
        break;
      case 3:  // grow it
        input.resize(input.size() + 1 + pick(1200), static_cast<std::uint8_t>(random()));
        break;
      case 4: {  // a new split between the two images
        if (input.size() >= 2) {
          std::size_t length = pick(input.size());
          input[0] = static_cast<std::uint8_t>(length);
          input[1] = static_cast<std::uint8_t>(length >> 8);
        }
        break;
      }
      case 5: {  // splice with another input
        const Bytes& other = pool[pick(pool.size())];
        std::size_t at = pick(std::min(input.size(), other.size()) + 1);
        input.resize(at);
        input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(at), other.end());
        break;
      }
      default: {  // an interesting 8-, 16-, 32- or 64-bit value at a field of either record
        static const std::uint64_t values[] = {0,
                                               1,
                                               2,
                                               3,
                                               4,
                                               31,
                                               32,
                                               0x7F,
                                               0xFF,
                                               0x7FFF,
                                               0xFFFF,
                                               0x7FFFFFFF,
                                               0x80000000,
                                               0xFFFFFFFF,
                                               ~0ull,
                                               0x7FF0000000000000,
                                               0xFFF8000000000000,
                                               0x7FF8000000000001,
                                               0xC000000000000000,
                                               0x43E0000000000000};
        std::uint64_t value = values[pick(std::size(values))];
        std::size_t optionsLength =
            input.size() < 2 ? 0 : (input[0] | input[1] << 8) % (input.size() - 1);
        std::size_t at =
            random() % 2 == 0
                ? 2 + kOptionsHotspots[pick(std::size(kOptionsHotspots))]
                : 2 + optionsLength + kTrafficHotspots[pick(std::size(kTrafficHotspots))];
        std::size_t width = std::size_t{1} << (random() % 4);
        for (std::size_t i = 0; i < width && at + i < input.size(); ++i)
          input[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        break;
      }
    }
  }
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 2000;
  std::uint64_t seed = 1;
  std::vector<Bytes> pool = StoreSeeds();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atol(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--write-seeds" && i + 1 < argc) {
      std::filesystem::path dir = argv[++i];
      std::filesystem::create_directories(dir);
      for (std::size_t n = 0; n < pool.size(); ++n) {
        std::ofstream out(dir / ("seed-" + std::to_string(n)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(pool[n].data()),
                  static_cast<std::streamsize>(pool[n].size()));
      }
      return 0;
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file())
          pool.push_back(ReadFile(entry.path()));
    } else {
      pool.push_back(ReadFile(arg));
    }
  }
  for (const Bytes& input : pool) LLVMFuzzerTestOneInput(input.data(), input.size());
  std::mt19937_64 random(seed);
  for (long run = 0; run < runs; ++run) {
    Bytes input = pool[random() % pool.size()];
    Mutate(input, pool, random);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    if ((run + 1) % 500 == 0)
      std::printf("%ld inputs mutated\n", run + 1);
  }
  std::printf(
      "done: %zu seeds and %ld mutated inputs, seed %llu; the Options dialog driven %ld times\n",
      pool.size(), runs, static_cast<unsigned long long>(seed), OptionsDialogsDriven());
  EndStoreHarness();
  return 0;
}
