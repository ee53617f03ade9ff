// The PCM ring between decode thread and output: its capacity from the buffer values, push and
// read under a short lock, trimming, the buffered length and the longest gap between pushes.

#include "core/media/ring.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

namespace sm {

// Capacity is counted in samples, two per stereo frame. For example, rate 44100 with start 2000
// and refill 10000 gives 10 + 5 = 15 s, which is raised to the 20 s floor: 882000 frames, so
// 1764000 samples.
std::shared_ptr<PcmRing> PcmRing::create(uint32_t rate, BufferValues values) {
    if (rate == 0) rate = 1;
    const uint32_t larger = std::max(values.start_ms, values.refill_limit_ms);
    // The integer division drops the part below a whole second before the 5 s margin is added.
    const float seconds = std::max(static_cast<float>(larger / 1000) + 5.0f, 20.0f);
    const float frames_f = static_cast<float>(rate) * seconds;
    uint64_t frames = 0;
    // A float at or above about 2^64 cannot be converted to uint64_t, so it is clamped before the
    // cast.
    if (frames_f >= 1.8446744e19f) frames = std::numeric_limits<uint64_t>::max();
    else if (frames_f > 0) frames = static_cast<uint64_t>(frames_f);
    // Doubling frames into samples would overflow past half the range, so the capacity is clamped
    // instead.
    const uint64_t capacity = frames > std::numeric_limits<uint64_t>::max() / 2
                                  ? std::numeric_limits<uint64_t>::max() - 1
                                  : frames * 2;
    return std::make_shared<PcmRing>(rate, capacity);
}

// A zero rate becomes 1, so the divisions by rate_ in buffered_ms and trim_to_ms never divide by
// zero.
PcmRing::PcmRing(uint32_t rate, uint64_t capacity)
    : rate_(rate == 0 ? 1 : rate),
      capacity_(capacity),
      store_(std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(capacity_))) {}

void PcmRing::push(std::span<const float> samples) {
    using namespace std::chrono;
    {
        std::lock_guard lock(timing_lock_);
        // The gap runs from the end of the previous push to the start of this one, so time spent
        // waiting for room is not counted. The floor only grows and is never lowered here.
        if (last_push_) {
            const auto gap = duration_cast<milliseconds>(steady_clock::now() - *last_push_).count();
            const uint64_t ms = gap < 0 ? 0 : static_cast<uint64_t>(gap);
            const uint32_t capped = static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max()));
            gap_floor_ms_ = std::max(gap_floor_ms_, capped);
        }
    }
    // Keeping n even keeps head_ and length_ on whole frames, which read and trim rely on.
    std::size_t n = samples.size() & ~std::size_t{1};
    std::size_t offset = 0;
    for (;;) {
        {
            std::lock_guard lock(sample_lock_);
            const std::size_t room = capacity_ - length_;
            const std::size_t k = std::min(n, room);
            // The free region starts after the held samples and may wrap, so the copy is done in
            // up to two pieces.
            std::size_t tail = (head_ + length_) % capacity_;
            std::size_t first = std::min(k, capacity_ - tail);
            std::memcpy(store_.get() + tail, samples.data() + offset, first * sizeof(float));
            if (k > first) std::memcpy(store_.get(), samples.data() + offset + first, (k - first) * sizeof(float));
            length_ += k;
            offset += k;
            n -= k;
        }
        // The lock is released before the sleep so the reader can drain room. Once the ring is
        // closed, the unwritten rest of the samples is abandoned.
        if (n == 0 || is_closed()) break;
        std::this_thread::sleep_for(milliseconds(5));
    }
    std::lock_guard lock(timing_lock_);
    // The stamp is taken after the copy, so the next push measures its gap from here.
    last_push_ = steady_clock::now();
}

std::size_t PcmRing::read(std::span<float> dst) {
    std::lock_guard lock(sample_lock_);
    // The count is rounded down to whole frames, so a dst of odd size leaves its last slot
    // untouched.
    const std::size_t n = std::min(length_, dst.size()) & ~std::size_t{1};
    if (n == 0) return 0;
    const std::size_t first = std::min(n, capacity_ - head_);
    std::memcpy(dst.data(), store_.get() + head_, first * sizeof(float));
    if (n > first) std::memcpy(dst.data() + first, store_.get(), (n - first) * sizeof(float));
    head_ = (head_ + n) % capacity_;
    length_ -= n;
    return n;
}

void PcmRing::trim_to_ms(uint32_t ms) {
    uint32_t m;
    {
        std::lock_guard lock(timing_lock_);
        m = std::max(ms, gap_floor_ms_);
    }
    // This counts samples, so frames are doubled. For example, m 500 at 48000 keeps 24000 frames,
    // or 48000 samples. The product is formed in 64 bits.
    const uint64_t keep = 2 * (static_cast<uint64_t>(m) * rate_ / 1000);
    std::lock_guard lock(sample_lock_);
    if (length_ > keep) {
        const std::size_t drop = length_ - static_cast<std::size_t>(keep);
        head_ = (head_ + drop) % capacity_;
        length_ -= drop;
    }
}

uint64_t PcmRing::buffered_ms() const {
    uint64_t len;
    {
        std::lock_guard lock(sample_lock_);
        len = length_;
    }
    // Whole frames are converted and truncated to ms: 44100 frames at 44100 give 1000.
    return (len / 2) * 1000 / rate_;
}

uint64_t PcmRing::buffered_frames() const {
    std::lock_guard lock(sample_lock_);
    return length_ / 2;
}

uint32_t PcmRing::gap_floor_ms() const {
    std::lock_guard lock(timing_lock_);
    return gap_floor_ms_;
}

}  // namespace sm
