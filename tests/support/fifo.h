// A FIFO in a file's place, for tests of opens that must not wait for a peer. Should the code under
// test block in open() after all, a watchdog opens the other end after ten seconds, so that the
// test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class Fifo {
 public:
  explicit Fifo(const std::string& path) : path_(path) {
    made_ = ::mkfifo(path.c_str(), 0600) == 0;
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> guard(lock_);
      if (!ended_.wait_for(guard, std::chrono::seconds(10), [this] { return done_; })) {
        // Opening both ends at once never blocks, and it releases any open waiting for a peer.
        peer_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      }
    });
  }
  ~Fifo() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    ended_.notify_all();
    watchdog_.join();
    if (peer_ >= 0) {
      ::close(peer_);
    }
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  bool made() const { return made_; }
  // True when the watchdog had to open the other end: something waited for a peer.
  bool watchdogFired() {
    std::lock_guard<std::mutex> guard(lock_);
    return peer_ >= 0;
  }

 private:
  std::string path_;
  bool made_ = false;
  int peer_ = -1;
  std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watchdog_;
};

}  // namespace testing_support
