// What the viewer's idle refresh saves: a full render of a 480x640 picture with fifteen lines of
// text (each through a font created and deleted around it, as the viewer draws) against one BitBlt
// of the finished picture to the screen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_bridge.h"

namespace {

// Pixel buffer, surface, bitmap and both BitBlt calls take their size from these two, so each copy
// is 1:1 and covers the whole picture.
constexpr int kWidth = 480;
constexpr int kHeight = 640;
constexpr int kDpi = 192;

// Pairs a DC that draws straight into `pixels` with a memory DC for composing the picture.
// `pixels` outlives `dc`, since members are destroyed only after the destructor's body has run.
struct Screen {
  Screen() : pixels(std::size_t(kWidth) * kHeight, 0) {
    wce::Surface surface{pixels.data(), kWidth, kHeight, kWidth};
    dc = wce::CreateSurfaceDC(surface, POINT{0, 0}, RECT{0, 0, kWidth, kHeight}, kDpi, kDpi);
    picture = CreateCompatibleDC(dc);
    // Made from `dc`, not `picture`: a new memory DC holds a 1x1 monochrome bitmap, and a bitmap
    // compatible with it would be monochrome too.
    bitmap = CreateCompatibleBitmap(dc, kWidth, kHeight);
    old = SelectObject(picture, bitmap);
  }
  ~Screen() {
    // A bitmap must not be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(picture, old);
    DeleteObject(bitmap);
    DeleteDC(picture);
    wce::ReleaseSurfaceDC(dc);
  }
  std::vector<std::uint32_t> pixels;
  HDC dc;
  HDC picture;
  HBITMAP bitmap;
  HGDIOBJ old;
};

void DrawLine(HDC dc, const char16_t* text, int top, LONG height, LONG weight, UINT format) {
  LOGFONTW lf{};
  // A negative height asks for the character height, a positive one for the cell height.
  lf.lfHeight = height;
  lf.lfWeight = weight;
  std::memcpy(lf.lfFaceName, u"Tahoma", sizeof(u"Tahoma"));
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{8, top, kWidth - 8, top + 30};
  DrawTextW(dc, text, -1, &r, format);
  SelectObject(dc, old);
  DeleteObject(font);
}

// Starts with a white fill, so repeated renders don't pile up, and ends with the same BitBlt that
// the repaint benchmark times alone.
void Render(Screen& s) {
  SetBkMode(s.picture, TRANSPARENT);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  RECT all{0, 0, kWidth, kHeight};
  FillRect(s.picture, &all, white);
  DeleteObject(white);
  const char16_t* lines[] = {u"流量",
                             u"日: 1.50M",
                             u"月: 120M / 200M",
                             u"下个帐单结算日: 05 Jan",
                             u"上个月: 180M",
                             u"全部时间: 4.00G",
                             u"连接",
                             u"GPRS Internet",
                             u"IP 地址: 10.0.0.1",
                             u"CMNET",
                             u"IP 地址: -",
                             u"WAP",
                             u"IP 地址: -",
                             u"USB Modem",
                             u"IP 地址: 192.168.100.1"};
  int top = 8;
  // The bound must match the number of entries in `lines`. Rows 0 and 6 are bold; `top` ends at 8
  // + 15 * 36 = 548, where the bar begins.
  for (int k = 0; k < 15; ++k) {
    DrawLine(s.picture, lines[k], top, k % 2 == 0 ? -22 : -20, k == 0 || k == 6 ? 700 : 400,
             DT_SINGLELINE);
    top += 36;
  }
  Rectangle(s.picture, 8, top, 328, top + 26);
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  RECT fill{9, top + 2, 160, top + 24};
  FillRect(s.picture, &fill, green);
  DeleteObject(green);
  BitBlt(s.dc, 0, 0, kWidth, kHeight, s.picture, 0, 0, SRCCOPY);
}

void BM_FullRender(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    Render(s);
    benchmark::DoNotOptimize(s.pixels.data());
  }
}
BENCHMARK(BM_FullRender)->Unit(benchmark::kMicrosecond);

void BM_RepaintByBitBlt(benchmark::State& state) {
  Screen s;
  // One render outside the timed loop gives the blits a finished picture to copy.
  Render(s);
  for (auto _ : state) {
    BitBlt(s.dc, 0, 0, kWidth, kHeight, s.picture, 0, 0, SRCCOPY);
    benchmark::DoNotOptimize(s.pixels.data());
  }
}
BENCHMARK(BM_RepaintByBitBlt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
