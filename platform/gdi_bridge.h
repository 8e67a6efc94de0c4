// How the window and screen parts of the layer reach the drawing part: a device context over a
// pixel buffer that they own. Not part of the device's interface.
#pragma once

#include <cstdint>

#include "platform/windef.h"

namespace wce {

// 32-bit pixels, 0x00RRGGBB (the top byte is ignored), rows `stride` pixels apart.
struct Surface {
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// A device context that draws into `surface`. Its logical (0,0) lies at `origin` in surface pixels,
// and no drawing leaves `clip` (surface pixels). `dpiX`/`dpiY` are what GetDeviceCaps reports.
// Released by ReleaseSurfaceDC; the surface must outlive the DC.
HDC CreateSurfaceDC(const Surface& surface, POINT origin, const RECT& clip, int dpiX, int dpiY);
void ReleaseSurfaceDC(HDC dc);

// The resolution that CreateCompatibleDC(nullptr) and the screen's device contexts report; the
// screen sets it when its profile is chosen or rotated.
void SetScreenResolution(int dpiX, int dpiY);

}  // namespace wce
