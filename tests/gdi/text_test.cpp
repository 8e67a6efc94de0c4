/*
 * Tests text measuring and drawing on small canvases, then the fontconfig setup that supplies the
 * faces. The text tests hold a font selected in the canvas's DC through a scoped helper and
 * compare measured rectangles or the pixels left behind. The font tests check the fallback when a
 * file is missing, and flatten a configuration's faces into strings so that a plain and a cached
 * build can be compared. The cached test changes XDG_CACHE_HOME for the whole process, and puts
 * the earlier state back after its last case.
 */
#include "platform/gdi/fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "tests/gdi/canvas.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

using testing_support::Canvas;

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;

HFONT MakeFont(LONG height, LONG weight = FW_NORMAL, const char16_t* face = u"Tahoma") {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  std::memcpy(lf.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * 2);
  return CreateFontIndirectW(&lf);
}

// Selects a font into a DC for the life of the object.
class WithFont {
 public:
  // Takes over the font: the destructor deletes it, so callers pass a fresh one and keep no handle
  // of their own.
  WithFont(HDC dc, HFONT font) : dc_(dc), font_(font), old_(SelectObject(dc, font)) {}
  // The old object goes back first, since a font must not be deleted while it is selected. The DC
  // must still exist here, so the object is declared after its canvas.
  ~WithFont() {
    SelectObject(dc_, old_);
    DeleteObject(font_);
  }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ old_;
};

// DT_CALCRECT makes DrawTextW write the needed size into rect instead of drawing. A format passed
// in replaces DT_SINGLELINE, so 0 lets line breaks count.
int MeasureHeight(HDC dc, const char16_t* text, RECT* rect, UINT format = DT_SINGLELINE) {
  return DrawTextW(dc, text, -1, rect, format | DT_CALCRECT);
}

TEST(Text, TahomaLineHeightsFollowTheCellRule) {
  // A negative height is the em size, a positive one the whole cell. For -22 the ascent 2049 * 22
  // / 2048 rounds to 22 and the descent 423 * 22 / 2048 = 4.54 to 5, together 27.
  struct Case {
    LONG height;
    LONG weight;
    int lineHeight;
    int ascent;
  };
  // Tahoma's OS/2 table: 2048 units per em, usWinAscent 2049, usWinDescent 423.
  const Case cases[] = {
      {-11, FW_NORMAL, 13, 11}, {-11, FW_BOLD, 13, 11},  {-22, FW_NORMAL, 27, 22},
      {-10, FW_NORMAL, 12, 10}, {13, FW_NORMAL, 13, 11},
  };
  Canvas canvas(10, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " weight " << c.weight);
    WithFont font(canvas.dc(), MakeFont(c.height, c.weight));
    RECT r{0, 0, 400, 0};
    EXPECT_EQ(MeasureHeight(canvas.dc(), u"Today: 1.50M", &r), c.lineHeight);
    // The rectangle starts with bottom 0, so this value can only come from the call.
    EXPECT_EQ(r.bottom, c.lineHeight);
    EXPECT_GT(r.right, 20);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(canvas.dc(), &tm));
    EXPECT_EQ(tm.tmHeight, c.lineHeight);
    EXPECT_EQ(tm.tmAscent, c.ascent);
  }
}

TEST(Text, ChineseTextDrawsInsideItsRectangle) {
  Canvas canvas(200, 40);
  WithFont font(canvas.dc(), MakeFont(-11));
  SetBkMode(canvas.dc(), TRANSPARENT);
  RECT r{10, 10, 150, 30};
  int height = DrawTextW(canvas.dc(), u"今日流量", -1, &r, DT_SINGLELINE);
  EXPECT_EQ(height, 13);
  EXPECT_GT(canvas.CountNot(kWhite, 10, 10, 150, 30), 40);
  // Ink that leaves the rectangle would show in the strips above, below and to the left; the strip
  // to the right is not checked.
  EXPECT_EQ(canvas.CountNot(kWhite, 0, 0, 200, 10), 0);
  EXPECT_EQ(canvas.CountNot(kWhite, 0, 30, 200, 40), 0);
  EXPECT_EQ(canvas.CountNot(kWhite, 0, 0, 10, 40), 0);
}

TEST(Text, MixedLineMeasuresAsOneLineWiderThanItsLatinPart) {
  Canvas canvas(10, 10);
  WithFont font(canvas.dc(), MakeFont(-11));
  RECT latin{0, 0, 400, 0};
  RECT mixed{0, 0, 400, 0};
  MeasureHeight(canvas.dc(), u"IP : 10.0.0.1", &latin);
  EXPECT_EQ(MeasureHeight(canvas.dc(), u"IP 地址: 10.0.0.1", &mixed), 13);
  // The em is 11 pixels, so two characters add about 22; the margin of 15 leaves room for narrower
  // glyphs.
  EXPECT_GT(mixed.right, latin.right + 15) << "two CJK characters add about two em";
  SIZE extent{};
  // The count is in char16_t units: 3 for "IP ", 2 for the Chinese characters, 2 for ": " and 8
  // for the address.
  ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc(), u"IP 地址: 10.0.0.1", 15, &extent));
  EXPECT_EQ(extent.cx, mixed.right);
  EXPECT_EQ(extent.cy, 13);
}

TEST(Text, WordBreakWrapsChineseAndCountsLines) {
  Canvas canvas(10, 10);
  WithFont font(canvas.dc(), MakeFont(-11));
  const char16_t* hint = u"请在选项中选择要进行监视的连接。";
  RECT wide{0, 0, 1000, 0};
  EXPECT_EQ(MeasureHeight(canvas.dc(), hint, &wide, DT_WORDBREAK), 13);
  // The hint has 16 characters of about 11 pixels and no spaces, so near 176 pixels must break
  // between characters into at least three lines of 60.
  RECT narrow{0, 0, 60, 0};
  int height = MeasureHeight(canvas.dc(), hint, &narrow, DT_WORDBREAK);
  EXPECT_GE(height, 3 * 13);
  EXPECT_EQ(height % 13, 0);
  EXPECT_LE(narrow.right, 60);
  // "\r\n" has to count as one break; taken as two it would give four lines.
  RECT lines{0, 0, 1000, 0};
  EXPECT_EQ(MeasureHeight(canvas.dc(), u"one\r\ntwo\nthree", &lines, 0), 3 * 13);
}

TEST(Text, SameTextRendersByteIdenticalTwice) {
  auto render = [](Canvas& canvas) {
    WithFont font(canvas.dc(), MakeFont(-11));
    RECT r{2, 2, 238, 20};
    DrawTextW(canvas.dc(), u"下个帐单结算日: 05 Jan  Tahoma 1.50M", -1, &r, DT_SINGLELINE);
  };
  Canvas first(240, 22);
  Canvas second(240, 22);
  render(first);
  render(second);
  // Two blank canvases would also be equal, so ink is required first.
  EXPECT_GT(first.CountNot(kWhite, 0, 0, 240, 22), 100);
  EXPECT_EQ(first.pixels(), second.pixels());
}

TEST(Text, CentringAndBackgroundModes) {
  Canvas canvas(120, 30, kWhite);
  WithFont font(canvas.dc(), MakeFont(-11));
  RECT r{0, 0, 120, 30};
  SetBkMode(canvas.dc(), OPAQUE);
  // A COLORREF keeps red in its low byte, while the canvas pixels keep it in the high one; blue
  // therefore reads back as 0x0000FF.
  SetBkColor(canvas.dc(), RGB(0, 0, 255));
  SetTextColor(canvas.dc(), RGB(255, 0, 0));
  DrawTextW(canvas.dc(), u"50.0%", -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  RECT size{0, 0, 0, 0};
  MeasureHeight(canvas.dc(), u"50.0%", &size);
  int left = (120 - size.right) / 2;
  // Integer division gives 17 / 2 = 8, so the cell covers rows 8 to 20 and top + 12 is its last
  // row.
  int top = (30 - 13) / 2;
  // The opaque background covers exactly the text's cell.
  EXPECT_EQ(canvas.At(left, top), 0x0000FFu);
  EXPECT_EQ(canvas.At(left + size.right - 1, top + 12), 0x0000FFu);
  EXPECT_EQ(canvas.At(left - 1, top), kWhite);
  EXPECT_EQ(canvas.At(left, top - 1), kWhite);
  EXPECT_EQ(canvas.At(left, top + 13), kWhite);
  int reddish = 0;
  for (std::uint32_t p : canvas.pixels()) {
    // Smoothed edges blend red into blue, so a pixel counts if red is above half and blue below
    // it. White fails on its blue part.
    reddish += (p & 0xFF0000) > 0x800000 && (p & 0xFF) < 0x80;
  }
  EXPECT_GT(reddish, 10) << "the text itself is in the text colour";
}

TEST(Text, PrefixesAreResolvedUnlessSwitchedOff) {
  Canvas canvas(10, 10);
  WithFont font(canvas.dc(), MakeFont(-11));
  RECT escaped{0, 0, 400, 0};
  RECT literal{0, 0, 400, 0};
  RECT doubled{0, 0, 400, 0};
  MeasureHeight(canvas.dc(), u"A&&B", &escaped);
  MeasureHeight(canvas.dc(), u"A&B", &literal, DT_SINGLELINE | DT_NOPREFIX);
  MeasureHeight(canvas.dc(), u"A&&B", &doubled, DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(escaped.right, literal.right);
  EXPECT_GT(doubled.right, literal.right);
}

TEST(Text, EmptyTextMeasuresOneLine) {
  Canvas canvas(10, 10);
  WithFont font(canvas.dc(), MakeFont(-11));
  // Empty text has no width, so right must move from 100 back to the left edge, 5.
  RECT r{5, 5, 100, 5};
  EXPECT_EQ(MeasureHeight(canvas.dc(), u"", &r), 13);
  EXPECT_EQ(r.right, 5);
}

TEST(Text, SongFaceAndStockFontDraw) {
  Canvas canvas(200, 60);
  {
    // The inner scope deselects this font before the second DrawTextW, which then uses the font
    // the DC began with.
    WithFont font(canvas.dc(), MakeFont(-12, FW_NORMAL, u"宋体"));
    RECT r{0, 0, 200, 20};
    EXPECT_GT(DrawTextW(canvas.dc(), u"流量 traffic", -1, &r, DT_SINGLELINE), 11);
  }
  EXPECT_GT(canvas.CountNot(kWhite, 0, 0, 200, 20), 30);
  RECT r{0, 30, 200, 60};
  EXPECT_GT(DrawTextW(canvas.dc(), u"System font", -1, &r, DT_SINGLELINE), 0);
  EXPECT_GT(canvas.CountNot(kWhite, 0, 30, 200, 60), 30);
}

TEST(Fonts, MissingFontFilesFallBackToTheSystemsFonts) {
  FcConfig* config = wce::gdi::BuildFontConfig({"/nonexistent/tahoma.ttf"});
  ASSERT_NE(config, nullptr);
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Tahoma"));
  // FcFontMatch expects a pattern that has been through both substitutions.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  ASSERT_NE(match, nullptr) << "some face is still found";
  FcChar8* file = nullptr;
  // The string belongs to the matched pattern, so it is not freed and is valid only until that
  // pattern is destroyed.
  EXPECT_EQ(FcPatternGetString(match, FC_FILE, 0, &file), FcResultMatch);
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
}

// Every face of a configuration's own files, in order: family, style, index and the file it really
// comes from (a link resolved).
std::vector<std::string> Faces(FcConfig* config) {
  std::vector<std::string> faces;
  // FcSetApplication limits the list to fonts the program added, so the machine's own fonts don't
  // affect it. A null configuration or set gives an empty list.
  FcFontSet* set = config == nullptr ? nullptr : FcConfigGetFonts(config, FcSetApplication);
  for (int i = 0; set != nullptr && i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    FcChar8* style = nullptr;
    FcChar8* file = nullptr;
    int index = -1;
    FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family);
    FcPatternGetString(set->fonts[i], FC_STYLE, 0, &style);
    FcPatternGetString(set->fonts[i], FC_FILE, 0, &file);
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    // With a null buffer realpath allocates its result, hence the free below. Resolving links lets
    // a face reached through a link compare equal to the same face reached directly.
    char* real = file == nullptr ? nullptr : ::realpath(reinterpret_cast<char*>(file), nullptr);
    faces.push_back(std::string(family == nullptr ? "" : reinterpret_cast<char*>(family)) + "|" +
                    (style == nullptr ? "" : reinterpret_cast<char*>(style)) + "|" +
                    std::to_string(index) + "|" + (real == nullptr ? "" : real));
    std::free(real);
  }
  return faces;
}

TEST(Fonts, TheCachedRegistrationGivesTheSameFacesInTheSameOrder) {
  const auto& files = wce::gdi::ProjectFontFiles();
  FcConfig* plain = wce::gdi::BuildFontConfig(files);
  const std::vector<std::string> expected = Faces(plain);
  FcConfigDestroy(plain);
  // With no faces at all, the comparisons below would prove nothing.
  ASSERT_FALSE(expected.empty());

  testing_support::TempDir dir;
  const std::string cache = dir.File("cache");
  const std::string notADirectory = dir.File("file");
  // No directory can be made beneath a regular file, even by root, so this path fails where
  // permission bits might not.
  testing_support::WriteWholeFile(notADirectory, "");
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string savedValue = saved == nullptr ? "" : saved;
  struct Case {
    const char* what;
    std::string links;            // where the links are made
    std::string fontconfigCache;  // where fontconfig keeps its cache
    bool cacheWritten;
  };
  // The order matters: the second case reads what the first left in the cache directory.
  const Case cases[] = {
      {"first start: links made, fontconfig's cache written", cache, cache, true},
      {"later start: both read", cache, cache, true},
      {"no place for the links", notADirectory + "/cache", cache, true},
      {"fontconfig's cache cannot be written", cache, notADirectory + "/cache", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("XDG_CACHE_HOME", c.fontconfigCache.c_str(), 1);
    FcConfig* config = wce::gdi::BuildCachedFontConfig(files, c.links);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Faces(config), expected);
    FcConfigDestroy(config);
  }
  // An unset variable differs from an empty one, so the pointer decides whether to set or unset.
  if (saved != nullptr) {
    ::setenv("XDG_CACHE_HOME", savedValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
  EXPECT_FALSE(
      testing_support::CommandOutput("ls " + cache + "/wce-fonts/*/ " + cache + "/fontconfig/")
          .empty());
}

}  // namespace
