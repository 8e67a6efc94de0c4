// The item's line and its drawing: one off-screen picture per drawing, copied to the window so
// that the item never shows its background without its text.
#include "core/display.h"
#include "platform/strsafe.h"
#include "todayitem/todayitem.h"

namespace {

int SX(int size) {
  return ScaleToScreen(size, ScreenDpiX());
}
int SY(int size) {
  return ScaleToScreen(size, ScreenDpiY());
}

// The stock system font at the item's size: normal weight, a character height of 11 pixels at
// 96 dpi (the quotient truncated, as the height is negative).
HFONT CreateItemFont() {
  LOGFONTW font{};
  GetObjectW(GetStockObject(SYSTEM_FONT), sizeof font, &font);
  font.lfWeight = FW_NORMAL;
  font.lfHeight = -((kFontSize * ScreenDpiY() + 48) / 96);
  return CreateFontIndirectW(&font);
}

}  // namespace

void ComposeItemLine(WCHAR (&line)[kItemLineUnits]) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  WCHAR dayLabel[kLabelUnits];
  WCHAR monthLabel[kLabelUnits];
  LoadStringW(TodayItem.ItemInstance, kDayLabelString, dayLabel, kLabelUnits);
  LoadStringW(TodayItem.ItemInstance, kMonthLabelString, monthLabel, kLabelUnits);

  int day = now.wDay >= 1 && now.wDay <= 31 ? now.wDay : 1;
  WCHAR todayText[kByteCountUnits];
  FormatByteCount(TodayItem.Traffic.DailyBytes[day - 1], todayText);
  WCHAR dayPart[kItemLineUnits];
  StringCchPrintfW(dayPart, kItemLineUnits, u"%s %s", dayLabel, todayText);

  // The period in 64 bits, as every view sums it, so that a period past 4 GiB reads the same here
  // as in the viewer.
  WCHAR periodText[kByteCountUnits];
  FormatByteCount(static_cast<std::int64_t>(PeriodTotalBytes(TodayItem.Traffic)), periodText);

  // A negative, damaged or vanishingly small allowance shows no allowance part at all, as in the
  // viewer: a negative amount after the slash would read as a limit the user never set.
  if (HasAllowance(TodayItem.Options.MonthlyAllowanceMB)) {
    WCHAR allowanceText[kByteCountUnits];
    FormatByteCount(static_cast<std::int64_t>(AllowanceBytes(TodayItem.Options.MonthlyAllowanceMB)),
                    allowanceText);
    StringCchPrintfW(line, kItemLineUnits, u"%s  %s %s / %s", dayPart, monthLabel, periodText,
                     allowanceText);
  } else {
    StringCchPrintfW(line, kItemLineUnits, u"%s  %s %s", dayPart, monthLabel, periodText);
  }
}

void DrawItem(HWND window, DrawMode mode) {
  PAINTSTRUCT paint{};
  HDC dc = mode == DrawMode::Paint ? BeginPaint(window, &paint) : GetDC(window);
  SetBkMode(dc, TRANSPARENT);

  RECT bounds{};
  GetWindowRect(window, &bounds);
  int width = bounds.right - bounds.left;
  int height = bounds.bottom - bounds.top;

  HDC picture = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width + 1, height + 1);
  HGDIOBJ oldBitmap = SelectObject(picture, bitmap);
  SetBkMode(picture, TRANSPARENT);
  HFONT font = CreateItemFont();
  HGDIOBJ oldFont = SelectObject(picture, font);

  RECT whole{0, 0, width, height};
  if (TodayItem.ItemSelected) {
    SetTextColor(picture, GetSysColor(COLOR_HIGHLIGHTTEXT));
    HBRUSH highlight = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
    FillRect(picture, &whole, highlight);
    DeleteObject(highlight);
  } else {
    SetTextColor(picture, static_cast<COLORREF>(SendMessageW(GetParent(window), TODAYM_GETCOLOR,
                                                             TODAYCOLOR_TEXT, 0)));
    if (mode == DrawMode::Paint) {
      // The key colour lets the watermark that WM_ERASEBKGND drew show through.
      HBRUSH key = CreateSolidBrush(kKeyColour);
      FillRect(picture, &whole, key);
      DeleteObject(key);
    } else {
      DrawWatermark(window, picture);
    }
  }

  if (TodayItem.ItemIcon != nullptr) {
    DrawIconEx(picture, SX(kIconLeft), SY(kIconTop), TodayItem.ItemIcon, SX(kIconSize),
               SY(kIconSize), 0, nullptr, DI_NORMAL);
  }
  WCHAR line[kItemLineUnits];
  ComposeItemLine(line);
  RECT text{SX(kTextLeft), SY(kTextTop), width, height};
  DrawTextW(picture, line, -1, &text, 0);

  if (mode == DrawMode::Paint) {
    TransparentImage(dc, 0, 0, width + 1, height + 1, picture, 0, 0, width + 1, height + 1,
                     kKeyColour);
  } else {
    BitBlt(dc, 0, 0, width + 1, height + 1, picture, 0, 0, SRCCOPY);
  }

  SelectObject(picture, oldFont);
  DeleteObject(font);
  SelectObject(picture, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(picture);
  if (mode == DrawMode::Paint) {
    EndPaint(window, &paint);
  } else {
    ReleaseDC(window, dc);
  }
}
