/*
 * Tests the display helpers that turn byte counts into text, scale sizes to the screen, create
 * fonts and draw text. A memory context takes the place of the screen, and ScreenEnvironment sets
 * its resolution before the first test, which the scaled fonts then depend on. The drawing test
 * works on a bitmap and counts its coloured pixels after copying them to a surface it can read.
 */
#include "core/display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/gdi_bridge.h"
#include "tests/display/screen_dc_stand_in.h"

namespace {

// Different horizontal and vertical resolutions, so that a swapped axis shows.
constexpr int kDpiX = 120;
constexpr int kDpiY = 96;

class ScreenEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // Has to come before InitScreenResolution, which reads the screen once and ignores later
    // changes.
    wce::SetScreenResolution(kDpiX, kDpiY);
    InitScreenResolution();
  }
};
const auto* const screen = testing::AddGlobalTestEnvironment(new ScreenEnvironment);

std::u16string Format(std::int64_t bytes) {
  WCHAR text[kByteCountUnits];
  FormatByteCount(bytes, text);
  return text;
}

TEST(FormatByteCount, UnitsAndDecimals) {
  struct Case {
    std::int64_t bytes;
    const char16_t* text;
  };
  // The unit is chosen before rounding: 1048575 bytes is still below 1M and shows as 1024.00K.
  // Whole M and G amounts drop their decimals, while K amounts keep them, as in 768.00K.
  const Case cases[] = {
      {0, u"0.00K"},
      {512, u"0.50K"},
      {1023, u"1.00K"},
      {1048575, u"1024.00K"},
      {1048576, u"1M"},
      {1572864, u"1.50M"},
      {10485760, u"10M"},
      {104857600, u"100M"},
      {786432, u"768.00K"},
      {1073741823, u"1024.00M"},
      {1073741824, u"1G"},
      {1610612736, u"1.50G"},
      {5368709120, u"5G"},
      {4294967295, u"4.00G"},
      {std::numeric_limits<std::int64_t>::max(), u"8589934592.00G"},
      {-512, u"-0.50K"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.bytes), c.text) << c.bytes;
  }
}

TEST(FormatByteCount, NeverWritesPastFifteenUnits) {
  // The four extra units, marked with #, reveal a write past the buffer.
  WCHAR text[kByteCountUnits + 4];
  for (WCHAR& unit : text) {
    unit = u'#';
  }
  FormatByteCount(std::numeric_limits<std::int64_t>::min(), text);
  EXPECT_EQ(std::u16string(text).size(), static_cast<std::size_t>(kByteCountUnits - 1));
  for (int k = kByteCountUnits; k < kByteCountUnits + 4; ++k) {
    EXPECT_EQ(text[k], u'#');
  }
}

TEST(ScaleToScreen, RoundsHalvesAwayFromZeroAndKeepsTheSign) {
  struct Case {
    int size;
    int resolution;
    int scaled;
  };
  // The result is size * resolution / 96: 1 at 144 is 1.5 and becomes 2, -1 becomes -2, and -11 at
  // 131 is about -15.01 and becomes -15. A resolution of 0 gives 0.
  const Case cases[] = {
      {-11, 96, -11}, {-11, 192, -22}, {-11, 131, -15}, {11, 131, 15},
      {0, 131, 0},    {16, 192, 32},   {20, 128, 27},   {1, 144, 2},
      {-1, 144, -2},  {-10, 131, -14}, {162, 96, 162},  {1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleToScreen(c.size, c.resolution), c.scaled) << c.size << " at " << c.resolution;
  }
}

TEST(InitScreenResolution, TakesTheScreenOnceAndKeepsIt) {
  EXPECT_EQ(ScreenDpiX(), kDpiX);
  EXPECT_EQ(ScreenDpiY(), kDpiY);
  wce::SetScreenResolution(200, 200);
  InitScreenResolution();
  EXPECT_EQ(ScreenDpiX(), kDpiX);
  EXPECT_EQ(ScreenDpiY(), kDpiY);
  wce::SetScreenResolution(kDpiX, kDpiY);
  // The counters run for the whole process, so the one take is that of ScreenEnvironment; another
  // test taking the screen earlier would break this.
  EXPECT_EQ(testing_support::screenDCsTaken, 1);
  EXPECT_EQ(testing_support::screenDCsReleased, 1);
}

TEST(CreateScaledFont, TahomaAtTheVerticallyScaledSize) {
  struct Case {
    int size;
    LONG weight;
    LONG height;
  };
  // At 96 vertically the heights stay as given. Scaling by the horizontal 120 would turn -11 into
  // -14.
  const Case cases[] = {{-11, 700, -11}, {-10, 400, -10}, {13, 400, 13}};
  for (const Case& c : cases) {
    HFONT font = CreateScaledFont(c.size, c.weight);
    ASSERT_NE(font, nullptr);
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(font, sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
    EXPECT_EQ(lf.lfHeight, c.height);
    EXPECT_EQ(lf.lfWeight, c.weight);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"Tahoma");
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(lf.lfItalic, 0);
    EXPECT_EQ(lf.lfCharSet, 0);
    EXPECT_EQ(lf.lfQuality, 0);
    DeleteObject(font);
  }
}

class DrawTextInFontTest : public testing::Test {
 protected:
  void SetUp() override {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, 120, 20);
    oldBitmap_ = SelectObject(dc_, bitmap_);
    RECT all{0, 0, 120, 20};
    FillRect(dc_, &all, GetStockObject(WHITE_BRUSH));
    SetBkMode(dc_, TRANSPARENT);
  }
  void TearDown() override {
    // GDI does not delete a bitmap that is still selected, so the old one goes back first.
    SelectObject(dc_, oldBitmap_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  // Copies the picture to a window-like surface and counts the pixels that `match`.
  std::uint32_t PixelsMatching(bool (*match)(std::uint32_t)) {
    std::vector<std::uint32_t> pixels(120 * 20);
    wce::Surface surface{pixels.data(), 120, 20, 120};
    HDC window = wce::CreateSurfaceDC(surface, POINT{0, 0}, RECT{0, 0, 120, 20}, 96, 96);
    BitBlt(window, 0, 0, 120, 20, dc_, 0, 0, SRCCOPY);
    wce::ReleaseSurfaceDC(window);
    std::uint32_t n = 0;
    for (std::uint32_t p : pixels) {
      n += match(p & 0xFFFFFF);
    }
    return n;
  }
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
};

TEST_F(DrawTextInFontTest, ReturnsTheLineHeightAndLeavesBlackText) {
  LOGFONTW marker{};
  marker.lfHeight = -30;
  HFONT before = CreateFontIndirectW(&marker);
  HGDIOBJ stock = SelectObject(dc_, before);
  SetTextColor(dc_, RGB(255, 0, 0));

  int height = DrawTextInFont(dc_, u"日: 1.50M", RECT{2, 2, 118, 18}, -11, 400, RGB(0, 0, 255),
                              DT_SINGLELINE);
  EXPECT_EQ(height, 13) << "Tahoma at 11 pixels has a 13-pixel line";
  EXPECT_EQ(GetTextColor(dc_), RGB(0, 0, 0)) << "black, not the colour set before";
  // SelectObject returns the font it replaces, so this call checks the restored font and also
  // deselects `before`, ready for deletion.
  EXPECT_EQ(SelectObject(dc_, stock), before) << "the previous font is selected again";
  DeleteObject(before);
  // Blue is the low byte of a pixel and red the high one: white background fails the red test, and
  // black text would fail the blue one.
  EXPECT_GT(PixelsMatching([](std::uint32_t p) { return (p & 0xFF) > 0x80 && (p >> 16) < 0x40; }),
            10u)
      << "the text is drawn in the given colour";

  // The height comes from the font, not the rectangle: an empty one still gives 13.
  RECT unchanged{0, 0, 0, 0};
  EXPECT_EQ(DrawTextInFont(dc_, u"下个帐单结算日", unchanged, -11, 700, 0, 1056), 13);
  EXPECT_EQ(DrawTextInFont(dc_, u"50.0%", RECT{0, 0, 100, 13}, -10, 400, 0, 1057), 12);
}

}  // namespace
