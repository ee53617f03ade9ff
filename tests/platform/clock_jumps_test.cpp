// The wall clock's jumps. A jump itself cannot be made here (setting the clock needs
// privileges and would move every other program's clock): what is checked is that the watch
// opens and stays quiet while the clock only runs.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <thread>

#include "platform/clock_jumps.hpp"

namespace sm {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(ClockJumps, QuietWhileTheClockOnlyRuns) {
    auto jumps = ClockJumps::open();
    ASSERT_TRUE(jumps);
    EXPECT_GE(jumps->fd(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(readable(jumps->fd()));
    EXPECT_FALSE(jumps->take());
    EXPECT_FALSE(readable(jumps->fd()));

    // Moved, it is still the one watch.
    const int fd = jumps->fd();
    ClockJumps moved = std::move(*jumps);
    EXPECT_EQ(moved.fd(), fd);
    EXPECT_EQ(jumps->fd(), -1);
    EXPECT_FALSE(moved.take());
}

}  // namespace
}  // namespace sm
