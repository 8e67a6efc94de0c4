# Writes the bytes of IN (a .res file) to OUT as a C++ array that registers itself with the
# module's resources. Run with cmake -P by wce_add_resources.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.partial
"// Generated from ${IN}; do not edit.
#include <cstddef>

namespace wce {
void RegisterModuleResources(const void* anchor, const unsigned char* res, std::size_t size);
void ForgetModuleResources(const void* anchor);
}

namespace {
alignas(4) const unsigned char kResources[${size} + 1] = {
${bytes}
};
}  // namespace

// Priority 101 runs before the module's ordinary constructors (DllMain among them).
__attribute__((constructor(101))) static void ${SYMBOL}_register() {
  wce::RegisterModuleResources(kResources, kResources, ${size});
}

// And leave after the module's ordinary destructors (DllMain's detach among them) have run.
__attribute__((destructor(101))) static void ${SYMBOL}_forget() {
  wce::ForgetModuleResources(kResources);
}
")
file(RENAME ${OUT}.partial ${OUT})
