#pragma once
// What the process holds in memory, for tests that bound it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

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

// The largest growth of heap_bytes() over its value at the start, sampled
// on a thread of its own until stop() (or the end of the watch).
class HeapWatch {
public:
    explicit HeapWatch(std::chrono::milliseconds every = std::chrono::milliseconds(20));
    ~HeapWatch();
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;

    void stop();
    std::size_t growth() const;

private:
    std::size_t start_;
    std::atomic<std::size_t> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sm::test
