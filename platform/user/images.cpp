// Icon and bitmap resources, made into drawing objects by the drawing library.
#include <cstdlib>

#include "platform/user/resources.h"
#ifdef WCE_HAVE_GDI
#include "platform/gdi.h"
#endif

namespace {

// The RT_ICON id of the group's image whose width is nearest `size`; the deeper colours win a tie.
int PickIconImage(HMODULE module, LPCWSTR name, int size) {
  const BYTE* group = nullptr;
  DWORD length = 0;
  // The count sits in bytes 4 and 5 of a six-byte header, so anything shorter is refused; -1 tells
  // LoadIconImage there is no image.
  if (!wce::user::FindResourceBytes(module, name, RT_GROUP_ICON, &group, &length) || length < 6) {
    return -1;
  }
  int count = group[4] | (group[5] << 8);
  int best = -1;
  int bestDistance = 0;
  int bestDepth = 0;
  // Entry i ends at byte 6 + 14 * (i + 1), so a count of 3 in 34 bytes yields only two entries.
  for (int i = 0; i < count && 6 + 14 * static_cast<DWORD>(i + 1) <= length; ++i) {
    const BYTE* entry = group + 6 + 14 * i;
    // A width byte of 0 means 256, which a byte cannot hold.
    int width = entry[0] == 0 ? 256 : entry[0];
    int depth = entry[6] | (entry[7] << 8);
    int id = entry[12] | (entry[13] << 8);
    int distance = std::abs(width - size);
    // For size 32, widths 16 and 48 are both 16 away, so the greater depth decides; on equal depth
    // the earlier entry stays.
    if (best < 0 || distance < bestDistance || (distance == bestDistance && depth > bestDepth)) {
      best = id;
      bestDistance = distance;
      bestDepth = depth;
    }
  }
  return best;
}

HICON LoadIconImage(HMODULE module, LPCWSTR name, int size) {
  int id = PickIconImage(module, name, size);
  if (id < 0)
    return nullptr;
  const BYTE* image = nullptr;
  DWORD length = 0;
  // The group names its images by number, hence a second lookup with the id as an integer
  // resource.
  if (!wce::user::FindResourceBytes(module, MAKEINTRESOURCEW(static_cast<std::uintptr_t>(id)),
                                    RT_ICON, &image, &length)) {
    return nullptr;
  }
#ifdef WCE_HAVE_GDI
  return wce::CreateIconFromIcoEntry(image, length);
#else
  return nullptr;
#endif
}

}  // namespace

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  return LoadIconImage(instance, name, GetSystemMetrics(SM_CXICON));
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int /*cy*/, UINT /*flags*/) {
  if (type == IMAGE_ICON) {
    // Only the width chooses the image; a zero or negative one falls back to the system's icon
    // width.
    return LoadIconImage(instance, name, cx > 0 ? cx : GetSystemMetrics(SM_CXICON));
  }
  if (type == IMAGE_BITMAP)
    return LoadBitmapW(instance, name);
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  const BYTE* dib = nullptr;
  DWORD length = 0;
  if (!wce::user::FindResourceBytes(instance, name, RT_BITMAP, &dib, &length))
    return nullptr;
#ifdef WCE_HAVE_GDI
  return wce::CreateBitmapFromDib(dib, length);
#else
  return nullptr;
#endif
}
