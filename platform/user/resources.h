// Reading of a module's resources by the other parts of the layer (menus, menu bars, images).
#pragma once

#include "platform/user/layer.h"

namespace wce::user {

bool FindResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type, const BYTE** data, DWORD* size);
// The resource whose bytes hold `address`, of any module: false when it lies in none.
bool ResourceContaining(const void* address, const BYTE** data, DWORD* size);

}  // namespace wce::user
