// A device described by a text file, read afresh at every call so that a test changes the device
// between two cycles of a running program by replacing the file (atomically, by rename).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/iphlpapi.h"
#include "platform/net/backend.h"
#include "platform/net/simulated_device.h"

namespace wce::net {
namespace {

// A description is a few lines; a larger file is taken as a mistake, not read in full.
constexpr off_t kMaxFileBytes = 1 << 20;

// Which file a failure count belongs to: a replaced file starts its counts afresh.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t modifiedNs = 0;
  off_t size = -1;
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace

class SimulatedBackend final : public Backend {
 public:
  explicit SimulatedBackend(std::string file) : file_(std::move(file)) {}

  DWORD Entries(std::vector<EntryInfo>& out) override {
    out.clear();
    if (DWORD error = Load("RasEnumEntries")) {
      return error;
    }
    out = device_.entries;
    return ERROR_SUCCESS;
  }

  DWORD Connections(const std::vector<ConnectionInfo>*& out) override {
    if (DWORD error = Load("RasEnumConnections")) {
      return error;
    }
    out = &device_.connections;
    return ERROR_SUCCESS;
  }

  DWORD Projection(DWORD handle, ProjectionInfo& out) override {
    if (DWORD error = Load("RasGetProjectionInfo")) {
      return error;
    }
    for (std::size_t i = 0; i < device_.connections.size(); ++i) {
      if (device_.connections[i].handle == handle) {
        out = device_.projections[i];
        return ERROR_SUCCESS;
      }
    }
    return ERROR_INVALID_HANDLE;
  }

  DWORD Addresses(const std::vector<AddressInfo>*& out) override {
    if (DWORD error = Load("GetIpAddrTable")) {
      return error;
    }
    addresses_.clear();
    for (const SimulatedInterface& interface : device_.interfaces) {
      addresses_.insert(addresses_.end(), interface.addresses.begin(), interface.addresses.end());
    }
    out = &addresses_;
    return ERROR_SUCCESS;
  }

  DWORD Counters(DWORD index, InterfaceCounters& out) override {
    if (DWORD error = Load("GetIfEntry")) {
      return error;
    }
    for (const SimulatedInterface& interface : device_.interfaces) {
      if (interface.index == index) {
        out = InterfaceCounters{};
        out.index = index;
        out.rxBytes = interface.rx;
        out.txBytes = interface.tx;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_NOT_FOUND;
  }

  DWORD BootId(BYTE (&out)[16]) override {
    if (DWORD error = ReadDevice()) {
      return error;
    }
    std::memcpy(out, device_.bootId, sizeof out);
    return ERROR_SUCCESS;
  }

 private:
  // Reads the file, then applies the first injected failure of `call` that has uses left.
  DWORD Load(std::string_view call) {
    if (DWORD error = ReadDevice()) {
      return error;
    }
    for (const SimulatedFailure& failure : device_.failures) {
      if (failure.call != call) {
        continue;
      }
      if (failure.count == 0) {
        return failure.code;
      }
      unsigned& used = used_[failure.line];
      if (used < failure.count) {
        ++used;
        return failure.code;
      }
    }
    return ERROR_SUCCESS;
  }

  DWORD ReadDevice() {
    // Non-blocking: a FIFO in the file's place must not hang the program; it is refused below.
    const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      return ERROR_FILE_NOT_FOUND;
    }
    struct stat info {};
    std::string text;
    bool readAll = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileBytes;
    if (readAll) {
      text.resize(static_cast<std::size_t>(info.st_size));
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t got = read(fd, text.data() + done, text.size() - done);
        if (got <= 0) {
          break;
        }
        done += static_cast<std::size_t>(got);
      }
      readAll = done == text.size();
    }
    close(fd);
    if (!readAll) {
      return ERROR_INVALID_DATA;
    }
    const FileIdentity identity{
        info.st_dev, info.st_ino,
        std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec, info.st_size};
    if (!(identity == identity_)) {
      identity_ = identity;
      used_.clear();
    }
    return ParseSimulatedDevice(text, device_) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
  }

  std::string file_;
  SimulatedDevice device_;
  std::vector<AddressInfo> addresses_;  // every interface's rows, for Addresses
  FileIdentity identity_;
  std::map<int, unsigned> used_;  // uses of each counted failure, by its line
};

std::unique_ptr<Backend> MakeSimulatedBackend(const std::string& file) {
  return std::make_unique<SimulatedBackend>(file);
}

}  // namespace wce::net
