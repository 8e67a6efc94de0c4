#pragma once

#include "platform/gdi.h"

namespace testing_support {
// How often the code under test took and gave back the screen's device context.
extern int screenDCsTaken;
extern int screenDCsReleased;
}  // namespace testing_support
