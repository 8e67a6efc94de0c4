// The screen of a process: its profile, its pixels, the back end that shows them, and the control
// socket through which other processes (FindWindowW, SetForegroundWindow, wcectl) reach it.
// Layer-only: the programs never include this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi_bridge.h"
#include "platform/windef.h"

namespace wce {

// ---- profiles --------------------------------------------------------------------------------

struct ScreenProfile {
  std::string name;  // the WCE_SCREEN value that chooses it
  int width = 0;
  int height = 0;
  int dpi = 0;
};

const std::vector<ScreenProfile>& ScreenProfiles();
// By name ("qvga", "vga", "qvga-landscape", "vga-landscape", "square") or as "<w>x<h>@<dpi>".
bool FindScreenProfile(std::string_view name, ScreenProfile& out);
// WCE_SCREEN, or "vga" (480x640 at 192 dpi) when unset or unknown.
ScreenProfile ChosenScreenProfile();

// ---- the screen ------------------------------------------------------------------------------

// The screen is created on first use with the chosen profile and back end.
const ScreenProfile& CurrentScreen();
Surface ScreenSurface();
// Pixels designed for 96 dpi, scaled to the screen (rounded to nearest, sign kept).
int ScaleToDpi(int pixels);
// The title band at the top: ScaleToDpi(26) pixels.
int TitleBandHeight();
// Everything below the title band.
RECT ScreenWorkArea();
// Swaps the screen's sides; the caller notifies the windows.
void RotateScreen();
// Shows the screen's pixels through the back end (a no-op when headless).
void PresentScreen();
// Brings the back end's window forward on the desktop.
void RaiseScreen();
// "headless" or "sdl".
std::string_view DisplayBackEndName();

// Pixels to PNG bytes (cairo's writer). The program never writes a screenshot file itself: the
// bytes travel in the control reply and the client writes them where it likes.
bool EncodeSurfacePng(const Surface& surface, std::string& png);

// ---- chrome drawing (the layer's own bars, boxes and menus) -----------------------------------

void FillSurfaceRect(const Surface& surface, const RECT& rect, std::uint32_t rgb);
void FrameSurfaceRect(const Surface& surface, const RECT& rect, std::uint32_t rgb);
enum class TextAlign { Left, Center, Right };
// One or more lines of text inside `rect`, vertically centred; `pixelHeight` is the em size.
// Wraps at word boundaries when `wrap` is set. Returns the height used.
int DrawSurfaceText(const Surface& surface, const RECT& rect, std::u16string_view text,
                    int pixelHeight, std::uint32_t rgb, bool bold, TextAlign align,
                    bool wrap = false);
int MeasureSurfaceText(std::u16string_view text, int pixelHeight, bool bold, int wrapWidth,
                       int* width);

// ---- events ----------------------------------------------------------------------------------

// What the window layer does with the screen's input and with control requests. All calls come
// from the thread that waits in WaitForScreenEvents, the program's only user-interface thread.
class ScreenEventSink {
 public:
  virtual ~ScreenEventSink() = default;
  virtual void OnStylus(int x, int y, bool down) = 0;
  virtual void OnStylusMove(int x, int y) = 0;
  virtual void OnKey(unsigned virtualKey, bool down) = 0;
  // Typed text (UTF-16), which reaches the focused window as WM_CHAR.
  virtual void OnText(std::u16string_view /*text*/) {}
  virtual void OnRotate() = 0;
  // The back end's window was closed by the user.
  virtual void OnCloseRequest() = 0;
  // A request line from another process; returns the reply (one or more lines).
  virtual std::string OnControl(const std::string& request) = 0;
};

// Waits up to `timeoutMs` real milliseconds (-1: without end) for input or a control request and
// hands what arrives to `sink`. Returns true when something was handled.
bool WaitForScreenEvents(int timeoutMs, ScreenEventSink& sink);

// ---- the control socket ----------------------------------------------------------------------

// Opens this process's socket (idempotent); WaitForScreenEvents serves it.
void StartControlServer();
// Processes (by pid) with a live control socket in the runtime directory, this one excluded.
// Sockets of processes that have ended are removed.
std::vector<int> ControlPeers();
// Sends one request to a process and reads its whole reply. False when the process cannot be
// reached or does not answer within `timeoutMs`.
bool ControlCall(int pid, const std::string& request, std::string& reply, int timeoutMs = 5000);
std::string ControlSocketPath(int pid);

// Key names for wcectl and the control protocol: "RETURN", "UP", "F1", "A", ... or a number.
bool VirtualKeyFromName(std::string_view name, unsigned& virtualKey);

}  // namespace wce
