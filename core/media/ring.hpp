#pragma once
// Decoded stereo audio of one stream, waiting for the audio device.
// One producer (the decode thread) pushes, the output callback reads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/base/buffer.hpp"

namespace sm {

// The buffer values the output and the rings are sized from (start buffer and
// refill ceiling, in milliseconds). The settings publish the live values; these
// are the values before any settings are applied.
struct BufferValues {
    uint32_t start_ms = buffer::start_ms.load(std::memory_order_relaxed);
    uint32_t refill_limit_ms = buffer::refill_limit_ms.load(std::memory_order_relaxed);
};

class PcmRing {
public:
    // Sized to hold max(larger buffer value in seconds + 5, 20) seconds at rate.
    static std::shared_ptr<PcmRing> create(uint32_t rate, BufferValues values = {});

    // Appends interleaved stereo samples, waiting in 5 ms steps for room while
    // the ring is full and open. A trailing odd sample is dropped.
    void push(std::span<const float> samples);
    // Moves the oldest whole frames into dst; returns the samples written (even).
    // Never waits; dst beyond the count is left as it was.
    std::size_t read(std::span<float> dst);
    // Drops the oldest audio so that at most max(ms, longest producer gap) remain.
    void trim_to_ms(uint32_t ms);
    uint64_t buffered_ms() const;
    uint64_t buffered_frames() const;
    // Stops a push from waiting for room; what is held can still be read.
    void close() { closed_.store(true, std::memory_order_release); }
    bool is_closed() const { return closed_.load(std::memory_order_acquire); }

    uint32_t rate() const { return rate_; }
    uint64_t capacity() const { return capacity_; }
    uint32_t gap_floor_ms() const;

    PcmRing(uint32_t rate, uint64_t capacity);

private:
    const uint32_t rate_;
    const uint64_t capacity_;
    std::atomic<bool> closed_{false};

    mutable std::mutex timing_lock_;
    std::optional<std::chrono::steady_clock::time_point> last_push_;
    uint32_t gap_floor_ms_ = 0;

    mutable std::mutex sample_lock_;
    // Circular, capacity_ samples. Left uninitialised: only what was pushed is ever read,
    // and zeroing seconds of audio would cost the tune that makes the ring several ms.
    std::unique_ptr<float[]> store_;
    std::size_t head_ = 0;      // index of the oldest sample
    std::size_t length_ = 0;
};

}  // namespace sm
