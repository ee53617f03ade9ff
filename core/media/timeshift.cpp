// The play cursor's distances from live and the time-shift buffer: blocks of memory mapped as
// the window first reaches them, written at absolute frames and read back from any frame.

#include "core/media/timeshift.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>

#include "core/media/encoded_ring.hpp"

namespace sm {

// Gives the absolute frame playback stands at, not a distance: total minus offset, or the live
// edge itself while replay_ahead is set. An offset past the total clamps to frame 0, e.g. total
// 10000 and offset 2500 give 7500.
uint64_t PlayCursor::behind_live_frames(const TimeshiftSource& buffer) const {
    const uint64_t total = buffer.total_frames();
    if (replay_ahead.load(std::memory_order_relaxed)) return total;
    const uint64_t off = offset.load(std::memory_order_relaxed);
    return total > off ? total - off : 0;
}

// Measures from the oldest held frame up to the frame above, so with frame 7500, oldest 3000 and
// rate 1500 the result is 3.0 seconds. A rate of 0 is treated as 1 so the division cannot fault.
float PlayCursor::behind_live_seconds(const TimeshiftSource& buffer) const {
    const uint64_t live = behind_live_frames(buffer);
    const uint64_t oldest = buffer.oldest_frame();
    const uint64_t depth = live > oldest ? live - oldest : 0;
    return static_cast<float>(depth) / static_cast<float>(std::max<uint32_t>(buffer.rate(), 1));
}

// A mark newer than the playback frame clamps to 0 rather than wrapping the unsigned difference.
float PlayCursor::seconds_since(const TimeshiftSource& buffer) const {
    const auto m = get_mark();
    if (!m) return 0.0f;
    const uint64_t live = behind_live_frames(buffer);
    const uint64_t behind = live > *m ? live - *m : 0;
    return static_cast<float>(behind) / static_cast<float>(std::max<uint32_t>(buffer.rate(), 1));
}

// One block of address space, mapped on first use and unmapped with the buffer.
struct TimeshiftBuffer::Block {
    int16_t* data = nullptr;
    std::size_t bytes = 0;

    Block() = default;
    // Moving leaves the source empty, so only one Block ever unmaps a mapping; the vector needs
    // this to resize.
    Block(Block&& o) noexcept : data(std::exchange(o.data, nullptr)), bytes(std::exchange(o.bytes, 0)) {}
    Block& operator=(Block&&) = delete;
    ~Block() {
        if (data) ::munmap(data, bytes);
    }
    // Maps frames times two channels of 16-bit samples, so a full block of 262144 frames is 1 MiB.
    // MAP_NORESERVE keeps unwritten pages from being committed. On failure data stays null, so the
    // next write to this block tries again.
    bool map(uint64_t frames) {
        bytes = static_cast<std::size_t>(frames) * 2 * sizeof(int16_t);
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        if (p == MAP_FAILED) {
            bytes = 0;
            return false;
        }
        data = static_cast<int16_t*>(p);
        return true;
    }
};

std::shared_ptr<TimeshiftBuffer> TimeshiftBuffer::with_seconds(uint32_t rate, uint64_t seconds) {
    const uint32_t r = std::max<uint32_t>(rate, 1);
    // The product is taken in 64 bits, and a zero rate or zero seconds becomes 1.
    return std::make_shared<TimeshiftBuffer>(r, r * std::max<uint64_t>(seconds, 1));
}

std::shared_ptr<TimeshiftBuffer> TimeshiftBuffer::with_minutes(uint32_t rate, uint32_t minutes) {
    const uint32_t r = std::max<uint32_t>(rate, 1);
    // For example, 48000 Hz and 30 minutes give 86,400,000 frames; zero minutes count as one.
    return std::make_shared<TimeshiftBuffer>(r, uint64_t{r} * std::max<uint32_t>(minutes, 1) * 60);
}

TimeshiftBuffer::TimeshiftBuffer(uint32_t rate, uint64_t max_frames)
    : rate_(std::max<uint32_t>(rate, 1)),
      max_frames_(std::max<uint64_t>(max_frames, 1)),
      encoded_(EncodedRing::make(~uint64_t{0})) {
    // Rounds up, so the last block may be shorter: 86,400,000 frames need 330 blocks, the last
    // holding 154,624 frames. Nothing is mapped here.
    blocks_.resize(static_cast<std::size_t>((max_frames_ + block_frames - 1) / block_frames));
}

TimeshiftBuffer::~TimeshiftBuffer() = default;

// Writes samples at an absolute frame, mapping blocks as the window first
// reaches them. A block that cannot be mapped leaves its frames silent.
void TimeshiftBuffer::copy_in(uint64_t frame, std::span<const float> samples) {
    std::size_t done = 0;
    while (done < samples.size()) {
        // Frames wrap modulo the window, and each pass stops at the end of its block or of the
        // window, so a write across the wrap point splits in two. Callers pass whole frames; push
        // always does.
        const uint64_t pos = frame % max_frames_;
        const std::size_t b = static_cast<std::size_t>(pos / block_frames);
        const uint64_t in_block = pos % block_frames;
        const uint64_t block_len = std::min(block_frames, max_frames_ - b * block_frames);
        const std::size_t frames =
            static_cast<std::size_t>(std::min<uint64_t>(block_len - in_block, (samples.size() - done) / 2));
        Block& block = blocks_[b];
        if (block.data || block.map(block_len)) {
            int16_t* dst = block.data + 2 * in_block;
            for (std::size_t i = 0; i < 2 * frames; ++i) dst[i] = timeshift::extend_i16(samples[done + i]);
        }
        done += 2 * frames;
        frame += frames;
    }
}

void TimeshiftBuffer::push(std::span<const float> samples) {
    const uint64_t n = samples.size() / 2;
    if (n == 0) return;
    std::lock_guard lock(mutex_);
    // Only the newest max_frames of a very large push can stay.
    const uint64_t keep = std::min(n, max_frames_);
    // Skips the frames that would be overwritten at once, so the kept ones still land at their
    // absolute positions: with a window of 100 and total 0, a push of 250 frames writes frames 150
    // to 249.
    copy_in(total_ + (n - keep),
            samples.subspan(static_cast<std::size_t>(2 * (n - keep)), static_cast<std::size_t>(2 * keep)));
    total_ += n;
    // Drops compressed data older than the oldest held frame, in ms: total 250, window 100, rate
    // 50 give 3000.
    if (total_ > max_frames_) encoded_->trim_before((total_ - max_frames_) * 1000 / rate_);
}

namespace {

// What a read gives of a stored sample: a float for the output, or the sample itself.
constexpr auto as_float = [](int16_t s) { return static_cast<float>(s) / 32767.0f; };
// Passes the stored sample through unchanged, for read_stored_until.
constexpr auto as_stored = [](int16_t s) { return s; };

}  // namespace

template <class T, class Put>
void TimeshiftBuffer::copy_held(uint64_t start, std::size_t frames, T* out, Put put) const {
    std::size_t done = 0;
    uint64_t frame = start;
    while (done < frames) {
        const uint64_t pos = frame % max_frames_;
        const std::size_t b = static_cast<std::size_t>(pos / block_frames);
        const uint64_t in_block = pos % block_frames;
        const uint64_t block_len = std::min(block_frames, max_frames_ - b * block_frames);
        const std::size_t n =
            static_cast<std::size_t>(std::min<uint64_t>(block_len - in_block, frames - done));
        const int16_t* src = blocks_[b].data;
        T* dst = out + 2 * done;
        if (src) {
            src += 2 * in_block;
            for (std::size_t i = 0; i < 2 * n; ++i) dst[i] = put(src[i]);
        } else {
            std::fill(dst, dst + 2 * n, T{});
        }
        done += n;
        frame += n;
    }
}

std::size_t TimeshiftBuffer::read(uint64_t from_frame, std::span<float> out) {
    // Forwards to the const copy_out so recent can share it.
    return copy_out(from_frame, out);
}

std::size_t TimeshiftBuffer::copy_out(uint64_t from_frame, std::span<float> out) const {
    std::lock_guard lock(mutex_);
    const uint64_t held = std::min(total_, max_frames_);
    const uint64_t oldest = total_ - held;
    // A start older than the window moves up to the oldest held frame: with total 250 and window
    // 100, a read from 120 begins at 150.
    const uint64_t start = std::max(from_frame, oldest);
    if (start >= total_) return 0;
    const std::size_t frames = static_cast<std::size_t>(std::min<uint64_t>(total_ - start, out.size() / 2));
    copy_held(start, frames, out.data(), as_float);
    return 2 * frames;
}

TimeshiftBuffer::Piece TimeshiftBuffer::read_stored_until(uint64_t from_frame, uint64_t end,
                                                          std::span<int16_t> out) const {
    std::lock_guard lock(mutex_);
    const uint64_t oldest = total_ - std::min(total_, max_frames_);
    const uint64_t start = std::max(from_frame, oldest);
    const uint64_t stop = std::min(end, total_);
    // Returns the clamped start even when nothing is copied, so the caller sees how far the window
    // moved.
    if (start >= stop) return {start, 0};
    const std::size_t frames = static_cast<std::size_t>(std::min<uint64_t>(stop - start, out.size() / 2));
    copy_held(start, frames, out.data(), as_stored);
    return {start, 2 * frames};
}

std::pair<float, uint32_t> TimeshiftBuffer::buffered_seconds() const {
    std::lock_guard lock(mutex_);
    const uint64_t held = std::min(total_, max_frames_);
    return {static_cast<float>(held) / static_cast<float>(rate_), rate_};
}

uint64_t TimeshiftBuffer::oldest_frame() const {
    std::lock_guard lock(mutex_);
    return total_ - std::min(total_, max_frames_);
}

uint64_t TimeshiftBuffer::total_frames() const {
    std::lock_guard lock(mutex_);
    return total_;
}

uint64_t TimeshiftBuffer::position_ms() const {
    std::lock_guard lock(mutex_);
    return total_ * 1000 / rate_;
}

std::vector<float> TimeshiftBuffer::recent(float seconds) const {
    const float want = static_cast<float>(rate_) * seconds;
    // The float is capped below the uint64 range before conversion; negative and NaN requests give
    // 0 frames.
    const uint64_t n = want > 0 ? static_cast<uint64_t>(std::min(want, 1.8e19f)) : 0;
    const uint64_t total = total_frames();
    const uint64_t frames = std::min({n, total, max_frames_});
    std::vector<float> out(static_cast<std::size_t>(2 * frames));
    // The total is read under its own lock; if a push lands before copy_out, that call clamps to
    // the new oldest frame and the vector shrinks to what was copied.
    const std::size_t got = copy_out(total - frames, out);
    out.resize(got);
    return out;
}

}  // namespace sm
