/*
 * Splits a byte count by exact counter growth where that matches, otherwise by ratio through
 * Share.
 */
#include "history/split.h"

namespace history {

namespace {

Directions Share(std::uint64_t grown, const Directions& proportion) {
  // 128 bits hold this sum and the product below without overflow.
  const unsigned __int128 whole = static_cast<unsigned __int128>(proportion.rx) + proportion.tx;
  if (whole == 0) {
    return {grown, 0};  // nothing to go by: counted as received, the larger side of most links
  }
  const auto rx =
      static_cast<std::uint64_t>(grown * static_cast<unsigned __int128>(proportion.rx) / whole);
  // Taking the remainder keeps the sum exact: 10 shared 1:2 gives 3 and 7.
  return {rx, grown - rx};
}

}  // namespace

Directions SplitGrowth(std::uint64_t grown, const Directions& now, const Directions* before) {
  // A counter below its earlier reading would wrap the subtraction, so `before` is then ignored.
  if (before != nullptr && now.rx >= before->rx && now.tx >= before->tx) {
    const Directions growth{now.rx - before->rx, now.tx - before->tx};
    if (growth.rx + growth.tx == grown) {
      return growth;
    }
    if (growth.rx + growth.tx > grown) {
      return Share(grown, growth);
    }
  }
  if (now.rx + now.tx == grown) {
    return now;
  }
  return Share(grown, now);
}

}  // namespace history
