// Every test process of the window layer runs headless, on a small screen, in a runtime directory
// of its own, so that it never meets a running installation or another test's programs.
#pragma once

#include <stdlib.h>

#include <string>

#include "tests/support/runtime_dir.h"

namespace user_tests {

inline const std::string& RuntimeDir() {
  static const bool smallScreen = [] { return ::setenv("WCE_SCREEN", "qvga", 1) == 0; }();
  (void)smallScreen;
  return testing_support::PrivateRuntimeDir();
}

}  // namespace user_tests
