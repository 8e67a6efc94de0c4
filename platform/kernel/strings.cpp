/*
 * Supplies the C runtime's wide string routines for 16-bit WCHAR text, and the conversions between
 * UTF-16 on the device side and UTF-8 on the host side. The wide routines compare by unit value,
 * without locale, and rely on the caller for terminated input and enough room in the destination.
 * The path functions change the encoding first and swap the separators afterwards. Lone surrogates
 * and truncated byte sequences become U+FFFD instead of an error, so such a name does not survive
 * a round trip.
 */
#include "platform/kernel.h"

std::size_t wcslen(const WCHAR* s) {
  std::size_t n = 0;
  while (s[n] != 0) {
    ++n;
  }
  return n;
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) {
      return *a < *b ? -1 : 1;
    }
    if (*a == 0) {
      return 0;
    }
  }
}

int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) {
      return *a < *b ? -1 : 1;
    }
    if (*a == 0) {
      return 0;
    }
  }
  return 0;
}

WCHAR* wcscpy(WCHAR* dst, const WCHAR* src) {
  WCHAR* out = dst;
  while ((*out++ = *src++) != 0) {
  }
  return dst;
}

// Fills exactly n units: a short source is padded with zeros, but a source of n or more units
// leaves dst without a terminator.
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && src[i] != 0; ++i) {
    dst[i] = src[i];
  }
  for (; i < n; ++i) {
    dst[i] = 0;
  }
  return dst;
}

WCHAR* wcscat(WCHAR* dst, const WCHAR* src) {
  wcscpy(dst + wcslen(dst), src);
  return dst;
}

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
  const WCHAR* found = nullptr;
  for (;; ++s) {
    // Tested before the end check, so that searching for 0 finds the terminator itself.
    if (*s == c) {
      found = s;
    }
    if (*s == 0) {
      return found;
    }
  }
}

WCHAR* wcsrchr(WCHAR* s, WCHAR c) {
  // The cast to const selects the overload above; without it this function would call itself for
  // ever.
  return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c));
}

namespace wce {

std::string ToUtf8(std::u16string_view text) {
  // Sized once for the worst case and written by index: every store path of every monitor cycle
  // goes through here, so it must stay cheap.
  std::string out(text.size() * 3, '\0');
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      out[n++] = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra increment below skips the low half, which is already used.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (c >> 6));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out[n++] = static_cast<char>(0xE0 | (c >> 12));
      out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Two units became four bytes: still within the three bytes a unit was given.
      out[n++] = static_cast<char>(0xF0 | (c >> 18));
      out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(n);
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  // Enough for every input: one byte yields at most one unit, and a four-byte sequence yields two.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (byte < 0x80) {
      c = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      c = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      c = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      c = byte & 0x07;
    } else {
      length = 0;  // a stray continuation or invalid lead byte
    }
    if (length == 0 || i + length > text.size()) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    // Only the lead byte is given up, so the byte that broke the sequence is decoded afresh: E2 41
    // becomes U+FFFD followed by 'A'.
    if (!valid) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    i += length;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\xFFFD';
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string ToHostPath(const WCHAR* devicePath) {
  std::string path = ToUtf8(devicePath);
  // Replacing single bytes cannot damage a character, because every byte of a multi-byte UTF-8
  // sequence is 0x80 or above.
  for (char& c : path) {
    if (c == '\\') {
      c = '/';
    }
  }
  return path;
}

std::u16string ToDevicePath(std::string_view hostPath) {
  std::u16string path = FromUtf8(hostPath);
  for (char16_t& c : path) {
    if (c == u'/') {
      c = u'\\';
    }
  }
  return path;
}

}  // namespace wce
