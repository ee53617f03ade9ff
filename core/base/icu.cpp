// libicuuc opened with dlopen at its first use.

#include "core/base/icu.hpp"

#include <dlfcn.h>

#include <mutex>

#include "core/base/shared_library.hpp"

namespace sm::icu {

void* symbol(const char* name) {
    static void* handle = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // A missing ICU is no ICU: each caller has its way without it.
        handle = shared_library::try_open("libicuuc.so." U_ICU_VERSION_SHORT);
    });
    return handle ? ::dlsym(handle, name) : nullptr;
}

std::int8_t char_type(UChar32 c) {
    static const auto type = SM_ICU_FUNCTION(u_charType);
    return type ? type(c) : static_cast<std::int8_t>(U_UNASSIGNED);
}

bool has_binary_property(UChar32 c, UProperty which) {
    static const auto has = SM_ICU_FUNCTION(u_hasBinaryProperty);
    return has && has(c, which) != 0;
}

}  // namespace sm::icu
