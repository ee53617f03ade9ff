#pragma once
// The sleep timer's deadline and the label of its menu state; the
// application keeps the deadline and stops playback once it passes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sm::sleep {

struct Timer {
    std::optional<std::chrono::steady_clock::time_point> deadline;  // none: off
    std::string label;
};

// now + minutes; "Sleep 90 min", or "Sleep 2 h" for whole hours.
Timer start(std::uint32_t minutes, std::chrono::steady_clock::time_point now);
Timer cancel();

}  // namespace sm::sleep
