// How large history.db grows: ten connections for ten years, every table filled as far as the
// writer keeps it (daily and monthly rows for all ten years, hourly rows for its last 100 days,
// five-minute rows for its last three), with counts of a heavy user's size, written through the
// writer's own statements and checkpointed as the monitor leaves the file.
//   history_size [DIRECTORY]   prints the file's size in bytes and MB
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "history/writer.h"

namespace {

constexpr int kConnections = 10;
constexpr int kYears = 10;
constexpr std::int64_t kStart = 1767225600;  // 2026-01-01 00:00 UTC

history::Moment MomentAt(std::int64_t unix) {
  const time_t seconds = static_cast<time_t>(unix);
  tm parts{};
  gmtime_r(&seconds, &parts);
  history::Moment at;
  at.unixSeconds = unix;
  at.year = parts.tm_year + 1900;
  at.month = parts.tm_mon + 1;
  at.day = parts.tm_mday;
  at.hour = parts.tm_hour;
  at.minute = parts.tm_min;
  at.second = parts.tm_sec;
  return at;
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory = argc > 1 ? argv[1] : "";
  if (directory.empty()) {
    char pattern[] = "/tmp/history-size-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      return 1;
    directory = pattern;
  }
  const std::string path = directory + "/history.db";
  history::Writer writer(path, "history_size");
  int connections[kConnections];
  for (int i = 0; i < kConnections; ++i) {
    connections[i] =
        writer.Connection("connection " + std::to_string(i), "wwan" + std::to_string(i));
  }
  const std::int64_t end = kStart + std::int64_t{kYears} * 365 * 86400;
  const std::int64_t fiveMinutesFrom = end - history::kFiveMinuteKeptSeconds;
  std::uint64_t noise = 88172645463325252ull;
  auto next = [&noise](std::uint64_t scale) {
    noise ^= noise << 13;
    noise ^= noise >> 7;
    noise ^= noise << 17;
    return scale / 2 + noise % scale;
  };
  // One step an hour while only days and months are kept, every five minutes at the end; a write
  // a day, so that the file grows as the monitor grows it.
  for (std::int64_t t = kStart; t < end;) {
    const std::int64_t step = t >= fiveMinutesFrom ? 300 : 3600;
    for (int i = 0; i < kConnections; ++i) {
      // About 3 GB a day received and 300 MB sent per connection: far above a phone's use.
      const std::uint64_t rx = next(3000000000ull * step / 86400);
      const std::uint64_t tx = next(300000000ull * step / 86400);
      writer.Add(connections[i], MomentAt(t), rx, tx);
    }
    t += step;
    if (t % 86400 == 0 && !writer.Write(MomentAt(t))) {
      std::fprintf(stderr, "history_size: the write failed\n");
      return 1;
    }
  }
  writer.Write(MomentAt(end));
  struct stat info {};
  stat(path.c_str(), &info);
  struct stat log {};
  stat((path + "-wal").c_str(), &log);
  std::printf("%d connections, %d years: history.db %lld bytes (%.1f MB), its log %lld bytes\n",
              kConnections, kYears, static_cast<long long>(info.st_size),
              static_cast<double>(info.st_size) / 1e6, static_cast<long long>(log.st_size));
  if (argc <= 1) {
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
    rmdir(directory.c_str());
  }
  return 0;
}
