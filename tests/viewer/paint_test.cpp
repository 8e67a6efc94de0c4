// What the statistics picture shows, read back pixel by pixel.
#include "tests/viewer/viewer_fixture.h"

namespace {

constexpr std::uint32_t kGreen = 0x00FF00;

// Blue is not looked at and the margin of 32 keeps greys out: white (255, 255) and black (0, 0)
// both fail, while pure green (0, 255) passes. Black text blended over the fill still passes until
// its green drops to 32.
bool Greenish(std::uint32_t p) {
  int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
  return g > r + 32;  // the fill, or text antialiased over it
}

// Columns of the bar's inside that show green in some row.
int GreenColumns(const Picture& picture, const RECT& bar) {
  // The month's text may lie over the fill, so one green pixel is enough for a column, and the
  // break keeps it from counting twice. The scan starts one pixel in from the sides and two from
  // the top and bottom, which leaves the frame out.
  int columns = 0;
  for (LONG x = bar.left + 1; x < bar.right - 1; ++x) {
    for (LONG y = bar.top + 2; y < bar.bottom - 2; ++y) {
      if (Greenish(picture.At(x, y))) {
        ++columns;
        break;
      }
    }
  }
  return columns;
}

// `ratio` is the used share of the allowance and may pass 1.0; the test does the capping, so a
// case states the true share.
struct BarCase {
  const char* what;
  DWORD perDay;  // stored on each of the first `days` days
  int days;
  double allowanceMB;
  double ratio;
  const char16_t* monthLine;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const BarCase& c, std::ostream* os) {
  *os << c.what;
}

class UsageBar : public ViewerWindow, public testing::WithParamInterface<BarCase> {};

TEST_P(UsageBar, IsGreenInProportionAndNeverPastItsFrame) {
  const BarCase& c = GetParam();
  Watch({{0, u"GPRS"}}, c.allowanceMB);
  for (int day = 0; day < c.days; ++day) {
    Viewer.Traffic.DailyBytes[day] = c.perDay;
  }
  RenderStatistics();
  Picture picture = Rendered();
  const RECT& bar = Viewer.Layout.UsageBarRect;
  LONG inside = (bar.right - 1) - (bar.left + 1);
  // The cast truncates, so a half share of 101 inner pixels expects 50 columns. From 1.0 on, the
  // whole inside is expected: 1.12 must not paint over the right frame.
  LONG expected = c.ratio < 1.0 ? static_cast<LONG>(inside * c.ratio) : inside;
  EXPECT_EQ(GreenColumns(picture, bar), expected) << c.what;
  EXPECT_EQ(picture.At(bar.left, bar.top), 0u) << "the frame is black";
  EXPECT_EQ(picture.At(bar.right - 1, bar.bottom - 1), 0u);
  // With nothing used there is no fill, so the first inner pixel is checked only when at least one
  // column is due.
  if (expected > 0) {
    EXPECT_EQ(picture.At(bar.left + 1, bar.top + 2), kGreen);
  }
  const RECT& month = Viewer.Layout.MonthRect;
  EXPECT_TRUE(SameRegion(picture, Reference(month, c.monthLine, -11, 400, DT_SINGLELINE), month));
}

// The amounts are binary: 1.5 MB is 1572864 bytes, so 786432 gives 0.5 and 1761608 gives 1.12. In
// the last case 6200 MiB of 10000 gives 0.62; a sum wrapped at 32 bits would leave 2104 MiB and
// read 2.05G.
INSTANTIATE_TEST_SUITE_P(
    Viewer, UsageBar,
    testing::Values(BarCase{"nothing used", 0, 1, 1.5, 0.0, u"月: 0.00K / 1.50M"},
                    BarCase{"half: 768.00K of 1.50M", 786432, 1, 1.5, 0.5, u"月: 768.00K / 1.50M"},
                    BarCase{"all of it", 1572864, 1, 1.5, 1.0, u"月: 1.50M / 1.50M"},
                    BarCase{"112 percent", 1761608, 1, 1.5, 1.12, u"月: 1.68M / 1.50M"},
                    // 31 days of 200 MiB: 6.05 GiB, past what 32 bits hold.
                    BarCase{"a period past 4 GiB", 200u << 20, 31, 10000.0, 31.0 * 200.0 / 10000.0,
                            u"月: 6.05G / 9.77G"}));

TEST_F(ViewerWindow, AFailedProbeShowsTheCrossedIconAndNoAddress) {
  Watch({{0, u"GPRS"}, {1, u"CMNET"}});
  Viewer.Traffic.ConnectionState[0] = ProbeFailed;
  // The failed slot holds an address on purpose: the dash expected below then proves that the
  // state, not an empty address, decides what is shown.
  SetSlotText(Viewer.Traffic.IpAddress[0], u"10.0.0.9");
  Viewer.Traffic.ConnectionState[1] = Connected;
  SetSlotText(Viewer.Traffic.IpAddress[1], u"10.0.0.1");
  RenderStatistics();
  Picture picture = Rendered();
  const StatisticsLayout& layout = Viewer.Layout;

  // Strong red with hardly any green marks the cross; the white background has full green and so
  // does not count. The 16-pixel icon box is scaled to the screen like the layout.
  auto hasRed = [&](int slot) {
    POINT at = layout.StatusIconPos[slot];
    for (int y = at.y; y < at.y + ScaleY(16); ++y)
      for (int x = at.x; x < at.x + ScaleX(16); ++x) {
        std::uint32_t p = picture.At(x, y);
        if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 40)
          return true;
      }
    return false;
  };
  EXPECT_TRUE(hasRed(0)) << "the crossed icon";
  EXPECT_FALSE(hasRed(1)) << "the lit icon";

  const RECT& failed = layout.ConnectionIpRect[0];
  EXPECT_TRUE(
      SameRegion(picture, Reference(failed, u"IP 地址: -", -10, 400, DT_SINGLELINE), failed));
  const RECT& shown = layout.ConnectionIpRect[1];
  EXPECT_TRUE(
      SameRegion(picture, Reference(shown, u"IP 地址: 10.0.0.1", -10, 400, DT_SINGLELINE), shown));
}

TEST_F(ViewerWindow, AnInvalidNextBillingDateShowsADash) {
  Watch({{0, u"GPRS"}});
  // A zeroed SYSTEMTIME has month 0 and day 0, which is no calendar date.
  Viewer.Traffic.NextBillingDate = SYSTEMTIME{};
  RenderStatistics();
  const RECT& line = Viewer.Layout.NextBillingRect;
  EXPECT_TRUE(
      SameRegion(Rendered(), Reference(line, u"下个帐单结算日: -", -11, 400, DT_SINGLELINE), line));
}

TEST_F(ViewerWindow, NothingWatchedShowsTheHintInsideTheInsetArea) {
  Watch({});
  // UpdateWindow paints before it returns, so the client area can be read without pumping
  // messages.
  InvalidateRect(Viewer.MainWindow, nullptr, TRUE);
  UpdateWindow(Viewer.MainWindow);
  Picture shown = Shown();
  const RECT& area = Viewer.Layout.ContentRect;
  int inked = 0;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      bool white = shown.At(x, y) == 0xFFFFFF;
      bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
      if (!white) {
        EXPECT_TRUE(inside) << "ink outside the hint's area at " << x << "," << y;
        // Stops at the first stray pixel, so that a misplaced hint does not report a failure for
        // each of its pixels.
        if (!inside)
          return;
        ++inked;
      }
    }
  }
  EXPECT_GT(inked, 50) << "the hint was drawn";
}

}  // namespace
