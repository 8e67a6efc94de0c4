// CreateProcessW: starts a program by its device path and does not wait for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel/handles.h"

namespace {

// What the process and the thread handle of a started program stand for: nothing is done through
// them, so they hold nothing; they only have to be valid until CloseHandle.
struct ProgramObject final : wce::KernelObject {};

bool IsExecutable(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The executable behind a device path: X.exe is the file X, as the layer shows a program's own
// path; a file that really carries the name is taken as it is.
std::string ExecutableOf(const WCHAR* devicePath) {
  std::string host = wce::ToHostPath(devicePath);
  if (IsExecutable(host)) {
    return host;
  }
  constexpr std::string_view kSuffix = ".exe";
  if (host.size() > kSuffix.size()) {
    std::string tail = host.substr(host.size() - kSuffix.size());
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == kSuffix) {
      std::string bare = host.substr(0, host.size() - kSuffix.size());
      if (IsExecutable(bare)) {
        return bare;
      }
    }
  }
  return {};
}

void WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool ReadAll(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    SECURITY_ATTRIBUTES* /*processAttributes*/,
                    SECURITY_ATTRIBUTES* /*threadAttributes*/, BOOL /*inheritHandles*/,
                    DWORD /*creationFlags*/, LPVOID /*environment*/, LPCWSTR /*currentDirectory*/,
                    STARTUPINFOW* /*startupInfo*/, PROCESS_INFORMATION* processInformation) {
  if (applicationName == nullptr || applicationName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string executable = ExecutableOf(applicationName);
  if (executable.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Everything the children need is made before the fork: after it, in a process that may run
  // threads, only calls that are safe there follow.
  std::vector<std::string> words{executable};
  if (commandLine != nullptr) {
    std::string line = wce::ToUtf8(commandLine);
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t end = line.find(' ', at);
      end = end == std::string::npos ? line.size() : end;
      if (end > at) {
        words.push_back(line.substr(at, end - at));
      }
      at = end + 1;
    }
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Two forks: the middle process ends at once, so the program belongs to no one here and leaves
  // no zombie behind when it ends, however long the caller runs.
  pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (middle == 0) {
    ::close(report[0]);
    pid_t program = ::fork();
    if (program == 0) {
      // No handle of the caller is inherited: every descriptor past the standard three goes,
      // the report pipe with exec (close-on-exec) once the program runs.
      ::dup2(report[1], 3);
      ::syscall(SYS_close_range, 4u, ~0u, 0u);
      ::fcntl(3, F_SETFD, FD_CLOEXEC);
      ::execv(argv[0], argv.data());
      int error = errno;
      WriteAll(3, &error, sizeof error);
      ::_exit(127);
    }
    WriteAll(report[1], &program, sizeof program);
    ::_exit(program < 0 ? 1 : 0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t program = -1;
  int execError = 0;
  bool started = ReadAll(report[0], &program, sizeof program) && program > 0 &&
                 !ReadAll(report[0], &execError, sizeof execError);
  ::close(report[0]);
  if (!started) {
    SetLastError(execError == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
    return FALSE;
  }
  if (processInformation != nullptr) {
    processInformation->hProcess = wce::RegisterObject(new ProgramObject);
    processInformation->hThread = wce::RegisterObject(new ProgramObject);
    processInformation->dwProcessId = static_cast<DWORD>(program);
    processInformation->dwThreadId = static_cast<DWORD>(program);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
