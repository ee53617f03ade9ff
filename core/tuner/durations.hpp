#pragma once
// Saturating time arithmetic the tuner's files share; not for use outside
// the tuner.

#include <chrono>
#include <cstdint>
#include <limits>

#include "core/tuner/events.hpp"

namespace sm::tuner_time {

// Saturating: a `now` earlier than `then` counts as no time at all.
inline std::chrono::nanoseconds elapsed(Instant now, Instant then) {
    using std::chrono::nanoseconds;
    return now > then ? std::chrono::duration_cast<nanoseconds>(now - then) : nanoseconds{0};
}

inline std::int64_t whole_seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// a + offset seconds in ms: 0 below zero, the maximum on overflow.
inline std::uint64_t offset_ms(std::uint64_t base, std::int8_t offset) {
    const std::uint64_t delta = static_cast<std::uint64_t>(offset < 0 ? -offset : offset) * 1000;
    if (offset < 0) return base > delta ? base - delta : 0;
    return base > std::numeric_limits<std::uint64_t>::max() - delta ? std::numeric_limits<std::uint64_t>::max()
                                                                    : base + delta;
}

}  // namespace sm::tuner_time
