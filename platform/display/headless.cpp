// The headless back end: the screen exists only in memory; the program waits on an eventfd that the
// control socket's thread signals.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/display/backend.h"

namespace wce::detail {
namespace {

class HeadlessBackEnd final : public DisplayBackEnd {
 public:
  HeadlessBackEnd() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~HeadlessBackEnd() override {
    if (wakeFd_ >= 0)
      ::close(wakeFd_);
  }
  void Present(const Surface&) override {}
  void Resize(int, int) override {}
  bool Wait(int timeoutMs, ScreenEventSink&) override {
    pollfd entry{wakeFd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, timeoutMs);
    if (ready <= 0)
      return false;
    std::uint64_t count = 0;
    (void)!::read(wakeFd_, &count, sizeof count);
    return true;
  }
  void Wake() override {
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
  std::string_view Name() const override { return "headless"; }

 private:
  int wakeFd_;
};

}  // namespace

std::unique_ptr<DisplayBackEnd> CreateHeadlessBackEnd() {
  return std::make_unique<HeadlessBackEnd>();
}

}  // namespace wce::detail
