// Received and sent apart: the monitor counts the growth of received plus sent, and the history
// keeps the two directions.
#pragma once

#include <cstdint>

namespace history {

struct Directions {
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
};

// The part of `grown` (received plus sent, as the monitor counted it) that was received and the
// part that was sent, given the interface's counters now and, when known, at an earlier sample of
// the same interface in the same boot (`before`, null when not known):
// - the growth of both counters since `before` adds up to `grown`: each direction's own growth
//   (every cycle of a running monitor, and the first after a clean stop);
// - `grown` is the interface's whole count: the counters themselves;
// - otherwise `grown` is part of the growth since `before` (the history lost the last cycles
//   before a crash) or no earlier reading is known: `grown` is shared out in the proportion of
//   that growth, or of the counters. The sum is always exactly `grown`.
Directions SplitGrowth(std::uint64_t grown, const Directions& now, const Directions* before);

}  // namespace history
