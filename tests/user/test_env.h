// Every test process of the window layer runs headless, on a small screen, in a runtime directory
// of its own, so that it never meets a running installation or another test's programs.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace user_tests {

inline const std::string& RuntimeDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/wce-user-test-XXXXXX";
    std::string made = ::mkdtemp(pattern);
    ::setenv("WCE_RUNTIME_DIR", made.c_str(), 1);
    ::setenv("WCE_DISPLAY", "headless", 1);
    ::setenv("WCE_SCREEN", "qvga", 1);
    // Kept apart from `dir`, which is destroyed before this handler runs.
    static const std::string* const removeAtExit = new std::string(made);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*removeAtExit, ignored);
    });
    return made;
  }();
  return dir;
}

}  // namespace user_tests
