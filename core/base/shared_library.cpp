#include "core/base/shared_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace sm::shared_library {

void* try_open(const char* name) {
    // Bound lazily, as a linked library is: RTLD_NOW would bind every function of every library
    // it brings (a libcurl has twenty-odd), which costs a fresh process more than its transfer.
    // A library built to bind at once (its own flag) still does.
    return ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
}

void* open(const char* name) {
    void* handle = try_open(name);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", name, ::dlerror());
        std::abort();
    }
    return handle;
}

void* symbol(void* handle, const char* library, const char* name) {
    void* f = ::dlsym(handle, name);
    if (!f) {
        std::fprintf(stderr, "%s has no %s\n", library, name);
        std::abort();
    }
    return f;
}

}  // namespace sm::shared_library
