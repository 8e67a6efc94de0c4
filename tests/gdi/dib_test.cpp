/*
 * Builds device-independent bitmaps byte by byte, turns them into icons or bitmaps, and draws
 * these on a Canvas to compare single pixels. The cases cover row order, row padding, palettes,
 * alpha and the AND mask. Malformed images must give a null handle from both the icon and the
 * bitmap reader. The helpers append to one growing vector, so the order of calls is the byte
 * layout: header, palette, pixel rows, then the mask for icons.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi.h"
#include "tests/gdi/canvas.h"

using testing_support::Canvas;

namespace {

// Appends the low byte first, whatever the byte order of the host, as the format stores its
// numbers.
void Put32(std::vector<BYTE>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) {
    out.push_back(static_cast<BYTE>(v >> (8 * k)));
  }
}
void Put16(std::vector<BYTE>& out, std::uint16_t v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}

// Writes the 40-byte header. For an icon the caller passes twice the image height, since the mask
// rows count too. A negative height survives the cast as two's complement and marks rows stored
// top down.
std::vector<BYTE> InfoHeader(int width, int height, int bits, int colors = 0) {
  std::vector<BYTE> out;
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, 1);
  Put16(out, static_cast<std::uint16_t>(bits));
  Put32(out, 0);  // BI_RGB
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, static_cast<std::uint32_t>(colors));
  Put32(out, 0);
  return out;
}

// A 4-bit icon image of 8x8 pixels: palette 0 black, 1 red, 2 green. Rows are stored bottom up:
// the top half (rows 0..3) red, the bottom half green, and the AND mask makes column 0 clear.
std::vector<BYTE> FourBitIcon() {
  // Height 16 is 8 image rows plus 8 mask rows. The whole image takes 40 + 64 + 32 + 32 = 168
  // bytes: header, palette, pixels, mask.
  std::vector<BYTE> dib = InfoHeader(8, 16, 4, 16);
  for (int k = 0; k < 16; ++k) {
    std::uint32_t colour = k == 1 ? 0x00FF0000 : k == 2 ? 0x0000FF00 : 0;  // B G R 0 in memory
    Put32(dib, colour);
  }
  for (int row = 0; row < 8; ++row) {  // bottom row first
    // One byte holds two pixels, so 0x22 is two of palette index 2. Four bytes make a row of 8
    // pixels, already a multiple of four and in need of no padding.
    BYTE pair = row < 4 ? 0x22 : 0x11;
    for (int k = 0; k < 4; ++k) {
      dib.push_back(pair);
    }
  }
  for (int row = 0; row < 8; ++row) {
    Put32(dib, 0x00000080);  // first byte 0x80: the leftmost pixel is transparent
  }
  return dib;
}

TEST(Dib, FourBitIconWithAndMask) {
  std::vector<BYTE> dib = FourBitIcon();
  HICON icon = wce::CreateIconFromIcoEntry(dib.data(), static_cast<DWORD>(dib.size()));
  ASSERT_NE(icon, nullptr);
  int w = 0;
  int h = 0;
  ASSERT_TRUE(wce::GetIconSize(icon, &w, &h));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  Canvas canvas(8, 8, 0x123456);
  DrawIconEx(canvas.dc(), 0, 0, icon, 8, 8, 0, nullptr, DI_NORMAL);
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(canvas.At(0, y), 0x123456u) << y;
    // Column 5 is opaque: red in the top half proves that the rows were turned over from their
    // stored order.
    EXPECT_EQ(canvas.At(5, y), y < 4 ? 0xFF0000u : 0x00FF00u) << y;
  }
  DestroyIcon(icon);
}

TEST(Dib, ThirtyTwoBitIconUsesItsAlphaAndTwentyFourBitItsMask) {
  std::vector<BYTE> dib = InfoHeader(2, 4, 32);  // the height counts the mask too
  Put32(dib, 0x00FF0000);                        // bottom left: alpha 0
  Put32(dib, 0xFF0000FF);                        // bottom right: opaque blue
  Put32(dib, 0xFF00FF00);                        // top left: opaque green
  Put32(dib, 0xFFFF0000);                        // top right: opaque red
  Put32(dib, 0);                                 // AND mask rows, ignored when alpha is present
  Put32(dib, 0);
  HICON icon = wce::CreateIconFromIcoEntry(dib.data(), static_cast<DWORD>(dib.size()));
  ASSERT_NE(icon, nullptr);
  Canvas canvas(2, 2, 0x777777);
  // A width and height of 0 draw the icon at its own size, here 2x2.
  DrawIconEx(canvas.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(canvas.At(0, 0), 0x00FF00u);
  EXPECT_EQ(canvas.At(1, 0), 0xFF0000u);
  EXPECT_EQ(canvas.At(0, 1), 0x777777u);
  EXPECT_EQ(canvas.At(1, 1), 0x0000FFu);
  DestroyIcon(icon);

  std::vector<BYTE> rgb = InfoHeader(1, 2, 24);
  rgb.insert(rgb.end(), {0x00, 0x00, 0xFF, 0x00});  // one pixel of red and the row padding
  Put32(rgb, 0x00000080);                           // masked
  HICON masked = wce::CreateIconFromIcoEntry(rgb.data(), static_cast<DWORD>(rgb.size()));
  ASSERT_NE(masked, nullptr);
  Canvas second(1, 1, 0x777777);
  DrawIconEx(second.dc(), 0, 0, masked, 0, 0, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(second.At(0, 0), 0x777777u);
  // DI_IMAGE leaves the mask out, so the pixel that stayed background a moment ago now shows its
  // red.
  DrawIconEx(second.dc(), 0, 0, masked, 0, 0, 0, nullptr, DI_IMAGE);
  EXPECT_EQ(second.At(0, 0), 0xFF0000u);
  DestroyIcon(masked);
}

TEST(Dib, MalformedImagesAreRefused) {
  std::vector<BYTE> good = FourBitIcon();
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  std::vector<Case> cases;
  // One byte less is enough for both readers. The bitmap reader sees 16 rows of 4 bytes where the
  // icon reader sees 8 image and 8 mask rows, and both need all 168 bytes.
  cases.push_back({"truncated mask", std::vector<BYTE>(good.begin(), good.end() - 1)});
  cases.push_back({"header only", std::vector<BYTE>(good.begin(), good.begin() + 40)});
  cases.push_back({"too short for a header", std::vector<BYTE>(good.begin(), good.begin() + 8)});
  // At 4 bytes a pixel, a row of 2^30 pixels takes 2^32 bytes, which wraps to 0 in 32-bit
  // arithmetic and could then pass a length check.
  std::vector<BYTE> huge = InfoHeader(1 << 30, 2, 32);
  cases.push_back({"absurd width", huge});
  std::vector<BYTE> sevenBits = InfoHeader(1, 2, 7);
  // Extra zero bytes leave ample room for a 1x1 image, so the depth of 7 is the reason to refuse
  // it.
  sevenBits.resize(100);
  cases.push_back({"unknown depth", sevenBits});
  // 100000 palette entries of 4 bytes would need 400000 bytes, far past the 200 given.
  std::vector<BYTE> palette = InfoHeader(1, 2, 8, 100000);
  palette.resize(200);
  cases.push_back({"palette past the end", palette});
  for (const Case& c : cases) {
    EXPECT_EQ(wce::CreateIconFromIcoEntry(c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
              nullptr)
        << c.what;
    EXPECT_EQ(wce::CreateBitmapFromDib(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), nullptr)
        << c.what;
  }
  EXPECT_EQ(wce::CreateIconFromIcoEntry(nullptr, 100), nullptr);
}

TEST(Dib, BitmapFromTwentyFourBitDibAndBmpFile) {
  // 3x2, bottom up: bottom row red green blue, top row white black grey; rows padded to 12 bytes.
  std::vector<BYTE> dib = InfoHeader(3, 2, 24);
  dib.insert(dib.end(), {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0});
  dib.insert(dib.end(), {255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0});
  std::vector<BYTE> file = {'B', 'M'};
  Put32(file, static_cast<std::uint32_t>(14 + dib.size()));
  Put32(file, 0);
  // The pixels start after the 14-byte file header and the 40-byte info header: 14 + 40 = 54.
  Put32(file, 54);
  file.insert(file.end(), dib.begin(), dib.end());
  for (const std::vector<BYTE>* bytes : {&dib, &file}) {
    HBITMAP bitmap = wce::CreateBitmapFromDib(bytes->data(), static_cast<DWORD>(bytes->size()));
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    GetObjectW(bitmap, sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 3);
    EXPECT_EQ(info.bmHeight, 2);
    Canvas canvas(3, 2, 0x111111);
    // No pixel of the picture has the key colour RGB(1, 1, 1), so all six are copied and none of
    // the 0x111111 fill may remain.
    EXPECT_TRUE(TransparentImage(canvas.dc(), 0, 0, 3, 2, bitmap, 0, 0, 3, 2, RGB(1, 1, 1)));
    EXPECT_EQ(canvas.At(0, 0), 0xFFFFFFu);
    EXPECT_EQ(canvas.At(1, 0), 0x000000u);
    EXPECT_EQ(canvas.At(2, 0), 0x808080u);
    EXPECT_EQ(canvas.At(0, 1), 0xFF0000u);
    EXPECT_EQ(canvas.At(1, 1), 0x00FF00u);
    EXPECT_EQ(canvas.At(2, 1), 0x0000FFu);
    DeleteObject(bitmap);
  }
}

TEST(Dib, EightBitTopDownBitmap) {
  std::vector<BYTE> dib = InfoHeader(2, -2, 8, 2);
  Put32(dib, 0x000000FF);  // index 0: blue
  Put32(dib, 0x00FFFF00);  // index 1: yellow
  // Two index bytes and two of padding per row: 0, 1 is blue then yellow, and 1, 0 is yellow then
  // blue.
  dib.insert(dib.end(), {0, 1, 0, 0, 1, 0, 0, 0});
  HBITMAP bitmap = wce::CreateBitmapFromDib(dib.data(), static_cast<DWORD>(dib.size()));
  ASSERT_NE(bitmap, nullptr);
  Canvas canvas(2, 2, 0);
  TransparentImage(canvas.dc(), 0, 0, 2, 2, bitmap, 0, 0, 2, 2, RGB(1, 1, 1));
  EXPECT_EQ(canvas.At(0, 0), 0x0000FFu) << "the first row stored is the top one";
  EXPECT_EQ(canvas.At(1, 0), 0xFFFF00u);
  EXPECT_EQ(canvas.At(0, 1), 0xFFFF00u);
  DeleteObject(bitmap);
}

}  // namespace
