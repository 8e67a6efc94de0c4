// The monitor's own file, `tallomon.dat` beside the store files: per watched name, the interface
// and boot its last count belongs to. Layout (816 bytes, little-endian):
//   0   8    "tallomon"
//   8   4    version, 1
//   12  4    FNV-1a hash of the 800 bytes that follow
//   16  800  10 x SlotCounter (80 bytes each, see monitor.h)
// Peers never read it; a missing or damaged file only means that the counts are taken whole.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "monitor/monitor.h"

namespace {

constexpr char kMagic[8] = {'t', 'a', 'l', 'l', 'o', 'm', 'o', 'n'};
constexpr DWORD kVersion = 1;

struct CounterFileImage {
  char Magic[8];
  DWORD Version;
  DWORD Hash;
  SlotCounter Counters[kConnectionSlots];
};
static_assert(sizeof(CounterFileImage) == 816);
static_assert(offsetof(CounterFileImage, Counters) == 16);

DWORD HashOf(const SlotCounter (&counters)[kConnectionSlots]) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(counters);
  DWORD hash = 2166136261u;
  for (std::size_t i = 0; i < sizeof counters; ++i) {
    hash = (hash ^ bytes[i]) * 16777619u;
  }
  return hash;
}

bool SlotIsSound(const SlotCounter& counter) {
  bool terminated = false;
  for (WCHAR unit : counter.Name) {
    terminated = terminated || unit == 0;
  }
  return terminated && counter.Base <= Seen;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool ReadCounterFile(const WCHAR* path, SlotCounter (&counters)[kConnectionSlots]) {
  const std::string host = wce::ToHostPath(path);
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  CounterFileImage image{};
  bool sound = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == sizeof image;
  if (sound) {
    std::size_t done = 0;
    auto* bytes = reinterpret_cast<char*>(&image);
    while (done < sizeof image) {
      const ssize_t got = read(fd, bytes + done, sizeof image - done);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    sound = done == sizeof image;
  }
  close(fd);
  sound = sound && std::memcmp(image.Magic, kMagic, sizeof kMagic) == 0 &&
          image.Version == kVersion && image.Hash == HashOf(image.Counters);
  for (const SlotCounter& counter : image.Counters) {
    sound = sound && SlotIsSound(counter);
  }
  if (!sound) {
    return false;
  }
  std::memcpy(counters, image.Counters, sizeof counters);
  return true;
}

bool WriteCounterFile(const WCHAR* path, const SlotCounter (&counters)[kConnectionSlots]) {
  CounterFileImage image{};
  std::memcpy(image.Magic, kMagic, sizeof kMagic);
  image.Version = kVersion;
  std::memcpy(image.Counters, counters, sizeof counters);
  image.Hash = HashOf(image.Counters);

  // Written whole under another name and renamed over the file, so that a reader (the next
  // monitor) finds either the old file or the new one, never a mixture.
  const std::string host = wce::ToHostPath(path);
  const std::string temporary = host + ".new";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return false;
  }
  // A file left over from an earlier run keeps its old mode through O_CREAT: make it private.
  bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, &image, sizeof image);
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), host.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}
