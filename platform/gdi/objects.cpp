/*
 * Creates, selects and destroys the drawing objects, device contexts and icons, whose handles are
 * their own addresses. Three sets under one mutex hold the live addresses, and the Lookup
 * functions search them before a handle becomes a pointer. A device context borrows its brush,
 * pen, font and bitmap: Hold and Release count the selections, and DeleteObject on a selected
 * object leaves the freeing to the last Release. Stock objects stand outside that counting and
 * stay alive. Memory contexts draw into a selected bitmap and end in DeleteDC; surface contexts
 * draw into the caller's pixels and end in ReleaseSurfaceDC.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/gdi/objects.h"

namespace wce::gdi {
namespace {

// The mutex is not recursive, so code that holds it must not call IsLive, Forget, the Lookup
// functions or the Register functions, which take it themselves.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
// Addresses of live objects. A handle is checked here before it is turned back into a pointer, so
// that a stale or foreign handle fails the call instead of touching freed memory.
std::unordered_set<const void*>& LiveObjects() {
  static std::unordered_set<const void*> live;
  return live;
}
std::unordered_set<const void*>& LiveDCs() {
  static std::unordered_set<const void*> live;
  return live;
}
std::unordered_set<const void*>& LiveIcons() {
  static std::unordered_set<const void*> live;
  return live;
}

// Compares the address without reading through it, so any value may be passed, null included.
bool IsLive(std::unordered_set<const void*>& set, const void* p) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return p != nullptr && set.count(p) != 0;
}
void Forget(std::unordered_set<const void*>& set, const void* p) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  set.erase(p);
}

// Contexts copy these values when they are created, so a later SetScreenResolution leaves existing
// contexts at their old resolution.
std::atomic<int> screenDpiX{96};
std::atomic<int> screenDpiY{96};

// The stock flag is set before registration, so that no lookup can find the object while it still
// looks deletable.
template <typename T>
T* MakeStock(T* object) {
  object->stock = true;
  RegisterObject(object);
  return object;
}
HGDIOBJ StockHandle(GdiObject* object) {
  return reinterpret_cast<HGDIOBJ>(MakeStock(object));
}

// The system font follows the screen: 12 pixels at 96 dpi, so that dialogs and hints keep their
// proportions on a high-resolution screen.
LOGFONTW SystemLogFont() {
  LOGFONTW lf{};
  // Adding 48, half of 96, rounds to the nearest pixel: 96 dpi gives 12, and 132 dpi gives 16.5,
  // which becomes 17. The minus sign marks the value as an em size rather than a cell height.
  lf.lfHeight = -((12 * ScreenDpiY() + 48) / 96);
  lf.lfWeight = FW_NORMAL;
  const char16_t face[] = u"Tahoma";
  std::memcpy(lf.lfFaceName, face, sizeof(face));
  return lf;
}

// One object serves the whole process, so its handle stays the same. Its height is worked out
// again on each call, which is how a changed screen resolution reaches the font, also in contexts
// that already hold it.
Font* SystemFont() {
  static Font* font = MakeStock(new Font(SystemLogFont()));
  font->logFont = SystemLogFont();
  return font;
}

// The single pixel that a new memory context draws into until a real bitmap is selected. Being
// stock, it may sit in many contexts at once.
Bitmap* DefaultBitmap() {
  static Bitmap* bitmap = MakeStock(new Bitmap(1, 1));
  return bitmap;
}

// Undoes one Hold. When DeleteObject came earlier, the last Release frees the object, so the
// caller must not touch it afterwards.
void Release(GdiObject* object) {
  if (object == nullptr || object->stock) {
    return;
  }
  --object->selections;
  if (object->kind == Kind::Bitmap) {
    // A bitmap that is not stock sits in at most one context, so giving it up makes it free for
    // another.
    static_cast<Bitmap*>(object)->selectedInto = nullptr;
  }
  if (object->selections == 0 && object->deletePending) {
    delete object;
  }
}

// Stock objects are skipped here and in Release alike; counting them on one side alone would
// unbalance the number.
void Hold(GdiObject* object) {
  if (!object->stock) {
    ++object->selections;
  }
}

// Points the context at the bitmap's own pixel storage, with a stride equal to the width, and
// resets clip and origin to the whole bitmap. The selection count is left to the caller, which
// calls Hold first.
void AttachBitmap(DeviceContext* dc, Bitmap* bitmap) {
  dc->bitmap = bitmap;
  dc->surface = Surface{bitmap->pixels.data(), bitmap->width, bitmap->height, bitmap->width};
  dc->clip = RECT{0, 0, bitmap->width, bitmap->height};
  dc->origin = POINT{0, 0};
  if (!bitmap->stock) {
    bitmap->selectedInto = dc;
  }
}

// Gives a context its default tools and makes its handle valid. The defaults are stock objects, so
// they need no Hold.
HDC NewDC(DeviceContext* dc) {
  dc->brush = static_cast<Brush*>(LookupObject(GetStockObject(WHITE_BRUSH)));
  dc->pen = static_cast<Pen*>(LookupObject(GetStockObject(BLACK_PEN)));
  dc->font = SystemFont();
  // Taken only now because the calls above lock the same mutex while they look up and register
  // stock objects; locking earlier would deadlock.
  std::lock_guard<std::mutex> guard(RegistryLock());
  LiveDCs().insert(dc);
  return reinterpret_cast<HDC>(dc);
}

// The handle is forgotten first, so that lookups refuse it before the tools are released. A
// surface context has no bitmap to give back, and its pixels remain the caller's.
void FreeDC(DeviceContext* dc) {
  Forget(LiveDCs(), dc);
  if (dc->memory) {
    Release(dc->bitmap);
  }
  Release(dc->brush);
  Release(dc->pen);
  Release(dc->font);
  delete dc;
}

}  // namespace

DeviceContext* LookupDC(HDC dc) {
  return IsLive(LiveDCs(), dc) ? reinterpret_cast<DeviceContext*>(dc) : nullptr;
}
GdiObject* LookupObject(HGDIOBJ object) {
  return IsLive(LiveObjects(), object) ? reinterpret_cast<GdiObject*>(object) : nullptr;
}
Bitmap* LookupBitmap(HANDLE object) {
  GdiObject* o = LookupObject(static_cast<HGDIOBJ>(object));
  return o != nullptr && o->kind == Kind::Bitmap ? static_cast<Bitmap*>(o) : nullptr;
}
Icon* LookupIcon(HICON icon) {
  return IsLive(LiveIcons(), icon) ? reinterpret_cast<Icon*>(icon) : nullptr;
}

// Stores the address as a GdiObject pointer, the type that LookupObject and LiveObjectCount turn
// it back into.
HGDIOBJ RegisterObject(GdiObject* object) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  LiveObjects().insert(object);
  return reinterpret_cast<HGDIOBJ>(object);
}
HICON RegisterIcon(Icon* icon) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  LiveIcons().insert(icon);
  return reinterpret_cast<HICON>(icon);
}

RECT DeviceRect(const DeviceContext& dc, int left, int top, int right, int bottom) {
  // With origin 10, a clip from 0 to 100 and a surface 80 wide, the logical span -20 to 90 becomes
  // -10 to 100 and is cut to 0 to 80.
  RECT r{left + dc.origin.x, top + dc.origin.y, right + dc.origin.x, bottom + dc.origin.y};
  r.left = std::max({r.left, dc.clip.left, LONG{0}});
  r.top = std::max({r.top, dc.clip.top, LONG{0}});
  // The surface bounds are applied besides the clip, since CreateSurfaceDC takes the clip as given
  // and it may be larger than the pixels.
  r.right = std::min({r.right, dc.clip.right, LONG{dc.surface.width}});
  r.bottom = std::min({r.bottom, dc.clip.bottom, LONG{dc.surface.height}});
  if (r.right <= r.left || r.bottom <= r.top || dc.surface.pixels == nullptr) {
    return RECT{0, 0, 0, 0};
  }
  return r;
}

// An object deleted while selected has already left the set, so it is not counted even though its
// memory lives on until the last Release.
std::size_t LiveObjectCount(Kind kind) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  std::size_t count = 0;
  for (const void* p : LiveObjects()) {
    const auto* object = static_cast<const GdiObject*>(p);
    count += object->kind == kind && !object->stock ? 1 : 0;
  }
  return count;
}

int ScreenDpiX() {
  return screenDpiX.load();
}
int ScreenDpiY() {
  return screenDpiY.load();
}

}  // namespace wce::gdi

using namespace wce::gdi;

namespace wce {

std::size_t LiveFontCount() {
  return LiveObjectCount(Kind::Font);
}

HDC CreateSurfaceDC(const Surface& surface, POINT origin, const RECT& clip, int dpiX, int dpiY) {
  auto* dc = new DeviceContext;
  dc->surface = surface;
  // Rows never reach into the next one, whatever the caller's numbers.
  dc->surface.width = std::clamp(surface.width, 0, std::max(surface.stride, 0));
  dc->surface.height = std::max(surface.height, 0);
  dc->origin = origin;
  dc->clip = clip;
  dc->dpiX = dpiX;
  dc->dpiY = dpiY;
  // The size is reported as the caller gave it, before the cut above.
  dc->horzRes = surface.width;
  dc->vertRes = surface.height;
  return NewDC(dc);
}

// Memory contexts are ignored here, just as DeleteDC refuses surface contexts, so each kind has
// one way to end.
void ReleaseSurfaceDC(HDC dc) {
  DeviceContext* d = LookupDC(dc);
  if (d != nullptr && !d->memory) {
    FreeDC(d);
  }
}

void SetScreenResolution(int dpiX, int dpiY) {
  // Both values must be positive, or neither is changed.
  if (dpiX > 0 && dpiY > 0) {
    screenDpiX = dpiX;
    screenDpiY = dpiY;
  }
}

}  // namespace wce

HDC CreateCompatibleDC(HDC dc) {
  auto* memory = new DeviceContext;
  memory->memory = true;
  // A context made from another reports that one's resolution and screen size. One made from null
  // takes the screen's resolution and leaves the size at 0, so that GetDeviceCaps answers with the
  // selected bitmap's size.
  if (DeviceContext* like = LookupDC(dc)) {
    memory->dpiX = like->dpiX;
    memory->dpiY = like->dpiY;
    memory->horzRes = like->horzRes;
    memory->vertRes = like->vertRes;
  } else if (dc != nullptr) {
    delete memory;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  } else {
    memory->dpiX = ScreenDpiX();
    memory->dpiY = ScreenDpiY();
  }
  AttachBitmap(memory, DefaultBitmap());
  return NewDC(memory);
}

BOOL DeleteDC(HDC dc) {
  DeviceContext* d = LookupDC(dc);
  if (d == nullptr || !d->memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  FreeDC(d);
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  // The limit bounds one bitmap to 16384 x 16384 pixels of 4 bytes, which is 1 GiB. The pixels
  // start at zero, which is black.
  constexpr int kMaxSide = 16384;
  if ((dc != nullptr && LookupDC(dc) == nullptr) || width <= 0 || height <= 0 || width > kMaxSide ||
      height > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return RegisterObject(new Bitmap(width, height));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  // The mask drops the top byte, so that stored colours hold just 0x00BBGGRR.
  return RegisterObject(new Brush(false, color & 0xFFFFFF));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_DASH && style != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A width of 0 or less becomes one pixel.
  return RegisterObject(new Pen(style, std::max(width, 1), color & 0xFFFFFF));
}

HFONT CreateFontIndirectW(const LOGFONTW* logFont) {
  if (logFont == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LOGFONTW lf = *logFont;
  lf.lfFaceName[LF_FACESIZE - 1] = 0;  // a face name that fills the field is cut, never overrun
  return RegisterObject(new Font(lf));
}

HGDIOBJ GetStockObject(int object) {
  // The first call builds all of these, whichever one was asked for; later calls return the same
  // handles.
  static HGDIOBJ whiteBrush = StockHandle(new Brush(false, RGB(255, 255, 255)));
  static HGDIOBJ ltGrayBrush = StockHandle(new Brush(false, RGB(192, 192, 192)));
  static HGDIOBJ grayBrush = StockHandle(new Brush(false, RGB(128, 128, 128)));
  static HGDIOBJ dkGrayBrush = StockHandle(new Brush(false, RGB(64, 64, 64)));
  static HGDIOBJ blackBrush = StockHandle(new Brush(false, RGB(0, 0, 0)));
  static HGDIOBJ nullBrush = StockHandle(new Brush(true, 0));
  static HGDIOBJ whitePen = StockHandle(new Pen(PS_SOLID, 1, RGB(255, 255, 255)));
  static HGDIOBJ blackPen = StockHandle(new Pen(PS_SOLID, 1, RGB(0, 0, 0)));
  static HGDIOBJ nullPen = StockHandle(new Pen(PS_NULL, 1, 0));
  switch (object) {
    case WHITE_BRUSH:
      return whiteBrush;
    case LTGRAY_BRUSH:
      return ltGrayBrush;
    case GRAY_BRUSH:
      return grayBrush;
    case DKGRAY_BRUSH:
      return dkGrayBrush;
    case BLACK_BRUSH:
      return blackBrush;
    case NULL_BRUSH:
      return nullBrush;
    case WHITE_PEN:
      return whitePen;
    case BLACK_PEN:
      return blackPen;
    case NULL_PEN:
      return nullPen;
    case SYSTEM_FONT:
      // Asked for through SystemFont each time, so that its height follows the current resolution.
      return reinterpret_cast<HGDIOBJ>(SystemFont());
    default:
      return nullptr;
  }
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DeviceContext* d = LookupDC(dc);
  GdiObject* o = LookupObject(object);
  if (d == nullptr || o == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  GdiObject* previous = nullptr;
  switch (o->kind) {
    case Kind::Bitmap: {
      auto* bitmap = static_cast<Bitmap*>(o);
      // A surface context takes no bitmap, and a bitmap held by another context is refused. One
      // already in this context passes, to be handled below.
      if (!d->memory || (bitmap->selectedInto != nullptr && bitmap->selectedInto != d)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      previous = d->bitmap;
      // Returning early keeps the clip and origin, which AttachBitmap would reset.
      if (previous == o) {
        return object;
      }
      Hold(o);
      // This may free the old bitmap while the surface still points at its pixels, so AttachBitmap
      // must follow at once.
      Release(previous);
      AttachBitmap(d, bitmap);
      return reinterpret_cast<HGDIOBJ>(previous);
    }
    case Kind::Brush:
      previous = std::exchange(d->brush, static_cast<Brush*>(o));
      break;
    case Kind::Pen:
      previous = std::exchange(d->pen, static_cast<Pen*>(o));
      break;
    case Kind::Font:
      previous = std::exchange(d->font, static_cast<Font*>(o));
      break;
  }
  // Selecting the tool that is already held raises its count from 1 to 2 and brings it back to 1.
  Hold(o);
  Release(previous);
  return reinterpret_cast<HGDIOBJ>(previous);
}

BOOL DeleteObject(HGDIOBJ object) {
  GdiObject* o = LookupObject(object);
  if (o == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting a stock object reports success and does nothing.
  if (o->stock) {
    return TRUE;
  }
  // The handle dies here even when the object itself must outlive the call for the contexts that
  // still use it.
  Forget(LiveObjects(), o);
  if (o->selections > 0) {
    o->deletePending = true;
  } else {
    delete o;
  }
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  GdiObject* o = LookupObject(object);
  if (o == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (o->kind == Kind::Font) {
    if (buffer == nullptr) {
      return sizeof(LOGFONTW);
    }
    // A font record may be copied in part: a size of 10 copies 10 bytes and returns 10. A bitmap
    // record is copied whole or not at all.
    int n = std::min<int>(size, sizeof(LOGFONTW));
    if (n <= 0) {
      return 0;
    }
    std::memcpy(buffer, &static_cast<Font*>(o)->logFont, n);
    return n;
  }
  if (o->kind == Kind::Bitmap) {
    if (buffer == nullptr) {
      return sizeof(BITMAP);
    }
    if (size < static_cast<int>(sizeof(BITMAP))) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    auto* bitmap = static_cast<Bitmap*>(o);
    // Four bytes a pixel make a row of 10 pixels 40 bytes long. The pixel pointer is left null, so
    // callers get no direct access.
    BITMAP info{0, bitmap->width, bitmap->height, bitmap->width * 4, 1, 32, nullptr};
    std::memcpy(buffer, &info, sizeof(info));
    return sizeof(BITMAP);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

int GetDeviceCaps(HDC dc, int index) {
  DeviceContext* d = LookupDC(dc);
  if (d == nullptr) {
    return 0;
  }
  switch (index) {
    case LOGPIXELSX:
      return d->dpiX;
    case LOGPIXELSY:
      return d->dpiY;
    case HORZRES:
      return d->horzRes != 0 ? d->horzRes : d->surface.width;
    case VERTRES:
      return d->vertRes != 0 ? d->vertRes : d->surface.height;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    default:
      return 0;
  }
}

int SetBkMode(HDC dc, int mode) {
  DeviceContext* d = LookupDC(dc);
  if (d == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) {
    return 0;
  }
  // The old mode is returned, and 0 is free to mean failure because neither accepted mode is 0.
  return std::exchange(d->bkMode, mode);
}
int GetBkMode(HDC dc) {
  DeviceContext* d = LookupDC(dc);
  return d == nullptr ? 0 : d->bkMode;
}
COLORREF SetBkColor(HDC dc, COLORREF color) {
  DeviceContext* d = LookupDC(dc);
  // The stored colour is masked to 24 bits, so it cannot be mistaken for CLR_INVALID.
  return d == nullptr ? CLR_INVALID : std::exchange(d->bkColor, color & 0xFFFFFF);
}
COLORREF GetBkColor(HDC dc) {
  DeviceContext* d = LookupDC(dc);
  return d == nullptr ? CLR_INVALID : d->bkColor;
}
COLORREF SetTextColor(HDC dc, COLORREF color) {
  DeviceContext* d = LookupDC(dc);
  return d == nullptr ? CLR_INVALID : std::exchange(d->textColor, color & 0xFFFFFF);
}
COLORREF GetTextColor(HDC dc) {
  DeviceContext* d = LookupDC(dc);
  return d == nullptr ? CLR_INVALID : d->textColor;
}

BOOL DestroyIcon(HICON icon) {
  Icon* i = LookupIcon(icon);
  if (i == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Icons are not selected into contexts and carry no count, so they are freed at once.
  Forget(LiveIcons(), i);
  delete i;
  return TRUE;
}

namespace wce {

// On failure the two outputs stay untouched; on success both pointers are written without a check,
// so neither may be null.
bool GetIconSize(HICON icon, int* width, int* height) {
  Icon* i = LookupIcon(icon);
  if (i == nullptr) {
    return false;
  }
  *width = i->width;
  *height = i->height;
  return true;
}

}  // namespace wce
