// The Today screen, the device's home screen: a program of the layer that loads Today item
// libraries and drives them. Not part of the device's interface.
#pragma once

#include "platform/gdi.h"

namespace wce::today {

// The screen's background picture at the given size: a soft sky that fades to white, with light
// waves across its lower part. Drawn here, so that it fits any screen and orientation.
HBITMAP CreateWatermark(int width, int height);

}  // namespace wce::today
