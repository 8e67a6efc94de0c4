// A lock taken many times a monitor cycle (the handle list, the clock's setting, the connection
// back end) where one thread makes nearly every call: an atomic flag costs a tenth of a mutex's
// calls when no one else holds it. Whoever finds it held yields the processor until it is free.
// Hold it only for short work: the back end's netlink questions are the longest, a few system
// calls; nothing waits on another thread under it.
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
