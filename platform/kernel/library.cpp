// Libraries: LoadLibraryW, FreeLibrary, GetProcAddressW and GetModuleHandleW over the dynamic
// loader. A module handle is the start of the library's image, the address dladdr reports as the
// object's base, so that the resource functions and GetModuleFileNameW take it as it is.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/kernel.h"
#include "platform/kernel/handles.h"

namespace {

struct LoadedLibrary {
  void* loader = nullptr;  // dlopen's handle
  int count = 0;
};

std::map<const void*, LoadedLibrary>& Loaded() {
  static auto* loaded = new std::map<const void*, LoadedLibrary>;
  return *loaded;
}

const void* BaseOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) {
    return nullptr;
  }
  return info.dli_fbase;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameFileName(const char* hostPath, const std::string& wanted) {
  const char* slash = std::strrchr(hostPath, '/');
  const char* name = slash == nullptr ? hostPath : slash + 1;
  if (std::strlen(name) != wanted.size()) {
    return false;
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (Lower(name[i]) != Lower(wanted[i])) {
      return false;
    }
  }
  return true;
}

struct Search {
  const std::string* name;
  const void* base;
};

int FindByName(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto* search = static_cast<Search*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == 0 ||
      !SameFileName(info->dlpi_name, *search->name)) {
    return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      search->base =
          BaseOf(reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
      return 1;
    }
  }
  return 0;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (fileName == nullptr || fileName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string host = wce::ToHostPath(fileName);
  if (host.find('/') == std::string::npos) {
    std::string program = wce::ProgramHostPath();  // a bare name is looked for beside the program
    host = program.substr(0, program.rfind('/')) + "/" + host;
  }
  struct stat status {};
  if (::stat(host.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* loader = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loader == nullptr) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  link_map* map = nullptr;
  const void* base = nullptr;
  if (dlinfo(loader, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
    base = BaseOf(map->l_ld);
  }
  if (base == nullptr) {
    dlclose(loader);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  LoadedLibrary& library = Loaded()[base];
  if (library.count > 0) {
    dlclose(loader);  // the loader counts as well: keep one reference of its own per library
  } else {
    library.loader = loader;
  }
  ++library.count;
  SetLastError(ERROR_SUCCESS);
  return const_cast<void*>(base);
}

BOOL FreeLibrary(HMODULE module) {
  auto found = Loaded().find(module);
  if (found == Loaded().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--found->second.count == 0) {
    void* loader = found->second.loader;
    Loaded().erase(found);
    dlclose(loader);  // runs the library's destructors, DllMain's detach among them
  }
  return TRUE;
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
  auto found = Loaded().find(module);
  if (found == Loaded().end() || procName == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::string symbol;
  auto value = reinterpret_cast<std::uintptr_t>(procName);
  if (value < 0x10000) {
    symbol = "wce_ordinal_" + std::to_string(value);
  } else {
    symbol = wce::ToUtf8(procName);
    if (symbol.rfind("wce_ordinal_", 0) == 0) {
      SetLastError(ERROR_PROC_NOT_FOUND);  // an ordinal export has no name
      return nullptr;
    }
  }
  void* address = dlsym(found->second.loader, symbol.c_str());
  // dlsym also searches the libraries this one depends on; only the library's own exports count.
  if (address == nullptr || BaseOf(address) != module) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

// Not inlined: the return address must be the caller's.
__attribute__((noinline)) HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName == nullptr) {
    return nullptr;
  }
  std::string name = wce::ToHostPath(moduleName);
  name = name.substr(name.rfind('/') + 1);
  // A library that asks for its own name gets itself, found by the address it called from: two
  // libraries of one name (two installations' items on one screen) are different files, and each
  // must find its own directory.
  Dl_info caller{};
  if (dladdr(__builtin_return_address(0), &caller) != 0 && caller.dli_fname != nullptr &&
      SameFileName(caller.dli_fname, name)) {
    return const_cast<void*>(caller.dli_fbase);
  }
  Search search{&name, nullptr};
  dl_iterate_phdr(FindByName, &search);
  if (search.base == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return const_cast<void*>(search.base);
}
