// Draws the Today item's icon, so that item.ico can be made again byte for byte:
//   g++ -std=c++20 -O2 make_icon.cpp -o make_icon && ./make_icon .
// Writes item.ico (101): one image, 16x16 in 16 colours (4 bits per pixel, the standard 16-colour
// palette) with a transparency mask: three signal bars rising to the right over a dark plate, and
// a small arrow for the data that flows.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The standard 16-colour palette, as blue, green, red, reserved.
const std::uint8_t kPalette[16][4] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0}};

// One letter per pixel: '.' transparent, otherwise a palette index in hexadecimal.
const char* const kPicture[16] = {
    "................",  //
    ".444444444444444",  //
    ".4000000000000A4",  //
    ".400000000000AA4",  //
    ".40E000000002AA4",  //
    ".4EEE00000002AA4",  //
    ".40E000002202AA4",  //
    ".40E000002202AA4",  //
    ".40E000AA02202AA",  //
    ".40E000AA0220224",  //
    ".40E0AA0AA022024",  //
    ".40E0AA0AA022024",  //
    ".4000AA0AA022024",  //
    ".400000000000004",  //
    ".444444444444444",  //
    "................",  //
};

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& out, unsigned v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

int Index(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  std::vector<std::uint8_t> image;
  // BITMAPINFOHEADER with the doubled height of colour rows and mask rows.
  Put32(image, 40);
  Put32(image, 16);
  Put32(image, 32);
  Put16(image, 1);
  Put16(image, 4);
  Put32(image, 0);
  Put32(image, 16 * 8 + 16 * 4);
  Put32(image, 0);
  Put32(image, 0);
  Put32(image, 16);
  Put32(image, 0);
  for (const auto& entry : kPalette) image.insert(image.end(), entry, entry + 4);
  // Colour rows bottom up, two pixels a byte, 8 bytes a row.
  for (int y = 15; y >= 0; --y) {
    for (int x = 0; x < 16; x += 2) {
      char a = kPicture[y][x];
      char b = kPicture[y][x + 1];
      int hi = a == '.' ? 0 : Index(a);
      int lo = b == '.' ? 0 : Index(b);
      image.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
  }
  // Mask rows bottom up, one bit a pixel (1: transparent), each row padded to 4 bytes.
  for (int y = 15; y >= 0; --y) {
    unsigned bits = 0;
    for (int x = 0; x < 16; ++x) {
      if (kPicture[y][x] == '.')
        bits |= 0x8000u >> x;
    }
    image.push_back(static_cast<std::uint8_t>(bits >> 8));
    image.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    image.push_back(0);
    image.push_back(0);
  }
  std::vector<std::uint8_t> file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, 1);
  file.push_back(16);
  file.push_back(16);
  file.push_back(16);  // colours
  file.push_back(0);
  Put16(file, 1);
  Put16(file, 4);
  Put32(file, static_cast<unsigned>(image.size()));
  Put32(file, 22);
  file.insert(file.end(), image.begin(), image.end());
  std::string path = dir + "/item.ico";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr)
    return 1;
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  return 0;
}
