// Drawing of the layer's own parts of the screen (title band, bars, boxes, menus) and the PNG
// writer. The programs' drawing goes through the device's drawing library, not through here.
#include <algorithm>
#include <cstring>

#include "platform/display.h"
#ifdef WCE_HAVE_GDI
#include "platform/gdi.h"
#endif

// After the layer's headers: glib defines TRUE and FALSE as macros of its own.
#include <cairo.h>
#include <pango/pangocairo.h>

namespace wce {
namespace {

// Cuts a rectangle down to the surface's pixels. A rectangle wholly outside comes back inverted,
// not empty: on a surface 480 wide, one from x 500 to 520 becomes left 500, right 480, so users of
// the result must cope with right below left.
RECT Clipped(const Surface& surface, const RECT& rect) {
  return RECT{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0),
              std::min<LONG>(rect.right, surface.width),
              std::min<LONG>(rect.bottom, surface.height)};
}

// Makes a cairo view over the surface's own memory without copying, so cairo's drawing lands
// directly in the screen's pixels. The pixels must outlive the view, and the caller destroys it.
// Surface strides count 32-bit pixels while cairo wants bytes, hence the factor of 4.
cairo_surface_t* WrapSurface(const Surface& surface) {
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(surface.pixels),
                                             CAIRO_FORMAT_RGB24, surface.width, surface.height,
                                             surface.stride * 4);
}

#ifndef WCE_HAVE_GDI
PangoLayout* MakeLayout(cairo_t* cr, std::u16string_view text, int pixelHeight, bool bold,
                        int wrapWidth, TextAlign align) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Tahoma");
  // An absolute size is in device pixels, so the font resolution doesn't scale it a second time.
  pango_font_description_set_absolute_size(font, static_cast<double>(pixelHeight) * PANGO_SCALE);
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  std::string utf8 = ToUtf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  // Zero or a negative width leaves the layout without a width, so lines break only where the text
  // itself breaks them.
  if (wrapWidth > 0) {
    pango_layout_set_width(layout, wrapWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_alignment(layout, align == TextAlign::Center  ? PANGO_ALIGN_CENTER
                                     : align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                 : PANGO_ALIGN_LEFT);
  return layout;
}
#endif

}  // namespace

void FillSurfaceRect(const Surface& surface, const RECT& rect, std::uint32_t rgb) {
  RECT r = Clipped(surface, rect);
  for (LONG y = r.top; y < r.bottom; ++y) {
    std::uint32_t* row = surface.pixels + static_cast<std::size_t>(y) * surface.stride;
    // The max keeps the range empty when clipping has inverted the rectangle; std::fill must not
    // be given an end before its start.
    std::fill(row + r.left, row + std::max(r.left, r.right), rgb);
  }
}

// Draws one-pixel lines just inside the rectangle, whose right and bottom are exclusive. Each edge
// is clipped on its own, so a frame partly off the surface loses those edges instead of having
// them moved to the surface's border.
void FrameSurfaceRect(const Surface& surface, const RECT& rect, std::uint32_t rgb) {
  FillSurfaceRect(surface, {rect.left, rect.top, rect.right, rect.top + 1}, rgb);
  FillSurfaceRect(surface, {rect.left, rect.bottom - 1, rect.right, rect.bottom}, rgb);
  FillSurfaceRect(surface, {rect.left, rect.top, rect.left + 1, rect.bottom}, rgb);
  FillSurfaceRect(surface, {rect.right - 1, rect.top, rect.right, rect.bottom}, rgb);
}

#ifdef WCE_HAVE_GDI
namespace {

// The layer's own texts go through the drawing library too, so that they use its pinned fonts.
HFONT ChromeFont(int pixelHeight, bool bold) {
  LOGFONTW font{};
  // A negative height asks for the em size, as the header promises; a positive one would mean the
  // whole cell height.
  font.lfHeight = -pixelHeight;
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  const char16_t face[] = u"Tahoma";
  // Seven characters: the six letters and the terminating zero.
  std::copy(face, face + 7, font.lfFaceName);
  return CreateFontIndirectW(&font);
}

// Shared by measuring and drawing, so both use the same font and flags. With DT_CALCRECT nothing
// is drawn and `rect` is changed to the text's extent.
int TextIn(HDC dc, std::u16string_view text, int pixelHeight, bool bold, RECT* rect, UINT format) {
  HFONT font = ChromeFont(pixelHeight, bold);
  HGDIOBJ old = SelectObject(dc, font);
  std::u16string copy(text);
  int height =
      DrawTextW(dc, copy.c_str(), static_cast<int>(copy.size()), rect, format | DT_NOPREFIX);
  // The font must leave the DC before it is deleted.
  SelectObject(dc, old);
  DeleteObject(font);
  return height;
}

}  // namespace

int MeasureSurfaceText(std::u16string_view text, int pixelHeight, bool bold, int wrapWidth,
                       int* width) {
  std::uint32_t pixel = 0;
  // One pixel is enough, since DT_CALCRECT only measures.
  Surface scratch{&pixel, 1, 1, 1};
  HDC dc = CreateSurfaceDC(scratch, POINT{0, 0}, RECT{0, 0, 1, 1}, 96, 96);
  RECT rect{0, 0, wrapWidth > 0 ? wrapWidth : 100000, 0};
  int height = TextIn(dc, text, pixelHeight, bold, &rect,
                      DT_CALCRECT | (wrapWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  ReleaseSurfaceDC(dc);
  if (width != nullptr)
    *width = rect.right - rect.left;
  return height;
}

int DrawSurfaceText(const Surface& surface, const RECT& rect, std::u16string_view text,
                    int pixelHeight, std::uint32_t rgb, bool bold, TextAlign align, bool wrap) {
  // DT_VCENTER works only for single lines, so the height is measured first and the text is placed
  // by hand.
  int height =
      MeasureSurfaceText(text, pixelHeight, bold, wrap ? rect.right - rect.left : 0, nullptr);
  HDC dc = CreateSurfaceDC(surface, POINT{0, 0}, rect, 96, 96);
  SetBkMode(dc, TRANSPARENT);
  // `rgb` holds red in its high byte (0xRRGGBB) but a COLORREF holds it in the low one, so the
  // channels are taken apart and repacked.
  SetTextColor(
      dc, RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb)));
  RECT at = rect;
  // A 30-pixel-high rectangle with 12-pixel text starts 9 pixels down. Text taller than the
  // rectangle starts at its top, so the first line stays visible.
  at.top = rect.top + std::max(0, static_cast<int>(rect.bottom - rect.top - height) / 2);
  UINT format = (wrap ? DT_WORDBREAK : DT_SINGLELINE) | (align == TextAlign::Center  ? DT_CENTER
                                                         : align == TextAlign::Right ? DT_RIGHT
                                                                                     : 0);
  TextIn(dc, text, pixelHeight, bold, &at, format);
  ReleaseSurfaceDC(dc);
  return height;
}
#else
int MeasureSurfaceText(std::u16string_view text, int pixelHeight, bool bold, int wrapWidth,
                       int* width) {
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  PangoLayout* layout = MakeLayout(cr, text, pixelHeight, bold, wrapWidth, TextAlign::Left);
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  if (width != nullptr)
    *width = w;
  return h;
}

int DrawSurfaceText(const Surface& surface, const RECT& rect, std::u16string_view text,
                    int pixelHeight, std::uint32_t rgb, bool bold, TextAlign align, bool wrap) {
  cairo_surface_t* target = WrapSurface(surface);
  cairo_t* cr = cairo_create(target);
  cairo_rectangle(cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cairo_clip(cr);
  int width = rect.right - rect.left;
  PangoLayout* layout = MakeLayout(cr, text, pixelHeight, bold, wrap ? width : -1, align);
  // A single line still needs the width, for alignment and for the ellipsis that shortens text too
  // long for it.
  if (!wrap) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  int top = rect.top + std::max(0, (static_cast<int>(rect.bottom - rect.top) - h) / 2);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
  cairo_move_to(cr, rect.left, top);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  // Finishes cairo's pending drawing before the pixels are read directly.
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  return h;
}

#endif

// The bytes arrive in pieces through the callback, so after a failure `png` may hold an incomplete
// image; use it only when this returns true.
bool EncodeSurfacePng(const Surface& surface, std::string& png) {
  png.clear();
  cairo_surface_t* image = WrapSurface(surface);
  auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  bool ok = cairo_surface_write_to_png_stream(image, append, &png) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

namespace {

struct KeyName {
  const char* name;
  unsigned vk;
};

constexpr KeyName kKeyNames[] = {
    {"BACK", 0x08},  {"TAB", 0x09},  {"RETURN", 0x0D}, {"ENTER", 0x0D},  {"ESCAPE", 0x1B},
    {"SPACE", 0x20}, {"LEFT", 0x25}, {"UP", 0x26},     {"RIGHT", 0x27},  {"DOWN", 0x28},
    {"F1", 0x70},    {"F2", 0x71},   {"TSOFT1", 0x70}, {"TSOFT2", 0x71},
};

}  // namespace

// Tries the names, then a single letter or digit, then a number, ignoring case and an optional VK_
// prefix: "vk_left" gives 0x25. `virtualKey` is left unchanged on failure.
bool VirtualKeyFromName(std::string_view name, unsigned& virtualKey) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (upper.rfind("VK_", 0) == 0)
    upper = upper.substr(3);
  for (const KeyName& key : kKeyNames) {
    if (upper == key.name) {
      virtualKey = key.vk;
      return true;
    }
  }
  // Letter and digit keys have their ASCII codes. This comes before the number parsing, so "5" is
  // the key 0x35; code 5 has to be written as "0x5".
  if (upper.size() == 1 &&
      ((upper[0] >= 'A' && upper[0] <= 'Z') || (upper[0] >= '0' && upper[0] <= '9'))) {
    virtualKey = static_cast<unsigned char>(upper[0]);
    return true;
  }
  char* end = nullptr;
  // Base 0 accepts hexadecimal, and also reads a leading zero as octal: "010" is 8.
  unsigned long value = std::strtoul(upper.c_str(), &end, 0);
  // The whole text must be a number from 1 to 255; trailing characters make it fail.
  if (!upper.empty() && *end == 0 && value > 0 && value < 256) {
    virtualKey = static_cast<unsigned>(value);
    return true;
  }
  return false;
}

}  // namespace wce
