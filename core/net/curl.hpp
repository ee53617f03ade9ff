#pragma once
// libcurl is not linked into the program: it and the twenty-odd libraries it brings (TLS, LDAP,
// Kerberos, SSH, RTMP, ...) would load before the window could show, and the first transfer
// comes after it. It is opened at its first use instead, or earlier by `load` once the window is
// up; the functions this program calls are forwarded to it from curl.cpp.

namespace sm::curl {

// Opens libcurl now (once; later calls return at once). Ends the program with a message when it
// cannot be opened, as a missing library at start did.
void load();

// Whether libcurl has been opened by this process (by `load` or by a first call).
bool loaded();

}  // namespace sm::curl
