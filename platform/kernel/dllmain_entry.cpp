// The entry of a library: the device calls a library's DllMain when it is loaded into a process
// and when it leaves it; here the library's own constructor and destructor do. Linked into
// libraries only (target wce_dllmain).
#include <dlfcn.h>

#include "platform/kernel.h"

namespace {

// The library's module handle: the start of its image, as LoadLibraryW returns it.
HANDLE OwnModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&OwnModule), &info) == 0) {
    return nullptr;
  }
  return info.dli_fbase;
}

// Resources register themselves before this runs (constructor priority 101), so that the load
// sequence can already read them; they leave after the detach for the same reason.
__attribute__((constructor)) void Attach() {
  DllMain(OwnModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void Detach() {
  DllMain(OwnModule(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
