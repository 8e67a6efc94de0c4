#pragma once

#include <sys/types.h>

#include <functional>

namespace testing_support {

// Runs `hold` in a forked child process and waits until the child reports that it is in place.
// The child then waits until Release() (or the destructor), and exits 0 when `hold` returned true.
class ChildHolding {
 public:
  explicit ChildHolding(const std::function<bool()>& hold);
  ~ChildHolding();
  ChildHolding(const ChildHolding&) = delete;
  ChildHolding& operator=(const ChildHolding&) = delete;

  // True when the child's `hold` succeeded.
  bool holding() const { return holding_; }
  // Lets the child end and returns its exit status.
  int Release();

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool holding_ = false;
  int status_ = -1;
};

}  // namespace testing_support
