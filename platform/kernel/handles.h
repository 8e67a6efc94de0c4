// Kernel objects behind HANDLE values. Other parts of the layer derive their own objects
// (processes, mutexes) and register them, so that CloseHandle releases any of them and rejects a
// stale value.
#pragma once

#include <string>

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
  return dynamic_cast<T*>(LookupObject(handle));
}

// The error code of the device for a failed host call's errno.
DWORD ErrorFromErrno(int error);

// The host path of the running program, named X.exe as on the device when the executable is X;
// empty when /proc/self/exe cannot be read.
std::string ProgramHostPath();

}  // namespace wce
