/*
 * Works out where each part of the statistics view goes, in pixels of the main window, and fits
 * the vertical scroll bar to the result. LayoutStatistics stacks the lines from top to bottom,
 * each placed from the bottom of the one before, and leaves the rectangles in Viewer.Layout, where
 * the painting code reads them. RelayoutStatistics runs it on both sides of the scroll bar update
 * and returns the view to the top.
 */
#include <cmath>

#include "core/display.h"
#include "viewer/viewer.h"

namespace {

constexpr UINT kMeasureLeft = DT_CALCRECT | DT_SINGLELINE;
constexpr UINT kMeasureCentred = DT_CALCRECT | DT_SINGLELINE | DT_CENTER;

// A measuring pass holds one device context of the main window.
struct Measure {
  HDC dc;
  RECT scratch;
  // The DT_CALCRECT in the format means that the sample is measured and not drawn, so the colour 0
  // has no effect. The result serves as the height of a line.
  int operator()(const WCHAR* sample, int size, int weight, UINT format = kMeasureLeft) const {
    return DrawTextInFont(dc, sample, scratch, size, weight, 0, format);
  }
};

RECT Line(LONG left, LONG top, LONG right, LONG height) {
  return RECT{left, top, right, top + height};
}

// The gradient rule under a title: one scaled pixel of gap, one scaled pixel high.
RECT RuleUnder(const RECT& title, LONG left, LONG right) {
  // If ScaleY(1) is 2 and the title ends at 30, the rule runs from 32 to 34.
  return RECT{left, title.bottom + ScaleY(1), right, title.bottom + 2 * ScaleY(1)};
}

}  // namespace

int ScaleX(int v) {
  return ScaleToScreen(v, ScreenDpiX());
}
int ScaleY(int v) {
  return ScaleToScreen(v, ScreenDpiY());
}

int CountMonitoredConnections() {
  int count = 0;
  for (const auto& name : Viewer.Options.ConnectionName) {
    if (!SlotIsEmpty(name)) {
      ++count;
    }
  }
  return count;
}

void LayoutStatistics(RECT client) {
  StatisticsLayout& layout = Viewer.Layout;
  const LONG L = client.left, T = client.top, R = client.right, B = client.bottom;
  const LONG left = L + 4;
  const LONG right = R - 4;
  if (CountMonitoredConnections() == 0) {
    // With nothing watched only the hint is painted, so the other rectangles keep their old
    // values. This return comes before the device context is taken, so there is none to release.
    layout.ContentRect = RECT{L + 4, T + 2, R - 4, B - 2};
    return;
  }

  Measure measure{GetDC(Viewer.MainWindow), client};
  layout.TrafficTitleRect =
      Line(L + 12, T + 2, right, measure(u"Space for Traffic Label", kTitleSize, kBold));
  layout.TrafficRuleRect = RuleUnder(layout.TrafficTitleRect, left, right);
  layout.DayRect = Line(left, layout.TrafficRuleRect.bottom, right,
                        measure(u"Space for Daily Record", kLargeSize, kNormal));
  layout.MonthRect = Line(left, layout.DayRect.bottom, right,
                          measure(u"Space for Monthly Record", kLargeSize, kNormal));
  // Without an allowance the usage bar takes no room: the next line then follows the month line
  // directly.
  LONG above = layout.MonthRect.bottom;
  if (HasAllowance(Viewer.Options.MonthlyAllowanceMB)) {
    layout.UsageBarRect =
        Line(left, layout.MonthRect.bottom + 2, right,
             measure(u"Space for Usage Frame", kSmallSize, kNormal, kMeasureCentred));
    above = layout.UsageBarRect.bottom;
  }
  layout.NextBillingRect =
      Line(left, above + 2, right, measure(u"Space for Next Billing Date", kLargeSize, kNormal));
  layout.LastMonthRect = Line(left, layout.NextBillingRect.bottom + 4, right,
                              measure(u"Space for Last Month Traffic", kSmallSize, kNormal));
  layout.LifetimeRect = Line(left, layout.LastMonthRect.bottom, right,
                             measure(u"Space for Lifetime Traffic", kSmallSize, kNormal));
  layout.ConnectionTitleRect = Line(L + 12, layout.LifetimeRect.bottom + 10, right,
                                    measure(u"Space for Connection Label", kTitleSize, kBold));
  layout.ConnectionRuleRect = RuleUnder(layout.ConnectionTitleRect, left, right);

  LONG y = layout.ConnectionRuleRect.bottom + 2;
  LONG lastIpBottom = y;
  // The status icon is drawn ScaleX(16) wide, which leaves four scaled units before the text.
  const LONG textLeft = left + ScaleX(20);
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    if (SlotIsEmpty(Viewer.Options.ConnectionName[slot])) {
      continue;  // no gap for an empty slot
    }
    layout.StatusIconPos[slot] = POINT{left, y + 2};
    layout.ConnectionNameRect[slot] =
        Line(textLeft, y, right, measure(u"Space for connection name", kLargeSize, kNormal));
    layout.ConnectionIpRect[slot] = Line(textLeft, layout.ConnectionNameRect[slot].bottom, right,
                                         measure(u"Space for connection IP", kSmallSize, kNormal));
    lastIpBottom = layout.ConnectionIpRect[slot].bottom;
    y = lastIpBottom + ScaleY(6);
  }
  // The content is at least as tall as the client area. With B at 268, a last line ending at 300
  // gives 306, and one ending at 265 gives 268.
  layout.ContentRect = RECT{L, T, R, lastIpBottom > B ? lastIpBottom + 6 : B};
  ReleaseDC(Viewer.MainWindow, measure.dc);
}

void RelayoutStatistics() {
  RECT client{};
  GetClientRect(Viewer.MainWindow, &client);
  LayoutStatistics(client);
  Viewer.ScrollOffset = 0;
  SCROLLINFO scroll{};
  scroll.cbSize = sizeof scroll;
  scroll.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  scroll.nMin = 0;
  scroll.nMax = Viewer.Layout.ContentRect.bottom - Viewer.Layout.ContentRect.top;
  // The range 0..nMax counts both ends, hence the extra one. Content and client both 268 high give
  // a page of 269 for 269 positions, and the bar hides; content of 306 scrolls to 306 - 269 + 1 =
  // 38 at most.
  scroll.nPage = static_cast<UINT>(client.bottom - client.top + 1);
  scroll.nPos = 0;
  SetScrollInfo(Viewer.MainWindow, SB_VERT, &scroll, TRUE);
  // Showing or hiding the scroll bar changed the client width.
  GetClientRect(Viewer.MainWindow, &client);
  LayoutStatistics(client);
}
