// The recorder's machinery: exclusive files and WAV headers, the queue between the producers and
// the writer thread, one sink per format (original, WAV, MP3, FLAC) with its parts, the
// recorder slot, file names, and saving the time-shift buffer as WAV.

#include "core/media/record.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <FLAC++/encoder.h>
#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/base/icu.hpp"
#include "core/base/lib.hpp"
#include "core/base/unicode.hpp"
#include "core/media/timeshift.hpp"
#include "platform/folders.hpp"

namespace sm {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "WAV and the queue's samples are little-endian");

namespace {

constexpr std::string_view lost_text = "The recording fell behind; some audio was not saved";

// ---- files

Status make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error::io(ec));
    return {};
}

struct OpenedFile {
    int fd = -1;
    fs::path path;
};

// "<base>.<ext>", and from the second try on "<base> <n>.<ext>".
std::string numbered(std::string_view base, unsigned n, std::string_view ext) {
    std::string name(base);
    if (n > 1) {
        name += ' ';
        name += std::to_string(n);
    }
    name += '.';
    name += ext;
    return name;
}

// Creates "<base>.<ext>" in the folder, never over an existing file: a taken
// name becomes "<base> 2.<ext>", "<base> 3.<ext>" and so on.
Result<OpenedFile> create_unique(const fs::path& folder, const std::string& base, std::string_view ext) {
    for (unsigned n = 1; n < 100000; ++n) {
        fs::path p = folder / numbered(base, n, ext);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return OpenedFile{fd, std::move(p)};
        if (errno != EEXIST) return fail(Error::io_errno(errno));
    }
    return fail(Error::io_errno(EEXIST));
}

Status write_all(int fd, const std::uint8_t* p, std::size_t n) {
    return lib::write_all(fd, std::string_view(reinterpret_cast<const char*>(p), n));
}

Status pwrite_all(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail(Error::io_errno(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += static_cast<std::uint64_t>(w);
    }
    return {};
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Moves a file to a new name in the same folder, never over another file.
Status rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return fail(Error::io_errno(errno));
    // A file system without the flag: a hard link fails on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) return fail(Error::io_errno(errno));
    ::unlink(from.c_str());
    return {};
}

// ---- WAV

constexpr std::size_t wav_header_bytes = 44;

void put_u32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void put_u16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

std::array<std::uint8_t, wav_header_bytes> wav_header(std::uint32_t rate, std::uint64_t data_bytes) {
    std::array<std::uint8_t, wav_header_bytes> h{};
    const std::uint32_t data =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xFFFFFFFFu - 36));
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + 4, 36 + data);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);  // integer PCM
    put_u16(h.data() + 22, 2);
    put_u32(h.data() + 24, rate);
    put_u32(h.data() + 28, rate * 4);
    put_u16(h.data() + 32, 4);
    put_u16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data);
    return h;
}

Status write_wav_header(int fd, std::uint32_t rate, std::uint64_t data_bytes) {
    auto h = wav_header(rate, data_bytes);
    return pwrite_all(fd, h.data(), h.size(), 0);
}

// timeshift::extend_i16 over a block. Every decoded block of a recording goes
// through here, on the decode thread or the audio callback, so eight samples
// are done at a time: the compiler leaves the scalar form unvectorised (its
// comparisons might trap), and it is several times slower.
void to_i16(std::span<const float> in, std::int16_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
    const auto four = [&](const float* p) {
        __m128 v = _mm_loadu_ps(p);
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN becomes 0
        v = _mm_min_ps(_mm_max_ps(v, lo), hi);
        return _mm_cvttps_epi32(_mm_mul_ps(v, scale));  // toward zero, within 16 bits
    };
    for (; i + 8 <= in.size(); i += 8) {
        const __m128i packed = _mm_packs_epi32(four(in.data() + i), four(in.data() + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    for (; i < in.size(); ++i) out[i] = timeshift::extend_i16(in[i]);
}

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

// ---- what the writer thread writes with, one per format

class Sink {
public:
    virtual ~Sink() = default;
    // Bytes as queued: the stream's own for `original`, else 16-bit stereo frames.
    virtual Status write(std::span<const std::uint8_t> bytes) = 0;
    // Makes what was written so far a playable file.
    virtual Status flush() { return {}; }
    virtual Status finish() = 0;
};

class OriginalSink final : public Sink {
public:
    explicit OriginalSink(int fd) : fd_(fd) {}
    ~OriginalSink() override { close_fd(fd_); }
    Status write(std::span<const std::uint8_t> b) override { return write_all(fd_, b.data(), b.size()); }
    Status finish() override {
        close_fd(fd_);
        return {};
    }

private:
    int fd_;
};

// The name of a later part: "<stem> part<n>.<ext>", made unique.
Result<OpenedFile> create_part(const fs::path& first, unsigned part, std::string_view ext) {
    return create_unique(first.parent_path(), first.stem().string() + " part" + std::to_string(part), ext);
}

// Appends 16-bit frames, going on in a new part where one is full.
Status append_wav(record::BufferWav& wav, std::span<const std::uint8_t> b) {
    const std::uint64_t limit = std::max<std::uint64_t>(wav.part_bytes / 4 * 4, 4);
    while (!b.empty()) {
        if (wav.fd < 0) return fail(Error::io_errno(EBADF));
        if (wav.data_bytes >= limit) {
            if (auto s = write_wav_header(wav.fd, wav.rate, wav.data_bytes); !s) return s;
            close_fd(wav.fd);
            auto f = create_part(wav.path, ++wav.part, "wav");
            if (!f) return fail(f.error());
            wav.fd = f->fd;
            wav.data_bytes = 0;
            if (auto s = write_wav_header(wav.fd, wav.rate, 0); !s) return s;
            continue;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(limit - wav.data_bytes, b.size()));
        if (auto s = pwrite_all(wav.fd, b.data(), n, wav_header_bytes + wav.data_bytes); !s) return s;
        wav.data_bytes += n;
        b = b.subspan(n);
    }
    return {};
}

class WavSink final : public Sink {
public:
    explicit WavSink(record::BufferWav wav) : wav_(std::move(wav)) {}
    Status write(std::span<const std::uint8_t> b) override { return append_wav(wav_, b); }
    Status flush() override {
        return wav_.fd < 0 ? Status{} : write_wav_header(wav_.fd, wav_.rate, wav_.data_bytes);
    }
    Status finish() override {
        Status s = flush();
        close_fd(wav_.fd);
        return s;
    }

private:
    record::BufferWav wav_;
};

std::string lame_setup_text(int r) {
    switch (r) {
        case -1: return "error";
        case -10: return "alloc failure";
        case -11: return "bad bitrate";
        case -12: return "bad sample frequency";
        case -13: return "internal error";
        default: return "error code=" + std::to_string(r);
    }
}

std::string lame_encode_text(int r) {
    switch (r) {
        case -1: return "output buffer is insufficient for encoder output";
        case -2: return "alloc failure";
        case -3: return "attempt to use uninitialized encoder";
        case -4: return "psycho acoustic problems";
        default: return "error code=" + std::to_string(r);
    }
}

class Mp3Sink final : public Sink {
public:
    Mp3Sink(lame_global_flags* gf, int fd) : gf_(gf), fd_(fd) {}
    ~Mp3Sink() override {
        close_fd(fd_);
        lame_close(gf_);
    }

    Status write(std::span<const std::uint8_t> b) override {
        const std::size_t samples = b.size() / 2;
        out_.resize(2 * samples + 7200);
        // Queue blocks begin on block boundaries of the mapping and hold whole
        // frames, so the 16-bit samples can be handed to LAME where they lie.
        static_assert(BlockQueue::block_bytes % alignof(short) == 0);
        auto* pcm = const_cast<short*>(reinterpret_cast<const short*>(b.data()));
        const int r = lame_encode_buffer_interleaved(gf_, pcm, static_cast<int>(samples / 2), out_.data(),
                                                     static_cast<int>(out_.size()));
        if (r < 0) return fail(Error::playback(lame_encode_text(r)));
        encoded_ = true;
        return write_all(fd_, out_.data(), static_cast<std::size_t>(r));
    }
    Status finish() override {
        if (!encoded_) {  // nothing to flush, and LAME complains when asked
            close_fd(fd_);
            return {};
        }
        out_.resize(std::max<std::size_t>(out_.size(), 7200));
        const int r = lame_encode_flush_nogap(gf_, out_.data(), static_cast<int>(out_.size()));
        Status s;
        if (r < 0)
            s = fail(Error::playback(lame_encode_text(r)));
        else
            s = write_all(fd_, out_.data(), static_cast<std::size_t>(r));
        // LAME left room for its tag in the first frame; now it can say the
        // length and the encoder delay.
        if (s) {
            std::array<unsigned char, 2880> tag{};
            const std::size_t n = lame_get_lametag_frame(gf_, tag.data(), tag.size());
            if (n > 0 && n <= tag.size()) s = pwrite_all(fd_, tag.data(), n, 0);
        }
        close_fd(fd_);
        return s;
    }

private:
    lame_global_flags* gf_;
    int fd_;
    std::vector<unsigned char> out_;
    bool encoded_ = false;
};

// libFLAC's stream encoder writing straight into our file descriptor.
class FlacStream final : public FLAC::Encoder::Stream {
public:
    explicit FlacStream(int fd) : fd_(fd) {}
    int fd_;

protected:
    ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t bytes, uint32_t,
                                                    uint32_t) override {
        return write_all(fd_, buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                             : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    ::FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 at) override {
        return ::lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0 ? FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR
                                                                  : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    ::FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* at) override {
        const off_t p = ::lseek(fd_, 0, SEEK_CUR);
        if (p < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        *at = static_cast<FLAC__uint64>(p);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};

// A stream encoder for one part, set up for 16-bit stereo at the rate.
Result<std::unique_ptr<FlacStream>> flac_encoder(int fd, std::uint32_t rate) {
    auto enc = std::make_unique<FlacStream>(fd);
    if (!enc->set_channels(2) || !enc->set_bits_per_sample(16) || !enc->set_sample_rate(rate) ||
        !enc->set_blocksize(4096) || enc->init() != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return fail(Error::playback("flac config rejected"));
    return enc;
}

class FlacSink final : public Sink {
public:
    FlacSink(std::unique_ptr<FlacStream> enc, fs::path path, std::uint32_t rate, std::uint64_t part_frames)
        : enc_(std::move(enc)),
          first_(std::move(path)),
          rate_(rate),
          part_frames_(std::max<std::uint64_t>(part_frames, 1)) {}
    ~FlacSink() override {
        if (enc_) {
            enc_->finish();
            close_fd(enc_->fd_);
        }
    }

    Status write(std::span<const std::uint8_t> b) override {
        const std::size_t frames = b.size() / 4;
        wide_.resize(2 * frames);
        for (std::size_t i = 0; i < 2 * frames; ++i) {
            std::int16_t s;
            std::memcpy(&s, b.data() + 2 * i, 2);
            wide_[i] = s;
        }
        std::size_t done = 0;
        while (done < frames) {
            if (!enc_) return fail(Error::io_errno(EBADF));
            if (in_part_ == part_frames_) {
                if (auto s = next_part(); !s) return s;
                continue;
            }
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(part_frames_ - in_part_, frames - done));
            if (!enc_->process_interleaved(wide_.data() + 2 * done, static_cast<uint32_t>(n)))
                return fail(encoder_error());
            in_part_ += n;
            done += n;
        }
        return {};
    }
    Status finish() override { return end_part(); }

private:
    Error encoder_error() const { return Error::playback(enc_->get_state().resolved_as_cstring(*enc_)); }
    Status end_part() {
        if (!enc_) return {};
        const bool ok = enc_->finish();
        Status s = ok ? Status{} : fail(encoder_error());
        close_fd(enc_->fd_);
        enc_.reset();
        return s;
    }
    Status next_part() {
        if (auto s = end_part(); !s) return s;
        auto f = create_part(first_, ++part_, "flac");
        if (!f) return fail(f.error());
        auto enc = flac_encoder(f->fd, rate_);
        if (!enc) {
            ::close(f->fd);
            return fail(enc.error());
        }
        enc_ = std::move(*enc);
        in_part_ = 0;
        return {};
    }

    std::unique_ptr<FlacStream> enc_;
    fs::path first_;
    std::uint32_t rate_;
    std::uint64_t part_frames_;
    std::uint64_t in_part_ = 0;
    unsigned part_ = 1;
    std::vector<FLAC__int32> wide_;
};

// Codec hints and extensions of MPEG audio and ADTS streams.
bool hint_is_framed(std::string_view hint) {
    const std::string h = unicode::ascii_lower(hint);
    return h == "mp3" || h == "aac" || h == "mp2";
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

    void note(Status s) {
        if (s) return;
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = s.error();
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
    if (shared->queue.take_lost()) shared->note(fail(Error::io(std::string(lost_text))));
    std::lock_guard lock(shared->error_mutex);
    if (shared->first_error) return fail(*shared->first_error);
    return path_;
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
    std::string_view extension = ext;
    switch (settings.format) {
        case RecordFormat::Wav: extension = "wav"; break;
        case RecordFormat::Mp3: extension = "mp3"; break;
        case RecordFormat::Flac: extension = "flac"; break;
        case RecordFormat::Original: break;
    }

    // Encoder set-up first, so that a rejected configuration leaves no file.
    lame_global_flags* gf = nullptr;
    if (settings.format == RecordFormat::Mp3) {
        gf = lame_init();
        if (!gf) return fail(Error::playback("lame init failed"));
        int r = lame_set_num_channels(gf, 2);
        if (r >= 0)
            r = lame_set_in_samplerate(gf, static_cast<int>(std::min<std::uint32_t>(rate, 2147483647)));
        if (r >= 0 && settings.mp3_vbr) {
            r = lame_set_VBR(gf, vbr_default);
            if (r >= 0) r = lame_set_VBR_q(gf, 2);
        } else if (r >= 0) {
            r = lame_set_brate(gf, static_cast<int>(record::snap_mp3_bitrate(settings.mp3_bitrate_kbps)));
        }
        if (r >= 0) r = lame_init_params(gf);
        if (r < 0) {
            lame_close(gf);
            return fail(Error::playback(lame_setup_text(r)));
        }
    }
    struct LameGuard {
        lame_global_flags*& gf;
        ~LameGuard() {
            if (gf) lame_close(gf);
        }
    } lame_guard{gf};

    auto file = create_unique(folder, std::string(name), extension);
    if (!file) return fail(file.error());
    std::unique_ptr<Sink> sink;
    switch (settings.format) {
        case RecordFormat::Original: sink = std::make_unique<OriginalSink>(file->fd); break;
        case RecordFormat::Wav: {
            record::BufferWav wav;
            wav.path = file->path;
            wav.fd = file->fd;
            wav.rate = rate;
            wav.part_bytes = limits.wav_part_bytes;
            if (auto s = write_wav_header(wav.fd, rate, 0); !s) return fail(s.error());
            sink = std::make_unique<WavSink>(std::move(wav));
            break;
        }
        case RecordFormat::Mp3: sink = std::make_unique<Mp3Sink>(std::exchange(gf, nullptr), file->fd); break;
        case RecordFormat::Flac: {
            auto enc = flac_encoder(file->fd, rate);
            if (!enc) {
                ::close(file->fd);
                return fail(enc.error());
            }
            sink = std::make_unique<FlacSink>(std::move(*enc), file->path, rate,
                                              limits.flac_part_seconds * rate);
            break;
        }
    }

    std::shared_ptr<Shared> shared;
    try {
        shared = std::make_shared<Shared>(std::move(sink), limits, offline);
        shared->thread = std::thread([shared] { shared->run(); });
        ::pthread_setname_np(shared->thread.native_handle(), "record");
    } catch (const std::system_error& e) {
        return fail(Error::io(e.code()));
    }
    return Recorder(std::move(file->path), settings.format, std::move(shared));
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

// ---- names

namespace record {

fs::path default_dir() {
    auto base = folders::music();
    if (!base) base = folders::home();
    return base.value_or(fs::path(".")) / "Sundermere";
}

std::string sanitize_name(std::string_view text) {
    const std::string s = unicode::lossy(text);
    std::string out;
    int32_t i = 0;
    const auto len = static_cast<int32_t>(s.size());
    for (int count = 0; i < len && count < 60; ++count) {
        UChar32 c;
        U8_NEXT(s.data(), i, len, c);
        bool keep = false;
        if (c >= 0 && c < 0x80) {  // ASCII alone: no need to load ICU for it
            keep = c == ' ' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        } else {
            const auto type = icu::char_type(c);
            keep = icu::has_binary_property(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                   type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        }
        if (keep)
            unicode::append(out, static_cast<char32_t>(c));
        else
            out += '-';
    }
    // A name of nothing but spaces and dashes says nothing: "station" instead.
    std::string trimmed(unicode::trim(out));
    return trimmed.find_first_not_of(" -") == std::string::npos ? std::string("station") : trimmed;
}

namespace {

// The longest text of whole characters of `s` within `max_bytes`, trimmed again.
std::string cut_to_bytes(std::string s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return std::string(unicode::trim(s));
}

}  // namespace

std::string file_base(std::string_view station_name, std::optional<std::string_view> title,
                      std::uint64_t unix_seconds) {
    std::string station = sanitize_name(station_name);
    std::string song = title ? sanitize_name(*title) : std::string();
    // Where the two do not fit together, each keeps at least half the room.
    const std::size_t half = name_part_bytes / 2;
    station = cut_to_bytes(std::move(station), std::max(half, name_part_bytes - std::min(song.size(), half)));
    song = cut_to_bytes(std::move(song), name_part_bytes - station.size());
    std::string base = std::move(station);
    if (title) base += " - " + song;
    return base + " " + time_stamp(unix_seconds);
}

std::uint32_t snap_mp3_bitrate(std::uint32_t kbps) {
    static constexpr std::uint32_t rates[] = {8,  16,  24,  32,  40,  48,  64,  80,
                                              96, 112, 128, 160, 192, 224, 256, 320};
    std::uint32_t best = rates[0];
    for (auto r : rates) {
        const auto d = [&](std::uint32_t x) { return x > kbps ? x - kbps : kbps - x; };
        if (d(r) < d(best)) best = r;
    }
    return best;
}

std::string time_stamp(std::uint64_t unix_seconds) {
    using namespace std::chrono;
    const sys_seconds t{
        seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(unix_seconds, 253402300799)))};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

std::uint64_t now_seconds() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// ---- buffer save

BufferWav::BufferWav(BufferWav&& o) noexcept
    : path(std::move(o.path)),
      fd(std::exchange(o.fd, -1)),
      rate(o.rate),
      data_bytes(o.data_bytes),
      part(o.part),
      part_bytes(o.part_bytes) {}

BufferWav::~BufferWav() { close_fd(fd); }

Result<BufferWav> create_buffer_wav(const fs::path& folder, std::string_view station_name,
                                    std::uint32_t rate, std::uint64_t unix_seconds) {
    if (auto s = make_folder(folder); !s) return fail(s.error());
    auto file = create_unique(folder, file_base(station_name, std::nullopt, unix_seconds), "wav");
    if (!file) return fail(file.error());
    BufferWav wav;
    wav.path = std::move(file->path);
    wav.fd = file->fd;
    wav.rate = std::max<std::uint32_t>(rate, 1);
    if (auto s = write_wav_header(wav.fd, wav.rate, 0); !s) return fail(s.error());
    return wav;
}

Status write_wav_samples(BufferWav& wav, std::span<const float> samples) {
    std::vector<std::int16_t> pcm(samples.size() & ~std::size_t{1});
    to_i16(std::span<const float>(samples).first(pcm.size()), pcm.data());
    return append_wav(wav, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pcm.data()),
                                                         pcm.size() * 2));
}

Result<fs::path> finish_wav(BufferWav wav) {
    if (auto s = write_wav_header(wav.fd, wav.rate, wav.data_bytes); !s) return fail(s.error());
    const int fd = std::exchange(wav.fd, -1);
    if (::close(fd) != 0) return fail(Error::io_errno(errno));
    return std::move(wav.path);
}

std::optional<BufferSave> note_buffer_save(const std::shared_ptr<TimeshiftBuffer>& buffer, const fs::path& folder,
                                           std::string_view station_name) {
    if (!buffer || buffer->buffered_seconds().first < 1.0f) return std::nullopt;
    return BufferSave{buffer, buffer->oldest_frame(), buffer->total_frames(), now_seconds(), folder,
                      std::string(station_name)};
}

Result<fs::path> save_buffer(const BufferSave& save, const std::function<void()>& after_piece) {
    const auto& buffer = save.buffer;
    if (!buffer) return fail(Error::playback(std::string(no_buffer_text)));
    // Named for the command, however long the job waited for its thread.
    auto wav = create_buffer_wav(save.folder, save.station_name, buffer->rate(), save.noted_at);
    if (!wav) return fail(wav.error());
    uint64_t from = save.from;
    // The buffer holds 16-bit samples, as the file does: they are copied as they are (a float
    // and back gives each one unchanged, at several times the cost of a long save).
    std::vector<std::int16_t> scratch(60 * std::size_t{buffer->rate()});
    while (from < save.end) {
        // Never past the noted end: what came after the command is not part of the save. Audio
        // that left a full window meanwhile is skipped, not repeated.
        const auto piece = buffer->read_stored_until(from, save.end, scratch);
        if (piece.samples == 0) break;
        const auto bytes = std::as_bytes(std::span<const std::int16_t>(scratch).first(piece.samples));
        if (auto s = append_wav(*wav, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}); !s)
            return fail(s.error());
        from = piece.first + piece.samples / 2;
        if (after_piece) after_piece();
    }
    return finish_wav(std::move(*wav));
}

Result<fs::path> save_buffer(const std::shared_ptr<TimeshiftBuffer>& buffer, const fs::path& folder,
                             std::string_view station_name) {
    auto noted = note_buffer_save(buffer, folder, station_name);
    if (!noted) return fail(Error::playback(std::string(no_buffer_text)));
    return save_buffer(*noted);
}

}  // namespace record
}  // namespace sm
