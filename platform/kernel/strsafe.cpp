/*
 * Formats printf-style text into bounded WCHAR buffers and parses floating-point numbers from
 * WCHAR text. Format walks the format string once, gathers each conversion's flags, width,
 * precision and size in a Spec, turns the argument into a body and lets Pad bring it to the width.
 * StringCchPrintfW builds the whole text in a string of its own before it cuts it to the
 * destination. Numbers go through to_chars and from_chars, which ignore the locale; wcstod falls
 * back on strtod only for values out of range.
 */
#include "platform/strsafe.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// What one conversion asks for, fresh for each '%'. A negative precision means that none was
// given, which differs from 0: "%.0f" prints no decimals, "%f" prints six.
struct Spec {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  int width = 0;
  int precision = -1;
  int size = 32;  // bits of an integer argument
};

// Widens body to the field width, counted in UTF-16 units; a longer body is never cut. Left
// alignment wins over zero fill. For "%05d" and -42 the fill is 2 and goes in after the sign:
// "-0042".
void Pad(std::u16string& out, std::u16string body, const Spec& spec, bool numeric) {
  int fill = spec.width - static_cast<int>(body.size());
  if (fill <= 0) {
    out += body;
  } else if (spec.left) {
    out += body;
    out.append(fill, u' ');
  } else if (spec.zero && numeric) {
    // Zeros go after the sign.
    std::size_t signs = !body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ');
    body.insert(signs, std::u16string(fill, u'0'));
    out += body;
  } else {
    out.append(fill, u' ');
    out += body;
  }
}

std::u16string Ascii(const char* begin, const char* end) {
  return std::u16string(begin, end);
}

std::u16string Integer(std::uint64_t magnitude, bool negative, int base, bool upper,
                       const Spec& spec) {
  // A 64-bit value needs at most 20 decimal or 16 hexadecimal digits. to_chars writes no
  // terminator, so the end comes from result.ptr.
  char digits[32];
  auto result = std::to_chars(digits, digits + sizeof(digits), magnitude, base);
  std::u16string body = Ascii(digits, result.ptr);
  if (upper) {
    for (char16_t& c : body) {
      if (c >= u'a' && c <= u'f') {
        c = static_cast<char16_t>(c - u'a' + u'A');
      }
    }
  }
  // Done before the sign is added, because precision counts digits only: -5 with "%.3d" becomes
  // "-005".
  if (spec.precision >= 0 && static_cast<int>(body.size()) < spec.precision) {
    body.insert(0, std::u16string(spec.precision - body.size(), u'0'));
  }
  if (negative) {
    body.insert(0, 1, u'-');
  } else if (base == 10 && spec.plus) {
    body.insert(0, 1, u'+');
  } else if (base == 10 && spec.space) {
    body.insert(0, 1, u' ');
  }
  return body;
}

std::u16string Fixed(double value, const Spec& spec) {
  if (std::isnan(value)) {
    return u"nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? u"-inf" : u"inf";
  }
  // The largest double has 309 digits before the point; with a sign, the point and the 60 decimals
  // allowed below that makes 371, so to_chars cannot run out of room.
  char digits[400];
  int precision = spec.precision < 0 ? 6 : std::min(spec.precision, 60);
  auto result =
      std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::fixed, precision);
  std::u16string body = Ascii(digits, result.ptr);
  if (body[0] != u'-' && spec.plus) {
    body.insert(0, 1, u'+');
  } else if (body[0] != u'-' && spec.space) {
    body.insert(0, 1, u' ');
  }
  return body;
}

std::u16string Format(const WCHAR* format, va_list args) {
  std::u16string out;
  for (const WCHAR* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == u'%') {
      out += u'%';
      continue;
    }
    Spec spec;
    for (;; ++p) {
      if (*p == u'-') {
        spec.left = true;
      } else if (*p == u'0') {
        spec.zero = true;
      } else if (*p == u'+') {
        spec.plus = true;
      } else if (*p == u' ') {
        spec.space = true;
      } else {
        break;
      }
    }
    if (*p == u'*') {
      spec.width = va_arg(args, int);
      // A negative width argument means left alignment in the width without its sign, as in C.
      if (spec.width < 0) {
        spec.left = true;
        spec.width = -spec.width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') {
        // The cap keeps a long run of digits from overflowing the int and bounds the padding a
        // format can ask for.
        spec.width = std::min(spec.width * 10 + (*p++ - u'0'), 4096);
      }
    }
    if (*p == u'.') {
      ++p;
      spec.precision = 0;
      if (*p == u'*') {
        // A negative argument stays negative and so counts as no precision.
        spec.precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          spec.precision = std::min(spec.precision * 10 + (*p++ - u'0'), 4096);
        }
      }
    }
    // Tested before the single 'l', which would otherwise leave the second 'l' to be taken for the
    // conversion.
    if (*p == u'l' && p[1] == u'l') {
      spec.size = 64;
      p += 2;
    } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
      spec.size = 64;
      p += 3;
    } else if (*p == u'l' || *p == u'w') {
      ++p;  // 'l' keeps 32 bits: LONG and DWORD are 32 bits on the device
    } else if (*p == u'h') {
      spec.size = 16;
      ++p;
    }
    WCHAR conversion = *p;
    switch (conversion) {
      case u'd':
      case u'i': {
        // Arguments shorter than int arrive promoted to int, so 'h' reads an int and narrows it
        // afterwards: 65535 with "%hd" prints -1.
        std::int64_t v = spec.size == 64 ? va_arg(args, long long) : va_arg(args, int);
        if (spec.size == 16) {
          v = static_cast<std::int16_t>(v);
        }
        // Negated as unsigned, since the lowest 64-bit value has no positive counterpart in a
        // signed type.
        std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : std::uint64_t(v);
        // An explicit precision turns zero fill off: "%08.3d" with 5 gives five spaces and "005".
        Pad(out, Integer(magnitude, v < 0, 10, false, spec), spec, spec.precision < 0);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        std::uint64_t v =
            spec.size == 64 ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
        if (spec.size == 16) {
          v = static_cast<std::uint16_t>(v);
        }
        int base = conversion == u'u' ? 10 : 16;
        Pad(out, Integer(v, false, base, conversion == u'X', spec), spec, spec.precision < 0);
        break;
      }
      case u'f':
      case u'F':
        Pad(out, Fixed(va_arg(args, double), spec), spec, true);
        break;
      case u'c':
        Pad(out, std::u16string(1, static_cast<char16_t>(va_arg(args, int))), spec, false);
        break;
      case u's': {
        const WCHAR* s = va_arg(args, const WCHAR*);
        std::u16string body = s == nullptr ? u"(null)" : s;
        // Precision only shortens the result. The argument has already been copied up to its
        // terminator, so it needs one even with "%.3s".
        if (spec.precision >= 0 && static_cast<int>(body.size()) > spec.precision) {
          body.resize(spec.precision);
        }
        Pad(out, body, spec, false);
        break;
      }
      case 0:
        // Returning here also keeps the loop's increment from stepping past the terminator.
        return out;  // a format that ends in the middle of a conversion
      default:
        out += u'%';  // unknown conversions are shown as written
        out += conversion;
        break;
    }
  }
  return out;
}

bool IsSpace(WCHAR c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

}  // namespace

// destSize counts units, terminator included. Text that does not fit is cut and still terminated:
// "hello" into 4 units leaves "hel" and returns STRSAFE_E_INSUFFICIENT_BUFFER. Since dest is
// written only after formatting ends, a string argument may point into it.
HRESULT StringCchPrintfW(LPWSTR dest, std::size_t destSize, LPCWSTR format, ...) {
  if (dest == nullptr || destSize == 0 || destSize > STRSAFE_MAX_CCH) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  if (format == nullptr) {
    dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  va_list args;
  va_start(args, format);
  std::u16string text = Format(format, args);
  va_end(args);
  HRESULT result = S_OK;
  if (text.size() >= destSize) {
    text.resize(destSize - 1);
    result = STRSAFE_E_INSUFFICIENT_BUFFER;
  }
  text.copy(dest, text.size());
  dest[text.size()] = 0;
  return result;
}

// Takes the sign itself because from_chars rejects a leading '+'. When no number is found it
// returns 0.0 and sets end to the original text, before any skipped spaces.
double wcstod(const WCHAR* text, WCHAR** end) {
  const WCHAR* p = text;
  while (IsSpace(*p)) {
    ++p;
  }
  bool negative = false;
  if (*p == u'+' || *p == u'-') {
    negative = *p == u'-';
    ++p;
  }
  // Only ASCII can be part of a number; copy the longest run that might be one.
  std::string ascii;
  // One char is stored per unit, so an offset into ascii is also an offset from p; the end pointer
  // below depends on that.
  for (const WCHAR* q = p; *q != 0 && *q < 0x80 && ascii.size() < 512; ++q) {
    char c = static_cast<char>(*q);
    bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' ||
                   c == '-' || c == 'i' || c == 'n' || c == 'f' || c == 't' || c == 'y' ||
                   c == 'a' || c == 'I' || c == 'N' || c == 'F' || c == 'T' || c == 'Y' || c == 'A';
    if (!allowed) {
      break;
    }
    ascii += c;
  }
  double value = 0.0;
  auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // One sign is already consumed, but from_chars would accept a further '-'; this check refuses
  // "--5" and "+-5".
  if (result.ptr == ascii.data() || (!ascii.empty() && (ascii[0] == '+' || ascii[0] == '-'))) {
    if (end != nullptr) {
      *end = const_cast<WCHAR*>(text);
    }
    return 0.0;
  }
  // from_chars leaves value untouched for both overflow and underflow; strtod tells them apart.
  if (result.ec == std::errc::result_out_of_range) {
    errno = ERANGE;
    value = std::abs(std::strtod(ascii.c_str(), nullptr));  // HUGE_VAL or 0 with the right sign
  }
  if (end != nullptr) {
    *end = const_cast<WCHAR*>(p + (result.ptr - ascii.data()));
  }
  return negative ? -value : value;
}
