// The replay thread: the encoded ring decoded from a stamp into a fresh short buffer, started
// again on every seek, and the positions it reports on the stream clock.

#include "core/media/replay.hpp"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <vector>

#include "core/media/decode.hpp"
#include "core/media/resample.hpp"

namespace sm {

namespace {

using namespace std::chrono_literals;

// The replay reader as the decoder's byte source; it never fails.
class ReaderSource final : public ByteSource {
public:
    // Reads go straight to the ReplayReader and its result is passed on unchanged.
    explicit ReaderSource(ReplayReader reader) : reader_(std::move(reader)) {}
    Result<std::size_t> read(std::span<std::uint8_t> dest) override { return reader_.read(dest); }

private:
    ReplayReader reader_;
};

// The thread holds its own copies of the shared pointers, so the ring, buffer and flags it uses
// stay alive after start_at has replaced the Replay's own.
struct Job {
    std::shared_ptr<EncodedRing> ring;
    std::shared_ptr<PlayCursor> cursor;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> ended;
    std::shared_ptr<TimeshiftBuffer> buffer;
    std::uint64_t start_ms;
    std::uint32_t rate;
};

void decode_from(const Job& job) {
    const std::uint64_t rate = job.rate;
    // Decoding begins at the chunk that covers the start; what lies before the
    // start in that chunk is decoded and dropped.
    std::uint64_t skip = 0;
    // With the start at 10500 ms in a chunk stamped 10000 ms, at 48000 Hz skip is 500 * 48000 /
    // 1000 = 24000 frames. With no stamp nothing is skipped.
    if (auto stamp = job.ring->stamp_at(job.start_ms)) skip = (job.start_ms - *stamp) * rate / 1000;

    auto opened = Decoder::open(
        std::make_unique<ReaderSource>(ReplayReader(job.ring, job.stop, job.cursor, job.start_ms)),
        std::nullopt, false);
    // A stream that cannot be opened ends the thread with an empty buffer; the thread's lambda
    // then marks it ended.
    if (!opened) return;
    Decoder dec = std::move(*opened);
    std::uint32_t input_rate = dec.sample_rate();
    Resampler resampler(input_rate, job.rate);
    std::vector<float> decoded;
    std::vector<float> resampled;

    while (!job.stop->load()) {
        // At most `ahead_seconds` ahead of where the listener is.
        for (;;) {
            const auto mark = job.cursor->get_mark();
            const std::uint64_t total = job.buffer->total_frames();
            // Waits while there is a mark and the buffer is more than ahead_seconds * rate frames
            // past it; with no mark yet it decodes without waiting. The stop flag is checked every
            // 100 ms.
            if (!mark || total <= *mark || total - *mark <= rate * Replay::ahead_seconds || job.stop->load())
                break;
            std::this_thread::sleep_for(100ms);
        }
        if (job.stop->load()) break;
        auto step = dec.decode_next(decoded);
        // A decode error or the end of the data (a false step) ends the thread.
        if (!step || !*step) break;
        // A new input rate replaces the resampler, dropping its old state.
        if (dec.sample_rate() != input_rate) {
            input_rate = dec.sample_rate();
            resampler = Resampler(input_rate, job.rate);
        }
        resampler.process(decoded, resampled);
        decoded.clear();
        const std::uint64_t frames = resampled.size() / 2;
        // skip may span several blocks: whole blocks are dropped until fewer frames remain to skip
        // than a block holds, then the rest of that block is pushed.
        if (skip >= frames) {
            skip -= frames;
        } else {
            job.buffer->push(std::span<const float>(resampled).subspan(static_cast<std::size_t>(2 * skip)));
            skip = 0;
        }
        resampled.clear();
    }
}

}  // namespace

std::shared_ptr<Replay> Replay::start(std::shared_ptr<EncodedRing> ring, StreamClock clock,
                                      std::shared_ptr<PlayCursor> cursor, std::uint32_t rate) {
    auto r = std::make_shared<Replay>(Private{}, std::move(ring), std::move(clock), std::move(cursor), rate);
    // Starts at 0, which start_at raises to the oldest stamp in the ring.
    r->start_at(0, false);
    return r;
}

// rate is kept at least 1 so the frame-to-millisecond divisions below never divide by zero. The
// stop flag starts true, so there is nothing to stop before the first start.
Replay::Replay(Private, std::shared_ptr<EncodedRing> ring, StreamClock clock,
               std::shared_ptr<PlayCursor> cursor, std::uint32_t rate)
    : ring_(std::move(ring)),
      clock_(std::move(clock)),
      cursor_(std::move(cursor)),
      rate_(std::max<std::uint32_t>(rate, 1)),
      buffer_(TimeshiftBuffer::with_seconds(rate_, buffer_seconds)),
      stop_(std::make_shared<std::atomic<bool>>(true)) {}

Replay::~Replay() { cancel(); }

// The flag is set under stop_mutex_ so it reaches whichever job start_at last installed; the join
// then waits until that thread has left decode_from.
void Replay::cancel() {
    {
        std::lock_guard lock(stop_mutex_);
        stop_->store(true);
    }
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) thread_.join();
}

// The old thread is stopped and joined first so only one decoder ever writes; each run gets a
// fresh buffer and flags, so the old thread cannot reach the new run. A start before the oldest
// stamp is moved up to it.
std::shared_ptr<TimeshiftBuffer> Replay::start_at(std::uint64_t start_ms, bool wait) {
    cancel();
    cursor_->replay_ahead.store(true, std::memory_order_relaxed);
    if (auto oldest = ring_->oldest_ts(); oldest && start_ms < *oldest) start_ms = *oldest;
    auto buffer = TimeshiftBuffer::with_seconds(rate_, buffer_seconds);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(start_mutex_);
        start_ms_ = start_ms;
    }
    {
        std::lock_guard lock(buffer_mutex_);
        buffer_ = buffer;
    }
    {
        std::lock_guard lock(stop_mutex_);
        stop_ = stop;
    }
    Job job{ring_, cursor_, stop, ended, buffer, start_ms, rate_};
    {
        std::lock_guard lock(thread_mutex_);
        try {
            thread_ = std::thread([job = std::move(job)] {
                decode_from(job);
                job.ended->store(true);
            });
            ::pthread_setname_np(thread_.native_handle(), "replay");
        } catch (const std::system_error&) {
            // No thread: the buffer stays empty, as after a stream that cannot be decoded.
            ended->store(true);
        }
    }
    // With wait, it waits up to start_wait for half a second of frames (rate_ / 2), or until the
    // thread has ended.
    if (wait) {
        const auto until = std::chrono::steady_clock::now() + start_wait;
        while (buffer->total_frames() < rate_ / 2 && !ended->load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
    }
    return buffer;
}

std::shared_ptr<TimeshiftBuffer> Replay::restart_live() {
    const std::uint64_t live = live_ms();
    // Starts 30 s behind live, or at 0 when live is not yet 30 s in.
    return start_at(live > 30000 ? live - 30000 : 0, false);
}

std::uint64_t Replay::position_ms() const { return position_ms(live_ms()); }

// The mark is a frame count in the current buffer: 96000 frames at 48000 Hz put the position 2000
// ms after start_ms_. With no mark the live position is reported.
std::uint64_t Replay::position_ms(std::uint64_t live) const {
    const auto mark = cursor_->get_mark();
    if (!mark) return live;
    std::lock_guard lock(start_mutex_);
    return start_ms_ + *mark * 1000 / rate_;
}

std::uint64_t Replay::oldest_ms() const { return ring_->oldest_ts().value_or(0); }

// The same conversion with the buffer's total frames gives how far decoding has reached.
std::uint64_t Replay::buffer_end_ms() const {
    const std::uint64_t frames = buffer()->total_frames();
    std::lock_guard lock(start_mutex_);
    return start_ms_ + frames * 1000 / rate_;
}

// And with its oldest kept frame, the earliest point still in the buffer.
std::uint64_t Replay::buffer_start_ms() const {
    const std::uint64_t frames = buffer()->oldest_frame();
    std::lock_guard lock(start_mutex_);
    return start_ms_ + frames * 1000 / rate_;
}

// start_at replaces buffer_, so it is read under its mutex and returned as a shared pointer that
// stays valid after a replace.
std::shared_ptr<TimeshiftBuffer> Replay::buffer() const {
    std::lock_guard lock(buffer_mutex_);
    return buffer_;
}

}  // namespace sm
