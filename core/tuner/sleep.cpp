// Starting and cancelling the sleep timer: the deadline and the "Sleep ..." label.

#include "core/tuner/sleep.hpp"

#include <cstdlib>

namespace sm::sleep {

Timer start(std::uint32_t minutes, std::chrono::steady_clock::time_point now) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::seconds wait{std::int64_t{minutes} * 60};
    // A deadline the clock cannot hold is a caller's fault; the menu offers two hours at most.
    if (wait > std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now)) std::abort();
    std::string label = minutes % 60 != 0 ? "Sleep " + std::to_string(minutes) + " min"
                                          : "Sleep " + std::to_string(minutes / 60) + " h";
    return {now + wait, std::move(label)};
}

Timer cancel() { return {std::nullopt, "Sleep off"}; }

}  // namespace sm::sleep
