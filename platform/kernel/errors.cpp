#include <mutex>
#include <unordered_set>

#include "platform/kernel.h"
#include "platform/kernel/handles.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;

std::mutex& ObjectsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// Never destroyed: a handle still open when the process ends (the single-instance mutex is kept
// open on purpose) is released by the process's end, as on the device, and its object stays
// reachable until then.
std::unordered_set<wce::KernelObject*>& LiveObjects() {
  static auto* objects = new std::unordered_set<wce::KernelObject*>;
  return *objects;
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
  std::lock_guard<std::mutex> guard(ObjectsLock());
  LiveObjects().insert(object);
  return object;
}

KernelObject* LookupObject(HANDLE handle) {
  std::lock_guard<std::mutex> guard(ObjectsLock());
  auto* object = static_cast<KernelObject*>(handle);
  return LiveObjects().count(object) != 0 ? object : nullptr;
}

}  // namespace wce

BOOL CloseHandle(HANDLE handle) {
  wce::KernelObject* object = nullptr;
  {
    std::lock_guard<std::mutex> guard(ObjectsLock());
    auto* candidate = static_cast<wce::KernelObject*>(handle);
    if (LiveObjects().erase(candidate) != 0) {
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
