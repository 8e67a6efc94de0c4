#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/kernel.h"
#include "platform/kernel/handles.h"

namespace {

struct FileObject final : wce::KernelObject {
  FileObject(int fd, bool exclusive, const struct stat& opened)
      : fd(fd), exclusive(exclusive), times{opened.st_ctim, opened.st_atim, opened.st_mtim} {}
  ~FileObject() override { ::close(fd); }  // closing the descriptor drops the flock hold
  // The storage of the last closed files is kept for the next opens: a program opens and closes
  // the same few files over and over (the monitor two each cycle), and an allocation and a release
  // each time cost more than the rest of the handle's bookkeeping.
  static void* operator new(std::size_t size);
  static void operator delete(void* storage, std::size_t size);
  int fd;
  // The handle's own position: reads and writes go through pread and pwrite, so that moving it
  // (SetFilePointer) costs no call to the host.
  off_t position = 0;
  // Held with share mode 0: no other handle can change the file while this one is open.
  bool exclusive;
  // The times that the open's fstat found, good as long as only this handle can change the file
  // and it has not written.
  bool timesCurrent = true;
  timespec times[3];  // change (standing for creation), access, modification
};

// Released storage kept for reuse; an empty place is null. Taken and given back with atomic
// exchanges, so that handles opened and closed on any thread share it.
constexpr std::size_t kSpareFileObjects = 2;
std::atomic<void*> spareFileObjects[kSpareFileObjects] = {};

void* FileObject::operator new(std::size_t size) {
  for (std::atomic<void*>& spare : spareFileObjects) {
    if (spare.load(std::memory_order_relaxed) != nullptr) {
      if (void* storage = spare.exchange(nullptr, std::memory_order_acquire)) {
        return storage;
      }
    }
  }
  return ::operator new(size);
}

void FileObject::operator delete(void* storage, std::size_t size) {
  for (std::atomic<void*>& spare : spareFileObjects) {
    void* empty = nullptr;
    if (spare.load(std::memory_order_relaxed) == nullptr &&
        spare.compare_exchange_strong(empty, storage, std::memory_order_release)) {
      return;
    }
  }
  ::operator delete(storage, size);
}

}  // namespace

DWORD wce::ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ENXIO:  // a FIFO without a reader, opened for writing
    case ENODEV:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case ENOMEM:
    case ENOLCK:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

namespace {

using wce::ErrorFromErrno;

FileObject* FileFromHandle(HANDLE handle) {
  auto* file = wce::LookupObjectAs<FileObject>(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return file;
}

// The host form of a device path. A program opens the same few paths over and over (the monitor
// its two store files every cycle): the last four are kept with their host forms, and a path is
// compared with each unit by unit, which costs less than narrowing it again. Other plain ASCII
// paths are mapped into the caller's buffer without allocating; any other path goes the general
// way. The kept paths are plain arrays, so that the per-thread list needs no set-up at each use;
// a path too long for them is simply not kept.
constexpr std::size_t kHostPathBytes = 512;
struct KnownPath {
  std::size_t length = 0;  // units of `device`; 0 for a place not yet used
  // The known path asked for right after this one the last time: a program that opens its files
  // in turn (the monitor: options, then traffic.dat, then options again) finds each at the first
  // look, without comparing the directory that the paths share with another known path.
  unsigned next = 0;
  WCHAR device[MAX_PATH] = {};
  char host[kHostPathBytes] = {};
};
constexpr unsigned kKnownPaths = 4;
thread_local KnownPath knownPaths[kKnownPaths];
thread_local unsigned nextKnownPath = 0;
thread_local unsigned lastKnownPath = 0;

// Compares only up to the first difference or the known path's end, so that a shorter path is
// never read past its terminator: a unit is read only after the one before it matched a unit of
// the known path, which is never zero. Four units a step, as a path is compared whole at every
// open and a store file's path is some fifty units long.
bool IsKnownPath(const KnownPath& known, const WCHAR* devicePath) {
  const std::size_t length = known.length;
  if (length == 0) {
    return false;
  }
  const WCHAR* units = known.device;
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    if (devicePath[i] != units[i] || devicePath[i + 1] != units[i + 1] ||
        devicePath[i + 2] != units[i + 2] || devicePath[i + 3] != units[i + 3]) {
      return false;
    }
  }
  for (; i < length; ++i) {
    if (devicePath[i] != units[i]) {
      return false;
    }
  }
  return devicePath[length] == 0;
}

const char* HostPath(const WCHAR* devicePath, char (&buffer)[kHostPathBytes],
                     std::string& general) {
  KnownPath& last = knownPaths[lastKnownPath];
  for (unsigned look = 0; look < kKnownPaths; ++look) {
    const unsigned at = (last.next + look) % kKnownPaths;
    if (IsKnownPath(knownPaths[at], devicePath)) {
      last.next = at;
      lastKnownPath = at;
      return knownPaths[at].host;
    }
  }
  // Two passes that cost few instructions a character: the length and whether any unit is beyond
  // ASCII, then the narrowing eight units at a time, which the compiler vectorises.
  std::size_t length = 0;
  WCHAR wide = 0;
  for (; devicePath[length] != 0 && length + 1 < sizeof buffer; ++length) {
    wide |= devicePath[length];
  }
  const char* host = nullptr;
  const bool whole = devicePath[length] == 0;  // `length` is then the path's length
  if (whole && wide < 0x80) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      for (std::size_t j = i; j < i + 8; ++j) {
        buffer[j] = devicePath[j] == u'\\' ? '/' : static_cast<char>(devicePath[j]);
      }
    }
    for (; i < length; ++i) {
      buffer[i] = devicePath[i] == u'\\' ? '/' : static_cast<char>(devicePath[i]);
    }
    buffer[length] = 0;
    host = buffer;
  } else {
    general = wce::ToHostPath(devicePath);
    host = general.c_str();
  }
  const std::size_t units = whole ? length : std::char_traits<char16_t>::length(devicePath);
  const std::size_t bytes = host == buffer ? length : general.size();
  if (units < MAX_PATH && bytes < kHostPathBytes) {
    const unsigned at = nextKnownPath++ % kKnownPaths;
    KnownPath& kept = knownPaths[at];
    kept.length = units;
    std::memcpy(kept.device, devicePath, units * sizeof(WCHAR));
    std::memcpy(kept.host, host, bytes + 1);
    last.next = at;
    lastKnownPath = at;
  }
  return host;
}

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   SECURITY_ATTRIBUTES* /*securityAttributes*/, DWORD creationDisposition,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
  if (fileName == nullptr || fileName[0] == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // O_NONBLOCK is for the open alone: a FIFO in a store file's place must not hang the program in
  // open() (nor a terminal become its controlling one). Whatever is not a regular file is refused
  // below, and on a regular file the flag changes nothing.
  // O_NOFOLLOW: a store file replaced by a link (by another user with a say in the directory, or by
  // mistake) must not make a program read the link's target as a record, or overwrite it.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  bool wantsRead = (desiredAccess & GENERIC_READ) != 0;
  bool wantsWrite = (desiredAccess & GENERIC_WRITE) != 0;
  if (wantsRead && wantsWrite) {
    flags |= O_RDWR;
  } else if (wantsWrite) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  bool truncate = false;
  switch (creationDisposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT;
      truncate = true;  // only once the hold is ours: a refused open must not empty the file
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      truncate = true;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  char buffer[kHostPathBytes];
  std::string general;
  // Store files hold the user's watched connections and counts: private to the user.
  const char* hostPath = HostPath(fileName, buffer, general);
  int fd = ::open(hostPath, flags, 0600);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP) {
      // The file itself is a link (O_NOFOLLOW), or the directories above it loop: tell them apart,
      // so that a program can say which.
      struct stat link {};
      bool isLink = ::lstat(hostPath, &link) == 0 && S_ISLNK(link.st_mode);
      SetLastError(isLink ? ERROR_STOPPED_ON_SYMLINK : ERROR_CANT_RESOLVE_FILENAME);
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ErrorFromErrno(error));
    return INVALID_HANDLE_VALUE;
  }
  // Linux opens directories, FIFOs and devices; the device's file system holds none of them. Any
  // of those in a store file's place fails at the open, as a directory does on the device.
  struct stat status;  // filled by fstat, read only when it succeeded
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int lockMode = (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
  while (::flock(fd, lockMode) != 0) {
    if (errno == EINTR) {
      continue;
    }
    int error = errno;
    ::close(fd);
    SetLastError(error == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(error));
    return INVALID_HANDLE_VALUE;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    SetLastError(ErrorFromErrno(error));
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  auto* file = new FileObject(fd, shareMode == 0, status);
  file->timesCurrent = !truncate;
  return wce::RegisterObject(file);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* /*overlapped*/) {
  if (bytesRead != nullptr) {
    *bytesRead = 0;
  }
  FileObject* file = FileFromHandle(handle);
  if (file == nullptr) {
    return FALSE;
  }
  auto* out = static_cast<BYTE*>(buffer);
  DWORD done = 0;
  while (done < bytesToRead) {
    ssize_t n = ::pread(file->fd, out + done, bytesToRead - done, file->position);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      SetLastError(ERROR_READ_FAULT);
      if (bytesRead != nullptr) {
        *bytesRead = done;
      }
      return FALSE;
    }
    if (n == 0) {
      break;  // end of file: a short read succeeds
    }
    done += static_cast<DWORD>(n);
    file->position += n;
  }
  if (bytesRead != nullptr) {
    *bytesRead = done;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* /*overlapped*/) {
  if (bytesWritten != nullptr) {
    *bytesWritten = 0;
  }
  FileObject* file = FileFromHandle(handle);
  if (file == nullptr) {
    return FALSE;
  }
  const auto* in = static_cast<const BYTE*>(buffer);
  DWORD done = 0;
  file->timesCurrent = false;
  while (done < bytesToWrite) {
    ssize_t n = ::pwrite(file->fd, in + done, bytesToWrite - done, file->position);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      SetLastError(ERROR_WRITE_FAULT);
      if (bytesWritten != nullptr) {
        *bytesWritten = done;
      }
      return FALSE;
    }
    done += static_cast<DWORD>(n);
    file->position += n;
  }
  if (bytesWritten != nullptr) {
    *bytesWritten = done;
  }
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  FileObject* file = FileFromHandle(handle);
  if (file == nullptr) {
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is a signed 32-bit number; with one, the two form a signed
  // 64-bit number.
  const std::int64_t move =
      distanceHigh == nullptr
          ? std::int64_t{distance}
          : static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                static_cast<std::uint32_t>(distance));
  std::int64_t from = 0;
  switch (moveMethod) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      from = file->position;
      break;
    case FILE_END: {
      struct stat info {};
      if (::fstat(file->fd, &info) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_SET_FILE_POINTER;
      }
      from = info.st_size;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  const std::int64_t position = from + move;
  if (position < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  file->position = static_cast<off_t>(position);
  if (distanceHigh != nullptr) {
    *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(position) >> 32);
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL GetFileTime(HANDLE handle, FILETIME* creationTime, FILETIME* lastAccessTime,
                 FILETIME* lastWriteTime) {
  FileObject* file = FileFromHandle(handle);
  if (file == nullptr) {
    return FALSE;
  }
  if (!file->exclusive || !file->timesCurrent) {
    struct stat info {};
    if (::fstat(file->fd, &info) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    file->times[0] = info.st_ctim;
    file->times[1] = info.st_atim;
    file->times[2] = info.st_mtim;
    file->timesCurrent = true;
  }
  auto toFileTime = [](const timespec& t, FILETIME* out) {
    if (out == nullptr) {
      return;
    }
    std::uint64_t ticks = kUnixEpochTicks + static_cast<std::uint64_t>(t.tv_sec) * 10000000ull +
                          static_cast<std::uint64_t>(t.tv_nsec) / 100u;
    out->dwLowDateTime = static_cast<DWORD>(ticks);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  };
  toFileTime(file->times[0], creationTime);  // Linux keeps no birth time in stat
  toFileTime(file->times[1], lastAccessTime);
  toFileTime(file->times[2], lastWriteTime);
  return TRUE;
}
