// Kernel objects behind HANDLE values. Other parts of the layer derive their own objects
// (processes, mutexes) and register them, so that CloseHandle releases any of them and rejects a
// stale value.
#pragma once

#include <string>
#include <type_traits>
#include <typeinfo>

#include "platform/kernel.h"

namespace wce {

struct KernelObject {
  virtual ~KernelObject() = default;
};

HANDLE RegisterObject(KernelObject* object);
// The object behind a handle, or null when the handle is not a live one.
KernelObject* LookupObject(HANDLE handle);
template <typename T>
T* LookupObjectAs(HANDLE handle) {
  KernelObject* object = LookupObject(handle);
  if constexpr (std::is_final_v<T>) {
    // A final type is the object's own type or not at all: comparing the type is exact, and costs
    // a tenth of a cast that searches the class tree (the monitor looks a handle up four times a
    // cycle).
    return object != nullptr && typeid(*object) == typeid(T) ? static_cast<T*>(object) : nullptr;
  } else {
    return dynamic_cast<T*>(object);
  }
}

// The error code of the device for a failed host call's errno.
DWORD ErrorFromErrno(int error);

// The host path of the running program, named X.exe as on the device when the executable is X;
// empty when /proc/self/exe cannot be read.
std::string ProgramHostPath();

}  // namespace wce
