// A lock for a few instructions' worth of shared state (the handle list, the clock's setting),
// taken many times a cycle: an atomic flag costs a tenth of a mutex's calls when no one else holds
// it, which is nearly always. Whoever finds it held yields the processor until it is free; never
// hold it across a system call or anything that may wait.
#pragma once

#include <sched.h>

#include <atomic>

namespace wce {

class LightLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) {
        sched_yield();
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace wce
