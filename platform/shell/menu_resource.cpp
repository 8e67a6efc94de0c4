// The MENU resource: a four-byte header, then items, each flags and (unless a popup) an id, then
// terminated text; a popup's items follow it, and MF_END marks the last item of each level.
#include "platform/shell/menu.h"
#include "platform/user/resources.h"

namespace wce::shell {
namespace {

constexpr WORD MF_POPUP = 0x0010;
constexpr WORD MF_END = 0x0080;
constexpr WORD MF_SEPARATOR = 0x0800;

WORD Word(const BYTE* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}

bool ReadLevel(const BYTE*& p, const BYTE* end, std::vector<MenuItem>& items, int depth) {
  if (depth > 8)
    return false;  // a template nested this deep is damaged
  for (;;) {
    if (end - p < 2)
      return false;
    WORD flags = Word(p);
    p += 2;
    MenuItem item;
    if ((flags & MF_POPUP) == 0) {
      if (end - p < 2)
        return false;
      item.id = Word(p);
      p += 2;
    }
    for (;;) {
      if (end - p < 2)
        return false;
      WORD c = Word(p);
      p += 2;
      if (c == 0)
        break;
      item.text += static_cast<char16_t>(c);
    }
    item.separator = (flags & MF_SEPARATOR) != 0 ||
                     ((flags & MF_POPUP) == 0 && item.id == 0 && item.text.empty());
    if ((flags & MF_POPUP) != 0 && !ReadLevel(p, end, item.items, depth + 1))
      return false;
    items.push_back(std::move(item));
    if ((flags & MF_END) != 0)
      return true;
  }
}

}  // namespace

bool LoadMenuResource(HINSTANCE instance, WORD menuId, std::vector<MenuItem>& items) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  if (!wce::user::FindResourceBytes(instance, MAKEINTRESOURCEW(menuId), RT_MENU, &data, &size) ||
      size < 4) {
    return false;
  }
  const BYTE* p = data + 4 + Word(data + 2);  // the header's second word is its extra length
  if (p > data + size)
    return false;
  items.clear();
  return ReadLevel(p, data + size, items, 0);
}

}  // namespace wce::shell
