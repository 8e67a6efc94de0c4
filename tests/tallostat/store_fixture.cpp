/*
 * Builds records in memory, stores their raw bytes as files in a temporary directory and runs the
 * command on that directory inside the test process. A test fills an options and a traffic record,
 * hands both to Write and then calls Run, which returns the exit status with the text of both
 * streams. The files stay in place between calls, so a store written once can serve several runs.
 */
#include "tests/tallostat/store_fixture.h"

#include <cstring>
#include <sstream>

namespace tallostat_testing {

SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  return t;
}

OptionsRecord Options(const std::vector<std::u16string>& names, DWORD billingDay,
                      double allowanceMB) {
  OptionsRecord options{};
  InitOptionsRecord(options);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SetSlotText(options.ConnectionName[i], names[i]);
  }
  options.BillingDay = billingDay;
  options.MonthlyAllowanceMB = allowanceMB;
  return options;
}

TrafficRecord EmptyTraffic() {
  TrafficRecord traffic{};
  InitTrafficRecord(traffic);
  return traffic;
}

void Installation::Write(const OptionsRecord& options, const TrafficRecord& traffic) {
  testing_support::WriteWholeFile(
      dir.File("options"), std::string(reinterpret_cast<const char*>(&options), sizeof options));
  testing_support::WriteWholeFile(
      dir.File("traffic.dat"),
      std::string(reinterpret_cast<const char*>(&traffic), sizeof traffic));
}

Outcome Installation::Run(const std::vector<std::string>& arguments, const NotifyFunction& notify) {
  std::vector<std::string> words = {"tallostat", "--dir", dir.path()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<const char*> argv;
  // argv points into the strings of words, so words must not change from here until the command
  // returns.
  for (const std::string& word : words) {
    argv.push_back(word.c_str());
  }
  NotifyFunction call = notify;
  // A test that passes no callback expects no notification, so one that arrives fails it.
  if (!call) {
    call = [](const std::string&, const std::string&, bool, std::string&) {
      ADD_FAILURE() << "no notification expected";
      return NotifyOutcome::Failed;
    };
  }
  std::ostringstream out;
  std::ostringstream err;
  int status = RunTallostat(static_cast<int>(argv.size()), argv.data(), out, err, call);
  return {status, out.str(), err.str()};
}

}  // namespace tallostat_testing
