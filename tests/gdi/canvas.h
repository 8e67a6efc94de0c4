// A pixel buffer with a device context over it, for tests that check drawing pixel by pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_bridge.h"

namespace testing_support {

class Canvas {
 public:
  Canvas(int width, int height, std::uint32_t fill = 0xFFFFFF, int dpi = 96)
      : width_(width), height_(height), pixels_(std::size_t(width) * height, fill) {
    wce::Surface surface{pixels_.data(), width, height, width};
    dc_ = wce::CreateSurfaceDC(surface, POINT{0, 0}, RECT{0, 0, width, height}, dpi, dpi);
  }
  ~Canvas() { wce::ReleaseSurfaceDC(dc_); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  // 0x00RRGGBB
  std::uint32_t At(int x, int y) const { return pixels_[std::size_t(y) * width_ + x] & 0xFFFFFF; }
  const std::vector<std::uint32_t>& pixels() const { return pixels_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Pixels inside [left, right) x [top, bottom) that differ from `background`.
  int CountNot(std::uint32_t background, int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        n += At(x, y) != background;
      }
    }
    return n;
  }

 private:
  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
  HDC dc_ = nullptr;
};

}  // namespace testing_support
