#pragma once
// Libraries opened with dlopen at their first use instead of linked: what the window does not
// need (and the libraries each one brings) then loads after it is shown. A library the program
// cannot run without ends it with a message, as a missing library at start did. Header only, so
// the platform layer under the engine can open its libraries the same way.

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sm::shared_library {

// dlopen(name), local to the caller and bound lazily; null when it cannot be opened. Bound
// lazily, as a linked library is: RTLD_NOW would bind every function of every library it brings
// (a libcurl has twenty-odd), which costs a fresh process more than its transfer. A library built
// to bind at once (its own flag) still does.
inline void* try_open(const char* name) { return ::dlopen(name, RTLD_LAZY | RTLD_LOCAL); }

// The same; ends the program when it fails.
inline void* open(const char* name) {
    void* handle = try_open(name);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", name, ::dlerror());
        std::abort();
    }
    return handle;
}

// The function `name` of an opened library; ends the program, naming `library`, when it has none.
inline void* symbol(void* handle, const char* library, const char* name) {
    void* f = ::dlsym(handle, name);
    if (!f) {
        std::fprintf(stderr, "%s has no %s\n", library, name);
        std::abort();
    }
    return f;
}

// One library opened once, by whichever thread needs it first. Constant-initialised, so a
// forwarder called from another object's constructor finds it ready.
class Lazy {
public:
    // `soname` is opened; `label` names the library in the message when a function is missing.
    constexpr Lazy(const char* soname, const char* label) : soname_{soname}, label_{label} {}
    Lazy(const Lazy&) = delete;
    Lazy& operator=(const Lazy&) = delete;

    // Opens the library now (later calls return at once).
    void* handle() {
        std::call_once(once_, [this] {
            handle_ = open(soname_);
            opened_.store(true, std::memory_order_release);
        });
        return handle_;
    }
    void load() { (void)handle(); }
    void* symbol(const char* name) { return shared_library::symbol(handle(), label_, name); }
    // Whether this process has opened it (by `load` or by a first call).
    bool opened() const { return opened_.load(std::memory_order_acquire); }

private:
    const char* soname_;
    const char* label_;
    std::once_flag once_;
    void* handle_ = nullptr;
    std::atomic<bool> opened_{false};
};

}  // namespace sm::shared_library

// Defines the C function `name` as a forwarder to the same function of `lazy` (a Lazy), found
// once. The declaration comes from the library's own header, so a parameter list that differs
// from it does not compile.
#define SM_FORWARD(lazy, ret, name, params, args)                                      \
    extern "C" ret name params {                                                      \
        static const auto real = reinterpret_cast<decltype(&::name)>((lazy).symbol(#name)); \
        return real args;                                                             \
    }
