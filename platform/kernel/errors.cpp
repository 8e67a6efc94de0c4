#include <mutex>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/light_lock.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;

// Constant initialised and trivially destroyed: usable from any static initialiser or destructor.
constinit wce::LightLock objectsLock;
// Never destroyed: a handle still open when the process ends (the single-instance mutex is kept
// open on purpose) is released by the process's end, as on the device, and its object stays
// reachable until then. A program holds a handful of handles at a time, so a list searched from
// its newest end (the handle just opened is the one used and closed) costs less than a hash set's
// node per handle; its storage stays once grown. Made at the first registration, and reached
// through a constant-initialised pointer, so that a lookup costs no guard of a function's static.
constinit std::vector<wce::KernelObject*>* liveObjects = nullptr;

// The object's place in the list, or null. Called with objectsLock held.
wce::KernelObject** FindLive(wce::KernelObject* object) {
  if (liveObjects == nullptr) {
    return nullptr;
  }
  wce::KernelObject** first = liveObjects->data();
  for (wce::KernelObject** at = first + liveObjects->size(); at != first;) {
    if (*--at == object) {
      return at;
    }
  }
  return nullptr;
}
}  // namespace

DWORD GetLastError() {
  return lastError;
}
void SetLastError(DWORD error) {
  lastError = error;
}

namespace wce {

HANDLE RegisterObject(KernelObject* object) {
  std::lock_guard<wce::LightLock> guard(objectsLock);
  if (liveObjects == nullptr) {
    liveObjects = new std::vector<KernelObject*>;
  }
  liveObjects->push_back(object);
  return object;
}

KernelObject* LookupObject(HANDLE handle) {
  std::lock_guard<wce::LightLock> guard(objectsLock);
  auto* object = static_cast<KernelObject*>(handle);
  return FindLive(object) != nullptr ? object : nullptr;
}

}  // namespace wce

BOOL CloseHandle(HANDLE handle) {
  wce::KernelObject* object = nullptr;
  {
    std::lock_guard<wce::LightLock> guard(objectsLock);
    auto* candidate = static_cast<wce::KernelObject*>(handle);
    if (wce::KernelObject** found = FindLive(candidate)) {
      liveObjects->erase(liveObjects->begin() + (found - liveObjects->data()));
      object = candidate;
    }
  }
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete object;
  return TRUE;
}
