// Stands in for the drawing library's bridge while that library is not part of the build: windows
// then exist and take input, but their device contexts are null and draw nothing.
#include "platform/gdi_bridge.h"

namespace wce {

HDC CreateSurfaceDC(const Surface&, POINT, const RECT&, int, int) {
  return nullptr;
}
void ReleaseSurfaceDC(HDC) {}
void SetScreenResolution(int, int) {}

}  // namespace wce
