// The message queue, timers, input from the screen and the requests of other processes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>

#include "platform/user/layer.h"

namespace wce::user {
namespace {

// One SetTimer registration, known by window and id together. No tick is queued for it:
// TakeMessage makes a WM_TIMER once `due`, a GetTickCount value, has been reached.
struct Timer {
  HWND window;
  std::uintptr_t id;
  UINT elapse;
  DWORD due;
  TIMERPROC proc;
};

// Input as it arrived, not yet routed to a window (private message numbers, never dispatched).
constexpr UINT kRawStylusDown = 0x03F0;
constexpr UINT kRawStylusUp = 0x03F1;
constexpr UINT kRawStylusMove = 0x03F2;
constexpr UINT kRawKeyDown = 0x03F3;
constexpr UINT kRawKeyUp = 0x03F4;
// TakeMessage recognises raw entries by the range kRawStylusDown to kRawChar, so a further kind
// must keep the range's two ends in step.
constexpr UINT kRawChar = 0x03F5;

// `posted` holds routed messages and raw input in one order of arrival; quitting and timers are
// kept as state and become messages only in TakeMessage. The stylus and scroll targets remember
// where a press went, so that moves and the release follow it. They are handles, resolved again at
// each use, because the window may be destroyed in between.
struct QueueState {
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  std::uintptr_t nextTimerId = 0x7000;
  HWND stylusTarget = nullptr;
  HWND scrollTarget = nullptr;
  HWND capture = nullptr;
  SoftKeyFinder softKeys;
  // Raised by NotePaintBegun and compared by DispatchMessageW across a WM_PAINT, to learn whether
  // the window procedure began painting.
  unsigned paintSerial = 0;
};

// Made on first use and never deleted, so the queue is still there for code that runs while static
// objects are being destroyed.
QueueState& Q() {
  static QueueState* state = new QueueState;
  return *state;
}

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = GetTickCount();
  return msg;
}

// A window filter also admits messages for the window's descendants, found by walking up from the
// target. A filter handle that no longer resolves matches nothing, since the walk never compares a
// null pointer.
bool InFilter(const MSG& msg, HWND window, UINT min, UINT max) {
  if (window != nullptr) {
    Window* target = FromHandle(msg.hwnd);
    Window* wanted = FromHandle(window);
    bool related = false;
    for (Window* w = target; w != nullptr; w = w->parent) related = related || w == wanted;
    if (!related)
      return false;
  }
  // Two zero limits mean no range at all; otherwise both ends belong to the range.
  return (min == 0 && max == 0) || (msg.message >= min && msg.message <= max);
}

// Searches depth first, a parent before its children, so that a parent paints beneath them. A
// hidden window ends the search of its whole subtree, even where a child has an update waiting.
Window* FindPaintable(Window* window) {
  if (!window->visible)
    return nullptr;
  if (window->hasUpdate)
    return window;
  for (Window* child : window->children) {
    if (Window* found = FindPaintable(child))
      return found;
  }
  return nullptr;
}

void RouteRawInput(const MSG& raw);

// Gives the next message in a fixed order of precedence: posted entries, quit, painting, then due
// timers. Without `remove` the message found stays available, but raw input met on the way is
// still routed and entries of vanished windows are still dropped.
bool TakeMessage(MSG* out, HWND window, UINT min, UINT max, bool remove) {
  QueueState& q = Q();
  for (std::size_t i = 0; i < q.posted.size();) {
    // A copy, because the entry may be erased from the queue before it is used.
    MSG entry = q.posted[i];
    // The null window is part of the test: WM_LAYER_DESCRIBE has the same number as
    // kRawStylusDown, and a message addressed to a window must not be taken for raw input.
    if (entry.message >= kRawStylusDown && entry.message <= kRawChar && entry.hwnd == nullptr) {
      // Routing may post: what it posts takes the raw entry's place in the order.
      q.posted.erase(q.posted.begin() + static_cast<std::ptrdiff_t>(i));
      // With a raw key at index 0 and two entries behind it, `before` is 2 after the erase; the
      // WM_KEYDOWN that routing appends at index 2 is then moved to index 0.
      std::size_t before = q.posted.size();
      RouteRawInput(entry);
      std::vector<MSG> added(q.posted.begin() + static_cast<std::ptrdiff_t>(before),
                             q.posted.end());
      q.posted.erase(q.posted.begin() + static_cast<std::ptrdiff_t>(before), q.posted.end());
      q.posted.insert(q.posted.begin() + static_cast<std::ptrdiff_t>(i), added.begin(),
                      added.end());
      // The index stays where it is, so the next turn looks at what routing put there, or at the
      // following entry if it posted nothing.
      continue;
    }
    if (entry.hwnd != nullptr && FromHandle(entry.hwnd) == nullptr) {
      q.posted.erase(q.posted.begin() + static_cast<std::ptrdiff_t>(i));  // its window is gone
      continue;
    }
    if (InFilter(entry, window, min, max)) {
      *out = entry;
      if (remove)
        q.posted.erase(q.posted.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
    ++i;
  }
  // Reached only when no posted entry passes the filter, so messages posted before the quit are
  // delivered first. The quit itself disregards the filter, and a peek leaves the flag set.
  if (q.quit) {
    *out = MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
    if (remove)
      q.quit = false;
    return true;
  }
  auto& order = ZOrder();
  // Topmost windows paint first. Taking a WM_PAINT does not clear the window's update, even with
  // `remove`, so the same message is made again until something validates the window.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (Window* paintable = FindPaintable(*it)) {
      MSG paint = MakeMessage(HandleOf(paintable), WM_PAINT, 0, 0);
      if (InFilter(paint, window, min, max)) {
        *out = paint;
        return true;
      }
    }
  }
  DWORD now = GetTickCount();
  for (Timer& timer : q.timers) {
    // The signed difference keeps the order right when the tick count wraps: with `now` 0xFFFFFFF0
    // and `due` 5 it is -21, so the timer is not yet due.
    if (static_cast<std::int32_t>(now - timer.due) < 0)
      continue;
    // The callback travels in lParam, where DispatchMessageW finds it; a null one leaves lParam 0
    // and the tick goes to the window procedure.
    MSG tick = MakeMessage(timer.window, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc));
    if (!InFilter(tick, window, min, max))
      continue;
    *out = tick;
    // One message however many periods passed; the next period counts from now.
    if (remove)
      timer.due = now + timer.elapse;
    return true;
  }
  return false;
}

// How much faster than real time the program's clock runs (WCE_CLOCK "fast:N@...").
unsigned ClockSpeed() {
  // The setting is read once and kept. Parsing stops at the first character that is no digit, so
  // "fast:8@..." gives 8; a zero or missing number gives 1, which also keeps NextWaitMs from
  // dividing by zero.
  static unsigned speed = [] {
    const char* setting = std::getenv("WCE_CLOCK");
    if (setting == nullptr || std::strncmp(setting, "fast:", 5) != 0)
      return 1u;
    unsigned long value = std::strtoul(setting + 5, nullptr, 10);
    return value == 0 ? 1u : static_cast<unsigned>(value);
  }();
  return speed;
}

// How long GetMessageW may sleep, in real milliseconds: -1 without timers, 0 when one is already
// due.
int NextWaitMs() {
  QueueState& q = Q();
  if (q.timers.empty())
    return -1;
  DWORD now = GetTickCount();
  std::int64_t soonest = INT32_MAX;
  for (const Timer& timer : q.timers) {
    // Taken as a signed difference, an overdue timer counts as negative instead of as a very long
    // wait.
    soonest = std::min<std::int64_t>(soonest, static_cast<std::int32_t>(timer.due - now));
  }
  if (soonest <= 0)
    return 0;
  // Rounded up so that the sleep does not end just short of the timer: 25 program milliseconds at
  // speed 10 become 3 real ones, not 2.
  std::int64_t real = (soonest + ClockSpeed() - 1) / ClockSpeed();
  // A clock frozen or changed by the program itself does not move with real time: look again
  // each second rather than sleep past a timer that such a clock made due.
  return static_cast<int>(std::min<std::int64_t>(real, 1000));
}

// The offsets pass through short so that points left of or above the client area survive: 3 pixels
// to the left gives the low word 0xFFFD, which GET_X_LPARAM reads back as -3. This happens when a
// drag leaves the window.
LPARAM ClientPoint(Window* window, int x, int y) {
  POINT origin = ClientOriginOf(window);
  return MAKELPARAM(static_cast<WORD>(static_cast<short>(x - origin.x)),
                    static_cast<WORD>(static_cast<short>(y - origin.y)));
}

// The right and bottom edges lie outside, so two windows side by side never both claim a pixel.
bool Contains(const RECT& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Finds the deepest child under a screen point, later children winning where siblings overlap.
// Disabled and hidden children are passed over, so the tap falls to what else lies there, in the
// end to `window` itself.
Window* ChildAt(Window* window, int x, int y) {
  for (auto it = window->children.rbegin(); it != window->children.rend(); ++it) {
    Window* child = *it;
    if (child->visible && child->enabled && Contains(ScreenRectOf(child), x, y)) {
      return ChildAt(child, x, y);
    }
  }
  return window;
}

// Works in two stages: the On... handlers for stylus, keys and text only queue raw entries, and
// Route, run from TakeMessage, later finds the window and posts the real message. It has no fields
// of its own; whatever must last between events lies in Q().
class InputSink final : public ScreenEventSink {
 public:
  // The null window marks the entry as raw. Coordinates are packed as signed 16-bit halves, the
  // form in which Route unpacks them.
  static void Raw(UINT kind, WPARAM wParam, int x, int y) {
    Q().posted.push_back(MakeMessage(nullptr, kind, wParam,
                                     MAKELPARAM(static_cast<WORD>(static_cast<short>(x)),
                                                static_cast<WORD>(static_cast<short>(y)))));
  }

  void RouteStylus(int x, int y, bool down) {
    QueueState& q = Q();
    // A release goes to whatever the press was given to, wherever the stylus is now. Both targets
    // are then cleared so that later moves reach nobody.
    if (!down) {
      if (Window* scrolled = FromHandle(q.scrollTarget))
        ScrollBarStylusUp(scrolled);
      q.scrollTarget = nullptr;
      if (Window* target = FromHandle(q.stylusTarget)) {
        PostMessageW(HandleOf(target), WM_LBUTTONUP, 0, ClientPoint(target, x, y));
      }
      q.stylusTarget = nullptr;
      return;
    }
    // A capture is looked at before everything else, so the press skips the title band, the
    // stacking order and the scroll bars.
    if (Window* captured = FromHandle(q.capture)) {
      q.stylusTarget = HandleOf(captured);
      PostMessageW(q.stylusTarget, WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(captured, x, y));
      return;
    }
    if (y < TitleBandHeight()) {
      Window* active = ActiveWindow();
      // The button takes the rightmost 40 pixels of the band, scaled to the screen's dpi, and a
      // tap there arrives as the command IDOK. A press elsewhere in the band reaches no window.
      if (active != nullptr && active->doneButton && x >= ScreenSurface().width - ScaleToDpi(40)) {
        PostMessageW(HandleOf(active), WM_COMMAND, IDOK, 0);
      }
      return;
    }
    auto& order = ZOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      Window* top = *it;
      // The first shown window from the top that contains the point settles the matter; the
      // windows beneath it are not asked.
      if (!top->visible || !Contains(top->rect, x, y))
        continue;
      // A window behind a modal box takes no input, nor does its menu bar.
      if (!TakesInput(top))
        return;
      if (!top->noActivate && ActiveWindow() != top)
        BringToFront(top, true);
      // The scroll bar is tried before the client area, and a press it takes sets only the scroll
      // target, so the window gets no WM_LBUTTONDOWN for it.
      if (ScrollBarStylusDown(top, x, y)) {
        q.scrollTarget = HandleOf(top);
        return;
      }
      Window* target = ChildAt(top, x, y);
      // When no child lies under the point, `target` is `top`, whose scroll bar has just been
      // tried.
      if (target != top && ScrollBarStylusDown(target, x, y)) {
        q.scrollTarget = HandleOf(target);
        return;
      }
      q.stylusTarget = HandleOf(target);
      PostMessageW(q.stylusTarget, WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(target, x, y));
      return;
    }
  }

  // Follows the target recorded by the press; a move with no press before it is dropped.
  void RouteStylusMove(int x, int y) {
    QueueState& q = Q();
    if (Window* scrolled = FromHandle(q.scrollTarget)) {
      ScrollBarStylusMove(scrolled, x, y);
    } else if (Window* target = FromHandle(q.stylusTarget)) {
      PostMessageW(HandleOf(target), WM_MOUSEMOVE, MK_LBUTTON, ClientPoint(target, x, y));
    }
  }

  // Where keys and typed text go: the window holding the capture, else the focus, else the
  // active window.
  HWND KeyTarget() {
    QueueState& q = Q();
    // The capture counts only while its window still exists; a stale handle falls through to the
    // focus.
    HWND target = FromHandle(q.capture) != nullptr ? q.capture : GetFocus();
    if (target == nullptr)
      target = HandleOf(ActiveWindow());
    return target;
  }

  void RouteKey(unsigned virtualKey, bool down) {
    QueueState& q = Q();
    HWND target = nullptr;
    // F1 and F2 are the soft keys: without a capture they go to the active window's soft-key bar.
    if (FromHandle(q.capture) == nullptr && (virtualKey == 0x70 || virtualKey == 0x71) &&
        q.softKeys) {
      target = q.softKeys(HandleOf(ActiveWindow()));
    }
    // Other keys come here, and so do F1 and F2 when the finder has no bar for the active window.
    if (target == nullptr)
      target = KeyTarget();
    if (target == nullptr)
      return;
    Window* window = FromHandle(target);
    if (window == nullptr || !TakesInput(window))
      return;
    // The low word is a repeat count of 1. A release also sets bits 30 and 31, the key's previous
    // state and the transition, as Windows does for WM_KEYUP.
    LPARAM flags = down ? 1 : static_cast<LPARAM>(0xC0000001u);
    PostMessageW(target, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, flags);
  }

  // Typed text goes where keys go, as characters; the soft-key bar takes none.
  void RouteChar(WCHAR unit) {
    HWND target = KeyTarget();
    Window* window = FromHandle(target);
    if (window == nullptr || !TopLevelOf(window)->enabled)
      return;
    PostMessageW(target, WM_CHAR, unit, 1);
  }

  // Input waits in the queue as it came and finds its window only when its turn comes, so that a
  // key that opens a menu has done so before the next key is routed.
  void OnStylus(int x, int y, bool down) override {
    Raw(down ? kRawStylusDown : kRawStylusUp, 0, x, y);
  }
  void OnStylusMove(int x, int y) override { Raw(kRawStylusMove, 0, x, y); }
  void OnKey(unsigned virtualKey, bool down) override {
    Raw(down ? kRawKeyDown : kRawKeyUp, virtualKey, 0, 0);
  }
  void OnText(std::u16string_view text) override {
    // One entry for each UTF-16 unit, so a character outside the basic plane arrives as two
    // WM_CHAR messages.
    for (char16_t unit : text) Raw(kRawChar, unit, 0, 0);
  }
  void Route(const MSG& raw) {
    // The macros extend the sign, undoing the packing in Raw; for keys and text both values are 0
    // and go unused.
    int x = GET_X_LPARAM(raw.lParam);
    int y = GET_Y_LPARAM(raw.lParam);
    switch (raw.message) {
      case kRawStylusDown:
        RouteStylus(x, y, true);
        break;
      case kRawStylusUp:
        RouteStylus(x, y, false);
        break;
      case kRawStylusMove:
        RouteStylusMove(x, y);
        break;
      case kRawKeyDown:
        RouteKey(static_cast<unsigned>(raw.wParam), true);
        break;
      case kRawKeyUp:
        RouteKey(static_cast<unsigned>(raw.wParam), false);
        break;
      case kRawChar:
        RouteChar(static_cast<WCHAR>(raw.wParam));
        break;
      default:
        break;
    }
  }

  void OnRotate() override { RotateAndNotify(); }

  // Asks the unowned windows only; menu bars and other windows that never activate are left out.
  // Posting runs no window procedure here, so ZOrder() cannot change during the loop.
  void OnCloseRequest() override {
    for (Window* window : ZOrder()) {
      if (window->owner == nullptr && !window->noActivate) {
        PostMessageW(HandleOf(window), WM_CLOSE, 0, 0);
      }
    }
  }

  std::string OnControl(const std::string& request) override {
    return HandleControlRequest(request);
  }
};

InputSink& Sink() {
  static InputSink sink;
  return sink;
}

void RouteRawInput(const MSG& raw) {
  Sink().Route(raw);
}

// Composes first, so that what was painted while handling messages is on the screen before the
// program sleeps.
void WaitForInput(int timeoutMs) {
  ComposeScreen();
  WaitForScreenEvents(timeoutMs, Sink());
}

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned here: as a signed char, 0xE9 would be negative and index before the
  // table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reverses Hex, so it knows lower-case digits only. A last digit without a partner is dropped:
// "4a6" gives just "J".
std::string Unhex(std::string_view hex) {
  // A peer's request is checked, not trusted: a bad digit ends the text.
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = digit(hex[i]);
    int low = digit(hex[i + 1]);
    if (high < 0 || low < 0)
      break;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// Keeps null and empty text apart: null becomes "-", an empty string "=". Neither is an empty
// word, and hex holds no spaces, so the request can be split at blanks.
std::string EncodeField(LPCWSTR text) {
  return text == nullptr ? std::string("-") : "=" + Hex(ToUtf8(text));
}

// The field must not be empty, as substr(1) would throw; HandleControlRequest checks this first.
// On false `out` is untouched and the caller passes null instead.
bool DecodeField(const std::string& field, std::u16string& out) {
  if (field == "-")
    return false;
  out = FromUtf8(Unhex(std::string_view(field).substr(1)));
  return true;
}

// Tabs part the fields and newlines the windows in a listing, so neither may occur in a name or
// title.
std::string Printable(std::u16string_view text) {
  std::string utf8 = ToUtf8(text);
  std::replace(utf8.begin(), utf8.end(), '\t', ' ');
  std::replace(utf8.begin(), utf8.end(), '\n', ' ');
  return utf8;
}

// Writes one line for the window and then its children's lines, so a parent always precedes its
// descendants.
void ListWindow(Window* window, std::ostringstream& out) {
  RECT r = ScreenRectOf(window);
  char handle[32];
  std::snprintf(handle, sizeof handle, "0x%lx", static_cast<unsigned long>(window->handle));
  out << handle << '\t' << Printable(window->windowClass->name) << '\t' << Printable(window->title)
      << '\t' << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << '\t'
      << DescribeWindow(window);
  if (window->parent != nullptr) {
    out << ",id=" << static_cast<long>(static_cast<std::intptr_t>(window->id));
  }
  std::string state;
  // The string's address can travel in lParam because the window procedure runs in this process.
  // An answer without text adds no field.
  if (SendMessageW(HandleOf(window), WM_LAYER_DESCRIBE, 0, reinterpret_cast<LPARAM>(&state)) != 0 &&
      !state.empty()) {
    std::replace(state.begin(), state.end(), '\t', ' ');
    std::replace(state.begin(), state.end(), '\n', ' ');
    out << '\t' << state;
  }
  out << '\n';
  for (Window* child : window->children) ListWindow(child, out);
}

}  // namespace

void SetStylusCapture(HWND window) {
  // Only the handle is kept. Routing resolves it at each use, so the capture of a destroyed window
  // lapses by itself.
  Q().capture = window;
}
HWND GetStylusCapture() {
  return Q().capture;
}
void SetSoftKeyFinder(SoftKeyFinder finder) {
  Q().softKeys = std::move(finder);
}

void KillWindowTimers(HWND window) {
  auto& timers = Q().timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.window == window; }),
               timers.end());
}

void NotePaintBegun() {
  ++Q().paintSerial;
}

void RotateAndNotify() {
  // The screen turns before the windows are told, so that they find the new size when they handle
  // the message.
  RotateScreen();
  for (Window* window : ZOrder()) {
    InvalidateRect(HandleOf(window), nullptr, TRUE);
    PostMessageW(HandleOf(window), WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
  }
  MarkScreenDirty();
}

// Serves one request, whose first word is the verb. Some replies are read by the other process's
// code: FindWindowW looks for a leading "0x" and SetForegroundWindow for exactly "ok\n", so these
// must change together.
std::string HandleControlRequest(const std::string& request) {
  std::istringstream in(request);
  std::string verb;
  in >> verb;
  InputSink& sink = Sink();
  if (verb == "list") {
    std::ostringstream out;
    auto& order = ZOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) ListWindow(*it, out);
    std::string text = out.str();
    // A process without windows answers a lone newline, so the reply is never empty.
    return text.empty() ? std::string("\n") : text;
  }
  if (verb == "screen") {
    const ScreenProfile& screen = CurrentScreen();
    return std::to_string(screen.width) + " " + std::to_string(screen.height) + " " +
           std::to_string(screen.dpi) + "\n";
  }
  if (verb == "tap") {
    int x = 0;
    int y = 0;
    if (!(in >> x >> y))
      return "error tap needs x and y\n";
    // Press and release are only queued here; "ok" means accepted, not yet handled by a window.
    sink.OnStylus(x, y, true);
    sink.OnStylus(x, y, false);
    return "ok\n";
  }
  if (verb == "key") {
    unsigned vk = 0;
    if (!(in >> vk) || vk == 0 || vk > 255)
      return "error key needs a virtual key\n";
    sink.OnKey(vk, true);
    sink.OnKey(vk, false);
    return "ok\n";
  }
  if (verb == "type") {
    std::string hex;
    in >> hex;
    std::u16string text = FromUtf8(Unhex(hex));
    if (text.empty())
      return "error type needs text\n";
    sink.OnText(text);
    return "ok\n";
  }
  if (verb == "rotate") {
    RotateAndNotify();
    return "ok\n";
  }
  if (verb == "screenshot") {
    // The picture goes back in the reply, after "png\n": the program opens no file that a client
    // names (a FIFO there would freeze it; a planted link would make it write elsewhere).
    std::string rest;
    // Leading blanks are skipped, so spaces after the verb do not count as a path.
    std::getline(in >> std::ws, rest);
    if (!rest.empty())
      return "error screenshot takes no path: wcectl writes the file\n";
    // Brings the screen up to date first, as the picture is taken from its surface.
    ComposeScreen();
    std::string png;
    return EncodeSurfacePng(ScreenSurface(), png) ? "png\n" + png : "error cannot encode\n";
  }
  if (verb == "find") {
    std::string classField;
    std::string titleField;
    in >> classField >> titleField;
    if (classField.empty() || titleField.empty())
      return "error find needs two fields\n";
    std::u16string className;
    std::u16string title;
    bool hasClass = DecodeField(classField, className);
    bool hasTitle = DecodeField(titleField, title);
    // A "-" field arrives as a null pointer and "=" as an empty string, the difference EncodeField
    // kept.
    HWND found =
        FindLocalWindow(hasClass ? className.c_str() : nullptr, hasTitle ? title.c_str() : nullptr);
    if (found == nullptr)
      return "none\n";
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx\n",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(found)));
    return text;
  }
  if (verb == "foreground") {
    std::string handleText;
    in >> handleText;
    // Base 0 accepts the "0x" prefix that SetForegroundWindow writes.
    auto value = static_cast<std::uintptr_t>(std::strtoull(handleText.c_str(), nullptr, 0));
    return ForegroundLocal(reinterpret_cast<HWND>(value)) ? "ok\n" : "error no such window\n";
  }
  return "error unknown request\n";
}

}  // namespace wce::user

using namespace wce::user;

// Calls the window procedure directly on the caller's stack, ahead of whatever is queued, and
// returns its result. A handle that does not resolve gives 0, the same as a procedure that answers
// 0.
LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* window = FromHandle(handle);
  // Windows of other processes are reached only through FindWindowW/SetForegroundWindow.
  if (window == nullptr)
    return 0;
  WNDPROC proc = window->proc;
  return proc(HandleOf(window), message, wParam, lParam);
}

BOOL PostMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null handle is allowed: the message then belongs to no window and is delivered through the
  // queue alone.
  if (handle != nullptr && FromHandle(handle) == nullptr) {
    SetLastError(1400);
    return FALSE;
  }
  Q().posted.push_back(MakeMessage(handle, message, wParam, lParam));
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  // Only a flag, not a queue entry, which is how TakeMessage can hold the quit back behind
  // messages already posted.
  Q().quit = true;
  Q().quitCode = exitCode;
}

BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr)
    return -1;
  // A wait can end with nothing to deliver, for instance after the one-second limit in NextWaitMs
  // or on input that no window takes, so the queue is tried again each time.
  for (;;) {
    FreeDestroyedWindows();
    if (TakeMessage(message, window, filterMin, filterMax, true)) {
      return message->message == WM_QUIT ? FALSE : TRUE;
    }
    WaitForInput(NextWaitMs());
  }
}

BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (message == nullptr)
    return FALSE;
  // A timeout of 0 gathers input that has already arrived without sleeping.
  WaitForScreenEvents(0, Sink());
  return TakeMessage(message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE
                                                                                            : FALSE;
}

BOOL TranslateMessage(const MSG* message) {
  if (message == nullptr || message->message != WM_KEYDOWN)
    return FALSE;
  // Keys that make characters on the device's keypad: letters, digits, space, backspace, point.
  WPARAM vk = message->wParam;
  WCHAR character = 0;
  // Letter keys carry the capital's code and come out in lower case: 0x41 becomes 0x61, "a".
  if (vk >= 'A' && vk <= 'Z')
    character = static_cast<WCHAR>(vk - 'A' + 'a');
  if ((vk >= '0' && vk <= '9') || vk == 0x20 || vk == 0x08)
    character = static_cast<WCHAR>(vk);
  if (vk == 0xBE)
    character = u'.';
  if (character == 0)
    return FALSE;
  MSG charMessage = *message;
  charMessage.message = WM_CHAR;
  charMessage.wParam = character;
  // Put at the front so that the character follows its key at once, ahead of keys already waiting.
  // The copy keeps the key's window and time.
  Q().posted.push_front(charMessage);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr)
    return 0;
  // Handled before the window is checked, because a timer set without a window has a null handle
  // and lives by its callback alone.
  if (message->message == WM_TIMER && message->lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(message->lParam);
    proc(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
    return 0;
  }
  if (FromHandle(message->hwnd) == nullptr)
    return 0;
  // Taken before the call so that any painting begun by the procedure shows as a changed serial.
  unsigned before = Q().paintSerial;
  LRESULT result = SendMessageW(message->hwnd, message->message, message->wParam, message->lParam);
  if (message->message == WM_PAINT && Q().paintSerial == before) {
    // A procedure that never begins painting would be asked again at once, for ever.
    ValidateRect(message->hwnd, nullptr);
  }
  return result;
}

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT elapse, TIMERPROC timerFunc) {
  if (window != nullptr && FromHandle(window) == nullptr) {
    SetLastError(1400);
    return 0;
  }
  QueueState& q = Q();
  // Without a window the caller's id is ignored and a fresh one given; only the returned value can
  // stop that timer.
  if (window == nullptr)
    id = q.nextTimerId++;
  // At least 1, so that each tick taken moves `due` past the present; with 0 the timer would be
  // due again at once.
  elapse = std::max<UINT>(elapse, 1);
  DWORD due = GetTickCount() + elapse;
  for (Timer& timer : q.timers) {
    if (timer.window == window && timer.id == id) {
      // The same window and id replace the timer in place and start its period anew, so no pair is
      // listed twice.
      timer = Timer{window, id, elapse, due, timerFunc};
      return id == 0 ? 1 : id;
    }
  }
  q.timers.push_back(Timer{window, id, elapse, due, timerFunc});
  // The result must be nonzero to mean success, so id 0 is reported as 1; the timer itself keeps
  // id 0, and that is what WM_TIMER carries and KillTimer expects.
  return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND window, std::uintptr_t id) {
  auto& timers = Q().timers;
  auto found = std::find_if(timers.begin(), timers.end(),
                            [&](const Timer& t) { return t.window == window && t.id == id; });
  if (found == timers.end())
    return FALSE;
  timers.erase(found);
  // A tick already due but not yet taken goes with the timer, as it is made only when taken.
  return TRUE;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  // The program's own windows come first; other processes are asked only when none of them
  // matches.
  if (HWND local = FindLocalWindow(className, windowName))
    return local;
  std::string request = "find " + EncodeField(className) + " " + EncodeField(windowName);
  for (int pid : wce::ControlPeers()) {
    std::string reply;
    // A failed call, "none" or an error reply moves on to the next process.
    if (!wce::ControlCall(pid, request, reply, 2000) || reply.rfind("0x", 0) != 0)
      continue;
    auto value = static_cast<std::uintptr_t>(std::strtoull(reply.c_str(), nullptr, 0));
    // A handle names its process, so one that does not belong to the process that answered is
    // passed over.
    if (ProcessOfHandle(reinterpret_cast<HWND>(value)) == pid)
      return reinterpret_cast<HWND>(value);
  }
  return nullptr;
}

BOOL SetForegroundWindow(HWND window) {
  // The handle alone tells which process must act: this one directly, another through a control
  // request.
  int pid = ProcessOfHandle(window);
  if (pid == getpid())
    return ForegroundLocal(window);
  if (pid <= 0)
    return FALSE;
  char request[64];
  std::snprintf(request, sizeof request, "foreground 0x%lx",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)));
  std::string reply;
  return wce::ControlCall(pid, request, reply, 2000) && reply == "ok\n" ? TRUE : FALSE;
}
