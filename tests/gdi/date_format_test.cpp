/*
 * Checks how GetDateFormatW turns a SYSTEMTIME into text, both through explicit pictures and
 * through the short system format. Results are compared as text and as a returned length that
 * includes the terminator. Failures must return 0 and set the matching last error.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/gdi.h"

namespace {

// The weekday stays 0, yet 31 January 2007 must print as Wednesday, so the name has to come from
// the date itself.
SYSTEMTIME Date(WORD year, WORD month, WORD day) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  return t;
}

TEST(DateFormat, PicturesGiveEnglishNames) {
  struct Case {
    SYSTEMTIME date;
    const char16_t* picture;
    const char16_t* text;
  };
  const Case cases[] = {
      {Date(2007, 1, 5), u"dd MMM", u"05 Jan"},
      {Date(2008, 12, 31), u"dd MMM", u"31 Dec"},
      {Date(2008, 2, 29), u"d/M/yy", u"29/2/08"},
      {Date(2007, 1, 31), u"dddd, MMMM d, yyyy", u"Wednesday, January 31, 2007"},
      {Date(2007, 9, 3), u"ddd MMM", u"Mon Sep"},
      {Date(2007, 9, 3), u"'day' d 'o''clock'", u"day 3 o'clock"},
  };
  for (const Case& c : cases) {
    WCHAR buffer[40] = {};
    int written = GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, &c.date, c.picture, buffer, 40);
    EXPECT_EQ(std::u16string(buffer), c.text);
    EXPECT_EQ(written, static_cast<int>(std::u16string(c.text).size()) + 1);
  }
}

TEST(DateFormat, InvalidDatesAndShortBuffersFail) {
  WCHAR buffer[20] = {u'x'};
  // 2007 is no leap year, so 29 February fails here but passes for 2008 above.
  const SYSTEMTIME invalid[] = {Date(0, 0, 0), Date(2007, 1, 0), Date(2007, 13, 1),
                                Date(2007, 2, 29)};
  for (const SYSTEMTIME& date : invalid) {
    EXPECT_EQ(GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, &date, u"dd MMM", buffer, 20), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  SYSTEMTIME date = Date(2007, 1, 5);
  // With no buffer the call returns the size needed: six characters and a terminator. The next
  // call offers 6 units, one too few.
  EXPECT_EQ(GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, &date, u"dd MMM", nullptr, 0), 7);
  EXPECT_EQ(GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, &date, u"dd MMM", buffer, 6), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetDateFormatW(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &date, nullptr, buffer, 20), 9);
  EXPECT_EQ(std::u16string(buffer), u"1/5/2007");
}

}  // namespace
