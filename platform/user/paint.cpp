// Painting: update regions, device contexts over the windows' backing stores, and the composition
// of the screen from the windows in their order.
#include <algorithm>

#include "platform/gdi_bridge.h"
#include "platform/user/layer.h"
#ifdef WCE_HAVE_GDI
#include "platform/gdi.h"
#endif

namespace wce::user {

// Tracks what each window must repaint, gives out device contexts onto backing stores, and builds
// the screen from those stores. InvalidateRect grows a window's update rectangle; BeginPaint takes
// and clears it, and clips the context to it. Finishing a paint or releasing a context only sets a
// shared dirty flag. ComposeScreen returns at once while that flag is clear; otherwise it copies
// the visible windows in order, adds scroll bars and the title band, and presents the result.
void NotePaintBegun();

namespace {

// Starts true so that the first ComposeScreen draws even if nothing has been invalidated.
bool screenDirty = true;

// Rectangles that do not meet give an empty result, never a negative size: spans 0 to 10 and 20 to
// 30 give left 20 and right 10, and right is then raised to 20.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right < r.left)
    r.right = r.left;
  if (r.bottom < r.top)
    r.bottom = r.top;
  return r;
}

// Gives the bounding box, which may include pixels in neither rectangle. An empty rectangle at 0,0
// would still stretch it, so callers must check that both areas are real.
RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// A device context over the client area of `window`, clipped to `clientClip` (client pixels).
HDC ClientDC(Window* window, const RECT& clientClip) {
  Window* top = TopLevelOf(window);
  Surface surface = BackingOf(top);
  POINT client = ClientOriginOf(window);
  // Child windows draw into their top-level window's store, so the origin is relative to that
  // window: a client area at 30,80 on screen in a window at 10,50 starts at 20,30 in the store.
  POINT origin{client.x - top->rect.left, client.y - top->rect.top};
  RECT clip = Intersect(clientClip, ClientRectOf(window));
  // Children never draw outside their parents.
  for (Window* w = window->parent; w != nullptr; w = w->parent) {
    POINT o = ClientOriginOf(w);
    RECT parentClient = ClientRectOf(w);
    // Moves the ancestor's client area into this window's coordinates. With the ancestor at x 100,
    // 50 wide, and this window at 110, it spans -10 to 40, so drawing stops at 40.
    RECT inChild{parentClient.left + o.x - client.x, parentClient.top + o.y - client.y,
                 parentClient.right + o.x - client.x, parentClient.bottom + o.y - client.y};
    clip = Intersect(clip, inChild);
  }
  RECT surfaceClip{clip.left + origin.x, clip.top + origin.y, clip.right + origin.x,
                   clip.bottom + origin.y};
  int dpi = CurrentScreen().dpi;
  return CreateSurfaceDC(surface, origin, surfaceClip, dpi, dpi);
}

void DrawTitleBand(const Surface& screen) {
  int band = TitleBandHeight();
  RECT rect{0, 0, screen.width, band};
  FillSurfaceRect(screen, rect, 0x0A246A);
  Window* active = ActiveWindow();
  // With no active window the band stays filled but has no text or button.
  if (active == nullptr)
    return;
  int inset = ScaleToDpi(6);
  RECT text{inset, 0, screen.width - inset, band};
  if (active->doneButton) {
    int okWidth = ScaleToDpi(40);
    RECT ok{screen.width - okWidth + ScaleToDpi(4), ScaleToDpi(3), screen.width - ScaleToDpi(4),
            band - ScaleToDpi(3)};
    FrameSurfaceRect(screen, ok, 0xFFFFFF);
    DrawSurfaceText(screen, ok, u"ok", ScaleToDpi(12), 0xFFFFFF, true, TextAlign::Center);
    // The title ends where the button's strip begins, so a long one cannot run under it.
    text.right = screen.width - okWidth;
  }
  DrawSurfaceText(screen, text, active->title, ScaleToDpi(13), 0xFFFFFF, true, TextAlign::Left);
}

void Blit(const Surface& screen, Window* window) {
  const RECT& r = window->rect;
  for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, screen.height); ++y) {
    int sy = y - r.top;
    // The store can be shorter than the window's rectangle. Later rows would lie past its end too,
    // so the loop stops.
    if (sy >= window->pixelsHeight)
      break;
    int x0 = std::max<int>(r.left, 0);
    // The copy is limited by the window, the screen and the store. A window at left -20 and 100
    // wide, with a store as wide, fills columns 0 to 79 from store columns 20 to 99.
    int x1 = std::min<int>(
        {static_cast<int>(r.right), screen.width, static_cast<int>(r.left) + window->pixelsWidth});
    if (x1 <= x0)
      continue;
    // Store rows are pixelsWidth apart, but screen rows are stride apart, so the two offsets must
    // be computed separately.
    const std::uint32_t* from =
        window->pixels.data() + static_cast<std::size_t>(sy) * window->pixelsWidth + (x0 - r.left);
    std::copy(from, from + (x1 - x0),
              screen.pixels + static_cast<std::size_t>(y) * screen.stride + x0);
  }
}

// The window's own bar and those of its shown children (a list view scrolls by itself).
void DrawScrollBars(const Surface& screen, Window* window) {
  // Bars are drawn on the screen after the window's pixels and never enter its store. A hidden
  // child is skipped with everything below it.
  DrawScrollBar(screen, window);
  for (Window* child : window->children) {
    if (child->visible)
      DrawScrollBars(screen, child);
  }
}

}  // namespace

void MarkScreenDirty() {
  screenDirty = true;
}

void ComposeScreen() {
  if (!screenDirty)
    return;
  // Cleared before drawing, so a mark set during composition is kept for the next call.
  screenDirty = false;
  Surface screen = ScreenSurface();
  FillSurfaceRect(screen, RECT{0, 0, screen.width, screen.height}, 0xFFFFFF);
  // Later windows overwrite earlier ones, so the order must run from bottom to top.
  for (Window* window : ZOrder()) {
    if (!window->visible)
      continue;
    EnsureBacking(window);
    Blit(screen, window);
    DrawScrollBars(screen, window);
  }
  // The title band lies over everything, as the device's shell keeps it.
  DrawTitleBand(screen);
  PresentScreen();
}

}  // namespace wce::user

using namespace wce::user;

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase) {
  if (handle == nullptr) {
    // The whole screen: every window.
    for (Window* window : ZOrder()) InvalidateRect(HandleOf(window), nullptr, erase);
    return TRUE;
  }
  Window* window = FromHandle(handle);
  if (window == nullptr)
    return FALSE;
  RECT client = ClientRectOf(window);
  RECT area = rect == nullptr ? client : Intersect(*rect, client);
  if (area.right > area.left && area.bottom > area.top) {
    // The old rectangle counts only while hasUpdate is set; otherwise stale bounds would widen the
    // new area.
    window->update = window->hasUpdate ? Union(window->update, area) : area;
    window->hasUpdate = true;
    // An erase request persists through later calls without one, until the update is painted or
    // validated.
    window->eraseUpdate = window->eraseUpdate || erase != FALSE;
  }
  // Children lie inside the area and are painted again with it.
  for (Window* child : window->children) {
    // Only a request for the whole client area passes down to children; a given rectangle leaves
    // their update state unchanged.
    if (rect == nullptr)
      InvalidateRect(HandleOf(child), nullptr, erase);
  }
  MarkScreenDirty();
  return TRUE;
}

BOOL ValidateRect(HWND handle, const RECT* /*rect*/) {
  Window* window = FromHandle(handle);
  if (window == nullptr)
    return FALSE;
  window->hasUpdate = false;
  window->eraseUpdate = false;
  return TRUE;
}

HDC BeginPaint(HWND handle, PAINTSTRUCT* paint) {
  Window* window = FromHandle(handle);
  if (window == nullptr || paint == nullptr)
    return nullptr;
  NotePaintBegun();
  // The area is saved and the marks cleared before the erase message goes out, so an invalidation
  // made by its handler survives for the next paint. With no update pending, the context is
  // clipped to nothing.
  RECT area = window->hasUpdate ? window->update : RECT{0, 0, 0, 0};
  bool erase = window->eraseUpdate;
  window->hasUpdate = false;
  window->eraseUpdate = false;
  *paint = PAINTSTRUCT{};
  paint->rcPaint = area;
  paint->hdc = ClientDC(window, area);
  if (erase) {
    // A handler that returns 0 did not erase, so fErase tells the painter to fill the background
    // itself.
    paint->fErase =
        SendMessageW(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) == 0 ? TRUE
                                                                                          : FALSE;
  }
  return paint->hdc;
}

BOOL EndPaint(HWND /*handle*/, const PAINTSTRUCT* paint) {
  if (paint == nullptr)
    return FALSE;
  if (paint->hdc != nullptr)
    wce::ReleaseSurfaceDC(paint->hdc);
  MarkScreenDirty();
  return TRUE;
}

HDC GetDC(HWND handle) {
  if (handle == nullptr) {
    wce::Surface screen = wce::ScreenSurface();
    int dpi = wce::CurrentScreen().dpi;
    return wce::CreateSurfaceDC(screen, POINT{0, 0}, RECT{0, 0, screen.width, screen.height}, dpi,
                                dpi);
  }
  Window* window = FromHandle(handle);
  if (window == nullptr)
    return nullptr;
  // Unlike BeginPaint, this allows the whole client area and leaves the update marks alone.
  return ClientDC(window, ClientRectOf(window));
}

int ReleaseDC(HWND /*handle*/, HDC dc) {
  if (dc == nullptr)
    return 0;
  wce::ReleaseSurfaceDC(dc);
  MarkScreenDirty();
  return 1;
}

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      return SetWindowTextW(handle, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT:
      return GetWindowTextW(handle, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: {
      Window* window = FromHandle(handle);
      return window == nullptr ? 0 : static_cast<LRESULT>(window->title.size());
    }
    case WM_CLOSE:
      DestroyWindow(handle);
      return 0;
    // The begin and end pair clears the update region and sends any pending erase, so a window
    // without its own painting does not stay marked.
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(handle, &paint);
      EndPaint(handle, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      Window* window = FromHandle(handle);
      // Returning 0 makes BeginPaint report fErase as TRUE.
      if (window == nullptr || window->windowClass->info.hbrBackground == nullptr)
        return 0;
#ifdef WCE_HAVE_GDI
      RECT client = ClientRectOf(window);
      FillRect(reinterpret_cast<HDC>(wParam), &client, window->windowClass->info.hbrBackground);
#else
      (void)wParam;
#endif
      return 1;
    }
    default:
      return 0;
  }
}

BOOL UpdateWindow(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr)
    return FALSE;
  // WM_PAINT is dispatched directly, ahead of any queued messages, and only to a shown window with
  // something to paint.
  if (window->hasUpdate && IsWindowVisible(handle)) {
    MSG paint{};
    paint.hwnd = handle;
    paint.message = WM_PAINT;
    DispatchMessageW(&paint);
  }
  // The paint handler may have destroyed the window, so it is looked up again. The child list is
  // copied so that changes to it during the loop do not disturb the iteration.
  if (Window* still = FromHandle(handle)) {
    std::vector<Window*> children = still->children;
    for (Window* child : children) UpdateWindow(HandleOf(child));
  }
  return TRUE;
}
