#pragma once
// Time-shift in replay mode: the stream's encoded ring decoded again, from
// any moment it still holds, on a thread of its own, into a short buffer
// that the output plays while the listener is paused or behind live.
//
// Positions are milliseconds of the stream clock, which also stamps the
// ring. Frame f of the current buffer lies at start_ms + f x 1000 / rate.
// Every start ends the previous thread first; dropping the Replay stops and
// joins its thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/media/encoded_ring.hpp"
#include "core/media/timeshift.hpp"

namespace sm {

class Replay {
    struct Private {};

public:
    // Seconds of audio a replay buffer holds, and how far decoding may run
    // ahead of the play position.
    static constexpr std::uint64_t buffer_seconds = 180;
    static constexpr std::uint64_t ahead_seconds = 162;

    // Starts decoding at the oldest audio the ring holds.
    static std::shared_ptr<Replay> start(std::shared_ptr<EncodedRing> ring, StreamClock clock,
                                         std::shared_ptr<PlayCursor> cursor, std::uint32_t rate);

    Replay(Private, std::shared_ptr<EncodedRing> ring, StreamClock clock, std::shared_ptr<PlayCursor> cursor,
           std::uint32_t rate);
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Restarts decoding at a stamp (raised to the oldest chunk); with `wait`,
    // returns once half a second is decoded, the thread ended, or `start_wait`
    // passed.
    std::shared_ptr<TimeshiftBuffer> start_at(std::uint64_t start_ms, bool wait);
    // 1.5 s; tests lengthen it to tell an early return from the limit on a loaded machine.
    std::chrono::milliseconds start_wait{1500};
    // A new buffer starting 30 s before live that then follows the stream.
    std::shared_ptr<TimeshiftBuffer> restart_live();
    std::shared_ptr<TimeshiftBuffer> seek(std::uint64_t ms) { return start_at(ms, true); }
    // Tells the thread to stop and waits for it.
    void cancel();
    void stop() { cancel(); }

    // The play position: live while the cursor has no mark.
    std::uint64_t position_ms() const;
    // The same against a live edge read once by the caller.
    std::uint64_t position_ms(std::uint64_t live_ms) const;
    // The oldest chunk's stamp; 0 for an empty ring.
    std::uint64_t oldest_ms() const;
    // The newest and the oldest moment in the current buffer.
    std::uint64_t buffer_end_ms() const;
    std::uint64_t buffer_start_ms() const;
    std::uint64_t live_ms() const { return clock_.now_ms(); }
    std::shared_ptr<TimeshiftBuffer> buffer() const;

    const std::shared_ptr<PlayCursor>& cursor() const { return cursor_; }
    const std::shared_ptr<EncodedRing>& ring() const { return ring_; }
    std::uint32_t rate() const { return rate_; }

private:
    const std::shared_ptr<EncodedRing> ring_;
    const StreamClock clock_;
    const std::shared_ptr<PlayCursor> cursor_;
    const std::uint32_t rate_;

    mutable std::mutex start_mutex_;
    std::uint64_t start_ms_ = 0;
    mutable std::mutex buffer_mutex_;
    std::shared_ptr<TimeshiftBuffer> buffer_;
    std::mutex stop_mutex_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::mutex thread_mutex_;
    std::thread thread_;
};

}  // namespace sm
