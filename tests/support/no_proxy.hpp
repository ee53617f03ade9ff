#pragma once
// Loopback tests talk to their own servers: a proxy named in the
// environment must not step in.

#include <cstdlib>

namespace sm::test {

inline void clear_proxy_env() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(v);
}

}  // namespace sm::test
