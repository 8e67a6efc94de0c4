// Writes pictures of Tahoma and Chinese text at 96 and 192 dpi, for a person to look at:
//   gdi_text_sample <directory>   ->  <directory>/text-96.png, <directory>/text-192.png
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_bridge.h"

namespace {

// Rounds to the nearest pixel. A negative size is scaled by its magnitude, because integer
// division cuts towards zero: -11 at 96 dpi would otherwise give (-1056 + 48) / 96 = -10 instead
// of -11.
int Scale(int size, int dpi) {
  return size < 0 ? -((-size * dpi + 48) / 96) : (size * dpi + 48) / 96;
}

HFONT Font(int height, LONG weight, const char16_t* face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  // The length is in char16_t units and leaves out the terminator, hence + 1 and * 2. The face
  // name and its terminator must fit in lfFaceName.
  std::memcpy(lf.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * 2);
  return CreateFontIndirectW(&lf);
}

bool WriteSample(const std::string& path, int dpi) {
  int width = Scale(240, dpi);
  int height = Scale(200, dpi);
  std::vector<std::uint32_t> pixels(std::size_t(width) * height, 0xFFFFFF);
  // The DC and later the cairo image both work directly on the vector's memory, so pixels must
  // outlive them and must not be resized.
  wce::Surface surface{pixels.data(), width, height, width};
  HDC dc = wce::CreateSurfaceDC(surface, POINT{0, 0}, RECT{0, 0, width, height}, dpi, dpi);
  SetBkMode(dc, TRANSPARENT);
  struct Line {
    const char16_t* text;
    int size;
    LONG weight;
    const char16_t* face;
  };
  const Line lines[] = {
      {u"流量", -11, FW_BOLD, u"Tahoma"},
      {u"今日流量", -11, FW_NORMAL, u"Tahoma"},
      {u"日: 1.50M", -11, FW_NORMAL, u"Tahoma"},
      {u"月: 120M / 200M", -11, FW_NORMAL, u"Tahoma"},
      {u"下个帐单结算日: 05 Jan", -11, FW_NORMAL, u"Tahoma"},
      {u"IP 地址: 10.0.0.1", -10, FW_NORMAL, u"Tahoma"},
      {u"Tahoma: The quick brown fox 0123456789", -11, FW_NORMAL, u"Tahoma"},
      {u"宋体 9 pt: 关于 Tallo", -12, FW_NORMAL, u"宋体"},
  };
  int y = Scale(4, dpi);
  for (const Line& line : lines) {
    HFONT font = Font(Scale(line.size, dpi), line.weight, line.face);
    // The previous object is kept so that the font can be deselected before it is deleted, as GDI
    // requires.
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{Scale(4, dpi), y, width - Scale(4, dpi), height};
    // DrawTextW returns the height of the text, so each line starts a scaled 4 pixels below the
    // one before, whatever its font.
    y += DrawTextW(dc, line.text, -1, &r, DT_SINGLELINE | DT_NOPREFIX) + Scale(4, dpi);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  Rectangle(dc, Scale(4, dpi), y, Scale(164, dpi), y + Scale(13, dpi));
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  // The frame is 160 units wide and the fill ends 80 units from its left edge, which matches the
  // 50.0% label. The insets of 1 and 2 pixels keep the frame visible and are not scaled.
  RECT fill{Scale(4, dpi) + 1, y + 2, Scale(84, dpi), y + Scale(13, dpi) - 2};
  FillRect(dc, &fill, green);
  DeleteObject(green);
  HFONT small = Font(Scale(-10, dpi), FW_NORMAL, u"Tahoma");
  HGDIOBJ old = SelectObject(dc, small);
  RECT bar{Scale(4, dpi), y, Scale(164, dpi), y + Scale(13, dpi)};
  DrawTextW(dc, u"50.0%", -1, &bar, DT_SINGLELINE | DT_CENTER);
  SelectObject(dc, old);
  DeleteObject(small);
  wce::ReleaseSurfaceDC(dc);

  // RGB24 stores each pixel in 32 bits, so a row is width * 4 bytes without padding.
  cairo_surface_t* image =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                          CAIRO_FORMAT_RGB24, width, height, width * 4);
  bool ok = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory = argc > 1 ? argv[1] : ".";
  for (int dpi : {96, 192}) {
    std::string path = directory + "/text-" + std::to_string(dpi) + ".png";
    if (!WriteSample(path, dpi)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
