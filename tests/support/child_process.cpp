/*
 * Forks a child that runs a callback, reports the outcome through one pipe and then blocks on a
 * second one. Release closes the parent's end of that pipe, which wakes the child, and then reaps
 * it.
 */
#include "tests/support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

ChildHolding::ChildHolding(const std::function<bool()>& hold) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) {
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    char ok = hold() ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);  // returns when the parent closes its end
    ::_exit(ok ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(release[0]);
  releaseFd_ = release[1];
  char ok = 0;
  // A child that dies before reporting gives end of file here, which counts as not holding.
  holding_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
  ::close(ready[0]);
}

int ChildHolding::Release() {
  if (pid_ > 0) {
    ::close(releaseFd_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Marks the child as reaped, so the destructor or a second Release only returns the stored
    // status.
    pid_ = -1;
  }
  return status_;
}

ChildHolding::~ChildHolding() {
  Release();
}

}  // namespace testing_support
