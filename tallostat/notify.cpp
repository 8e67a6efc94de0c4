// Desktop notifications at 80 % and 100 % of the allowance, each once per billing period. The
// memory is a one-line file beside the store files: the period's billing date and the highest
// threshold already shown, "2007-02-01 80". It is held with an exclusive lock from reading to
// writing, so that the timer's run and one by hand never show the same notification twice.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>

#include "tallostat/tallostat.h"

namespace {

// How long a run waits for another run's hold on the memory file. A run holds it only across one
// notification call, which takes moments; one held longer is stuck (a notification service that
// does not answer), and waiting on it forever would pile up the timer's runs behind it.
constexpr int kLockWaitMs = 5000;
constexpr int kLockPollMs = 50;

enum class MemoryOpen { Open, Failed, Held };

class MemoryFile {
 public:
  // O_NOFOLLOW: a link in the file's place (put there by anyone who can write the directory) must
  // not make this run, possibly root's, create or overwrite the file the link names. O_NONBLOCK so
  // that a FIFO there does not hang the open; only a regular file is taken.
  explicit MemoryFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)) {
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
      Close(EINVAL);
      return;
    }
    // A file left by an earlier version, created 0644, becomes private like the store files.
    if (status.st_uid == ::geteuid() && (status.st_mode & 077) != 0) {
      ::fchmod(fd_, status.st_mode & 0600);
    }
    for (int waited = 0;; waited += kLockPollMs) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = MemoryOpen::Open;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        Close(errno);
        return;
      }
      if (waited >= kLockWaitMs) {
        Close(EWOULDBLOCK);
        state_ = MemoryOpen::Held;
        return;
      }
      timespec pause{0, kLockPollMs * 1000000L};
      ::nanosleep(&pause, nullptr);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) {
      ::close(fd_);  // releases the lock
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  MemoryOpen state() const { return state_; }
  int error() const { return error_; }

  // The highest threshold shown for the period ending on `periodDate`; 0 for another period, an
  // empty file or one that is not understood (at worst a notification is shown once more).
  int ShownFor(const std::string& periodDate) const {
    char text[64] = {};
    ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) {
      return 0;
    }
    char date[16] = {};
    int threshold = 0;
    if (std::sscanf(text, "%10s %d", date, &threshold) != 2 || periodDate != date) {
      return 0;
    }
    return threshold;
  }

  bool Remember(const std::string& periodDate, int threshold) {
    std::string line = periodDate + " " + std::to_string(threshold) + "\n";
    return ::ftruncate(fd_, 0) == 0 &&
           ::pwrite(fd_, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
  }

 private:
  void Close(int error) {
    ::close(fd_);
    fd_ = -1;
    error_ = error;
  }

  int fd_;
  int error_ = 0;
  MemoryOpen state_ = MemoryOpen::Failed;
};

}  // namespace

int NotifyIfDue(const StoreSnapshot& store, const TrafficFacts& facts, const NotifyFunction& notify,
                bool verbose, std::ostream& report, std::ostream& error) {
  auto say = [&](const std::string& text) {
    if (verbose) {
      report << "tallostat: " << text << "\n";
    }
  };
  if (!facts.HasAllowance) {
    say("no allowance is set: nothing to notify");
    return kExitOk;
  }
  if (!facts.NextBillingDate) {
    say("no billing period has started yet: nothing to notify");
    return kExitOk;
  }
  if (facts.PeriodEnded) {
    say("the stored billing period has ended: nothing to notify until the monitor starts the next");
    return kExitOk;
  }
  char used[32];
  std::snprintf(used, sizeof used, "%.1f%%", facts.UsedPercent);
  int reached = 0;
  for (int threshold : kNotifyThresholds) {
    if (ShareReached(facts, threshold)) {
      reached = threshold;
    }
  }
  if (reached == 0) {
    say(std::string(used) + " of the allowance used: below " +
        std::to_string(kNotifyThresholds[0]) + "%");
    return kExitOk;
  }

  std::string periodDate = IsoDate(*facts.NextBillingDate);
  std::string memoryPath = store.Directory + "/" + kNotifyMemoryFileName;
  MemoryFile memory(memoryPath);
  if (memory.state() == MemoryOpen::Held) {
    error << "tallostat: " << memoryPath << " stayed held by another tallostat --notify for "
          << kLockWaitMs / 1000 << " s, so nothing was shown; the next run tries again. If it "
          << "stays held, find the holder with: fuser " << memoryPath << "\n";
    return kExitError;
  }
  if (memory.state() != MemoryOpen::Open) {
    if (memory.error() == ELOOP) {
      error << "tallostat: " << memoryPath << " is a symbolic link, which was refused: it is "
            << "never written through a link. Remove the link; the file is made afresh.\n";
    } else if (memory.error() == EINVAL) {
      error << "tallostat: " << memoryPath << " is no regular file: remove it; the file is made "
            << "afresh.\n";
    } else {
      error << "tallostat: cannot keep " << memoryPath << " (" << std::strerror(memory.error())
            << "): without it every run would notify again, so nothing was shown. Make the "
            << "directory writable for you.\n";
    }
    return kExitError;
  }
  int shown = memory.ShownFor(periodDate);
  if (shown >= reached) {
    say(std::string(used) + " of the allowance used: the " + std::to_string(reached) +
        "% notification was shown already for the period ending " + periodDate);
    return kExitOk;
  }

  // Both thresholds passed since the last run give one notification, of the higher.
  std::string summary = "流量已达到限额的 " + std::to_string(reached) + "%";
  std::string body = "月: " + ByteCountText(facts.PeriodBytes) + " / " +
                     ByteCountText(facts.AllowanceBytes) + " (" + used +
                     ")\n剩余: " + ByteCountText(facts.LeftBytes);
  std::string detail;
  switch (notify(summary, body, reached >= 100, detail)) {
    case NotifyOutcome::Shown:
      if (!memory.Remember(periodDate, reached)) {
        error << "tallostat: the notification was shown, but " << memoryPath
              << " could not be written: it may be shown again. Make the file writable for you.\n";
        return kExitError;
      }
      say("notified: " + std::string(used) + " of the allowance used, " + std::to_string(reached) +
          "% reached");
      return kExitOk;
    case NotifyOutcome::NoService:
      // Not remembered: the notification is shown once a service is there (a later login).
      say("no notification service (" + detail + "): nothing shown");
      return kExitOk;
    case NotifyOutcome::Failed:
      break;
  }
  error << "tallostat: the notification could not be shown: " << detail << "\n";
  return kExitError;
}
