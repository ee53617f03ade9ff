// A timer on the wall clock set far ahead with TFD_TIMER_CANCEL_ON_SET: every jump of the clock
// cancels it, which makes its descriptor readable (a read fails with ECANCELED).

#include "platform/clock_jumps.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

namespace sm {

std::optional<ClockJumps> ClockJumps::open() {
    const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ClockJumps jumps(fd);
    if (!jumps.arm()) return std::nullopt;
    return jumps;
}

ClockJumps::~ClockJumps() {
    if (fd_ >= 0) ::close(fd_);
}

ClockJumps::ClockJumps(ClockJumps&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ClockJumps& ClockJumps::operator=(ClockJumps&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool ClockJumps::arm() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    itimerspec far{};
    far.it_value.tv_sec = now.tv_sec + 10 * 366 * 86400;  // never reached: only a jump ends it
    return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
}

bool ClockJumps::take() {
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
    const bool jumped = n < 0 && errno == ECANCELED;
    if (n >= 0 || jumped) arm();
    return jumped;
}

}  // namespace sm
