#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// A real program started by a test, with its own environment additions. It is ended (SIGKILL) when
// the object goes, unless it already ended.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `timeoutMs` of real time for the program to end; its exit code, or -1 when it is
  // still running (or died of a signal).
  int WaitForExit(int timeoutMs);
  void Kill();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs a shell command and returns what it printed on standard output; its exit status goes to
// `status` when one is given.
std::string CommandOutput(const std::string& command, int* status = nullptr);

// Copies a built program into `directory` under the same name, as an installation does.
std::string InstallProgram(const std::string& builtPath, const std::string& directory);

// Polls `condition` every 10 ms for up to `timeoutMs` of real time.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs);

}  // namespace testing_support

#include <time.h>

template <typename Condition>
bool testing_support::WaitUntil(Condition condition, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    if (condition()) {
      return true;
    }
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return condition();
}
