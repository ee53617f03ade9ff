// One sink per format: the stream's own bytes, WAV, MP3 through LAME and FLAC through libFLAC++.

#include "core/media/record_sinks.hpp"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <FLAC++/encoder.h>
#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/media/record_files.hpp"
#include "core/media/timeshift.hpp"

namespace sm {

namespace fs = std::filesystem;

namespace {

// 12 bytes of RIFF header, 24 of "fmt " chunk and 8 of "data" chunk header; the samples of every
// part begin at this offset.
constexpr std::size_t wav_header_bytes = 44;

// Native byte order is copied as is; the header's static_assert on a little-endian host is what
// makes these WAV's little-endian fields.
void put_u32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void put_u16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

std::array<std::uint8_t, wav_header_bytes> wav_header(std::uint32_t rate, std::uint64_t data_bytes) {
    std::array<std::uint8_t, wav_header_bytes> h{};
    // The RIFF size field holds 36 + data, so data is capped at 0xFFFFFFFF - 36 to keep that sum
    // within 32 bits; longer data leaves the header at the cap.
    const std::uint32_t data =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xFFFFFFFFu - 36));
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + 4, 36 + data);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);  // integer PCM
    // The format is fixed at two channels of 16 bits, so a frame is 4 bytes (block align) and the
    // byte rate is rate * 4, e.g. 192000 at 48000 Hz.
    put_u16(h.data() + 22, 2);
    put_u32(h.data() + 24, rate);
    put_u32(h.data() + 28, rate * 4);
    put_u16(h.data() + 32, 4);
    put_u16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data);
    return h;
}

// Passes the queued bytes to the file unchanged; finish closes the file, and the destructor's
// close then does nothing.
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

class WavSink final : public Sink {
public:
    explicit WavSink(record::BufferWav wav) : wav_(std::move(wav)) {}
    Status write(std::span<const std::uint8_t> b) override { return append_wav(wav_, b); }
    // Rewrites the header with the byte count so far so the file already written is playable;
    // after finish the descriptor is -1 and this returns success without writing.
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

// Turns a negative return of LAME's set-up calls into text for the error; unknown codes keep their
// number.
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

// The same for the encode calls.
std::string lame_encode_text(int r) {
    switch (r) {
        case -1: return "output buffer is insufficient for encoder output";
        case -2: return "alloc failure";
        case -3: return "attempt to use uninitialized encoder";
        case -4: return "psycho acoustic problems";
        default: return "error code=" + std::to_string(r);
    }
}

// Owns both the LAME handle and the file descriptor; the destructor releases both even if finish
// never ran.
class Mp3Sink final : public Sink {
public:
    Mp3Sink(lame_global_flags* gf, int fd) : gf_(gf), fd_(fd) {}
    ~Mp3Sink() override {
        close_fd(fd_);
        lame_close(gf_);
    }

    Status write(std::span<const std::uint8_t> b) override {
        // A frame is two 16-bit samples, so 4096 bytes give 2048 samples and 1024 frames, and the
        // output buffer becomes 4096 + 7200 = 11296 bytes; an odd trailing byte or sample is
        // dropped. The buffer is kept between calls.
        const std::size_t samples = b.size() / 2;
        out_.resize(2 * samples + 7200);
        // Queue blocks begin on block boundaries of the mapping and hold whole
        // frames, so the 16-bit samples can be handed to LAME where they lie.
        auto* pcm = const_cast<short*>(reinterpret_cast<const short*>(b.data()));
        const int r = lame_encode_buffer_interleaved(gf_, pcm, static_cast<int>(samples / 2), out_.data(),
                                                     static_cast<int>(out_.size()));
        if (r < 0) return fail(Error::playback(lame_encode_text(r)));
        // Set only after LAME has accepted input, so finish knows whether there is anything to
        // flush.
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
            // The tag goes over the start of the file through pwrite, replacing the room LAME left
            // in the first frame; a size of 0 or one larger than the array is skipped, so nothing
            // past the array is written. A failed flush or tag write is returned, but the file is
            // closed either way.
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
    // The descriptor is public so FlacSink can close it; the encoder only writes, seeks and tells
    // through it.
    explicit FlacStream(int fd) : fd_(fd) {}
    int fd_;

protected:
    ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t bytes, uint32_t,
                                                    uint32_t) override {
        // Any failed write becomes a fatal status, which stops the encoder; the sink then reports
        // the encoder's state as the error.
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
    // All settings must be made before init(), and any failed step gives one generic error. On
    // failure the encoder object is destroyed but the descriptor stays open, so the caller closes
    // it.
    auto enc = std::make_unique<FlacStream>(fd);
    if (!enc->set_channels(2) || !enc->set_bits_per_sample(16) || !enc->set_sample_rate(rate) ||
        !enc->set_blocksize(4096) || enc->init() != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return fail(Error::playback("flac config rejected"));
    return enc;
}

class FlacSink final : public Sink {
public:
    // part_frames is raised to at least 1: with 0 every part would count as full before its first
    // frame and write would open new parts forever.
    FlacSink(std::unique_ptr<FlacStream> enc, fs::path path, std::uint32_t rate, std::uint64_t part_frames)
        : enc_(std::move(enc)),
          first_(std::move(path)),
          rate_(rate),
          part_frames_(std::max<std::uint64_t>(part_frames, 1)) {}
    // Only reached with a live encoder when finish was never called; its result is dropped here.
    ~FlacSink() override {
        if (enc_) {
            enc_->finish();
            close_fd(enc_->fd_);
        }
    }

    Status write(std::span<const std::uint8_t> b) override {
        // libFLAC takes one int32 per sample, so each 16-bit sample is copied out with memcpy,
        // which needs no alignment, and widened; a partial trailing frame is dropped.
        const std::size_t frames = b.size() / 4;
        wide_.resize(2 * frames);
        for (std::size_t i = 0; i < 2 * frames; ++i) {
            std::int16_t s;
            std::memcpy(&s, b.data() + 2 * i, 2);
            wide_[i] = s;
        }
        // Splits a block across parts: with 1000 frames per part, 900 already in this part and 300
        // new frames, 100 go here, next_part opens a new file and the other 200 start it.
        std::size_t done = 0;
        while (done < frames) {
            // After a failed next_part or after finish, enc_ is empty and every later write fails
            // with EBADF.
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
    // Ends the current part; later writes fail as above.
    Status finish() override { return end_part(); }

private:
    Error encoder_error() const { return Error::playback(enc_->get_state().resolved_as_cstring(*enc_)); }
    Status end_part() {
        if (!enc_) return {};
        // The descriptor is closed and the encoder released whether or not finish succeeded, so
        // the destructor has nothing left to do.
        const bool ok = enc_->finish();
        Status s = ok ? Status{} : fail(encoder_error());
        close_fd(enc_->fd_);
        enc_.reset();
        return s;
    }
    // part_ starts at 1, so the first split creates part 2 next to the first file. If the new file
    // cannot be made, enc_ stays empty.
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

}  // namespace

// Written with pwrite at offset 0, so it can be rewritten at any time without moving the file
// offset.
Status write_wav_header(int fd, std::uint32_t rate, std::uint64_t data_bytes) {
    auto h = wav_header(rate, data_bytes);
    return pwrite_all(fd, h.data(), h.size(), 0);
}

void to_i16(std::span<const float> in, std::int16_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
    const auto four = [&](const float* p) {
        __m128 v = _mm_loadu_ps(p);
        // cmpord is all ones for ordinary lanes and zero for NaN lanes, so the and clears NaN to
        // 0.
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN becomes 0
        // Each value is clamped to [-1, 1], then scaled by 32767 and truncated: 0.5 gives 16383
        // and -1 gives -32767.
        v = _mm_min_ps(_mm_max_ps(v, lo), hi);
        return _mm_cvttps_epi32(_mm_mul_ps(v, scale));  // toward zero, within 16 bits
    };
    // Eight samples per step: two groups of four 32-bit results are packed with saturation into
    // one 128-bit store of eight int16_t.
    for (; i + 8 <= in.size(); i += 8) {
        const __m128i packed = _mm_packs_epi32(four(in.data() + i), four(in.data() + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    // The last size mod 8 samples, and all of them in a build without SSE2, go through the scalar
    // conversion.
    for (; i < in.size(); ++i) out[i] = timeshift::extend_i16(in[i]);
}

Status append_wav(record::BufferWav& wav, std::span<const std::uint8_t> b) {
    // The part size is rounded down to whole 4-byte frames and kept at least one frame, so a part
    // never ends inside a frame: 1001 becomes 1000, 0 becomes 4.
    const std::uint64_t limit = std::max<std::uint64_t>(wav.part_bytes / 4 * 4, 4);
    while (!b.empty()) {
        if (wav.fd < 0) return fail(Error::io_errno(EBADF));
        // A full part gets its final header before it is closed; the new part starts with a header
        // saying 0 bytes until it fills or is flushed. If create_part fails, wav.fd is already -1,
        // so later appends fail with EBADF.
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
        // Samples go at 44 + data_bytes, and data_bytes grows only after a successful write, so
        // the count never includes a failed one.
        if (auto s = pwrite_all(wav.fd, b.data(), n, wav_header_bytes + wav.data_bytes); !s) return s;
        wav.data_bytes += n;
        b = b.subspan(n);
    }
    return {};
}

Result<OpenedSink> open_sink(const fs::path& folder, std::string_view name, const RecordSettings& settings,
                             std::uint32_t rate, std::string_view ext, const RecordLimits& limits) {
    // ext matters only for Original; the other formats force their own extension.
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
        // VBR mode uses quality 2; otherwise the requested bitrate is snapped to the nearest entry
        // of snap_mp3_bitrate's table.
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
    // Closes the LAME handle on any return below until std::exchange hands it to Mp3Sink and
    // leaves gf null, so the handle is never closed twice.
    struct LameGuard {
        lame_global_flags*& gf;
        ~LameGuard() {
            if (gf) lame_close(gf);
        }
    } lame_guard{gf};

    // create_unique fails rather than overwrite, and the returned path carries any number it
    // added.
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
            // The placeholder header fills the first 44 bytes, which append_wav's write offsets
            // assume.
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
    // The path returned is the one actually created, which may carry a number.
    return OpenedSink{std::move(sink), std::move(file->path)};
}

namespace record {

// Picks the nearest table entry; the scan is ascending and switches only on a strictly smaller
// distance, so ties go to the lower rate: 88 gives 80, 100 gives 96, 0 gives 8 and anything above
// 320 gives 320.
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

}  // namespace record
}  // namespace sm
