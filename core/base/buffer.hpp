#pragma once
// The three process-wide buffer values, written by the settings
// (BufferSettings::apply) and read from any thread without a lock.

#include <atomic>
#include <cstdint>

namespace sm::buffer {

inline std::atomic<std::uint32_t> start_ms{1000};
inline std::atomic<std::uint32_t> refill_limit_ms{15000};
inline std::atomic<std::uint32_t> hls_segments_behind{2};

}  // namespace sm::buffer
