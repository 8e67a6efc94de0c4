// Writes the simulated back end's device description and selects that back end for this process.
#pragma once

#include <cstdio>
#include <string>

#include "platform/net_testing.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

class SimulatedDevice {
 public:
  explicit SimulatedDevice(const std::string& text = "") : path_(dir_.File("device.txt")) {
    Write(text);
    wce::SelectNetBackend(wce::NetBackend::Simulated, path_);
  }
  // Replaces the description atomically, as a test does between two cycles of a running program.
  void Write(const std::string& text) {
    const std::string next = path_ + ".next";
    WriteWholeFile(next, text);
    std::rename(next.c_str(), path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace testing_support
