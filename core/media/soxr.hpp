#pragma once
// libsoxr is not linked into the program: it brings the OpenMP runtime, whose start-up alone
// cost more than any other single library before the window could show, and nothing is
// resampled before a station plays. It is opened at its first use instead, or earlier by `load`
// once the window is up; the functions this program calls are forwarded to it from soxr.cpp.

namespace sm::soxr {

// Opens libsoxr now (once; later calls return at once). Ends the program with a message when it
// cannot be opened, as a missing library at start did.
void load();

}  // namespace sm::soxr
