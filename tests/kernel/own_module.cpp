// A library for the module tests: it asks the layer for its own handle by its own file name, as the
// Today item does to find the directory it was installed in. It carries no copy of the layer: it
// calls the test program's.
#include "platform/kernel.h"

extern "C" __attribute__((visibility("default"))) DWORD OwnModulePath(WCHAR* path, DWORD size) {
  HMODULE self = GetModuleHandleW(u"own_module.dll");
  return self == nullptr ? 0 : GetModuleFileNameW(self, path, size);
}
