// A temporary installation with store images written by the test, and the command run against it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records.h"
#include "tallostat/tallostat.h"
#include "tests/support/temp_dir.h"

namespace tallostat_testing {

SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0);

// Options with the given watched names in slots 0, 1, ...
OptionsRecord Options(const std::vector<std::u16string>& names, DWORD billingDay,
                      double allowanceMB);
// Traffic with nothing counted, every state Disconnected and no billing date.
TrafficRecord EmptyTraffic();

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class Installation : public testing::Test {
 protected:
  void TearDown() override { wce::UseRealClock(); }

  void Write(const OptionsRecord& options, const TrafficRecord& traffic);
  // The command in process with `arguments` after the program's name and --dir.
  Outcome Run(const std::vector<std::string>& arguments,
              const NotifyFunction& notify = NotifyFunction());

  testing_support::TempDir dir;
};

}  // namespace tallostat_testing
