#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/kernel.h"
#include "platform/kernel/handles.h"

namespace {

std::string ModuleHostPath(HMODULE module) {
  if (module != nullptr) {
    Dl_info info{};
    if (dladdr(module, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/') {
      return info.dli_fname;
    }
  }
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

bool IsPrivateDirectory(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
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
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::u16string path = wce::ToDevicePath(host);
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

std::string RuntimeDirectory() {
  if (const char* own = std::getenv("WCE_RUNTIME_DIR"); own != nullptr && own[0] == '/') {
    ::mkdir(own, 0700);
    return IsPrivateDirectory(own) ? std::string(own) : std::string();
  }
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
    if (IsPrivateDirectory(xdg)) {
      return xdg;
    }
  }
  std::string fallback = "/tmp/wce-" + std::to_string(::getuid());
  ::mkdir(fallback.c_str(), 0700);
  return IsPrivateDirectory(fallback) ? fallback : std::string();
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
