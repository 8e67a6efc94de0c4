// Where the lines lie, at the resolution of the screen this process runs on (the tests are
// registered once for 96 and once for 192 dpi).
#include <cmath>

#include "tests/viewer/viewer_fixture.h"

namespace {

LONG Height(const RECT& r) {
  return r.bottom - r.top;
}

TEST_F(ViewerWindow, NothingWatchedInsetsTheContentAndHidesTheScrollBar) {
  Watch({});
  RECT client = Client();
  // A reference into the viewer's live layout, not a copy, so it shows whatever the latest layout
  // pass left there.
  const RECT& content = Viewer.Layout.ContentRect;
  EXPECT_EQ(content.left, client.left + 4);
  EXPECT_EQ(content.top, client.top + 2);
  EXPECT_EQ(content.right, client.right - 4);
  EXPECT_EQ(content.bottom, client.bottom - 2);
  RECT window{};
  GetWindowRect(Viewer.MainWindow, &window);
  // A vertical scroll bar would narrow the client area but not the window, so equal widths mean
  // that none is shown.
  EXPECT_EQ(client.right, window.right - window.left) << "no scroll bar takes client width";
}

TEST_F(ViewerWindow, TheUsageBarTakesSpaceOnlyWithAnAllowance) {
  const StatisticsLayout& layout = Viewer.Layout;
  // Zero, a negative number and NaN all count as no allowance. NaN answers false to every ordered
  // comparison, so the test for an allowance has to come out as "none" for it too.
  for (double none : {0.0, -5.0, std::nan("")}) {
    Watch({{0, u"GPRS"}}, none);
    EXPECT_EQ(layout.NextBillingRect.top, layout.MonthRect.bottom + 2) << none;
  }
  Watch({{0, u"GPRS"}}, 30.0);
  EXPECT_EQ(layout.UsageBarRect.top, layout.MonthRect.bottom + 2);
  EXPECT_GT(Height(layout.UsageBarRect), 0);
  EXPECT_EQ(layout.NextBillingRect.top, layout.UsageBarRect.bottom + 2);
  EXPECT_EQ(layout.LastMonthRect.top, layout.NextBillingRect.bottom + 4);
  EXPECT_EQ(layout.ConnectionTitleRect.top, layout.LifetimeRect.bottom + 10);
}

TEST_F(ViewerWindow, RulesIndentsAndConnectionBlocksFollowTheResolution) {
  Watch({{0, u"GPRS"}, {5, u"CMNET"}});
  const StatisticsLayout& layout = Viewer.Layout;
  EXPECT_EQ(layout.TrafficTitleRect.left, 12);
  EXPECT_EQ(layout.TrafficTitleRect.top, 2);
  EXPECT_EQ(layout.DayRect.left, 4);
  // Each title is paired with its own rule by comparing addresses, so both pairs meet the same two
  // checks.
  for (const auto* pair : {&layout.TrafficTitleRect, &layout.ConnectionTitleRect}) {
    const RECT& rule =
        pair == &layout.TrafficTitleRect ? layout.TrafficRuleRect : layout.ConnectionRuleRect;
    EXPECT_EQ(rule.top - pair->bottom, ScaleY(1)) << "gap above the rule";
    EXPECT_EQ(Height(rule), ScaleY(1)) << "rule height";
  }
  EXPECT_EQ(ScaleY(1), ScreenDpiY() / 96);
  // The layout arrays are indexed by slot, not by position in the list: the second block is found
  // at index 5, and indexes 1 to 4 take no space.
  for (int slot : {0, 5}) {
    EXPECT_EQ(layout.ConnectionNameRect[slot].left - layout.StatusIconPos[slot].x, ScaleX(20));
    EXPECT_EQ(layout.ConnectionIpRect[slot].top, layout.ConnectionNameRect[slot].bottom);
    EXPECT_EQ(layout.StatusIconPos[slot].y, layout.ConnectionNameRect[slot].top + 2);
  }
  EXPECT_EQ(layout.ConnectionNameRect[0].top, layout.ConnectionRuleRect.bottom + 2);
  EXPECT_EQ(layout.ConnectionNameRect[5].top, layout.ConnectionIpRect[0].bottom + ScaleY(6))
      << "slots 0 and 5 give adjacent blocks";
}

TEST_F(ViewerWindow, TheContentSpansTheClientOrEndsSixBelowTheLastAddress) {
  Watch({{0, u"GPRS"}});
  RECT client = Client();
  const RECT& content = Viewer.Layout.ContentRect;
  EXPECT_EQ(content.top, client.top);
  EXPECT_EQ(content.bottom, client.bottom) << "the list ends within the client area";
  EXPECT_EQ(content.left, client.left);
  EXPECT_EQ(content.right, client.right);

  WatchAllSlots();
  // `client` is a copy and has to be fetched again after the scroll bar appears; `content` refers
  // to the live layout and is already up to date.
  client = Client();
  // Precondition for what follows: if all ten blocks fitted, the content would end at the client's
  // bottom instead.
  ASSERT_GT(Viewer.Layout.ConnectionIpRect[9].bottom, client.bottom);
  EXPECT_EQ(content.bottom, Viewer.Layout.ConnectionIpRect[9].bottom + 6);
  EXPECT_EQ(content.right, client.right) << "laid out again for the narrower client";
  // The range runs from 0 to nMax inclusive, so the last scroll position is nMax - nPage + 1. With
  // content 400 high and a client of 268 that is 400 - 269 + 1 = 132, just the part that does not
  // fit.
  SCROLLINFO scroll{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
  GetScrollInfo(Viewer.MainWindow, SB_VERT, &scroll);
  EXPECT_EQ(scroll.nMax, content.bottom - content.top);
  EXPECT_EQ(static_cast<LONG>(scroll.nPage), client.bottom - client.top + 1);
}

}  // namespace
