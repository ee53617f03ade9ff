#pragma once
// What the process holds in memory, for tests that bound it.

#include <cstddef>

namespace sm::test {

// Bytes of live heap allocations now (malloc, new, and FFmpeg's av_malloc).
// Under a sanitizer this is its allocator's own count, since freed memory sits
// in its quarantine and the resident set says little.
std::size_t heap_bytes();

// The resident set of the process, from /proc/self/statm. Meaningful only
// without a sanitizer (its shadow memory and quarantine dwarf the rest).
std::size_t resident_bytes();

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool under_sanitizer = true;
#else
inline constexpr bool under_sanitizer = false;
#endif

}  // namespace sm::test
