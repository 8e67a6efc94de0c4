// The Today screen's watermark, drawn pixel by pixel into a 24-bit DIB.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/shell/today.h"

namespace wce::today {
namespace {

struct Colour {
  double r, g, b;
};

Colour Mix(Colour a, Colour b, double t) {
  return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void PutDword(std::vector<BYTE>& out, std::size_t at, DWORD value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = (value >> (8 * i)) & 0xFF;
}

// What a column of the picture needs whatever the row: the waves' crests lie on sine curves of x.
struct Column {
  double x;
  double crest[3];
};

// The colour of one pixel, from coordinates scaled to the picture's shorter side, so that the
// picture looks alike at every resolution. Every value is computed exactly as it always was (the
// picture must not change by one bit); only what does not depend on the row is computed once per
// column.
Colour PixelAt(const Column& column, double y, double height) {
  const Colour sky{206, 224, 243};
  const Colour white{252, 253, 255};
  const Colour wave{168, 198, 230};
  const Colour sun{255, 244, 214};
  const double x = column.x;
  Colour colour = Mix(sky, white, std::min(1.0, y / (0.72 * height)));
  // A pale sun in the upper right, its glow fading outwards. The distance is at least either
  // offset, so that far from the sun it need not be computed.
  if (std::fabs(x - 0.82) < 0.34 && std::fabs(y - 0.16) < 0.34) {
    double sunDistance = std::hypot(x - 0.82, y - 0.16);
    if (sunDistance < 0.34) {
      double glow = 1.0 - sunDistance / 0.34;
      colour = Mix(colour, sun, 0.55 * glow * glow);
    }
  }
  // Three waves across the lower part, each a band whose strength falls off from its crest.
  for (int i = 0; i < 3; ++i) {
    double below = y - column.crest[i];
    if (below > 0) {
      double strength = (0.30 - 0.07 * i) * std::exp(-below / 0.10);
      colour = Mix(colour, wave, strength);
    }
  }
  return colour;
}

// The picture of one size, as DIB bytes.
std::vector<BYTE> DrawWatermark(int width, int height) {
  std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<BYTE> dib(40 + stride * static_cast<std::size_t>(height), 0);
  PutDword(dib, 0, 40);
  PutDword(dib, 4, static_cast<DWORD>(width));
  PutDword(dib, 8, static_cast<DWORD>(height));  // rows bottom up
  dib[12] = 1;                                   // planes
  dib[14] = 24;                                  // bits per pixel
  double unit = std::min(width, height);
  double relativeHeight = height / unit;
  std::vector<Column> columns(static_cast<std::size_t>(width));
  for (int column = 0; column < width; ++column) {
    Column& c = columns[static_cast<std::size_t>(column)];
    c.x = column / unit;
    for (int i = 0; i < 3; ++i) {
      c.crest[i] = relativeHeight * (0.70 + 0.09 * i) + 0.035 * std::sin(5.0 * c.x + 1.7 * i);
    }
  }
  for (int row = 0; row < height; ++row) {
    BYTE* line = dib.data() + 40 + stride * static_cast<std::size_t>(height - 1 - row);
    for (int column = 0; column < width; ++column) {
      Colour c = PixelAt(columns[static_cast<std::size_t>(column)], row / unit, relativeHeight);
      line[3 * column + 0] = static_cast<BYTE>(std::lround(c.b));
      line[3 * column + 1] = static_cast<BYTE>(std::lround(c.g));
      line[3 * column + 2] = static_cast<BYTE>(std::lround(c.r));
    }
  }
  return dib;
}

}  // namespace

// Each size is drawn once per process: turning the screen and back reuses the first picture.
HBITMAP CreateWatermark(int width, int height) {
  if (width <= 0 || height <= 0) {
    return nullptr;
  }
  static std::map<std::pair<int, int>, std::vector<BYTE>> drawn;
  auto found = drawn.find({width, height});
  if (found == drawn.end()) {
    found = drawn.emplace(std::make_pair(width, height), DrawWatermark(width, height)).first;
  }
  return CreateBitmapFromDib(found->second.data(), static_cast<DWORD>(found->second.size()));
}

}  // namespace wce::today
