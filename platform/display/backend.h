// The back ends that show the screen, chosen once when the screen is created, and the queue through
// which the control socket's thread hands requests to the user-interface thread.
#pragma once

#include <memory>
#include <string>

#include "platform/display.h"

namespace wce::detail {

class DisplayBackEnd {
 public:
  virtual ~DisplayBackEnd() = default;
  virtual void Present(const Surface& surface) = 0;
  virtual void Resize(int width, int height) = 0;
  // Waits for input or a wake-up; hands input to `sink`. True when anything arrived.
  virtual bool Wait(int timeoutMs, ScreenEventSink& sink) = 0;
  // Thread-safe: makes a running or the next Wait return.
  virtual void Wake() = 0;
  virtual std::string_view Name() const = 0;
  // The window was asked to come forward (SetForegroundWindow from another process).
  virtual void Raise() {}
};

std::unique_ptr<DisplayBackEnd> CreateHeadlessBackEnd();
// Null when SDL cannot open a window here.
std::unique_ptr<DisplayBackEnd> CreateSdlBackEnd(const ScreenProfile& profile);

// Serves queued control requests on the calling (user-interface) thread.
bool ServeControlRequests(ScreenEventSink& sink);
void SetControlWake(DisplayBackEnd* backEnd);

}  // namespace wce::detail
