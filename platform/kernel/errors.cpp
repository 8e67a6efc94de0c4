#include <algorithm>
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
// node per handle; its storage stays once grown.
std::vector<wce::KernelObject*>& LiveObjects() {
  static auto* objects = new std::vector<wce::KernelObject*>;
  return *objects;
}

// The object's place in the list, or the list's end.
std::vector<wce::KernelObject*>::iterator FindLive(wce::KernelObject* object) {
  auto& objects = LiveObjects();
  auto found = std::find(objects.rbegin(), objects.rend(), object);
  return found == objects.rend() ? objects.end() : std::prev(found.base());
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
  LiveObjects().push_back(object);
  return object;
}

KernelObject* LookupObject(HANDLE handle) {
  std::lock_guard<wce::LightLock> guard(objectsLock);
  auto* object = static_cast<KernelObject*>(handle);
  return FindLive(object) != LiveObjects().end() ? object : nullptr;
}

}  // namespace wce

BOOL CloseHandle(HANDLE handle) {
  wce::KernelObject* object = nullptr;
  {
    std::lock_guard<wce::LightLock> guard(objectsLock);
    auto* candidate = static_cast<wce::KernelObject*>(handle);
    auto found = FindLive(candidate);
    if (found != LiveObjects().end()) {
      LiveObjects().erase(found);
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
