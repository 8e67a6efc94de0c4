// The process's screen: one pixel buffer of the profile's size, shown by the chosen back end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/display.h"
#include "platform/display/backend.h"

namespace wce {
namespace {

// Creates the process's screen on first use and passes drawing, waiting and rotation on to the
// back end. Every function here that needs the screen goes through State(), so whichever is called
// first builds the buffer, opens the back end and starts the control server. The profile's width
// and height always describe the pixel buffer, and RotateScreen changes both together. Control
// requests are served inside WaitForScreenEvents, on the caller's thread.
struct ScreenState {
  ScreenProfile profile;
  std::vector<std::uint32_t> pixels;
  std::unique_ptr<detail::DisplayBackEnd> backEnd;
};

std::unique_ptr<detail::DisplayBackEnd> ChooseBackEnd(const ScreenProfile& profile) {
  std::string wanted;
  // An empty WCE_DISPLAY counts as unset, so the desktop variables then decide.
  if (const char* setting = std::getenv("WCE_DISPLAY"); setting != nullptr && setting[0] != 0) {
    wanted = setting;
  } else {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool desktop = (x11 != nullptr && x11[0] != 0) || (wayland != nullptr && wayland[0] != 0);
    wanted = desktop ? "sdl" : "headless";
  }
  if (wanted == "sdl") {
    if (auto sdl = detail::CreateSdlBackEnd(profile)) {
      return sdl;
    }
    // A program must still run where no window can be opened; say why the screen is invisible.
    std::fprintf(stderr, "wce: no SDL window could be opened; the screen runs headless\n");
  } else if (wanted != "headless") {
    std::fprintf(stderr, "wce: WCE_DISPLAY=%s is unknown; the screen runs headless\n",
                 wanted.c_str());
  }
  return detail::CreateHeadlessBackEnd();
}

ScreenState& State() {
  static ScreenState* state = [] {
    // Never deleted, so the back end pointer handed to SetControlWake stays valid until the
    // process ends.
    auto* created = new ScreenState;
    created->profile = ChosenScreenProfile();
    created->pixels.assign(
        static_cast<std::size_t>(created->profile.width) * created->profile.height, 0xFFFFFFu);
    SetScreenResolution(created->profile.dpi, created->profile.dpi);
    created->backEnd = ChooseBackEnd(created->profile);
    // Set before the server starts, so that a request arriving at once finds a back end to wake.
    detail::SetControlWake(created->backEnd.get());
    StartControlServer();
    return created;
  }();
  return *state;
}

}  // namespace

const ScreenProfile& CurrentScreen() {
  return State().profile;
}

Surface ScreenSurface() {
  ScreenState& state = State();
  return Surface{state.pixels.data(), state.profile.width, state.profile.height,
                 state.profile.width};
}

int ScaleToDpi(int pixels) {
  int dpi = CurrentScreen().dpi;
  int magnitude = pixels < 0 ? -pixels : pixels;
  // Adding 48, half of 96, rounds to nearest: 2 at 120 dpi gives (240 + 48) / 96 = 3. Working on
  // the magnitude makes -2 give -3, where integer division of the negative sum would give -2.
  int scaled = (magnitude * dpi + 48) / 96;
  return pixels < 0 ? -scaled : scaled;
}

int TitleBandHeight() {
  return ScaleToDpi(26);
}

RECT ScreenWorkArea() {
  const ScreenProfile& profile = CurrentScreen();
  return RECT{0, TitleBandHeight(), profile.width, profile.height};
}

void RotateScreen() {
  ScreenState& state = State();
  std::swap(state.profile.width, state.profile.height);
  // The number of pixels is unchanged but the row length is not, so the old picture is wiped to
  // white and a Surface taken earlier has the wrong stride.
  state.pixels.assign(static_cast<std::size_t>(state.profile.width) * state.profile.height,
                      0xFFFFFFu);
  state.backEnd->Resize(state.profile.width, state.profile.height);
}

void PresentScreen() {
  ScreenState& state = State();
  state.backEnd->Present(ScreenSurface());
}

std::string_view DisplayBackEndName() {
  return State().backEnd->Name();
}

bool WaitForScreenEvents(int timeoutMs, ScreenEventSink& sink) {
  ScreenState& state = State();
  // Requests that arrived while the program was busy are served before any waiting.
  if (detail::ServeControlRequests(sink)) {
    return true;
  }
  bool handled = state.backEnd->Wait(timeoutMs, sink);
  // The wait may have ended because of a wake from the control socket. Serving comes first in the
  // expression because a true `handled` on the left would skip it.
  return detail::ServeControlRequests(sink) || handled;
}

void RaiseScreen() {
  State().backEnd->Raise();
}

}  // namespace wce
