// System colours and date text.
#include <array>
#include <string>

#include "platform/gdi/objects.h"

namespace {

// The classic grey scheme with a navy selection: readable on any screen and the look that the
// programs' pictures were made against.
constexpr std::array<COLORREF, 25> kSystemColors = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(0, 128, 128),    // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(0, 0, 0),        // COLOR_3DDKSHADOW
    RGB(224, 224, 224),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
};

// Indexed by month minus one.
constexpr const char16_t* kMonthNames[12] = {u"January",   u"February", u"March",    u"April",
                                             u"May",       u"June",     u"July",     u"August",
                                             u"September", u"October",  u"November", u"December"};
// Sunday comes first because DayOfWeek returns 0 for it.
constexpr const char16_t* kDayNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                          u"Thursday", u"Friday", u"Saturday"};

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table directly.
int DaysInMonth(int y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Sakamoto's rule; the record's own day-of-week field is not trusted.
int DayOfWeek(int y, int m, int d) {
  constexpr int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, which puts the leap day at the end of the
  // counted year. For 29 February 2024, y becomes 2023 and the sum is 2023 + 505 - 20 + 5 + 3 + 29
  // = 2545, which leaves 4, a Thursday.
  if (m < 3) {
    y -= 1;
  }
  return (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
}

// Pads with leading zeros but never cuts: 7 with two digits gives 07, and 2024 with one digit
// gives 2024. The value must not be negative.
std::u16string Number(int value, int minDigits) {
  std::u16string digits;
  // The loop body runs at least once, so that 0 gives one digit instead of an empty string.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value > 0);
  while (static_cast<int>(digits.size()) < minDigits) {
    digits.insert(digits.begin(), u'0');
  }
  return digits;
}

// Walks the picture once, turning each run of the same letter into one field. The date must
// already be valid, since its month indexes the name tables; GetDateFormatW checks it first.
std::u16string FormatDate(const SYSTEMTIME& t, const char16_t* picture) {
  std::u16string out;
  for (const char16_t* p = picture; *p != 0;) {
    char16_t c = *p;
    if (c == u'\'') {
      // Quoted text; two quotes stand for one.
      ++p;
      // The quoted text 'o''clock' gives o'clock. A quote that is not closed takes in the rest of
      // the picture, and an empty pair adds nothing.
      while (*p != 0) {
        if (*p == u'\'' && p[1] == u'\'') {
          out += u'\'';
          p += 2;
        } else if (*p == u'\'') {
          ++p;
          break;
        } else {
          out += *p++;
        }
      }
      continue;
    }
    int run = 0;
    // The terminator differs from c, so the run stops at the end of the string.
    while (p[run] == c) {
      ++run;
    }
    p += run;
    switch (c) {
      case u'd':
        // For the 5th, a Tuesday, d gives 5, dd gives 05, ddd gives Tue, and four or more give
        // Tuesday. Months follow the same pattern.
        if (run <= 2) {
          out += Number(t.wDay, run);
        } else {
          std::u16string name = kDayNames[DayOfWeek(t.wYear, t.wMonth, t.wDay)];
          out += run == 3 ? name.substr(0, 3) : name;
        }
        break;
      case u'M':
        if (run <= 2) {
          out += Number(t.wMonth, run);
        } else {
          std::u16string name = kMonthNames[t.wMonth - 1];
          out += run == 3 ? name.substr(0, 3) : name;
        }
        break;
      case u'y':
        // In 2007, y gives 7 and yy gives 07; three or more give 2007.
        if (run <= 2) {
          out += Number(t.wYear % 100, run);
        } else {
          out += Number(t.wYear, 4);
        }
        break;
      // A run of any length gives the era once, and the year check in GetDateFormatW admits no
      // earlier era.
      case u'g':
        out += u"A.D.";
        break;
      default:
        // Separators and unknown letters are copied as often as they occur.
        out.append(static_cast<std::size_t>(run), c);
        break;
    }
  }
  return out;
}

}  // namespace

COLORREF GetSysColor(int index) {
  if (index < 0 || index >= static_cast<int>(kSystemColors.size())) {
    // The same value as black, so a caller cannot tell a bad index from a black entry.
    return 0;
  }
  return kSystemColors[index];
}

HBRUSH GetSysColorBrush(int index) {
  // Built on the first call and shared from then on, so an index keeps its handle for the life of
  // the process.
  static std::array<HBRUSH, kSystemColors.size()> brushes = [] {
    std::array<HBRUSH, kSystemColors.size()> made{};
    for (std::size_t i = 0; i < made.size(); ++i) {
      auto* brush = new wce::gdi::Brush(false, kSystemColors[i]);
      // Marked stock before registration, so that DeleteObject leaves the shared brush alone and
      // LiveObjectCount skips it.
      brush->stock = true;
      made[i] = wce::gdi::RegisterObject(brush);
    }
    return made;
  }();
  if (index < 0 || index >= static_cast<int>(brushes.size())) {
    return nullptr;
  }
  return brushes[index];
}

int GetDateFormatW(LCID /*locale*/, DWORD flags, const SYSTEMTIME* date, LPCWSTR format,
                   LPWSTR buffer, int size) {
  // Only English names exist here, so every locale is treated alike.
  if (size < 0 || (size > 0 && buffer == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Flags choose a built-in picture, so they cannot be combined with the caller's own, and at most
  // one of the two may be given.
  if ((format != nullptr && flags != 0) || (flags & ~(DATE_SHORTDATE | DATE_LONGDATE)) != 0 ||
      flags == (DATE_SHORTDATE | DATE_LONGDATE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME t{};
  if (date != nullptr) {
    t = *date;
  } else {
    GetLocalTime(&t);
  }
  // A date that is not on the calendar (an all-zero record, day 0) fails rather than naming a
  // month past the table's end.
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
      t.wDay > DaysInMonth(t.wYear, t.wMonth)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t* picture = format;
  if (picture == nullptr) {
    // For 5 March 2024 these give "Tuesday, March 5, 2024" and "3/5/2024".
    picture = (flags & DATE_LONGDATE) != 0 ? u"dddd, MMMM d, yyyy" : u"M/d/yyyy";
  }
  std::u16string text = FormatDate(t, picture);
  // The count includes the terminator: "3/5/2024" needs 9. A size of 0 asks for this number
  // without writing.
  int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) {
    return needed;
  }
  // Checked before copying, so a short buffer is left unchanged.
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(buffer, text.size());
  // The copy above adds no terminator of its own.
  buffer[text.size()] = 0;
  return needed;
}
