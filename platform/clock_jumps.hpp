#pragma once
// Tells when the wall clock jumps: set by hand or by time sync, or the machine waking from
// sleep, which the kernel counts as the clock being set. A program that sleeps on the steady
// clock until a wall-clock time learns here that it must look at the time again.

#include <optional>

namespace sm {

class ClockJumps {
public:
    // None when the system cannot tell.
    static std::optional<ClockJumps> open();
    ~ClockJumps();
    ClockJumps(ClockJumps&& other) noexcept;
    ClockJumps& operator=(ClockJumps&& other) noexcept;
    ClockJumps(const ClockJumps&) = delete;
    ClockJumps& operator=(const ClockJumps&) = delete;

    // Readable once the clock has jumped, until take() is called.
    int fd() const { return fd_; }
    // Whether the clock jumped since the last call; watches for the next jump either way.
    bool take();

private:
    explicit ClockJumps(int fd) : fd_(fd) {}
    bool arm();

    int fd_ = -1;
};

}  // namespace sm
