/*
 * Checks formatted printing into a fixed WCHAR buffer and the parsing of a leading number, on
 * inputs where rounding, truncation or an incomplete number decides the result. The print tests
 * look at the HRESULT and mostly at the terminated text too; the parse test looks at the value and
 * at how far the end pointer moved.
 */
#include "platform/strsafe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StringCchPrintf, FormatsTheConversionsTheProgramsUse) {
  WCHAR out[64];
  auto check = [&](HRESULT result, const char16_t* want) {
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(std::u16string(out), want);
  };
  check(StringCchPrintfW(out, 64, u"%s: %s", u"日", u"0.50K"), u"日: 0.50K");
  check(StringCchPrintfW(out, 64, u"%.2fK", 1023.999), u"1024.00K");
  check(StringCchPrintfW(out, 64, u"%.1f%%", 37.5), u"37.5%");
  check(StringCchPrintfW(out, 64, u"%.2f", 2.675), u"2.67");  // the double just below 2.675
  check(StringCchPrintfW(out, 64, u"%dM|%i|%u", 100, -7, 4294967295u), u"100M|-7|4294967295");
  check(StringCchPrintfW(out, 64, u"[%5d][%-4s][%03d][%x]", 42, u"ab", 7, 255),
        u"[   42][ab  ][007][ff]");
  // 1LL << 40 needs more than 32 bits, so %lld has to take a 64-bit argument.
  check(StringCchPrintfW(out, 64, u"%ld %lld %s", LONG{-5}, 1LL << 40, nullptr),
        u"-5 1099511627776 (null)");
  check(StringCchPrintfW(out, 64, u"%s: -", u"IP 地址"), u"IP 地址: -");
}

TEST(StringCchPrintf, CutsAndTerminatesWhatDoesNotFit) {
  WCHAR out[6];
  // Six elements hold five characters and the terminator, so the text is cut after e.
  EXPECT_EQ(StringCchPrintfW(out, 6, u"%s", u"abcdefgh"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(out), u"abcde");
  EXPECT_EQ(StringCchPrintfW(out, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
  // Five digits and the terminator fill the buffer exactly, which still counts as fitting.
  EXPECT_EQ(StringCchPrintfW(out, 6, u"%d", 12345), S_OK);
}

TEST(Wcstod, ParsesTheLeadingNumber) {
  struct Case {
    const char16_t* text;
    double value;
    int consumed;
  };
  // Skipped blanks count as consumed only if a number follows: "  12.5abc" gives 6, "  -" gives 0.
  const Case cases[] = {
      {u"  12.5abc", 12.5, 6}, {u"30", 30.0, 2},   {u"-1.25", -1.25, 5}, {u"+2.5", 2.5, 4},
      {u".5", 0.5, 2},         {u"1e3x", 1000, 3}, {u"1,5", 1.0, 1},     {u"abc", 0.0, 0},
      {u"", 0.0, 0},           {u"  -", 0.0, 0},   {u"7.", 7.0, 2},      {u"1e", 1.0, 1},
  };
  for (const Case& c : cases) {
    WCHAR* end = nullptr;
    EXPECT_DOUBLE_EQ(wcstod(c.text, &end), c.value) << wce::ToUtf8(c.text);
    EXPECT_EQ(end - c.text, c.consumed) << wce::ToUtf8(c.text);
  }
}

}  // namespace
