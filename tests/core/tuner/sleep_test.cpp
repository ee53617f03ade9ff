// The sleep timer's deadline and label.

#include <gtest/gtest.h>

#include "core/tuner/sleep.hpp"

using namespace std::chrono_literals;
using namespace sm;

// The cases expect whole hours to read in hours (60 is "1 h") and other counts in minutes, with 0
// read as "0 h".
TEST(Sleep, DeadlineAndLabel) {
    const auto now = std::chrono::steady_clock::now();
    const struct {
        std::uint32_t minutes;
        const char* label;
    } cases[] = {{15, "Sleep 15 min"}, {30, "Sleep 30 min"}, {45, "Sleep 45 min"}, {60, "Sleep 1 h"},
                 {90, "Sleep 90 min"}, {120, "Sleep 2 h"},   {0, "Sleep 0 h"}};
    for (const auto& c : cases) {
        const auto timer = sleep::start(c.minutes, now);
        EXPECT_EQ(timer.label, c.label);
        EXPECT_EQ(timer.deadline, now + std::chrono::minutes{c.minutes});
    }
    // Cancelling leaves no deadline at all.
    const auto off = sleep::cancel();
    EXPECT_FALSE(off.deadline);
    EXPECT_EQ(off.label, "Sleep off");
}

TEST(SleepDeathTest, UnrepresentableDeadlineStopsTheProgram) {
    // The largest 32-bit minute count, added to a time point near the clock's maximum, cannot fit,
    // and the process is expected to die.
    EXPECT_DEATH(sleep::start(0xFFFF'FFFFu, std::chrono::steady_clock::time_point::max() - 1h), "");
}
