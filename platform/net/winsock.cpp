// inet_addr, parsed by hand: the host's own version returns a 64-bit unsigned long here and must
// not meet this declaration in one translation unit.
#include "platform/winsock.h"

#include <cstdint>
#include <cstring>

namespace {

// One dotted part: decimal, octal after a leading 0, hexadecimal after 0x. False on no digits or
// a value beyond 32 bits.
bool ParsePart(const char*& p, std::uint64_t& value) {
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  const char* start = p;
  value = 0;
  for (;; ++p) {
    unsigned digit;
    if (*p >= '0' && *p <= '9') {
      digit = static_cast<unsigned>(*p - '0');
    } else if (base == 16 && *p >= 'a' && *p <= 'f') {
      digit = static_cast<unsigned>(*p - 'a' + 10);
    } else if (base == 16 && *p >= 'A' && *p <= 'F') {
      digit = static_cast<unsigned>(*p - 'A' + 10);
    } else {
      break;
    }
    if (digit >= base) {
      return false;
    }
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) {
      return false;
    }
  }
  return p != start;
}

// The usual form, four decimal parts of 0 to 255 without leading zeros, read in one pass; false
// for anything else, which the general reading takes (and gives the same value for this form).
bool ReadPlainDotted(const char* text, ULONG& address) {
  unsigned char bytes[4];
  unsigned part = 0;
  unsigned value = 0;
  unsigned digits = 0;
  for (const char* p = text;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      if (digits == 1 && value == 0) {
        return false;  // a leading zero: octal
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (++digits > 3 || value > 255) {
        return false;
      }
    } else if (digits != 0 && ((c == '.' && part < 3) || (c == '\0' && part == 3))) {
      bytes[part++] = static_cast<unsigned char>(value);
      if (c == '\0') {
        std::memcpy(&address, bytes, 4);  // network byte order: the first part first
        return true;
      }
      value = 0;
      digits = 0;
    } else {
      return false;
    }
  }
}

}  // namespace

ULONG inet_addr(const char* text) {
  if (text == nullptr) {
    return INADDR_NONE;
  }
  if (ULONG address = 0; ReadPlainDotted(text, address)) {
    return address;
  }
  std::uint64_t parts[4] = {};
  int count = 0;
  const char* p = text;
  while (true) {
    if (count == 4 || !ParsePart(p, parts[count])) {
      return INADDR_NONE;
    }
    ++count;
    if (*p == '.') {
      ++p;
      continue;
    }
    if (*p != '\0') {
      return INADDR_NONE;
    }
    break;
  }
  // The last part fills all the bytes that the earlier parts leave.
  std::uint64_t host = 0;
  const std::uint64_t lastLimit[] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) {
      return INADDR_NONE;
    }
    host |= parts[i] << (24 - 8 * i);
  }
  if (parts[count - 1] > lastLimit[count - 1]) {
    return INADDR_NONE;
  }
  host |= parts[count - 1];
  const auto h = static_cast<std::uint32_t>(host);
  // Network byte order: the first part in the lowest-addressed byte.
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(h >> 24), static_cast<unsigned char>(h >> 16),
      static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h)};
  ULONG result;
  std::memcpy(&result, bytes, 4);
  return result;
}
