// A test process's own runtime directory and headless screen, so that it never meets a running
// installation or another test's programs; the directory is removed when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

// Made on the first call, which sets WCE_RUNTIME_DIR and WCE_DISPLAY=headless; the screen's size
// is left to the caller.
inline const std::string& PrivateRuntimeDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/wce-test-XXXXXX";
    std::string made = ::mkdtemp(pattern);
    ::setenv("WCE_RUNTIME_DIR", made.c_str(), 1);
    ::setenv("WCE_DISPLAY", "headless", 1);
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

}  // namespace testing_support
