#pragma once
// Time-shift state shared between the tuner, the output and the replay thread:
// the buffer of recent decoded audio and the play cursor.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sm {

class EncodedRing;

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
    // Seconds from the oldest held frame to the live edge: how far back the listener can go.
    float behind_live_seconds(const TimeshiftSource& buffer) const;
    // Seconds between the mark and the live edge; 0 while following live.
    float seconds_since(const TimeshiftSource& buffer) const;
};

// The most recent decoded audio of a station, as 16-bit stereo, with the
// compressed bytes that produced it. Positions are absolute frames.
//
// The samples live in fixed blocks of address space mapped as the window
// first reaches them and reused once it is full, so a long window costs
// memory only as audio arrives. The audio callback reads under the lock
// and never allocates.
class TimeshiftBuffer final : public TimeshiftSource {
public:
    static std::shared_ptr<TimeshiftBuffer> with_seconds(uint32_t rate, uint64_t seconds);
    static std::shared_ptr<TimeshiftBuffer> with_minutes(uint32_t rate, uint32_t minutes);

    TimeshiftBuffer(uint32_t rate, uint64_t max_frames);
    ~TimeshiftBuffer() override;
    TimeshiftBuffer(const TimeshiftBuffer&) = delete;
    TimeshiftBuffer& operator=(const TimeshiftBuffer&) = delete;

    // Appends interleaved stereo; an odd last sample is ignored. Once full,
    // as much old audio leaves as arrives, and `encoded` is trimmed to match.
    void push(std::span<const float> samples);
    std::size_t read(uint64_t from_frame, std::span<float> out) override;
    // What one read gave: its first frame and the samples written.
    struct Piece {
        uint64_t first = 0;
        std::size_t samples = 0;
    };
    // The samples as stored (16-bit, nothing converted) from a frame, never reaching `end`, and
    // where they began (later than `from` when the window moved past it), both decided under
    // one lock.
    Piece read_stored_until(uint64_t from_frame, uint64_t end, std::span<int16_t> out) const;
    // Held frames / rate, with the rate.
    std::pair<float, uint32_t> buffered_seconds() const;
    uint64_t oldest_frame() const override;
    uint64_t total_frames() const override;
    uint32_t rate() const override { return rate_; }
    uint64_t max_frames() const { return max_frames_; }
    // The position of the next frame in milliseconds (total frames x 1000 / rate).
    uint64_t position_ms() const;
    // The newest `seconds` of audio (fewer when less is held).
    std::vector<float> recent(float seconds) const;

    // The compressed bytes behind the held audio, stamped with positions in ms.
    const std::shared_ptr<EncodedRing>& encoded() const { return encoded_; }

    // Frames of one storage block (1 MiB of samples).
    static constexpr uint64_t block_frames = uint64_t{1} << 18;

private:
    struct Block;
    void copy_in(uint64_t frame, std::span<const float> samples);
    std::size_t copy_out(uint64_t from_frame, std::span<float> out) const;
    // Under the lock: `frames` frames from `start`, all held, each stored sample through `put`.
    template <class T, class Put>
    void copy_held(uint64_t start, std::size_t frames, T* out, Put put) const;

    const uint32_t rate_;
    const uint64_t max_frames_;
    const std::shared_ptr<EncodedRing> encoded_;
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;  // one entry per block of the window; empty until first written
    uint64_t total_ = 0;
};

namespace timeshift {
// A float sample as stored: clamped to [-1, 1], times 32767, truncated; NaN is 0.
inline int16_t extend_i16(float sample) {
    if (std::isnan(sample)) return 0;
    const float c = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
    return static_cast<int16_t>(c * 32767.0f);
}
}  // namespace timeshift

}  // namespace sm
