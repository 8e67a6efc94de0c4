// The byte-count text lives apart from the drawing helpers so that programs without a screen (the
// terminal summary) can use it without linking the drawing library.
#include <limits>

#include "core/display.h"
#include "platform/strsafe.h"

void FormatByteCount(std::int64_t bytes, WCHAR* text) {
  constexpr std::int64_t kGiga = std::int64_t{1} << 30;
  constexpr std::int64_t kMega = std::int64_t{1} << 20;
  double q = 0;
  const WCHAR* wholeFormat = nullptr;
  const WCHAR* fractionFormat = u"%.2fK";
  if (bytes >= kGiga) {
    q = static_cast<double>(bytes) * (1.0 / static_cast<double>(kGiga));
    wholeFormat = u"%dG";
    fractionFormat = u"%.2fG";
  } else if (bytes >= kMega) {
    q = static_cast<double>(bytes) * (1.0 / static_cast<double>(kMega));
    wholeFormat = u"%dM";
    fractionFormat = u"%.2fM";
  } else {
    q = static_cast<double>(bytes) * (1.0 / 1024.0);
  }
  // The whole-number test converts to a 32-bit integer; a quotient beyond its range (counts of
  // 2^61 bytes and more) is not converted at all, which would be undefined, and shows decimals.
  bool fitsInt = q >= std::numeric_limits<std::int32_t>::min() &&
                 q <= std::numeric_limits<std::int32_t>::max();
  if (wholeFormat != nullptr && fitsInt && q == static_cast<double>(static_cast<std::int32_t>(q))) {
    StringCchPrintfW(text, kByteCountUnits, wholeFormat, static_cast<int>(q));
  } else {
    StringCchPrintfW(text, kByteCountUnits, fractionFormat, q);
  }
}
