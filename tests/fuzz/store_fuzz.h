// The store-file fuzz target: one input split into an `options` and a `traffic.dat` image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct StoreImages {
  Bytes options;
  Bytes traffic;
};

// The first two bytes give the length of the `options` image (modulo what is left); the rest is
// `traffic.dat`. An input under two bytes is all `options`.
void SplitStoreInput(const std::uint8_t* data, std::size_t size, StoreImages& images);
// The inverse: an input that splits into the two images given.
Bytes JoinStoreInput(const Bytes& options, const Bytes& traffic);
// Real images and the damaged cases that matter, each as one input.
std::vector<Bytes> StoreSeeds();

// How many inputs opened the Options dialog and drove it closed.
long OptionsDialogsDriven();

// Closes the Today item and unloads its library, as the Today screen does when it ends, so that
// the leak checker sees the item's unload sequence run.
void EndStoreHarness();

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
