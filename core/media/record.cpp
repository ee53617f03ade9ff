// The writer thread of a recording and the queue it takes from, the Recorder over them, and the slot.

#include "core/media/record.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/base/unicode.hpp"
#include "core/media/record_files.hpp"
#include "core/media/record_sinks.hpp"

namespace sm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view lost_text = "The recording fell behind; some audio was not saved";

// ---- the queue between the producers and the writer thread

// Fixed blocks in one mapping that is touched only as blocks are used; free
// blocks are reused most recent first, so a writer that keeps up touches only
// a few. Producers copy under a short lock and never allocate; a live
// producer that finds no free block drops the rest and marks the loss, an
// offline one waits for the writer.
class BlockQueue {
public:
    static constexpr std::size_t block_bytes = 64 * 1024;  // a multiple of one stereo frame

    explicit BlockQueue(std::size_t bytes) {
        count_ = std::max<std::size_t>(bytes / block_bytes, 2);
        void* p = ::mmap(nullptr, count_ * block_bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::system_error(errno, std::generic_category());
        arena_ = static_cast<std::uint8_t*>(p);
        used_.assign(count_, 0);
        free_.reserve(count_);
        for (std::size_t i = count_; i-- > 0;) free_.push_back(static_cast<std::uint32_t>(i));
        filled_.assign(count_, 0);
    }
    ~BlockQueue() { ::munmap(arena_, count_ * block_bytes); }
    BlockQueue(const BlockQueue&) = delete;

    std::size_t count() const { return count_; }

    // fill(dst, n) writes the next n bytes of the producer's data to dst.
    template <class Fill>
    void push(std::size_t total, bool wait, Fill&& fill) {
        std::unique_lock lock(mutex_);
        while (total > 0) {
            if (current_ < 0) {
                while (free_.empty()) {
                    if (!wait) {
                        lost_ = true;
                        return;
                    }
                    wake_ = true;
                    work_.notify_one();
                    room_.wait(lock);
                }
                current_ = static_cast<std::int64_t>(free_.back());
                free_.pop_back();
                used_[static_cast<std::size_t>(current_)] = 0;
            }
            const auto c = static_cast<std::size_t>(current_);
            const std::size_t n = std::min(block_bytes - used_[c], total);
            fill(arena_ + c * block_bytes + used_[c], n);
            used_[c] += n;
            total -= n;
            if (used_[c] == block_bytes) {
                filled_[(head_ + filled_count_++) % count_] = static_cast<std::uint32_t>(c);
                current_ = -1;
                if (wait) {
                    wake_ = true;
                    work_.notify_one();
                }
            }
        }
    }

    // The writer: waits up to `period` (less when woken), then takes every
    // block with data, the part-filled one too. True once closing.
    bool take(std::vector<std::uint32_t>& batch, std::chrono::milliseconds period) {
        std::unique_lock lock(mutex_);
        if (!closing_ && !wake_) work_.wait_for(lock, period, [&] { return closing_ || wake_; });
        wake_ = false;
        if (current_ >= 0 && used_[static_cast<std::size_t>(current_)] > 0) {
            filled_[(head_ + filled_count_++) % count_] = static_cast<std::uint32_t>(current_);
            current_ = -1;
        }
        for (; filled_count_ > 0; --filled_count_) {
            batch.push_back(filled_[head_]);
            head_ = (head_ + 1) % count_;
        }
        return closing_;
    }

    std::span<const std::uint8_t> bytes(std::uint32_t block) const {
        return {arena_ + std::size_t{block} * block_bytes, used_[block]};
    }

    void release(std::vector<std::uint32_t>& batch) {
        {
            std::lock_guard lock(mutex_);
            for (auto b : batch) free_.push_back(b);
        }
        batch.clear();
        room_.notify_all();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_.notify_one();
    }

    bool take_lost() {
        std::lock_guard lock(mutex_);
        return std::exchange(lost_, false);
    }

private:
    std::uint8_t* arena_ = nullptr;
    std::size_t count_ = 0;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::vector<std::size_t> used_;
    std::vector<std::uint32_t> free_;
    std::vector<std::uint32_t> filled_;  // a circle of block numbers
    std::size_t head_ = 0;
    std::size_t filled_count_ = 0;
    std::int64_t current_ = -1;
    bool wake_ = false;
    bool closing_ = false;
    bool lost_ = false;
};

// Sinks take the 16-bit samples where they lie in a block (the MP3 sink hands them to LAME).
static_assert(BlockQueue::block_bytes % alignof(short) == 0);

// Codec hints and extensions of MPEG audio and ADTS streams.
bool hint_is_framed(std::string_view hint) {
    const std::string h = unicode::ascii_lower(hint);
    return h == "mp3" || h == "aac" || h == "mp2";
}

// The writer threads still running: the exit waits for them.
struct Writers {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;

    void enter() {
        std::lock_guard lock(mutex);
        ++running;
    }
    void leave() {
        {
            std::lock_guard lock(mutex);
            --running;
        }
        ended.notify_all();
    }
};

// Never destroyed: a writer may still leave while the program's statics go.
Writers& writers() {
    static Writers* w = new Writers;
    return *w;
}

}  // namespace

// ---- the writer thread and what it shares with the recording

struct RecordWriter::Shared {
    Shared(std::unique_ptr<Sink> s, RecordLimits l, bool off)
        : limits(std::move(l)), offline(off), queue(limits.queue_bytes), sink(std::move(s)) {}

    RecordLimits limits;
    bool offline;
    BlockQueue queue;
    std::unique_ptr<Sink> sink;
    std::thread thread;

    std::mutex error_mutex;
    std::optional<Error> first_error;
    bool error_reported = false;
    // Set, under error_mutex, when the recording is let go of with someone to tell.
    Recorder::Finished done;
    fs::path done_path;

    void note(Status s) {
        if (s) return;
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = s.error();
    }

    // The first error so far, audio lost for want of room among them.
    std::optional<Error> error_now() {
        if (queue.take_lost()) note(fail(Error::io(std::string(lost_text))));
        std::lock_guard lock(error_mutex);
        return first_error;
    }

    // What finishing gives: the path, or the first error.
    Result<fs::path> outcome(const fs::path& path) {
        if (auto e = error_now()) return fail(*e);
        return path;
    }

    void run() {
        std::vector<std::uint32_t> batch;
        batch.reserve(queue.count());
        for (;;) {
            const bool closing = queue.take(batch, limits.flush_period);
            const bool wrote = !batch.empty();
            for (auto b : batch) {
                if (limits.before_disk_write) limits.before_disk_write();
                note(sink->write(queue.bytes(b)));
            }
            queue.release(batch);
            if (wrote) note(sink->flush());
            if (closing && !wrote) break;
        }
        note(sink->finish());
        Recorder::Finished told;
        fs::path path;
        {
            std::lock_guard lock(error_mutex);
            told = std::move(done);
            path = std::move(done_path);
        }
        if (told) told(outcome(path));
    }
};

Recorder::Recorder(fs::path path, RecordFormat format, std::shared_ptr<RecordWriter::Shared> shared)
    : path_(std::move(path)), format_(format), shared_(std::move(shared)) {}

Recorder::Recorder(Recorder&&) noexcept = default;

Recorder& Recorder::operator=(Recorder&& o) noexcept {
    if (this != &o) {
        let_go();
        path_ = std::move(o.path_);
        format_ = o.format_;
        paused_ = o.paused_;
        shared_ = std::move(o.shared_);
        pending_ = std::move(o.pending_);
        synced_ = o.synced_;
        frame_sync_ = o.frame_sync_;
        hinted_ = o.hinted_;
        hunt_ = o.hunt_;
    }
    return *this;
}

Recorder::~Recorder() { let_go(); }

// The writer thread writes out what it holds and closes the file on its own.
void Recorder::let_go() {
    if (!shared_) return;
    if (!pending_.empty()) enqueue(pending_);
    shared_->queue.close();
    shared_->thread.detach();
    shared_.reset();
}

void Recorder::enqueue(std::span<const std::uint8_t> bytes) {
    shared_->queue.push(bytes.size(), shared_->offline,
                        [&, off = std::size_t{0}](std::uint8_t* dst, std::size_t n) mutable {
                            std::memcpy(dst, bytes.data() + off, n);
                            off += n;
                        });
}

void Recorder::hand_over_pcm(std::span<const float> samples) {
    if (paused_ || format_ == RecordFormat::Original || !shared_) return;
    const std::size_t n = samples.size() & ~std::size_t{1};
    shared_->queue.push(n * 2, shared_->offline,
                        [&, off = std::size_t{0}](std::uint8_t* dst, std::size_t bytes) mutable {
                            // Blocks hold whole frames at even offsets, so dst is aligned for 16-bit samples.
                            const std::size_t count = bytes / 2;
                            to_i16(samples.subspan(off, count), reinterpret_cast<std::int16_t*>(dst));
                            off += count;
                        });
}

Status Recorder::take_error() {
    {
        std::lock_guard lock(shared_->error_mutex);
        if (shared_->first_error && !shared_->error_reported) {
            shared_->error_reported = true;
            return fail(*shared_->first_error);
        }
    }
    if (shared_->queue.take_lost()) {
        shared_->note(fail(Error::io(std::string(lost_text))));
        return fail(Error::io(std::string(lost_text)));
    }
    return {};
}

Status Recorder::write_encoded(std::span<const std::uint8_t> bytes,
                               std::optional<std::string_view> codec_hint) {
    if (format_ != RecordFormat::Original || paused_ || !shared_) return {};
    Status s = take_error();
    if (synced_) {
        enqueue(bytes);
        return s;
    }
    if (codec_hint) hinted_ = hint_is_framed(*codec_hint);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    settle();
    return s;
}

// Decides where the file begins once it can: MPEG audio and ADTS at their
// first real frame; other formats (Ogg, FLAC hold such byte pairs in their
// headers) at byte 0; a stream whose format is not known yet waits for its
// facts.
void Recorder::settle() {
    const std::optional<bool> framed = frame_sync_ ? frame_sync_ : hinted_;
    std::span<const std::uint8_t> out = pending_;
    if (!framed) {
        if (pending_.size() < undecided_limit) return;
    } else if (*framed) {
        if (auto at = hunt_.next(pending_)) out = out.subspan(*at);
        else if (!hunt_.over()) return;
    }
    enqueue(out);
    pending_.clear();
    pending_.shrink_to_fit();
    synced_ = true;
}

Status Recorder::write_pcm(std::span<const float> samples) {
    if (format_ == RecordFormat::Original || paused_ || !shared_) return {};
    Status s = take_error();
    hand_over_pcm(samples);
    return s;
}

void Recorder::set_stream_info(const StreamInfo& info) {
    frame_sync_ = info.replayable;
    if (format_ == RecordFormat::Original && shared_ && !synced_ && !pending_.empty()) settle();
}

Status Recorder::set_extension(std::string_view ext) {
    if (format_ != RecordFormat::Original || !shared_) return {};
    if (path_.extension() == numbered("", 1, ext)) return {};
    // The writer keeps its descriptor, so the rename disturbs neither it nor
    // the bytes still waiting for the first frame.
    const fs::path folder = path_.parent_path();
    const std::string stem = path_.stem().string();
    for (unsigned n = 1; n < 100000; ++n) {
        fs::path to = folder / numbered(stem, n, ext);
        auto r = rename_no_replace(path_, to);
        if (r) {
            path_ = std::move(to);
            return {};
        }
        if (r.error().code() != EEXIST) return r;
    }
    return fail(Error::io_errno(EEXIST));
}

Result<fs::path> Recorder::finish() && {
    if (!shared_) return fail(Error::playback("Recording already finished"));
    if (!pending_.empty()) {
        enqueue(pending_);
        pending_.clear();
    }
    auto shared = std::move(shared_);
    shared->queue.close();
    if (shared->thread.joinable()) shared->thread.join();
    return shared->outcome(path_);
}

void Recorder::finish_then(Finished done) && {
    if (!shared_) {
        if (done) done(fail(Error::playback("Recording already finished")));
        return;
    }
    {
        // Before the queue closes: the writer looks only once it has written everything.
        std::lock_guard lock(shared_->error_mutex);
        shared_->done = std::move(done);
        shared_->done_path = path_;
    }
    let_go();
}

std::optional<Error> Recorder::error_so_far() const {
    return shared_ ? shared_->error_now() : std::nullopt;
}

Result<Recorder> RecordWriter::open(const fs::path& folder, std::string_view name,
                                    const RecordSettings& settings, std::uint32_t rate, std::string_view ext,
                                    const RecordLimits& limits) {
    return open_with(folder, name, settings, rate, ext, limits, false);
}

Result<Recorder> RecordWriter::open_with(const fs::path& folder, std::string_view name,
                                         const RecordSettings& settings, std::uint32_t rate,
                                         std::string_view ext, const RecordLimits& limits, bool offline) {
    if (auto s = make_folder(folder); !s) return fail(s.error());
    rate = std::max<std::uint32_t>(rate, 1);
    auto opened = open_sink(folder, name, settings, rate, ext, limits);
    if (!opened) return fail(opened.error());

    std::shared_ptr<Shared> shared;
    try {
        shared = std::make_shared<Shared>(std::move(opened->sink), limits, offline);
        writers().enter();  // left by the thread as it ends, or here when it never starts
        try {
            shared->thread = std::thread([shared]() mutable {
                shared->run();
                shared.reset();  // the file is closed and everything let go before the exit goes on
                writers().leave();
            });
        } catch (...) {
            writers().leave();
            throw;
        }
        ::pthread_setname_np(shared->thread.native_handle(), "record");
    } catch (const std::system_error& e) {
        return fail(Error::io(e.code()));
    }
    return Recorder(std::move(opened->path), settings.format, std::move(shared));
}

Result<Recorder> Recorder::start(const fs::path& folder, std::string_view station_name,
                                 const RecordSettings& settings, std::uint32_t rate,
                                 std::string_view original_ext, const RecordLimits& limits) {
    const std::string name = record::file_base(station_name, std::nullopt, record::now_seconds());
    return RecordWriter::open(folder, name, settings, rate, original_ext, limits);
}

Result<Recorder> Recorder::start_named(const fs::path& folder, std::string_view station_name,
                                       std::string_view title, const RecordSettings& settings,
                                       std::uint32_t rate, std::string_view original_ext,
                                       const RecordLimits& limits) {
    const std::string name = record::file_base(station_name, title, record::now_seconds());
    return RecordWriter::open(folder, name, settings, rate, original_ext, limits);
}

Result<Recorder> Recorder::open_segment(const fs::path& folder, std::string_view station_name,
                                        std::string_view title, std::uint64_t unix_seconds,
                                        const RecordSettings& settings, std::uint32_t rate,
                                        std::string_view original_ext, const RecordLimits& limits) {
    const std::string name = record::file_base(station_name, title, unix_seconds);
    return RecordWriter::open_with(folder, name, settings, rate, original_ext, limits, true);
}

void record::wait_for_writers() {
    Writers& w = writers();
    std::unique_lock lock(w.mutex);
    w.ended.wait(lock, [&] { return w.running == 0; });
}

// ---- the slot

void RecorderSlot::write_pcm(std::span<const float> samples) {
    std::lock_guard lock(mutex);
    if (recorder) recorder->hand_over_pcm(samples);
}

void RecorderSlot::write_encoded(std::span<const std::uint8_t> bytes,
                                 std::optional<std::string_view> codec_hint) {
    std::lock_guard lock(mutex);
    if (recorder) (void)recorder->write_encoded(bytes, codec_hint);
}

bool RecorderSlot::is_recording() const {
    std::lock_guard lock(mutex);
    return recorder.has_value();
}

}  // namespace sm
