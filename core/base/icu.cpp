// libicuuc opened with dlopen at its first use.

#include "core/base/icu.hpp"

#include <dlfcn.h>

#include <mutex>

namespace sm::icu {

void* symbol(const char* name) {
    static void* handle = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        handle = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
    });
    return handle ? ::dlsym(handle, name) : nullptr;
}

}  // namespace sm::icu
