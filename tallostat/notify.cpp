// Desktop notifications at 80 % and 100 % of the allowance, each once per billing period. The
// memory is a one-line file beside the store files: the period's billing date and the highest
// threshold already shown, "2007-02-01 80". It is held with an exclusive lock from reading to
// writing, so that the timer's run and one by hand never show the same notification twice.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "tallostat/tallostat.h"

namespace {

class MemoryFile {
 public:
  explicit MemoryFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) {
      ::close(fd_);  // releases the lock
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool open() const { return fd_ >= 0; }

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
  int fd_;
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
  if (!memory.open()) {
    error << "tallostat: cannot keep " << memoryPath << " (" << std::strerror(errno)
          << "): without it every run would notify again, so nothing was shown. Make the "
          << "directory writable for you.\n";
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
