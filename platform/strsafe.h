// Bounded formatting and number parsing for 16-bit text.
#pragma once

#include <cstddef>

#include "platform/kernel.h"

constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007A);
constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057);
constexpr std::size_t STRSAFE_MAX_CCH = 2147483647;

// printf into `dest` of `destSize` units, always terminated unless `destSize` is 0. Knows the
// conversions %s (WCHAR text; null shows as "(null)"), %c, %d, %i, %u, %x, %X, %f and %%, with
// flags '-', '0', '+', ' ', a width and a precision (also as '*'). Sizes follow the device: 'l' is
// 32 bits as on the device, "ll" and "I64" are 64 bits, 'h' is 16 bits.
// Text that does not fit is cut and STRSAFE_E_INSUFFICIENT_BUFFER returned.
HRESULT StringCchPrintfW(LPWSTR dest, std::size_t destSize, LPCWSTR format, ...);

// The C library's wcstod for WCHAR text: leading white space is skipped and conversion stops at
// the first character that cannot continue the number; text without a number gives 0.0 and sets
// *end to `text`. Always a '.' as the decimal point, whatever the host's locale.
double wcstod(const WCHAR* text, WCHAR** end);
