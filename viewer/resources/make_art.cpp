// Draws the viewer's icons and the gradient strip of its section rules, so that the pictures in
// this folder can be made again byte for byte:
//   g++ -std=c++20 -O2 make_art.cpp -o make_art && ./make_art .
// Writes app.ico (108), connected.ico (109), disconnected.ico (110), each at 16x16 and 32x32 in 24
// bits per pixel with a transparency mask, and rule.bmp (111), 162x1 in 24 bits per pixel.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// A square picture; a pixel is either transparent or a colour.
struct Canvas {
  explicit Canvas(int size) : size(size), pixels(size * size), opaque(size * size, false) {}
  int size;
  std::vector<Rgb> pixels;
  std::vector<bool> opaque;

  void Set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= size || y >= size)
      return;
    pixels[y * size + x] = c;
    opaque[y * size + x] = true;
  }
  // Coordinates are on a 32-unit grid, scaled to the canvas.
  int S(double v) const { return static_cast<int>(std::floor(v * size / 32.0 + 0.5)); }
  void Fill(double x0, double y0, double x1, double y1, Rgb c) {
    for (int y = S(y0); y < S(y1); ++y)
      for (int x = S(x0); x < S(x1); ++x) Set(x, y, c);
  }
  void Frame(double x0, double y0, double x1, double y1, Rgb c) {
    int l = S(x0), t = S(y0), r = S(x1) - 1, b = S(y1) - 1;
    for (int x = l; x <= r; ++x) {
      Set(x, t, c);
      Set(x, b, c);
    }
    for (int y = t; y <= b; ++y) {
      Set(l, y, c);
      Set(r, y, c);
    }
  }
  // A line of the given width (grid units) between two grid points.
  void Line(double x0, double y0, double x1, double y1, double width, Rgb c) {
    double half = width * size / 64.0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        double px = (x + 0.5) * 32.0 / size, py = (y + 0.5) * 32.0 / size;
        double dx = x1 - x0, dy = y1 - y0;
        double t = ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy);
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        double ex = (x0 + t * dx - px) * size / 32.0, ey = (y0 + t * dy - py) * size / 32.0;
        if (ex * ex + ey * ey <= half * half)
          Set(x, y, c);
      }
    }
  }
};

const Rgb kBlack{0, 0, 0};
const Rgb kWhite{255, 255, 255};
const Rgb kCase{192, 192, 192};
const Rgb kLit{64, 200, 255};
const Rgb kDark{40, 48, 64};
const Rgb kRed{224, 0, 0};
const Rgb kBlue{48, 128, 216};
const Rgb kGreen{0, 200, 0};

// A monitor whose screen's top-left corner lies at (x, y) on the grid.
void Monitor(Canvas& c, double x, double y, Rgb screen) {
  c.Fill(x, y, x + 18, y + 14, kCase);
  c.Frame(x, y, x + 18, y + 14, kBlack);
  c.Fill(x + 2, y + 2, x + 16, y + 12, screen);
  c.Fill(x + 7, y + 14, x + 11, y + 16, kBlack);
  c.Fill(x + 4, y + 16, x + 14, y + 18, kBlack);
}

void TwoMonitors(Canvas& c, Rgb screen) {
  Monitor(c, 12, 1, screen);
  Monitor(c, 2, 12, screen);
}

Canvas Connected(int size) {
  Canvas c(size);
  TwoMonitors(c, kLit);
  return c;
}

Canvas Disconnected(int size) {
  Canvas c(size);
  TwoMonitors(c, kDark);
  c.Line(6, 6, 26, 26, 5, kRed);
  c.Line(26, 6, 6, 26, 5, kRed);
  return c;
}

Canvas Application(int size) {
  Canvas c(size);
  c.Fill(1, 1, 31, 31, kBlue);
  c.Frame(1, 1, 31, 31, kBlack);
  // A meter: three rising bars of traffic over a base line.
  c.Fill(6, 18, 11, 26, kWhite);
  c.Fill(13.5, 12, 18.5, 26, kWhite);
  c.Fill(21, 6, 26, 26, kGreen);
  c.Fill(5, 26, 27, 27.5, kWhite);
  return c;
}

void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// BITMAPINFOHEADER, 24-bit colour rows bottom-up and, for an icon, the 1-bit AND mask after them.
std::string Dib(int width, int height, const std::vector<Rgb>& pixels,
                const std::vector<bool>* opaque) {
  int colourRow = (width * 3 + 3) / 4 * 4;
  int maskRow = (width + 31) / 32 * 4;
  std::string out;
  Put32(out, 40);
  Put32(out, width);
  Put32(out, opaque != nullptr ? height * 2 : height);
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, colourRow * height + (opaque != nullptr ? maskRow * height : 0));
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      Rgb p = pixels[y * width + x];
      bool shown = opaque == nullptr || (*opaque)[y * width + x];
      row += static_cast<char>(shown ? p.b : 0);
      row += static_cast<char>(shown ? p.g : 0);
      row += static_cast<char>(shown ? p.r : 0);
    }
    row.resize(colourRow, '\0');
    out += row;
  }
  if (opaque != nullptr) {
    for (int y = height - 1; y >= 0; --y) {
      std::string row(maskRow, '\0');
      for (int x = 0; x < width; ++x) {
        if (!(*opaque)[y * width + x])
          row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      }
      out += row;
    }
  }
  return out;
}

std::string Icon(Canvas (*draw)(int)) {
  std::vector<std::string> images;
  std::vector<int> sizes = {16, 32};
  for (int size : sizes) {
    Canvas c = draw(size);
    images.push_back(Dib(size, size, c.pixels, &c.opaque));
  }
  std::string out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out += static_cast<char>(sizes[i]);
    out += static_cast<char>(sizes[i]);
    out += '\0';  // no palette
    out += '\0';
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, static_cast<std::uint32_t>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) out += image;
  return out;
}

std::string Rule() {
  const int width = 162;
  const Rgb from{48, 128, 216};
  const Rgb to{248, 252, 248};
  std::vector<Rgb> strip(width);
  for (int x = 0; x < width; ++x) {
    auto mix = [&](int a, int b) {
      return static_cast<std::uint8_t>(a + ((b - a) * x * 2 + (width - 1)) / (2 * (width - 1)));
    };
    strip[x] = Rgb{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
  }
  std::string dib = Dib(width, 1, strip, nullptr);
  std::string out = "BM";
  Put32(out, static_cast<std::uint32_t>(14 + dib.size()));
  Put32(out, 0);
  Put32(out, 14 + 40);
  return out + dib;
}

bool Save(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  bool ok = Save(dir + "/app.ico", Icon(Application)) &&
            Save(dir + "/connected.ico", Icon(Connected)) &&
            Save(dir + "/disconnected.ico", Icon(Disconnected)) && Save(dir + "/rule.bmp", Rule());
  if (!ok) {
    std::fprintf(stderr, "make_art: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
