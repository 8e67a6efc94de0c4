// Resources: the .res image that wce_add_resources embeds in each module, registered when the
// module loads and read by FindResourceW, LoadResource, LoadStringW and the image loaders.
#include <dlfcn.h>
#include <sys/auxv.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/user/resources.h"

namespace wce::user {
namespace {

struct ResourceId {
  bool isNumber = true;
  WORD number = 0;
  std::u16string text;  // upper-cased
};

struct ResourceEntry {
  ResourceId type;
  ResourceId name;
  const BYTE* data = nullptr;
  DWORD size = 0;
};

std::map<const void*, std::vector<ResourceEntry>>& Modules() {
  static auto* modules = new std::map<const void*, std::vector<ResourceEntry>>;
  return *modules;
}

const void* ModuleBase(const void* address) {
  Dl_info info{};
  if (address == nullptr) {
    // The program itself: its program headers lie inside its own image.
    address = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  }
  if (address == nullptr || dladdr(address, &info) == 0)
    return nullptr;
  return info.dli_fbase;
}

char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

ResourceId IdOf(LPCWSTR name) {
  ResourceId id;
  if (IS_INTRESOURCE(name)) {
    id.number = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    return id;
  }
  id.isNumber = false;
  for (const WCHAR* p = name; *p != 0; ++p) id.text += Upper(*p);
  // "#101" names the number 101, as the device allows.
  if (id.text.size() > 1 && id.text[0] == u'#') {
    unsigned value = 0;
    bool digits = true;
    for (std::size_t i = 1; i < id.text.size(); ++i) {
      digits = digits && id.text[i] >= u'0' && id.text[i] <= u'9';
      value = value * 10 + static_cast<unsigned>(id.text[i] - u'0');
    }
    if (digits && value <= 0xFFFF)
      return IdOf(MAKEINTRESOURCEW(value));
  }
  return id;
}

bool Same(const ResourceId& a, const ResourceId& b) {
  return a.isNumber == b.isNumber && (a.isNumber ? a.number == b.number : a.text == b.text);
}

WORD ReadWord(const BYTE* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}
DWORD ReadDword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

// A type or name field of a .res header: 0xFFFF and a number, or terminated UTF-16 text.
bool ReadId(const BYTE*& p, const BYTE* end, ResourceId& out) {
  if (end - p < 2)
    return false;
  if (ReadWord(p) == 0xFFFF) {
    if (end - p < 4)
      return false;
    out.isNumber = true;
    out.number = ReadWord(p + 2);
    p += 4;
    return true;
  }
  out.isNumber = false;
  out.text.clear();
  while (end - p >= 2) {
    WORD c = ReadWord(p);
    p += 2;
    if (c == 0)
      return true;
    out.text += Upper(static_cast<char16_t>(c));
  }
  return false;
}

const ResourceEntry* Find(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (name == nullptr || type == nullptr)
    return nullptr;
  auto found = Modules().find(ModuleBase(module));
  if (found == Modules().end())
    return nullptr;
  ResourceId wantedName = IdOf(name);
  ResourceId wantedType = IdOf(type);
  for (const ResourceEntry& entry : found->second) {
    if (Same(entry.type, wantedType) && Same(entry.name, wantedName))
      return &entry;
  }
  return nullptr;
}

}  // namespace

bool FindResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type, const BYTE** data, DWORD* size) {
  const ResourceEntry* entry = Find(module, name, type);
  if (entry == nullptr)
    return false;
  *data = entry->data;
  *size = entry->size;
  return true;
}

bool ResourceContaining(const void* address, const BYTE** data, DWORD* size) {
  auto* wanted = static_cast<const BYTE*>(address);
  for (const auto& [base, entries] : Modules()) {
    for (const ResourceEntry& entry : entries) {
      // Compared as integers: the pointers belong to different objects.
      auto at = reinterpret_cast<std::uintptr_t>(wanted);
      auto start = reinterpret_cast<std::uintptr_t>(entry.data);
      if (at >= start && at < start + entry.size) {
        *data = entry.data;
        *size = entry.size;
        return true;
      }
    }
  }
  return false;
}

}  // namespace wce::user

namespace wce {

void RegisterModuleResources(const void* anchor, const unsigned char* res, std::size_t size) {
  using namespace wce::user;
  std::vector<ResourceEntry> entries;
  const BYTE* p = res;
  const BYTE* end = res + size;
  // Each entry: data size, header size, type, name, aligned to 4, five more header fields, the
  // data aligned to 4. A damaged image keeps the entries read before the damage.
  while (end - p >= 8) {
    DWORD dataSize = ReadDword(p);
    DWORD headerSize = ReadDword(p + 4);
    if (headerSize < 8 || headerSize > static_cast<std::size_t>(end - p) ||
        dataSize > static_cast<std::size_t>(end - p) - headerSize) {
      break;
    }
    const BYTE* field = p + 8;
    const BYTE* headerEnd = p + headerSize;
    ResourceEntry entry;
    if (!ReadId(field, headerEnd, entry.type) || !ReadId(field, headerEnd, entry.name))
      break;
    entry.data = p + headerSize;
    entry.size = dataSize;
    // The first entry of every .res file is an empty marker of type 0.
    if (!(entry.type.isNumber && entry.type.number == 0))
      entries.push_back(entry);
    std::size_t advance = headerSize + ((dataSize + 3u) & ~3u);
    if (advance > static_cast<std::size_t>(end - p))
      break;
    p += advance;
  }
  auto& list = Modules()[ModuleBase(anchor)];
  list.insert(list.end(), entries.begin(), entries.end());
}

void ForgetModuleResources(const void* anchor) {
  wce::user::Modules().erase(wce::user::ModuleBase(anchor));
}

}  // namespace wce

using namespace wce::user;

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  const ResourceEntry* entry = Find(module, name, type);
  if (entry == nullptr)
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
  return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(entry));
}

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
  if (resource == nullptr)
    return nullptr;
  auto* entry = reinterpret_cast<const ResourceEntry*>(resource);
  return reinterpret_cast<HGLOBAL>(const_cast<BYTE*>(entry->data));
}

LPVOID LockResource(HGLOBAL loaded) {
  return loaded;
}

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
  return resource == nullptr ? 0 : reinterpret_cast<const ResourceEntry*>(resource)->size;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int maxCount) {
  if (buffer == nullptr)
    return 0;
  const BYTE* data = nullptr;
  DWORD size = 0;
  // Strings come in blocks of sixteen, block n + 1 holding the ids 16n to 16n + 15, each a
  // length and that many units.
  if (!FindResourceBytes(instance, MAKEINTRESOURCEW((id >> 4) + 1), RT_STRING, &data, &size)) {
    if (maxCount > 0)
      buffer[0] = 0;
    return 0;
  }
  const BYTE* p = data;
  const BYTE* end = data + size;
  for (UINT index = 0; index < (id & 15); ++index) {
    if (end - p < 2)
      return 0;
    p += 2 + 2 * static_cast<std::size_t>(ReadWord(p));
  }
  if (end - p < 2)
    return 0;
  int length = ReadWord(p);
  const BYTE* text = p + 2;
  if (text + 2 * static_cast<std::size_t>(length) > end)
    length = static_cast<int>((end - text) / 2);
  if (maxCount == 0) {
    // The read-only text itself, not terminated.
    *reinterpret_cast<const WCHAR**>(buffer) = reinterpret_cast<const WCHAR*>(text);
    return length;
  }
  if (maxCount < 0)
    return 0;
  int n = std::min(length, maxCount - 1);
  std::memcpy(buffer, text, 2 * static_cast<std::size_t>(n));
  buffer[n] = 0;
  return n;
}
