#pragma once
// Time-shift state shared between the tuner, the output and the replay thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sm {

// What the output reads of a time-shift buffer. Positions are absolute frames
// counted from the buffer's creation.
class TimeshiftSource {
public:
    virtual ~TimeshiftSource() = default;
    virtual uint64_t total_frames() const = 0;
    virtual uint64_t oldest_frame() const = 0;
    virtual uint32_t rate() const = 0;
    // Copies samples starting at an absolute frame; returns the count written (even).
    virtual std::size_t read(uint64_t from_frame, std::span<float> out) = 0;
};

// Where playback stands relative to live, shared with the tuner. Each field has
// one writer and is read a period late at worst, so plain atomics suffice.
struct PlayCursor {
    static constexpr uint64_t no_mark = ~uint64_t{0};
    std::atomic<uint64_t> mark{no_mark};
    std::atomic<uint64_t> offset{0};
    std::atomic<bool> paused{false};
    std::atomic<bool> replay_ahead{false};

    std::optional<uint64_t> get_mark() const {
        const uint64_t m = mark.load(std::memory_order_relaxed);
        return m == no_mark ? std::nullopt : std::optional<uint64_t>(m);
    }
    void set_mark(std::optional<uint64_t> m) { mark.store(m.value_or(no_mark), std::memory_order_relaxed); }
    // The absolute frame of the live edge.
    uint64_t behind_live_frames(const TimeshiftSource& buffer) const;
};

}  // namespace sm
