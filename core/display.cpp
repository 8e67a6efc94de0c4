#include "core/display.h"

#include <cstring>

#include "platform/strsafe.h"
#include "platform/user.h"

namespace {

int cachedDpiX = 0;
int cachedDpiY = 0;

// The resolution the sizes are designed for, used when the screen reports none, so that a broken
// screen query still leaves readable sizes instead of scaling everything to nothing.
constexpr int kDesignDpi = 96;

}  // namespace

void InitScreenResolution() {
  if (cachedDpiX != 0) {
    return;
  }
  HDC screen = GetDC(nullptr);
  int dpiX = GetDeviceCaps(screen, LOGPIXELSX);
  int dpiY = GetDeviceCaps(screen, LOGPIXELSY);
  if (screen != nullptr) {
    ReleaseDC(nullptr, screen);
  }
  cachedDpiX = dpiX > 0 ? dpiX : kDesignDpi;
  cachedDpiY = dpiY > 0 ? dpiY : kDesignDpi;
}

int ScreenDpiX() {
  return cachedDpiX;
}

int ScreenDpiY() {
  return cachedDpiY;
}

int ScaleToScreen(int size, int resolution) {
  if (size < 0) {
    return -ScaleToScreen(-size, resolution);
  }
  return static_cast<int>((static_cast<std::int64_t>(size) * resolution + 48) / 96);
}

HFONT CreateScaledFont(int size, LONG weight) {
  LOGFONTW font;
  std::memset(&font, 0, sizeof(font));
  font.lfHeight = ScaleToScreen(size, ScreenDpiY());
  font.lfWeight = weight;
  const WCHAR face[] = u"Tahoma";
  std::memcpy(font.lfFaceName, face, sizeof(face));
  return CreateFontIndirectW(&font);
}

int DrawTextInFont(HDC dc, LPCWSTR text, RECT rect, int size, LONG weight, COLORREF color,
                   UINT format) {
  HFONT font = CreateScaledFont(size, weight);
  // Without a font the text still shows, in whatever font the context holds.
  HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  SetTextColor(dc, color);
  int height = DrawTextW(dc, text, -1, &rect, format);
  SetTextColor(dc, RGB(0, 0, 0));
  if (font != nullptr) {
    SelectObject(dc, previous);
    DeleteObject(font);
  }
  return height;
}
