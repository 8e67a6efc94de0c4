// The monitor's own file, `tallomon.dat` beside the store files: per watched name, the interface
// and boot its last count belongs to. Layout (904 bytes, little-endian):
//   0   8    "tallomon"
//   8   4    version, 1
//   12  4    FNV-1a hash of the bytes from offset 16 to the end
//   16  4    LifetimeBytes of the `traffic.dat` written right after this file
//   20  4    0
//   24  880  10 x (SlotCounter, 80 bytes, see monitor.h; then 8 bytes: what the slot added in
//            that cycle)
// It is written before `traffic.dat`, and `traffic.dat` only once it was: so the file is never
// more than one cycle ahead of `traffic.dat`, and never behind. When the monitor ends between the
// two writes, or the write of `traffic.dat` is refused, the next monitor finds another
// LifetimeBytes in `traffic.dat` and takes back what that cycle added, so that those bytes are
// counted once, neither twice nor never.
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

struct SlotImage {
  SlotCounter Counter;
  std::uint64_t AddedOctets;
};

struct CounterFileImage {
  char Magic[8];
  DWORD Version;
  DWORD Hash;
  DWORD LifetimeBytes;
  DWORD Reserved;
  SlotImage Slots[kConnectionSlots];
};
static_assert(sizeof(SlotImage) == 88);
static_assert(sizeof(CounterFileImage) == kCounterFileBytes);
static_assert(offsetof(CounterFileImage, LifetimeBytes) == 16);
static_assert(offsetof(CounterFileImage, Slots) == 24);

constexpr std::size_t kHashedFrom = offsetof(CounterFileImage, LifetimeBytes);

DWORD HashOf(const CounterFileImage& image) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&image);
  DWORD hash = 2166136261u;
  for (std::size_t i = kHashedFrom; i < sizeof image; ++i) {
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

bool ReadCounterFile(const WCHAR* path, SlotCounter (&counters)[kConnectionSlots],
                     std::uint64_t (&added)[kConnectionSlots], DWORD& lifetimeBytes) {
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
          image.Version == kVersion && image.Hash == HashOf(image);
  for (const SlotImage& slot : image.Slots) {
    sound = sound && SlotIsSound(slot.Counter);
  }
  if (!sound) {
    return false;
  }
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    counters[slot] = image.Slots[slot].Counter;
    added[slot] = image.Slots[slot].AddedOctets;
  }
  lifetimeBytes = image.LifetimeBytes;
  return true;
}

bool WriteCounterFile(const WCHAR* path, const SlotCounter (&counters)[kConnectionSlots],
                      const std::uint64_t (&added)[kConnectionSlots], DWORD lifetimeBytes,
                      CounterFileCopy& written) {
  // Compared where the counts live, before anything is built: a cycle that leaves the counters
  // as they were costs neither an image nor a hash. Padding is compared too; it only ever makes
  // an equal state look changed, which costs one needless write.
  if (written.Current && written.LifetimeBytes == lifetimeBytes &&
      std::memcmp(written.Counters, counters, sizeof counters) == 0 &&
      std::memcmp(written.Added, added, sizeof added) == 0) {
    return true;
  }
  written.Current = false;
  written.LifetimeBytes = lifetimeBytes;
  std::memcpy(written.Counters, counters, sizeof counters);
  std::memcpy(written.Added, added, sizeof added);

  CounterFileImage image{};
  std::memcpy(image.Magic, kMagic, sizeof kMagic);
  image.Version = kVersion;
  image.LifetimeBytes = lifetimeBytes;
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    // Copied byte for byte, padding included, as the monitor holds it.
    std::memcpy(&image.Slots[slot].Counter, &counters[slot], sizeof(SlotCounter));
    image.Slots[slot].AddedOctets = added[slot];
  }
  image.Hash = HashOf(image);

  // Written whole under another name and renamed over the file, so that a reader (the next
  // monitor) finds either the old file or the new one, never a mixture.
  const std::string host = wce::ToHostPath(path);
  const std::string temporary = host + ".new";
  // A new file, made here with mode 0600. Whatever an earlier run left at the name (a link
  // included) is removed only when it is there, and the file made again once.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(temporary.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0) {
    fd = open(temporary.c_str(), flags, 0600);
  }
  if (fd < 0) {
    return false;
  }
  bool stored = WriteAll(fd, &image, sizeof image);
  int error = errno;
  if (close(fd) != 0 && stored) {
    stored = false;
    error = errno;
  }
  if (stored && rename(temporary.c_str(), host.c_str()) != 0) {
    stored = false;
    error = errno;
  }
  if (!stored) {
    unlink(temporary.c_str());
    errno = error;  // what failed, for the caller to say
    return false;
  }
  written.Current = true;
  return true;
}
