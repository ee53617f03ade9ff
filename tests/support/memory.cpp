// Heap bytes (the sanitizer's count, or mallinfo2), resident bytes from /proc, and the
// HeapWatch thread that samples the heap's peak.

#include "tests/support/memory.hpp"

#include <malloc.h>
#include <unistd.h>

#include <fstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator interface (its header does not ship with g++ 12).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace sm::test {

std::size_t heap_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

HeapWatch::HeapWatch(std::chrono::milliseconds every)
    : start_(heap_bytes()), peak_(start_), thread_([this, every] {
          while (!stop_) {
              const std::size_t now = heap_bytes();
              std::size_t seen = peak_.load();
              while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
              }
              std::this_thread::sleep_for(every);
          }
      }) {}

HeapWatch::~HeapWatch() { stop(); }

void HeapWatch::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::size_t HeapWatch::growth() const { return peak_.load() > start_ ? peak_.load() - start_ : 0; }

}  // namespace sm::test
