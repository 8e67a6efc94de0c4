/*
 * Paints the statistics view through an off-screen bitmap that holds the whole content, including
 * what is scrolled out of sight. PaintStatistics copies the visible part to the window and has
 * RenderStatistics rebuild the bitmap only when Viewer.NeedsRedraw is set, so a change of scroll
 * offset alone costs one copy. The drawing helpers take their places from Viewer.Layout, so the
 * layout must have been computed for the current options before a render. With no connection
 * watched, a hint is drawn straight into the window instead.
 */
#include "core/billing.h"
#include "core/display.h"
#include "platform/strsafe.h"
#include "viewer/viewer.h"

namespace {

constexpr UINT kLeft = DT_SINGLELINE;
constexpr UINT kCentred = DT_SINGLELINE | DT_CENTER;
constexpr int kLabelUnits = 100;
constexpr int kTitleLabelUnits = 200;
constexpr int kLineUnits = 200;
constexpr COLORREF kBlack = 0;
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kUsageGreen = RGB(0, 255, 0);

// A string resource loaded for the length of one drawing call. `units` limits what LoadStringW
// writes and must not exceed kTitleLabelUnits, the size of the buffer. The text starts out empty,
// so an id that cannot be loaded draws as nothing.
struct Label {
  WCHAR text[kTitleLabelUnits];
  Label(UINT id, int units) {
    text[0] = 0;
    LoadStringW(Viewer.Instance, id, text, units);
  }
};

void FillWithColour(HDC dc, const RECT& rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void DrawLine(const RECT& rect, const WCHAR* text, int size, int weight, UINT format = kLeft) {
  DrawTextInFont(Viewer.OffscreenDC, text, rect, size, weight, kBlack, format);
}

// "<label>: <value>" in the given font.
void DrawValueLine(const RECT& rect, UINT labelId, const WCHAR* value, int size) {
  Label label(labelId, kLabelUnits);
  WCHAR line[kLineUnits];
  // A text too long for the buffer is cut to 199 characters and still terminated.
  StringCchPrintfW(line, kLineUnits, u"%s: %s", label.text, value);
  DrawLine(rect, line, size, kNormal);
}

void DrawCountLine(const RECT& rect, UINT labelId, DWORD count, int size) {
  WCHAR value[kByteCountUnits];
  FormatByteCount(count, value);
  DrawValueLine(rect, labelId, value, size);
}

// Shows the total alone, or "total / allowance" when an allowance is set.
void DrawMonthLine(std::uint64_t total) {
  const StatisticsLayout& layout = Viewer.Layout;
  WCHAR totalText[kByteCountUnits];
  FormatByteCount(static_cast<std::int64_t>(total), totalText);
  Label label(40020, kLabelUnits);
  WCHAR line[kLineUnits];
  if (HasAllowance(Viewer.Options.MonthlyAllowanceMB)) {
    WCHAR allowanceText[kByteCountUnits];
    FormatByteCount(static_cast<std::int64_t>(AllowanceBytes(Viewer.Options.MonthlyAllowanceMB)),
                    allowanceText);
    StringCchPrintfW(line, kLineUnits, u"%s: %s / %s", label.text, totalText, allowanceText);
  } else {
    StringCchPrintfW(line, kLineUnits, u"%s: %s", label.text, totalText);
  }
  DrawLine(layout.MonthRect, line, kLargeSize, kNormal);
}

void DrawUsageBar(std::uint64_t total) {
  const RECT& bar = Viewer.Layout.UsageBarRect;
  double ratio = AllowanceShare(total, Viewer.Options.MonthlyAllowanceMB);
  Rectangle(Viewer.OffscreenDC, bar.left, bar.top, bar.right, bar.bottom);
  // The fill stays inside the frame that Rectangle has just drawn. For a bar from 4 to 236 it
  // spans 5 to 235, and a ratio of 0.5 moves its right edge to 5 + 230 * 0.5 = 120.
  RECT fill{bar.left + 1, bar.top + 2, bar.right - 1, bar.bottom - 2};
  // From 1.0 on the bar is simply full, while the text still tells the true share: a ratio of 1.25
  // reads "125.0%".
  if (ratio < 1.0) {
    fill.right = static_cast<LONG>(static_cast<double>(fill.left) +
                                   static_cast<double>(fill.right - fill.left) * ratio);
  }
  FillWithColour(Viewer.OffscreenDC, fill, kUsageGreen);
  WCHAR text[kLineUnits];
  StringCchPrintfW(text, kLineUnits, u"%.1f%%", ratio * 100.0);
  // The text is drawn last because the fill would cover it.
  DrawLine(bar, text, kSmallSize, kNormal, kCentred);
}

void DrawNextBillingLine() {
  // GetDateFormatW refuses a date that is no valid one (before the first period started): "-".
  WCHAR date[20];
  if (GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, &Viewer.Traffic.NextBillingDate, u"dd MMM", date,
                     20) == 0) {
    wcscpy(date, u"-");
  }
  DrawValueLine(Viewer.Layout.NextBillingRect, 40021, date, kLargeSize);
}

// One slot number ties together the name in the options, the state and address in the traffic
// record, and the positions in the layout. Call it for slots with a name only: LayoutStatistics
// sets no positions for empty ones.
void DrawConnection(int slot) {
  const StatisticsLayout& layout = Viewer.Layout;
  bool connected = Viewer.Traffic.ConnectionState[slot] == Connected;
  HICON icon = LoadIconW(Viewer.Instance, MAKEINTRESOURCEW(connected ? 109 : 110));
  DrawIconEx(Viewer.OffscreenDC, layout.StatusIconPos[slot].x, layout.StatusIconPos[slot].y, icon,
             ScaleX(16), ScaleY(16), 0, nullptr, DI_NORMAL);
  DestroyIcon(icon);

  WCHAR name[kNameUnits];
  CopySlotText(name, Viewer.Options.ConnectionName[slot]);
  DrawLine(layout.ConnectionNameRect[slot], name, kLargeSize, kNormal);

  Label label(40025, kLabelUnits);
  WCHAR line[kLineUnits];
  WCHAR address[kAddressUnits];
  CopySlotText(address, Viewer.Traffic.IpAddress[slot]);
  // An address still stored for a slot that is not connected is not shown. A connected slot
  // without an address keeps its connected icon and gets "-".
  if (connected && address[0] != 0) {
    StringCchPrintfW(line, kLineUnits, u"%s: %s", label.text, address);
  } else {
    StringCchPrintfW(line, kLineUnits, u"%s: -", label.text);
  }
  DrawLine(layout.ConnectionIpRect[slot], line, kSmallSize, kNormal);
}

}  // namespace

// Both branches must reach EndPaint. BeginPaint also validates the update region, without which
// WM_PAINT would keep coming.
void PaintStatistics(HWND window) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  if (CountMonitoredConnections() == 0) {
    FillWithColour(dc, client, kWhite);
    WCHAR hint[kTitleLabelUnits] = {};
    LoadStringW(Viewer.Instance, 40016, hint, kTitleLabelUnits);
    RECT area = Viewer.Layout.ContentRect;
    DrawTextW(dc, hint, -1, &area, DT_WORDBREAK);
  } else {
    // Code that changes what the view shows has to set this flag, or the old bitmap is copied
    // again. The hint branch leaves it set, so a pending render happens once a connection is
    // watched.
    if (Viewer.NeedsRedraw) {
      Viewer.NeedsRedraw = false;
      RenderStatistics();
    }
    // The scroll offset is the first bitmap row copied: at 38, row 38 of the content lands at the
    // top of the window.
    BitBlt(dc, 0, 0, client.right - client.left + 1, client.bottom - client.top + 1,
           Viewer.OffscreenDC, 0, Viewer.ScrollOffset, SRCCOPY);
  }
  EndPaint(window, &paint);
}

void RenderStatistics() {
  const StatisticsLayout& layout = Viewer.Layout;
  const RECT& content = layout.ContentRect;
  // A bitmap cannot be deleted properly while it is selected into a device context, so the earlier
  // one is put back first. PreviousBitmap itself is not replaced here, which keeps it available
  // for the next render.
  SelectObject(Viewer.OffscreenDC, Viewer.PreviousBitmap);
  DeleteObject(Viewer.OffscreenBitmap);
  HDC windowDC = GetDC(Viewer.MainWindow);
  // Made anew each time because its size follows ContentRect. It is matched to the window's
  // context, since a memory context that holds its initial monochrome bitmap would yield a
  // monochrome one.
  Viewer.OffscreenBitmap = CreateCompatibleBitmap(windowDC, content.right - content.left + 1,
                                                  content.bottom - content.top + 1);
  ReleaseDC(Viewer.MainWindow, windowDC);
  SelectObject(Viewer.OffscreenDC, Viewer.OffscreenBitmap);

  SetBkMode(Viewer.OffscreenDC, TRANSPARENT);
  FillWithColour(Viewer.OffscreenDC, content, kWhite);

  Label trafficTitle(40018, kTitleLabelUnits);
  DrawLine(layout.TrafficTitleRect, trafficTitle.text, kTitleSize, kBold);
  DrawGradientRule(layout.TrafficRuleRect);

  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Days count from 1 and the array from 0: on the 31st the count comes from DailyBytes[30].
  DWORD today =
      now.wDay >= 1 && now.wDay <= kDaysInRecord ? Viewer.Traffic.DailyBytes[now.wDay - 1] : 0;
  DrawCountLine(layout.DayRect, 40019, today, kLargeSize);
  // Taken once, so that the month line and the usage bar show the same total.
  std::uint64_t total = PeriodTotalBytes(Viewer.Traffic);
  DrawMonthLine(total);
  if (HasAllowance(Viewer.Options.MonthlyAllowanceMB)) {
    DrawUsageBar(total);
  }
  DrawNextBillingLine();
  DrawCountLine(layout.LastMonthRect, 40022, Viewer.Traffic.LastMonthBytes, kSmallSize);
  DrawCountLine(layout.LifetimeRect, 40023, Viewer.Traffic.LifetimeBytes, kSmallSize);

  Label connectionTitle(40024, kTitleLabelUnits);
  DrawLine(layout.ConnectionTitleRect, connectionTitle.text, kTitleSize, kBold);
  DrawGradientRule(layout.ConnectionRuleRect);
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    if (!SlotIsEmpty(Viewer.Options.ConnectionName[slot])) {
      DrawConnection(slot);
    }
  }
}

// Draws into the off-screen context, so the new bitmap must already be selected there and its
// background filled.
void DrawGradientRule(RECT rule) {
  HDC stripDC = CreateCompatibleDC(Viewer.OffscreenDC);
  HBITMAP strip = LoadBitmapW(Viewer.Instance, MAKEINTRESOURCEW(111));
  HGDIOBJ old = SelectObject(stripDC, strip);
  int width = rule.right - rule.left + 1;
  int height = rule.bottom - rule.top + 1;
  StretchBlt(Viewer.OffscreenDC, rule.left, rule.top, ScaleX(width), ScaleY(height), stripDC, 0, 0,
             width, height, SRCCOPY);
  // The strip has to leave its context before it is deleted, and the context goes last.
  SelectObject(stripDC, old);
  DeleteObject(strip);
  DeleteDC(stripDC);
}
