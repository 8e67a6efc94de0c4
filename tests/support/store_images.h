// Store-file images built by hand for tests, independent of the record declarations.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace testing_support {

// An `options` image: one ASCII name in slot 0 (or none), the billing day and the allowance.
inline std::string OptionsImage(const char* name, std::uint32_t billingDay,
                                double allowanceMB = 0.0) {
  std::string bytes(432, '\0');
  for (std::size_t i = 0; name[i] != 0 && i < 20; ++i) bytes[2 * i] = name[i];
  std::memcpy(&bytes[420], &billingDay, 4);
  std::memcpy(&bytes[424], &allowanceMB, 8);
  return bytes;
}

}  // namespace testing_support
