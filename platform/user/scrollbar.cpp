// The vertical scroll bar of WS_VSCROLL windows: its state, its drawing at the window's right edge
// and the taps on it.
#include <algorithm>

#include "platform/user/layer.h"

namespace wce::user {
namespace {

// Keeps the scroll state of a window, draws its bar and turns stylus input into posted WM_VSCROLL
// messages. Drawing and hit testing both start from Measure, so what is seen and what is tapped
// agree. A drag runs from ScrollBarStylusDown through Move to Up and changes only the tracked
// position; the real position moves when the window answers with SetScrollInfo or SetScrollPos. A
// new range or page can show or hide the bar, which changes the client width and sends WM_SIZE.
struct Geometry {
  RECT bar;  // screen pixels
  RECT upArrow;
  RECT downArrow;
  RECT thumb;
  int trackTop = 0;
  int trackLength = 0;
  int thumbLength = 0;
};

// ClientRectOf tests the same two conditions, so the client area is narrowed exactly when a bar is
// drawn.
bool HasBar(const Window* window) {
  return (window->style & WS_VSCROLL) != 0 && window->vscroll.visible;
}

// The last page ends at max, so range 0 to 99 with page 10 stops at 90. The result is at least
// min, which keeps the clamps of callers valid.
int MaxPos(const ScrollBarState& s) {
  int page = static_cast<int>(std::max<unsigned>(s.page, 1));
  return std::max(s.min, s.max - page + 1);
}

Geometry Measure(const Window* window) {
  Geometry g;
  RECT screen = ScreenRectOf(window);
  int width = ScrollBarWidth();
  g.bar = RECT{screen.right - width, screen.top, screen.right, screen.bottom};
  // Capping each arrow at a third of the height leaves room for a track: width 13 and height 30
  // give arrows of 10 and a track of 10.
  int arrow = std::min(width, static_cast<int>(screen.bottom - screen.top) / 3);
  g.upArrow = RECT{g.bar.left, g.bar.top, g.bar.right, g.bar.top + arrow};
  g.downArrow = RECT{g.bar.left, g.bar.bottom - arrow, g.bar.right, g.bar.bottom};
  g.trackTop = g.upArrow.bottom;
  g.trackLength = std::max(0, static_cast<int>(g.downArrow.top - g.upArrow.bottom));
  const ScrollBarState& s = window->vscroll;
  int range = std::max(1, s.max - s.min + 1);
  int page = s.page == 0 ? 1 : static_cast<int>(s.page);
  // The thumb takes the page's share of the track, but keeps a minimum size unless the track
  // itself is shorter. A track of 174 with page 10 of 100 gives 17.
  g.thumbLength = std::clamp(g.trackLength * page / range, std::min(ScaleToDpi(8), g.trackLength),
                             g.trackLength);
  int travel = g.trackLength - g.thumbLength;
  int span = MaxPos(s) - s.min;
  int pos = s.tracking ? s.trackPos : s.pos;
  // Position 45 of span 90 with travel 157 gives offset 78. A zero span would divide by zero, so
  // the thumb then stays at the top.
  int offset = span <= 0 ? 0 : (pos - s.min) * travel / span;
  g.thumb = RECT{g.bar.left, g.trackTop + offset, g.bar.right, g.trackTop + offset + g.thumbLength};
  return g;
}

void DrawArrow(const Surface& screen, const RECT& box, bool up) {
  FillSurfaceRect(screen, box, 0xD4D0C8);
  FrameSurfaceRect(screen, box, 0x808080);
  int cx = (box.left + box.right) / 2;
  int half = std::max(2, static_cast<int>(box.right - box.left) / 4);
  int cy = (box.top + box.bottom) / 2;
  // Each row is two pixels wider than the one before, starting with one pixel at the tip.
  for (int i = 0; i < half; ++i) {
    int y = up ? cy - half / 2 + i : cy + half / 2 - i;
    FillSurfaceRect(screen, RECT{cx - i, y, cx + i + 1, y + 1}, 0x000000);
  }
}

// Posted, so the handler runs later and not inside the stylus call. The message holds 16 bits of
// the position; during a drag GetScrollInfo gives it whole as nTrackPos.
void Notify(Window* window, WORD request, int pos) {
  PostMessageW(HandleOf(window), WM_VSCROLL, MAKEWPARAM(request, static_cast<WORD>(pos)), 0);
}

void ChangeVisibility(Window* window) {
  ScrollBarState& s = window->vscroll;
  bool visible =
      (window->style & WS_VSCROLL) != 0 &&
      (s.page == 0 ? s.max > s.min
                   : static_cast<long long>(s.max) - s.min + 1 > static_cast<long long>(s.page));
  if (visible == s.visible)
    return;
  // Stored before WM_SIZE goes out, since the handler may call SetScrollInfo again and must find
  // the new state.
  s.visible = visible;
  if (window->parent == nullptr)
    EnsureBacking(window);
  InvalidateRect(HandleOf(window), nullptr, TRUE);
  RECT client = ClientRectOf(window);
  SendMessageW(HandleOf(window), WM_SIZE, SIZE_RESTORED,
               MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
}

}  // namespace

void DrawScrollBar(const Surface& screen, Window* window) {
  if (!HasBar(window))
    return;
  Geometry g = Measure(window);
  FillSurfaceRect(screen, g.bar, 0xEEEEEE);
  FillSurfaceRect(screen, g.thumb, 0xB0B0B0);
  FrameSurfaceRect(screen, g.thumb, 0x606060);
  DrawArrow(screen, g.upArrow, true);
  DrawArrow(screen, g.downArrow, false);
}

bool ScrollBarStylusDown(Window* window, int x, int y) {
  if (!HasBar(window))
    return false;
  Geometry g = Measure(window);
  if (x < g.bar.left || x >= g.bar.right || y < g.bar.top || y >= g.bar.bottom)
    return false;
  ScrollBarState& s = window->vscroll;
  if (y < g.upArrow.bottom) {
    Notify(window, SB_LINEUP, 0);
  } else if (y >= g.downArrow.top) {
    Notify(window, SB_LINEDOWN, 0);
  } else if (y < g.thumb.top) {
    Notify(window, SB_PAGEUP, 0);
  } else if (y >= g.thumb.bottom) {
    Notify(window, SB_PAGEDOWN, 0);
  } else {
    s.tracking = true;
    s.trackPos = s.pos;
  }
  return true;
}

void ScrollBarStylusMove(Window* window, int /*x*/, int y) {
  ScrollBarState& s = window->vscroll;
  if (!s.tracking)
    return;
  Geometry g = Measure(window);
  int travel = g.trackLength - g.thumbLength;
  int span = MaxPos(s) - s.min;
  if (travel <= 0 || span <= 0)
    return;
  // The thumb's middle follows the stylus. Adding half the travel rounds to the nearest position:
  // top 78, span 90 and travel 157 give 45.
  int top = std::clamp(y - g.thumbLength / 2 - g.trackTop, 0, travel);
  int pos = s.min + (top * span + travel / 2) / travel;
  if (pos == s.trackPos)
    return;
  s.trackPos = pos;
  Notify(window, SB_THUMBTRACK, pos);
  MarkScreenDirty();
}

void ScrollBarStylusUp(Window* window) {
  ScrollBarState& s = window->vscroll;
  if (s.tracking) {
    s.tracking = false;
    Notify(window, SB_THUMBPOSITION, s.trackPos);
  }
  Notify(window, SB_ENDSCROLL, 0);
  MarkScreenDirty();
}

}  // namespace wce::user

using namespace wce::user;

int SetScrollInfo(HWND handle, int bar, const SCROLLINFO* info, BOOL /*redraw*/) {
  Window* window = FromHandle(handle);
  if (window == nullptr || info == nullptr || bar != SB_VERT)
    return 0;
  ScrollBarState& s = window->vscroll;
  if ((info->fMask & SIF_RANGE) != 0) {
    s.min = info->nMin;
    s.max = info->nMax;
  }
  if ((info->fMask & SIF_PAGE) != 0)
    s.page = info->nPage;
  if ((info->fMask & SIF_POS) != 0)
    s.pos = info->nPos;
  // Runs whatever the mask holds, so a smaller range or larger page also pulls the old position
  // back inside.
  s.pos = std::clamp(s.pos, s.min, MaxPos(s));
  ChangeVisibility(window);
  MarkScreenDirty();
  return s.pos;
}

BOOL GetScrollInfo(HWND handle, int bar, SCROLLINFO* info) {
  Window* window = FromHandle(handle);
  if (window == nullptr || info == nullptr || bar != SB_VERT || (window->style & WS_VSCROLL) == 0) {
    return FALSE;
  }
  const ScrollBarState& s = window->vscroll;
  if ((info->fMask & SIF_RANGE) != 0) {
    info->nMin = s.min;
    info->nMax = s.max;
  }
  if ((info->fMask & SIF_PAGE) != 0)
    info->nPage = s.page;
  if ((info->fMask & SIF_POS) != 0)
    info->nPos = s.pos;
  if ((info->fMask & SIF_TRACKPOS) != 0)
    info->nTrackPos = s.tracking ? s.trackPos : s.pos;
  return TRUE;
}

int SetScrollPos(HWND handle, int bar, int pos, BOOL /*redraw*/) {
  Window* window = FromHandle(handle);
  if (window == nullptr || bar != SB_VERT)
    return 0;
  ScrollBarState& s = window->vscroll;
  int previous = s.pos;
  s.pos = std::clamp(pos, s.min, MaxPos(s));
  MarkScreenDirty();
  return previous;
}
