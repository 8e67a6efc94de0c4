/*
 * Starts real programs for tests, waits for them or kills them, and also runs shell commands and
 * copies built programs. A Program leads its own process group, so Kill can reach its children
 * too. Both WaitForExit and Kill set pid_ to -1 once the process is reaped, which keeps later
 * calls from signalling or waiting for a pid that may have been reused.
 */
#include "tests/support/program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/child_process.h"

namespace testing_support {

Program::Program(const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment) {
  pid_ = ::fork();
  if (pid_ == 0) {
    // putenv keeps the pointer instead of copying; the strings stay alive until execvp replaces
    // the process.
    for (const std::string& assignment : environment) {
      ::putenv(const_cast<char*>(assignment.c_str()));
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::setpgid(0, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid_ > 0) {
    ::setpgid(pid_, pid_);  // also from here, so that the group exists before any Kill()
  }
}

int Program::WaitForExit(int timeoutMs) {
  if (pid_ <= 0) {
    return status_;
  }
  bool ended = WaitUntil(
      [&] {
        int status = 0;
        // WNOHANG returns at once while the program still runs, which leaves the timing to
        // WaitUntil.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          return true;
        }
        return false;
      },
      timeoutMs);
  if (ended) {
    pid_ = -1;
    return status_;
  }
  return -1;
}

void Program::Kill() {
  if (pid_ > 0) {
    // The whole process group: a program may have started children of its own (flock's command,
    // ip netns exec's program), which would otherwise live on holding what the test gave them.
    if (::kill(-pid_, SIGKILL) != 0) {
      ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

Program::~Program() {
  Kill();
}

std::string CommandOutput(const std::string& command, int* status) {
  std::string output;
  // Only standard output is captured; a command that wants its errors included must redirect them
  // itself.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return output;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int ended = ::pclose(pipe);
  if (status != nullptr) {
    *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
  }
  return output;
}

std::string InstallProgram(const std::string& builtPath, const std::string& directory) {
  std::filesystem::path target =
      std::filesystem::path(directory) / std::filesystem::path(builtPath).filename();
  std::filesystem::copy_file(builtPath, target, std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

}  // namespace testing_support
