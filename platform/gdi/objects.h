// The objects behind GDI handles, shared by the files of the drawing part.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_bridge.h"

namespace wce::gdi {

enum class Kind { Bitmap, Brush, Pen, Font };

struct DeviceContext;

struct GdiObject {
  explicit GdiObject(Kind k) : kind(k) {}
  virtual ~GdiObject() = default;
  Kind kind;
  bool stock = false;
  int selections = 0;          // device contexts that hold it now
  bool deletePending = false;  // DeleteObject came while it was selected
};

struct Bitmap : GdiObject {
  Bitmap(int w, int h) : GdiObject(Kind::Bitmap), width(w), height(h), pixels(std::size_t(w) * h) {}
  int width;
  int height;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows top to bottom
  DeviceContext* selectedInto = nullptr;
};

struct Brush : GdiObject {
  Brush(bool isHollow, COLORREF c) : GdiObject(Kind::Brush), hollow(isHollow), color(c) {}
  bool hollow;
  COLORREF color;
};

struct Pen : GdiObject {
  Pen(int s, int w, COLORREF c) : GdiObject(Kind::Pen), style(s), width(w), color(c) {}
  int style;
  int width;
  COLORREF color;
};

struct Font : GdiObject {
  explicit Font(const LOGFONTW& lf) : GdiObject(Kind::Font), logFont(lf) {}
  LOGFONTW logFont;
};

struct DeviceContext {
  Surface surface;
  POINT origin{0, 0};
  RECT clip{0, 0, 0, 0};  // surface pixels
  int dpiX = 96;
  int dpiY = 96;
  int horzRes = 0;  // what HORZRES/VERTRES report; 0 means the selected bitmap's size
  int vertRes = 0;
  bool memory = false;
  Bitmap* bitmap = nullptr;
  Brush* brush = nullptr;
  Pen* pen = nullptr;
  Font* font = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // straight alpha; 0 alpha where the AND mask is set
};

// Handle checks: null for a handle that is not a live object of the kind.
DeviceContext* LookupDC(HDC dc);
GdiObject* LookupObject(HGDIOBJ object);
Bitmap* LookupBitmap(HANDLE object);
Icon* LookupIcon(HICON icon);

HGDIOBJ RegisterObject(GdiObject* object);
HICON RegisterIcon(Icon* icon);

// 0x00BBGGRR <-> 0x00RRGGBB
constexpr std::uint32_t ToPixel(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr COLORREF ToColorRef(std::uint32_t p) {
  return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
}

// The part of a logical rectangle that a device context may draw into, in surface pixels; empty
// (right <= left) when none.
RECT DeviceRect(const DeviceContext& dc, int left, int top, int right, int bottom);

// Live objects of a kind that a program made (stock objects left out).
std::size_t LiveObjectCount(Kind kind);

// The screen's resolution as SetScreenResolution last gave it.
int ScreenDpiX();
int ScreenDpiY();

}  // namespace wce::gdi
