#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel/arguments.h"
#include "platform/kernel/handles.h"

namespace wce {

namespace {
std::vector<std::u16string>& Arguments() {
  static std::vector<std::u16string> arguments;
  return arguments;
}
}  // namespace

const std::vector<std::u16string>& ProgramArguments() {
  return Arguments();
}

void SetProgramArguments(int argc, char** argv) {
  Arguments().clear();
  for (int i = 1; i < argc; ++i) {
    Arguments().push_back(FromUtf8(argv[i]));
  }
}

std::string ProgramHostPath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    return {};
  }
  buffer[n] = 0;
  std::string path(buffer);
  // A program named X.exe on the device is the executable X here.
  std::size_t slash = path.rfind('/');
  std::string name = path.substr(slash + 1);
  if (name.find('.') == std::string::npos) {
    path += ".exe";
  }
  return path;
}

}  // namespace wce

namespace {

// A library's handle gives that library's own file; only null, or an address inside the program
// itself, gives the program's. Anything else is no module: a library that reported the program's
// directory would look for its store files in the wrong place.
std::string ModuleHostPath(HMODULE module) {
  if (module == nullptr) {
    return wce::ProgramHostPath();
  }
  Dl_info info{};
  if (dladdr(module, &info) == 0 || info.dli_fbase == nullptr) {
    return {};
  }
  Dl_info program{};
  const void* programHeaders = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  if (dladdr(programHeaders, &program) != 0 && program.dli_fbase == info.dli_fbase) {
    return wce::ProgramHostPath();
  }
  if (info.dli_fname != nullptr && info.dli_fname[0] == '/') {
    return info.dli_fname;
  }
  return {};
}

// Empty when `path` is a directory of the user's own, closed to everyone else; otherwise why not.
std::string OwnDirectoryProblem(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return path + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return path + " is not a directory";
  }
  if (info.st_uid != ::getuid()) {
    return path + " belongs to another user";
  }
  if ((info.st_mode & 077) != 0) {
    return path + " is open to other users";
  }
  return {};
}

// Empty when the user can create files in the directory `path`; otherwise why not.
std::string UnwritableProblem(const std::string& path) {
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    return path + " cannot be written: " + std::strerror(errno);
  }
  return {};
}

// Empty when `path` is a directory of the user's own, closed to everyone else and writable;
// otherwise why not.
std::string PrivateDirectoryProblem(const std::string& path) {
  std::string why = OwnDirectoryProblem(path);
  return why.empty() ? UnwritableProblem(path) : why;
}

// The user's home directory from the user database, not from $HOME.
std::string HomeOfUser() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  return found->pw_dir;
}

struct MutexObject final : wce::KernelObject {
  explicit MutexObject(int fd) : fd(fd) {}
  ~MutexObject() override { ::close(fd); }
  int fd;
};

// The lock file's name: the mutex name with every byte outside [A-Za-z0-9_-] escaped as %xx. A
// name whose escaped form would pass the file-name limit (a long Chinese name escapes each
// character to nine bytes) keeps a readable head and ends in '~' and a 64-bit FNV-1a hash of the
// whole name; '~' never occurs in an escaped name, so a hashed name never meets a plain one.
std::string MutexFileName(const WCHAR* name) {
  constexpr std::size_t kLongestPlainName = 200;
  constexpr std::size_t kHashedHead = 180;
  static const char hex[] = "0123456789abcdef";
  std::string utf8 = wce::ToUtf8(name);
  std::string safe;
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      safe += static_cast<char>(c);
    } else {
      safe += '%';
      safe += hex[c >> 4];
      safe += hex[c & 15];
    }
  }
  if (safe.size() > kLongestPlainName) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : utf8) {
      hash = (hash ^ c) * 1099511628211ull;
    }
    safe.resize(kHashedHead);
    safe += '~';
    for (int shift = 60; shift >= 0; shift -= 4) {
      safe += hex[(hash >> shift) & 15];
    }
  }
  return "mutex." + safe;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string host = ModuleHostPath(module);
  if (host.empty()) {
    SetLastError(module == nullptr ? ERROR_FILE_NOT_FOUND : ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // The device form must lead back to the same file: a backslash inside a name would turn into a
  // separator on the way back (d\..\..\x reaching outside the program's directory), and bytes that
  // are not UTF-8 would come back as other characters, naming another file.
  std::u16string path = wce::ToDevicePath(host);
  if (host.find('\\') != std::string::npos || wce::ToUtf8(wce::FromUtf8(host)) != host) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  if (size == 0 || fileName == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    path.copy(fileName, size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(fileName, path.size());
  fileName[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

namespace wce {

// The directory depends on the user alone, never on what the environment holds (XDG_RUNTIME_DIR
// is set for a service and missing for a cron job or su): every process of the user meets the
// same mutexes and control sockets. WCE_RUNTIME_DIR stays for tests.
std::string RuntimeDirectory(std::string* problem) {
  std::string why;
  std::string directory;
  if (const char* own = std::getenv("WCE_RUNTIME_DIR"); own != nullptr && own[0] == '/') {
    directory = own;
    ::mkdir(own, 0700);
    why = PrivateDirectoryProblem(directory);
  } else {
    std::string perSession = "/run/user/" + std::to_string(::getuid());
    if (OwnDirectoryProblem(perSession).empty()) {
      directory = perSession;
      why = UnwritableProblem(perSession);
    } else {
      // No login session's directory: one of the user's own under the home directory, named
      // after the machine so that a home shared between machines keeps their programs apart.
      std::string home = HomeOfUser();
      if (home.empty()) {
        why = "the user's home directory is unknown";
      } else {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0) {
          std::strcpy(host, "localhost");
        }
        for (char* c = host; *c != 0; ++c) {
          if (*c == '/') {
            *c = '_';
          }
        }
        ::mkdir((home + "/.local").c_str(), 0700);
        ::mkdir((home + "/.local/state").c_str(), 0700);
        directory = home + "/.local/state/wce-" + host;
        ::mkdir(directory.c_str(), 0700);
        why = PrivateDirectoryProblem(directory);
      }
    }
  }
  if (problem != nullptr) {
    *problem = why.empty() ? std::string() : "no private runtime directory: " + why;
  }
  return why.empty() ? directory : std::string();
}

}  // namespace wce

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* /*attributes*/, BOOL /*initialOwner*/, LPCWSTR name) {
  if (name == nullptr || name[0] == 0) {
    // An unnamed mutex is private to the process: nothing to meet across processes.
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    HANDLE handle = wce::RegisterObject(new MutexObject(fd));
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  std::string directory = wce::RuntimeDirectory();
  if (directory.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string path = directory + "/" + MutexFileName(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    SetLastError(wce::ErrorFromErrno(errno));
    return nullptr;
  }
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno != EWOULDBLOCK) {
    // No answer on who holds it (no locks left, a file system without them): a failure, not a
    // running other instance.
    DWORD error = wce::ErrorFromErrno(errno);
    ::close(fd);
    SetLastError(error);
    return nullptr;
  }
  bool alreadyHeld = result != 0;
  HANDLE handle = wce::RegisterObject(new MutexObject(fd));
  SetLastError(alreadyHeld ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}
