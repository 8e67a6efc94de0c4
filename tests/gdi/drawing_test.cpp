/*
 * Tests the drawing calls and the life of GDI objects by their visible effects. The Drawing tests
 * paint on a Canvas, often from a MemoryPicture as source, and compare the pixels with a rule
 * computed for each position or a short list. The Objects tests follow handles through selection,
 * deselection and deletion, and check the values contexts report. Objects are mostly deselected or
 * their context deleted before they are freed, since a selected object is still in use.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi.h"
#include "tests/gdi/canvas.h"

using testing_support::Canvas;

namespace {

// Canvas pixels read 0x00RRGGBB, while RGB() puts red in the low byte. The greys look the same in
// both forms, but red and blue would change places.
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kGrey = 0x808080;

// A memory DC holding a bitmap whose pixel (x, y) is `pixel(x, y)` (0x00RRGGBB).
struct MemoryPicture {
  // Paints each pixel as a 1x1 FillRect, so the picture is made through the same drawing calls as
  // the tests use. The source value is taken apart and passed to RGB() because the two byte orders
  // differ.
  template <typename F>
  MemoryPicture(int width, int height, F pixel) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, width, height);
    previous = SelectObject(dc, bitmap);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint32_t p = pixel(x, y);
        HBRUSH brush = CreateSolidBrush(RGB(p >> 16, (p >> 8) & 0xFF, p & 0xFF));
        RECT r{x, y, x + 1, y + 1};
        FillRect(dc, &r, brush);
        DeleteObject(brush);
      }
    }
  }
  // The bitmap leaves the context before it is deleted, and the context goes last because the
  // deselection needs it.
  ~MemoryPicture() {
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  HDC dc;
  HBITMAP bitmap;
  // The bitmap the new context held at first, put back by the destructor.
  HGDIOBJ previous;
};

TEST(Drawing, FillRectCoversRightAndBottomExclusive) {
  Canvas canvas(10, 10, kGrey);
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  RECT r{2, 3, 6, 8};
  EXPECT_NE(FillRect(canvas.dc(), &r, green), 0);
  DeleteObject(green);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
      EXPECT_EQ(canvas.At(x, y), inside ? 0x00FF00u : kGrey) << x << "," << y;
    }
  }
}

// The right and bottom bounds are exclusive for the outline as well: the figure from (1, 2) to (9,
// 10) has its last column at x = 8 and its last row at y = 9.
TEST(Drawing, RectangleHasOnePixelBlackOutlineAroundWhiteInside) {
  Canvas canvas(12, 12, kGrey);
  ASSERT_TRUE(Rectangle(canvas.dc(), 1, 2, 9, 10));  // default pen and brush
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      bool inFigure = x >= 1 && x < 9 && y >= 2 && y < 10;
      bool onEdge = inFigure && (x == 1 || x == 8 || y == 2 || y == 9);
      std::uint32_t want = !inFigure ? kGrey : onEdge ? kBlack : kWhite;
      EXPECT_EQ(canvas.At(x, y), want) << x << "," << y;
    }
  }
}

TEST(Drawing, RectangleUsesSelectedPenAndBrush) {
  Canvas canvas(8, 8, kGrey);
  // The 2-pixel outline lies inside the bounds: pixels 0 and 1 on one side, 6 and 7 on the other,
  // leaving 2 to 5 hollow.
  HPEN red = CreatePen(PS_SOLID, 2, RGB(255, 0, 0));
  HGDIOBJ oldPen = SelectObject(canvas.dc(), red);
  HGDIOBJ oldBrush = SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
  Rectangle(canvas.dc(), 0, 0, 8, 8);
  EXPECT_EQ(canvas.At(0, 0), 0xFF0000u);
  EXPECT_EQ(canvas.At(1, 1), 0xFF0000u);
  EXPECT_EQ(canvas.At(2, 2), kGrey) << "a hollow brush leaves the inside alone";
  EXPECT_EQ(canvas.At(6, 6), 0xFF0000u);
  SelectObject(canvas.dc(), oldBrush);
  // Getting `red` back shows that it was still the selected pen; only after this is it free to
  // delete.
  EXPECT_EQ(SelectObject(canvas.dc(), oldPen), red);
  DeleteObject(red);
}

// The origin moves what is drawn, but the clip is given in surface coordinates. The rectangle
// spans -95 to 105 on the surface once moved, and the clip cuts it to 5x5, or 25 pixels.
TEST(Drawing, SurfaceContextDrawsAtItsOriginAndStaysInsideItsClip) {
  std::vector<std::uint32_t> pixels(20 * 20, kGrey);
  wce::Surface surface{pixels.data(), 20, 20, 20};
  HDC dc = wce::CreateSurfaceDC(surface, POINT{5, 5}, RECT{5, 5, 10, 10}, 96, 96);
  RECT all{-100, -100, 100, 100};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  wce::ReleaseSurfaceDC(dc);
  int black = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      bool inClip = x >= 5 && x < 10 && y >= 5 && y < 10;
      EXPECT_EQ(pixels[y * 20 + x], inClip ? kBlack : kGrey);
      black += pixels[y * 20 + x] == kBlack;
    }
  }
  EXPECT_EQ(black, 25);
}

TEST(Drawing, BitBltCopiesAndLeavesPixelsWithoutSourceAlone) {
  MemoryPicture picture(4, 3, [](int x, int y) { return std::uint32_t(x * 0x10 + y); });
  Canvas canvas(10, 10, kGrey);
  // A 6x5 copy from (1,1): only 3x2 source pixels exist there.
  ASSERT_TRUE(BitBlt(canvas.dc(), 2, 2, 6, 5, picture.dc, 1, 1, SRCCOPY));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      // Maps a destination pixel back to its source: (2, 2) comes from (1, 1) and holds 0x11.
      // Source columns end at 3 and rows at 2, so the copy reaches x = 4 and y = 3 and the rest
      // stays grey.
      int sx = x - 2 + 1;
      int sy = y - 2 + 1;
      bool copied = x >= 2 && y >= 2 && sx < 4 && sy < 3;
      EXPECT_EQ(canvas.At(x, y), copied ? std::uint32_t(sx * 0x10 + sy) : kGrey) << x << "," << y;
    }
  }
}

// Pixel x starts with the value x, and the row is copied one pixel to the right onto itself. A
// plain left-to-right loop would read pixels it had just overwritten and spread the first 0 over
// the whole row.
TEST(Drawing, BitBltWithinOneSurfaceHandlesOverlap) {
  Canvas canvas(6, 1, kWhite);
  for (int x = 0; x < 6; ++x) {
    HBRUSH b = CreateSolidBrush(RGB(0, 0, x));
    RECT r{x, 0, x + 1, 1};
    FillRect(canvas.dc(), &r, b);
    DeleteObject(b);
  }
  BitBlt(canvas.dc(), 1, 0, 5, 1, canvas.dc(), 0, 0, SRCCOPY);
  std::vector<std::uint32_t> want = {0, 0, 1, 2, 3, 4};
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(canvas.At(x, 0), want[x]);
  }
}

TEST(Drawing, StretchBltTakesTheNearestPixel) {
  // The viewer's rule: a strip enlarged twice, the source region wider than the strip.
  MemoryPicture strip(3, 1, [](int x, int) { return std::uint32_t(0x100000 * (x + 1)); });
  Canvas canvas(10, 3, kWhite);
  // Ten pixels from five give two per source pixel. Source columns 3 and 4 lie outside the strip,
  // so destination pixels 6 to 9 keep their white.
  ASSERT_TRUE(StretchBlt(canvas.dc(), 0, 0, 10, 2, strip.dc, 0, 0, 5, 1, SRCCOPY));
  std::vector<std::uint32_t> row = {0x100000, 0x100000, 0x200000, 0x200000, 0x300000,
                                    0x300000, kWhite,   kWhite,   kWhite,   kWhite};
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(canvas.At(x, 0), row[x]) << x;
    EXPECT_EQ(canvas.At(x, 1), row[x]) << x;
    EXPECT_EQ(canvas.At(x, 2), kWhite) << x;
  }
}

TEST(Drawing, StretchBltShrinksBySampling) {
  MemoryPicture picture(4, 1, [](int x, int) { return std::uint32_t(x + 1); });
  Canvas canvas(2, 1, kWhite);
  StretchBlt(canvas.dc(), 0, 0, 2, 1, picture.dc, 0, 0, 4, 1, SRCCOPY);
  // The centre is at 0.5, times the scale of 2 gives 1.0, hence source pixel 1 with value 2. For
  // the next pixel, 1.5 times 2 is 3, hence value 4.
  EXPECT_EQ(canvas.At(0, 0), 2u);  // the centre of destination pixel 0 lies in source pixel 1
  EXPECT_EQ(canvas.At(1, 0), 4u);
}

TEST(Drawing, TransparentImageSkipsTheKeyColour) {
  constexpr std::uint32_t kKey = 0x646464;  // RGB(100, 100, 100)
  MemoryPicture picture(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 0xFF0000u : kKey; });
  Canvas canvas(3, 3, 0x0000FF);
  ASSERT_TRUE(
      TransparentImage(canvas.dc(), 0, 0, 3, 3, picture.dc, 0, 0, 3, 3, RGB(100, 100, 100)));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(canvas.At(x, y), x == 1 && y == 1 ? 0xFF0000u : 0x0000FFu);
    }
  }
  // The bitmap itself may be the source as well.
  Canvas second(3, 3, 0x00FF00);
  // The bitmap is still selected into the picture's own context here, which must not stop it from
  // being read by its handle.
  ASSERT_TRUE(
      TransparentImage(second.dc(), 0, 0, 3, 3, picture.bitmap, 0, 0, 3, 3, RGB(100, 100, 100)));
  EXPECT_EQ(second.At(1, 1), 0xFF0000u);
  EXPECT_EQ(second.At(0, 0), 0x00FF00u);
}

// 16x16: left half red, right half blue, the top-left 4x4 corner transparent.
HICON TestIcon() {
  std::vector<std::uint32_t> argb(16 * 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      std::uint32_t colour = x < 8 ? 0xFF0000 : 0x0000FF;
      // The clear corner keeps its red with alpha 0, so drawing that ignored alpha would show red
      // there instead of the background.
      argb[y * 16 + x] = (x < 4 && y < 4) ? colour : 0xFF000000u | colour;
    }
  }
  return wce::CreateIconFromPixels(16, 16, argb.data());
}

TEST(Drawing, DrawIconExAtSixteenAndThirtyTwoPixels) {
  HICON icon = TestIcon();
  ASSERT_NE(icon, nullptr);
  for (int size : {16, 32}) {
    SCOPED_TRACE(size);
    Canvas canvas(40, 40, kGrey);
    ASSERT_TRUE(DrawIconEx(canvas.dc(), 3, 4, icon, size, size, 0, nullptr, DI_NORMAL));
    int scale = size / 16;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        // Undoes the offset and scale to find the icon pixel: at size 32, x = 3 and x = 4 both
        // give column 0. Division rounds toward zero, so x = 2 would give 0 too; `onIcon` keeps
        // such pixels out.
        int ix = (x - 3) / scale;
        int iy = (y - 4) / scale;
        bool onIcon = x >= 3 && y >= 4 && x < 3 + size && y < 4 + size;
        std::uint32_t want = kGrey;
        if (onIcon && !(ix < 4 && iy < 4)) {
          want = ix < 8 ? 0xFF0000 : 0x0000FF;
        }
        // ASSERT stops at the first wrong pixel, where EXPECT could report up to 1600 of them.
        ASSERT_EQ(canvas.At(x, y), want) << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon)) << "a destroyed icon is no longer a handle";
}

TEST(Drawing, DrawIconExBlendsPartialAlpha) {
  // The colour is not multiplied by alpha beforehand: 255 * 128 / 255 over black gives 128, or
  // 0x80, in each channel.
  std::uint32_t half = 0x80FFFFFF;  // white at alpha 128
  HICON icon = wce::CreateIconFromPixels(1, 1, &half);
  Canvas canvas(1, 1, kBlack);
  DrawIconEx(canvas.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(canvas.At(0, 0), 0x808080u);
  DestroyIcon(icon);
}

// A new context starts with the stock objects, so the first selection of each kind hands back the
// stock brush, pen or font.
TEST(Objects, SelectObjectReturnsThePreviousAndStockObjectsAreTheDefaults) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
  EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
  LOGFONTW lf{};
  lf.lfHeight = -11;
  HFONT font = CreateFontIndirectW(&lf);
  EXPECT_EQ(SelectObject(dc, font), GetStockObject(SYSTEM_FONT));
  EXPECT_TRUE(DeleteDC(dc));  // releases the objects it held
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font)) << "a deleted object is no longer a handle";
  // The call reports success for a stock object but the object remains, as the next line checks.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr) << "stock objects outlive DeleteObject";
}

// Deletion while selected is put off: the brush still fills the rectangle. Once the old brush is
// back, the handle is dead and selecting it gives null.
TEST(Objects, AnObjectDeletedWhileSelectedStaysUsableUntilDeselected) {
  Canvas canvas(4, 4, kWhite);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(canvas.dc(), red);
  EXPECT_TRUE(DeleteObject(red));
  Rectangle(canvas.dc(), 0, 0, 4, 4);
  EXPECT_EQ(canvas.At(1, 1), 0xFF0000u);
  SelectObject(canvas.dc(), old);
  EXPECT_EQ(SelectObject(canvas.dc(), red), nullptr);
}

TEST(Objects, ABitmapGoesIntoOneMemoryContextAtATime) {
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(first);
  HBITMAP bitmap = CreateCompatibleBitmap(first, 5, 7);
  HGDIOBJ old = SelectObject(first, bitmap);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(SelectObject(second, bitmap), nullptr);
  BITMAP info{};
  EXPECT_EQ(GetObjectW(bitmap, sizeof(info), &info), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(info.bmWidth, 5);
  EXPECT_EQ(info.bmHeight, 7);
  EXPECT_EQ(info.bmBitsPixel, 32);
  Canvas canvas(2, 2);
  EXPECT_EQ(SelectObject(canvas.dc(), bitmap), nullptr) << "a window's context takes no bitmap";
  // Taking the bitmap out of the first context frees it for the second, which refused it above.
  SelectObject(first, old);
  EXPECT_NE(SelectObject(second, bitmap), nullptr);
  DeleteDC(second);
  DeleteDC(first);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 0, 5), nullptr);
  // 100000 x 100000 is 10^10 pixels, more than 32 bits can count, so the request must fail rather
  // than wrap to a small size.
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 100000, 100000), nullptr);
}

TEST(Objects, ContextsReportTheirResolutionAndColours) {
  Canvas canvas(30, 20, kWhite, 192);
  EXPECT_EQ(GetDeviceCaps(canvas.dc(), LOGPIXELSX), 192);
  EXPECT_EQ(GetDeviceCaps(canvas.dc(), LOGPIXELSY), 192);
  EXPECT_EQ(GetDeviceCaps(canvas.dc(), HORZRES), 30);
  EXPECT_EQ(GetDeviceCaps(canvas.dc(), VERTRES), 20);
  // A memory context takes its resolution from the context it is made from; with null, as below,
  // it takes the screen's. The unequal 131 and 128 would show a mix-up of the two axes.
  HDC memory = CreateCompatibleDC(canvas.dc());
  EXPECT_EQ(GetDeviceCaps(memory, LOGPIXELSY), 192);
  DeleteDC(memory);

  wce::SetScreenResolution(131, 128);
  HDC screenLike = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screenLike, LOGPIXELSX), 131);
  EXPECT_EQ(GetDeviceCaps(screenLike, LOGPIXELSY), 128);
  DeleteDC(screenLike);
  // The resolution belongs to no context, so leaving it changed would affect tests that run later.
  wce::SetScreenResolution(96, 96);

  // The setters return the value they replace, so these lines also check the defaults: black text
  // and an opaque background.
  EXPECT_EQ(SetTextColor(canvas.dc(), RGB(1, 2, 3)), 0u);
  EXPECT_EQ(SetTextColor(canvas.dc(), RGB(4, 5, 6)), RGB(1, 2, 3));
  EXPECT_EQ(GetTextColor(canvas.dc()), RGB(4, 5, 6));
  EXPECT_EQ(SetBkMode(canvas.dc(), TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(canvas.dc(), OPAQUE), TRANSPARENT);
}

TEST(Objects, SystemColoursGiveAReadableSelection) {
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  EXPECT_NE(GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_HIGHLIGHTTEXT));
  Canvas canvas(2, 2, kBlack);
  RECT r{0, 0, 2, 2};
  // A system colour can stand in for a brush handle as its index plus one; the one keeps index 0
  // apart from a null brush.
  FillRect(canvas.dc(), &r, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));  // a class's brush
  EXPECT_EQ(canvas.At(1, 1), kWhite);
  FillRect(canvas.dc(), &r, GetSysColorBrush(COLOR_BTNFACE));
  EXPECT_EQ(canvas.At(1, 1), 0xC0C0C0u);
}

}  // namespace
