// Fills, rectangles, blits and icons on 32-bit surfaces.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/gdi/objects.h"

using namespace wce::gdi;

namespace {

// Draws on the 32-bit surfaces of device contexts: solid fills, outlined rectangles, copies with
// optional scaling or a transparent colour, and icons. The public functions resolve their handles,
// turn logical coordinates into a device rectangle with DeviceRect and then loop over its pixels.
// The loops test no destination bounds themselves and depend on that rectangle lying within the
// surface. BitBlt is StretchBlt with equal sizes; SRCCOPY and TransparentImage read through a
// SourceView, while other raster operations go to FillByRop and need no source.
void FillDeviceRect(DeviceContext& dc, const RECT& r, std::uint32_t pixel) {
  for (LONG y = r.top; y < r.bottom; ++y) {
    std::uint32_t* row = dc.surface.pixels + std::size_t(y) * dc.surface.stride;
    std::fill(row + r.left, row + r.right, pixel);
  }
}

void FillLogical(DeviceContext& dc, int left, int top, int right, int bottom, std::uint32_t pixel) {
  FillDeviceRect(dc, DeviceRect(dc, left, top, right, bottom), pixel);
}

// Where a blit may read: the source's visible part of its surface.
struct SourceView {
  // Points into the source's own buffer, or into `copy` when a snapshot was taken. Copying a
  // SourceView would leave the new one pointing at the old one's snapshot.
  const std::uint32_t* pixels = nullptr;
  int stride = 0;
  RECT valid{0, 0, 0, 0};  // surface pixels
  // Added to logical source coordinates to get surface pixels; stays zero for a bitmap.
  POINT origin{0, 0};
  std::vector<std::uint32_t> copy;  // when source and destination share a buffer
};

// Accepts a device context or a bitmap, trying the context first. Returns false when the handle is
// neither or has no pixels.
bool MakeSourceView(HANDLE source, const DeviceContext* dest, SourceView& view) {
  if (DeviceContext* dc = LookupDC(static_cast<HDC>(source))) {
    view.pixels = dc->surface.pixels;
    view.stride = dc->surface.stride;
    view.origin = dc->origin;
    // The clip is cut to the surface, so a clip reaching beyond it cannot lead to reads outside
    // the buffer.
    view.valid = RECT{std::max(dc->clip.left, LONG{0}), std::max(dc->clip.top, LONG{0}),
                      std::min(dc->clip.right, LONG{dc->surface.width}),
                      std::min(dc->clip.bottom, LONG{dc->surface.height})};
  } else if (Bitmap* bitmap = LookupBitmap(source)) {
    view.pixels = bitmap->pixels.data();
    view.stride = bitmap->width;
    view.valid = RECT{0, 0, bitmap->width, bitmap->height};
  } else {
    return false;
  }
  if (view.pixels == nullptr) {
    return false;
  }
  if (dest != nullptr && view.pixels == dest->surface.pixels) {
    // Copying within one surface: read from a snapshot so that overlapping regions come out as if
    // the whole source had been read first.
    std::size_t rows = std::max<LONG>(view.valid.bottom, 0);
    // The snapshot starts at row 0, not at `valid.top`, so the same surface coordinates index it.
    // A negative bottom was raised to 0 above, as it would turn into a huge size.
    view.copy.assign(view.pixels, view.pixels + rows * view.stride);
    view.pixels = view.copy.data();
  }
  return true;
}

enum class Transfer { Copy, Keyed };

// Nearest-pixel copy of a source rectangle onto a destination rectangle (both logical).
void Stretch(DeviceContext& dest, int x, int y, int width, int height, const SourceView& src,
             int sx, int sy, int sw, int sh, Transfer transfer, std::uint32_t key) {
  // Zero sizes would be divisors below. They draw nothing, and the callers still report success.
  if (width <= 0 || height <= 0 || sw <= 0 || sh <= 0) {
    return;
  }
  RECT d = DeviceRect(dest, x, y, x + width, y + height);
  // Offsets count from the unclipped corner. Measured from `d`, a clipped picture would shift or
  // scale wrongly.
  LONG baseX = x + dest.origin.x;
  LONG baseY = y + dest.origin.y;
  // Keyed copies stay out of the row-wise path because each pixel must be compared with the key.
  bool identity = width == sw && height == sh && transfer == Transfer::Copy;
  for (LONG dy = d.top; dy < d.bottom; ++dy) {
    std::int64_t j = dy - baseY;
    // Samples at pixel centres: shrinking 4 rows to 2 reads rows 1 and 3, and enlarging 2 to 4
    // reads 0, 0, 1, 1.
    std::int64_t srcY = sy + (identity ? j : (2 * j + 1) * sh / (2 * std::int64_t(height)));
    srcY += src.origin.y;
    // Rows with no readable source leave the destination as it was.
    if (srcY < src.valid.top || srcY >= src.valid.bottom) {
      continue;
    }
    const std::uint32_t* srcRow = src.pixels + std::size_t(srcY) * src.stride;
    std::uint32_t* dstRow = dest.surface.pixels + std::size_t(dy) * dest.surface.stride;
    if (identity) {
      // The source limits are carried over to destination columns. With `sx` = -3, `baseX` = 10
      // and a source starting at 0, copying begins at column 13 and the three before it stay
      // untouched.
      std::int64_t from =
          std::max<std::int64_t>(d.left, src.valid.left - src.origin.x - sx + baseX);
      std::int64_t to =
          std::min<std::int64_t>(d.right, src.valid.right - src.origin.x - sx + baseX);
      if (from < to) {
        std::memmove(dstRow + from, srcRow + (from - baseX + sx + src.origin.x),
                     std::size_t(to - from) * 4);
      }
      continue;
    }
    for (LONG dx = d.left; dx < d.right; ++dx) {
      std::int64_t i = dx - baseX;
      std::int64_t srcX = sx + (2 * i + 1) * sw / (2 * std::int64_t(width)) + src.origin.x;
      if (srcX < src.valid.left || srcX >= src.valid.right) {
        continue;
      }
      // The top byte is dropped before the comparison, since the key holds 24 bits of colour.
      std::uint32_t p = srcRow[srcX] & 0xFFFFFF;
      if (transfer == Transfer::Keyed && p == key) {
        continue;
      }
      dstRow[dx] = p;
    }
  }
}

// Returns false for a raster operation it does not know. PATCOPY with no brush or a hollow one
// draws nothing but counts as done.
bool FillByRop(DeviceContext& dc, int x, int y, int width, int height, DWORD rop) {
  if (rop == BLACKNESS || rop == WHITENESS) {
    FillLogical(dc, x, y, x + width, y + height, rop == BLACKNESS ? 0 : 0xFFFFFF);
    return true;
  }
  if (rop == PATCOPY) {
    if (dc.brush != nullptr && !dc.brush->hollow) {
      FillLogical(dc, x, y, x + width, y + height, ToPixel(dc.brush->color));
    }
    return true;
  }
  return false;
}

// Mixes each channel by the alpha of `argb`, whose colour is not premultiplied. Adding 127 rounds:
// 255 over 0 at alpha 128 gives 32767 / 255 = 128. A channel cannot exceed 255, so none spills
// into the next, and alpha 0 returns `under` unchanged.
std::uint32_t Blend(std::uint32_t under, std::uint32_t argb) {
  std::uint32_t a = argb >> 24;
  if (a == 255) {
    return argb & 0xFFFFFF;
  }
  std::uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    std::uint32_t s = (argb >> shift) & 0xFF;
    std::uint32_t u = (under >> shift) & 0xFF;
    out |= ((s * a + u * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

}  // namespace

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  DeviceContext* d = LookupDC(dc);
  if (d == nullptr || rect == nullptr) {
    return 0;
  }
  COLORREF color = 0;
  auto value = reinterpret_cast<std::uintptr_t>(brush);
  // Small values are colour numbers rather than handles, so they must be caught before the object
  // lookup: 6 means GetSysColor(5).
  if (value >= 1 && value <= 25) {
    color = GetSysColor(static_cast<int>(value - 1));  // a window class's COLOR_xxx + 1
  } else {
    GdiObject* o = LookupObject(brush);
    if (o == nullptr || o->kind != Kind::Brush) {
      return 0;
    }
    auto* b = static_cast<Brush*>(o);
    if (b->hollow) {
      return 1;
    }
    color = b->color;
  }
  FillLogical(*d, rect->left, rect->top, rect->right, rect->bottom, ToPixel(color));
  return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  DeviceContext* d = LookupDC(dc);
  if (d == nullptr) {
    return FALSE;
  }
  // Corners may come in either order; the arithmetic below needs left <= right and top <= bottom.
  if (right < left) {
    std::swap(left, right);
  }
  if (bottom < top) {
    std::swap(top, bottom);
  }
  const Pen* pen = d->pen;
  const Brush* brush = d->brush;
  bool outlined = pen != nullptr && pen->style != PS_NULL;
  // Without an outline the figure is one pixel smaller to the right and below, as on the device.
  // A dashed pen is drawn solid.
  int w = outlined ? pen->width : 0;
  // The outline lies inside the rectangle: with a pen of width 1, columns 0 to 10 (exclusive)
  // leave 1 to 9 for the brush.
  int innerRight = outlined ? right - w : right - 1;
  int innerBottom = outlined ? bottom - w : bottom - 1;
  if (brush != nullptr && !brush->hollow) {
    FillLogical(*d, left + w, top + w, innerRight, innerBottom, ToPixel(brush->color));
  }
  if (outlined) {
    std::uint32_t p = ToPixel(pen->color);
    // Each edge is clamped to the opposite side, so a pen thicker than the figure fills it without
    // spilling over: width 10 in a height of 6 paints 6 rows.
    FillLogical(*d, left, top, right, std::min(top + w, bottom), p);
    FillLogical(*d, left, std::max(bottom - w, top), right, bottom, p);
    FillLogical(*d, left, top, std::min(left + w, right), bottom, p);
    FillLogical(*d, std::max(right - w, left), top, right, bottom, p);
  }
  return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop) {
  return StretchBlt(dest, x, y, width, height, source, sourceX, sourceY, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, DWORD rop) {
  DeviceContext* d = LookupDC(dest);
  if (d == nullptr) {
    return FALSE;
  }
  // Decided before the source is looked up, so fills work with a null source.
  if (rop != SRCCOPY) {
    return FillByRop(*d, x, y, width, height, rop) ? TRUE : FALSE;
  }
  SourceView view;
  if (!MakeSourceView(source, d, view)) {
    return FALSE;
  }
  // Mirroring by negative sizes is not offered: nothing here draws mirrored pictures.
  if (width < 0 || height < 0 || sourceWidth < 0 || sourceHeight < 0) {
    return FALSE;
  }
  Stretch(*d, x, y, width, height, view, sourceX, sourceY, sourceWidth, sourceHeight,
          Transfer::Copy, 0);
  return TRUE;
}

BOOL TransparentImage(HDC dest, LONG x, LONG y, LONG width, LONG height, HANDLE source,
                      LONG sourceX, LONG sourceY, LONG sourceWidth, LONG sourceHeight,
                      COLORREF transparent) {
  DeviceContext* d = LookupDC(dest);
  SourceView view;
  // The order matters: `d` is tested before MakeSourceView uses it to detect a shared buffer.
  if (d == nullptr || !MakeSourceView(source, d, view) || width < 0 || height < 0 ||
      sourceWidth < 0 || sourceHeight < 0) {
    return FALSE;
  }
  Stretch(*d, x, y, width, height, view, sourceX, sourceY, sourceWidth, sourceHeight,
          Transfer::Keyed, ToPixel(transparent & 0xFFFFFF));
  return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT /*step*/,
                HBRUSH /*flickerFreeBrush*/, UINT flags) {
  DeviceContext* d = LookupDC(dc);
  Icon* i = LookupIcon(icon);
  if (d == nullptr || i == nullptr || width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Zero asks for the icon's own size, which also keeps zero out of the divisors below.
  if (width == 0) {
    width = i->width;
  }
  if (height == 0) {
    height = i->height;
  }
  bool image = (flags & DI_IMAGE) != 0;
  bool mask = (flags & DI_MASK) != 0;
  RECT r = DeviceRect(*d, x, y, x + width, y + height);
  LONG baseX = x + d->origin.x;
  LONG baseY = y + d->origin.y;
  for (LONG dy = r.top; dy < r.bottom; ++dy) {
    // For offsets 0 to `height - 1` the result stays below the icon's height, so no source check
    // follows: 48 rows drawn as 16 end at 31 * 48 / 32 = 46.
    std::int64_t sy = (2 * std::int64_t(dy - baseY) + 1) * i->height / (2 * std::int64_t(height));
    std::uint32_t* row = d->surface.pixels + std::size_t(dy) * d->surface.stride;
    for (LONG dx = r.left; dx < r.right; ++dx) {
      std::int64_t sx = (2 * std::int64_t(dx - baseX) + 1) * i->width / (2 * std::int64_t(width));
      std::uint32_t argb = i->argb[std::size_t(sy) * i->width + std::size_t(sx)];
      // Both flags blend by alpha. The image alone overwrites and ignores alpha, the mask alone
      // paints black wherever alpha is not zero, and neither flag draws nothing.
      if (image && mask) {
        row[dx] = Blend(row[dx], argb);
      } else if (image) {
        row[dx] = argb & 0xFFFFFF;
      } else if (mask && (argb >> 24) != 0) {
        row[dx] = 0;
      }
    }
  }
  return TRUE;
}
