// Icons and bitmaps from device-independent bitmaps, as .ico, .bmp and resources hold them. The
// bytes come from files, so every size and offset is checked against the buffer before use.
#include <cairo.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/gdi/objects.h"

using namespace wce::gdi;

namespace {

// Turns the bytes of a device-independent bitmap, or of a PNG held in an icon, into pixels with
// alpha in the top byte, and makes an icon or bitmap object of them. DecodeDib parses for both
// CreateIconFromIcoEntry and CreateBitmapFromDib, and the icon path also asks it for the AND mask.
// PNG entries go through cairo in IconFromPng instead. Both icon paths end in
// CreateIconFromPixels, which applies the side limit again. A DIB that DecodeDib rejects yields a
// null handle and ERROR_INVALID_PARAMETER.
constexpr std::int64_t kMaxSide = 16384;
constexpr DWORD kBiRgb = 0;
constexpr DWORD kBiBitfields = 3;

std::uint32_t Read32(const BYTE* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
std::uint16_t Read16(const BYTE* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Pixels of a decoded DIB, rows top to bottom.
struct Decoded {
  int width = 0;
  int height = 0;
  // One 0xAARRGGBB value per pixel, colour not premultiplied, `width * height` of them without row
  // padding.
  std::vector<std::uint32_t> argb;
  std::vector<bool> masked;  // from the AND mask, when there is one
  bool hasAlpha = false;     // a 32-bit image with any non-zero alpha
};

// Counts the zero bits below the mask: 0x7C00 gives 10. A zero mask gives 0; without that test the
// loop would not end.
int MaskShift(std::uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Cuts one channel out of `value` and stretches it to 0..255, rounding to nearest. With mask
// 0x7C00 `max` is 31, so a channel value of 16 becomes (16 * 255 + 15) / 31 = 132. A zero mask
// returns early because `max` would be a zero divisor.
std::uint32_t Channel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) {
    return 0;
  }
  std::uint32_t v = (value & mask) >> MaskShift(mask);
  std::uint32_t max = mask >> MaskShift(mask);
  return (v * 255 + max / 2) / max;
}

// `iconMask`: the height is doubled and an AND mask follows the colour rows.
std::optional<Decoded> DecodeDib(const BYTE* data, DWORD size, bool iconMask) {
  // Twelve bytes is the smallest header accepted, so the core-header branch below can read its
  // fields without another check.
  if (data == nullptr || size < 12) {
    return std::nullopt;
  }
  DWORD headerSize = Read32(data);
  std::int64_t width = 0;
  std::int64_t height = 0;
  int bits = 0;
  DWORD compression = kBiRgb;
  std::int64_t colorsUsed = 0;
  std::size_t paletteEntry = 4;
  if (headerSize == 12) {  // the old core header
    width = Read16(data + 4);
    height = static_cast<std::int16_t>(Read16(data + 6));
    bits = Read16(data + 10);
    paletteEntry = 3;
  } else if (headerSize >= 40 && headerSize <= size) {
    width = static_cast<std::int32_t>(Read32(data + 4));
    height = static_cast<std::int32_t>(Read32(data + 8));
    bits = Read16(data + 14);
    compression = Read32(data + 16);
    colorsUsed = Read32(data + 32);
  } else {
    return std::nullopt;
  }
  // A negative height means the top row is stored first. The value is held in 64 bits, so even
  // -2147483648 can be negated; the side limit then rejects it.
  bool topDown = height < 0;
  if (topDown) {
    height = -height;
  }
  // An icon 32 pixels high states 64 here. Halving comes before the limit check, so the limit
  // applies to the real picture.
  if (iconMask) {
    height /= 2;
  }
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    return std::nullopt;
  }
  // Moves past the header, then any masks and palette, and ends at the first colour row.
  std::size_t offset = headerSize;
  std::uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  if (bits == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  if (compression == kBiBitfields && (bits == 16 || bits == 32)) {
    // The masks follow a 40-byte header; larger headers carry them inside.
    if (headerSize == 40) {
      if (size < offset + 12) {
        return std::nullopt;
      }
      offset += 12;
    }
    // Byte 40 is right for both layouts: just after a 40-byte header, or inside a larger one.
    for (int k = 0; k < 3; ++k) {
      masks[k] = Read32(data + 40 + 4 * k);
    }
  } else if (compression != kBiRgb) {
    return std::nullopt;  // run-length and embedded formats are not used by our resources
  }
  std::vector<std::uint32_t> palette;
  if (bits == 1 || bits == 4 || bits == 8) {
    // Zero colours used means a full palette: 16 entries for 4 bits, 256 for 8.
    std::int64_t entries = colorsUsed != 0 ? colorsUsed : (std::int64_t{1} << bits);
    if (entries > 256 || offset + entries * paletteEntry > size) {
      return std::nullopt;
    }
    for (std::int64_t k = 0; k < entries; ++k) {
      const BYTE* e = data + offset + k * paletteEntry;
      palette.push_back((std::uint32_t(e[2]) << 16) | (std::uint32_t(e[1]) << 8) | e[0]);
    }
    offset += entries * paletteEntry;
  } else if (bits != 16 && bits != 24 && bits != 32) {
    return std::nullopt;
  }
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, which gives 16 bytes. Mask
  // rows follow the same rule at one bit per pixel.
  std::size_t rowBytes = std::size_t((width * bits + 31) / 32 * 4);
  std::size_t maskRowBytes = std::size_t((width + 31) / 32 * 4);
  // This one check covers the colour and mask rows, so the pixel loops below read without testing
  // bounds.
  std::size_t needed = offset + rowBytes * height + (iconMask ? maskRowBytes * height : 0);
  if (needed > size) {
    return std::nullopt;
  }
  Decoded out;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.argb.resize(std::size_t(width * height));
  for (std::int64_t row = 0; row < height; ++row) {
    const BYTE* src = data + offset + rowBytes * row;
    std::int64_t y = topDown ? row : height - 1 - row;
    std::uint32_t* dst = out.argb.data() + y * width;
    for (std::int64_t x = 0; x < width; ++x) {
      std::uint32_t p = 0;
      if (bits <= 8) {
        // Pixels are packed from the high bits down: at 4 bits, x = 0 shifts by 4 and x = 1 by 0,
        // both in byte 0.
        std::size_t bit = std::size_t(x * bits);
        unsigned index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // A short palette can leave an index without an entry; such a pixel becomes opaque black.
        p = 0xFF000000u | (index < palette.size() ? palette[index] : 0);
      } else if (bits == 16) {
        std::uint32_t v = Read16(src + 2 * x);
        p = 0xFF000000u | (Channel(v, masks[0]) << 16) | (Channel(v, masks[1]) << 8) |
            Channel(v, masks[2]);
      } else if (bits == 24) {
        const BYTE* e = src + 3 * x;
        p = 0xFF000000u | (std::uint32_t(e[2]) << 16) | (std::uint32_t(e[1]) << 8) | e[0];
      } else {
        std::uint32_t v = Read32(src + 4 * x);
        if (compression == kBiBitfields) {
          p = (v & 0xFF000000u) | (Channel(v, masks[0]) << 16) | (Channel(v, masks[1]) << 8) |
              Channel(v, masks[2]);
        } else {
          p = v;
        }
        out.hasAlpha = out.hasAlpha || (p >> 24) != 0;
      }
      dst[x] = p;
    }
  }
  // If every top byte is zero, the image carries no alpha and would vanish when blended, so it is
  // made opaque. `hasAlpha` stays false, which lets the AND mask decide for icons.
  if (bits == 32 && !out.hasAlpha) {
    for (std::uint32_t& p : out.argb) {
      p |= 0xFF000000u;
    }
  }
  if (iconMask) {
    out.masked.resize(out.argb.size());
    // The mask starts right after the last colour row and shares its row order.
    const BYTE* maskBase = data + offset + rowBytes * height;
    for (std::int64_t row = 0; row < height; ++row) {
      const BYTE* src = maskBase + maskRowBytes * row;
      std::int64_t y = topDown ? row : height - 1 - row;
      for (std::int64_t x = 0; x < width; ++x) {
        out.masked[std::size_t(y * width + x)] = ((src[x / 8] >> (7 - x % 8)) & 1) != 0;
      }
    }
  }
  return out;
}

// Read position of a PNG in memory. It borrows `data`, which must stay valid until cairo has
// finished reading.
struct PngReader {
  const BYTE* data;
  std::size_t size;
  std::size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // `offset` stays within `size`, so the subtraction cannot wrap. A request for more than is left
  // fails whole, with nothing copied.
  if (reader->size - reader->offset < length) {
    return CAIRO_STATUS_READ_ERROR;
  }
  std::memcpy(out, reader->data + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// Icons of later systems store large images as PNG inside the .ico.
HICON IconFromPng(const BYTE* data, DWORD size) {
  PngReader reader{data, size};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  HICON icon = nullptr;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    int w = cairo_image_surface_get_width(image);
    int h = cairo_image_surface_get_height(image);
    int stride = cairo_image_surface_get_stride(image);
    bool alpha = cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32;
    const unsigned char* bytes = cairo_image_surface_get_data(image);
    std::vector<std::uint32_t> argb(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(bytes + std::size_t(y) * stride);
      for (int x = 0; x < w; ++x) {
        std::uint32_t p = row[x];
        // Without an alpha channel the top byte means nothing, so the pixel counts as opaque.
        std::uint32_t a = alpha ? p >> 24 : 255;
        if (a != 0 && a != 255) {  // cairo keeps premultiplied colour
          // Undoes the premultiplication: with a = 128, a stored 64 becomes (64 * 255 + 64) / 128
          // = 128. Alpha 0 is kept out because it would be the divisor.
          auto un = [a](std::uint32_t c) {
            return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
          };
          p = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
        }
        argb[std::size_t(y) * w + x] = (a << 24) | (p & 0xFFFFFF);
      }
    }
    icon = wce::CreateIconFromPixels(w, h, argb.data());
  }
  // Error surfaces are destroyed here too, so both outcomes pass this line.
  cairo_surface_destroy(image);
  return icon;
}

}  // namespace

namespace wce {

// Expects `width * height` tightly packed pixels, top row first. They are copied, so the caller
// keeps its buffer and may free it on return.
HICON CreateIconFromPixels(int width, int height, const std::uint32_t* argb) {
  if (argb == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* icon = new Icon;
  icon->width = width;
  icon->height = height;
  icon->argb.assign(argb, argb + std::size_t(width) * height);
  return RegisterIcon(icon);
}

// Tells the two entry formats apart by the eight-byte PNG signature; whatever lacks it is decoded
// as a DIB with a mask.
HICON CreateIconFromIcoEntry(const BYTE* dib, DWORD size) {
  static constexpr BYTE kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (dib != nullptr && size >= 8 && std::memcmp(dib, kPng, 8) == 0) {
    return IconFromPng(dib, size);
  }
  std::optional<Decoded> decoded = DecodeDib(dib, size, true);
  if (!decoded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // An image with its own alpha ignores the AND mask; otherwise the mask alone decides.
  for (std::size_t k = 0; k < decoded->argb.size(); ++k) {
    if (!decoded->hasAlpha && decoded->masked[k]) {
      decoded->argb[k] &= 0x00FFFFFF;
    }
  }
  return CreateIconFromPixels(decoded->width, decoded->height, decoded->argb.data());
}

HBITMAP CreateBitmapFromDib(const BYTE* dib, DWORD size) {
  if (dib != nullptr && size >= 14 && dib[0] == 'B' && dib[1] == 'M') {
    dib += 14;  // a whole .bmp file: skip its file header
    size -= 14;
  }
  std::optional<Decoded> decoded = DecodeDib(dib, size, false);
  if (!decoded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* bitmap = new Bitmap(decoded->width, decoded->height);
  for (std::size_t k = 0; k < decoded->argb.size(); ++k) {
    // Bitmap pixels hold colour alone, so the alpha byte is dropped.
    bitmap->pixels[k] = decoded->argb[k] & 0xFFFFFF;
  }
  return RegisterObject(bitmap);
}

}  // namespace wce
