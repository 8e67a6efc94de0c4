// The screen's device context for the display helpers' tests: a memory context at the resolution
// that wce::SetScreenResolution gave, so that these tests need no window system.
#include "tests/display/screen_dc_stand_in.h"

#include "platform/user.h"

namespace testing_support {
int screenDCsTaken = 0;
int screenDCsReleased = 0;
}  // namespace testing_support

HDC GetDC(HWND window) {
  if (window != nullptr) {
    return nullptr;
  }
  ++testing_support::screenDCsTaken;
  return CreateCompatibleDC(nullptr);
}

int ReleaseDC(HWND /*window*/, HDC dc) {
  ++testing_support::screenDCsReleased;
  return DeleteDC(dc);
}
