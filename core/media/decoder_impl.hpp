#pragma once
// What a Decoder holds: its input with the probe window, the tap of bytes used, the reader and the decoder.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
}

#include "core/media/decode.hpp"

namespace sm {

// FFmpeg's text for an error code.
std::string av_text(int err);

struct ByteTap {
    std::mutex mutex;
    std::vector<std::uint8_t> buffer;
    std::uint64_t total = 0;
    std::uint64_t handed_out = 0;
};

// The probe window again, then the source. Keeps the source's first error so
// it can be reported with its own text.
class ProbeInput final : public codec::Input {
public:
    explicit ProbeInput(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

    // One read from the source onto the end of the window (0 bytes at the end).
    Status read_more() {
        if (ended_) return {};
        const std::size_t have = window_.size();
        window_.resize(have + 4096);
        auto got = source_->read(std::span(window_).subspan(have));
        if (!got) {
            window_.resize(have);
            return fail(got.error());
        }
        window_.resize(have + *got);
        taken_ += *got;
        if (*got == 0) ended_ = true;
        return {};
    }
    // Drops the first n bytes of the input, reading past those beyond the
    // window without keeping them; stops early at the end of the input.
    Status discard(std::uint64_t n) {
        const std::size_t in_window = std::size_t(std::min<std::uint64_t>(n, window_.size()));
        window_.erase(window_.begin(), window_.begin() + std::ptrdiff_t(in_window));
        n -= in_window;
        std::uint8_t scratch[4096];
        while (n > 0 && !ended_) {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(n, sizeof scratch));
            auto got = source_->read(std::span(scratch, want));
            if (!got) return fail(got.error());
            taken_ += *got;
            if (*got == 0) ended_ = true;
            n -= *got;
        }
        return {};
    }
    // Bytes read from the source so far.
    std::uint64_t taken() const { return taken_; }
    // Once `at` bytes are taken, reads give 0 (the end, to the reader) until
    // resumed; gated() tells that end from the real one.
    void set_gate(std::uint64_t at) { gate_ = at; }
    bool gated() const { return gated_; }
    void resume() { gated_ = false; }
    const std::vector<std::uint8_t>& window() const { return window_; }
    bool ended() const { return ended_; }
    void skip(std::size_t n) { pos_ = std::min(window_.size(), pos_ + n); }

    codec::CodecResult<std::size_t> read(std::span<std::uint8_t> dest) override {
        if (pos_ < window_.size()) {
            const std::size_t n = std::min(dest.size(), window_.size() - pos_);
            std::memcpy(dest.data(), window_.data() + pos_, n);
            pos_ += n;
            if (pos_ == window_.size()) {
                window_.clear();
                window_.shrink_to_fit();
                pos_ = 0;
            }
            return n;
        }
        if (ended_) return std::size_t(0);
        if (taken_ >= gate_) {
            gated_ = true;
            return std::size_t(0);
        }
        auto got = source_->read(dest);
        if (!got) {
            if (!error_) error_ = got.error();
            return codec::codec_fail(codec::Fault::Io, got.error().fmt());
        }
        taken_ += *got;
        if (*got == 0) ended_ = true;
        return *got;
    }
    const std::optional<Error>& error() const { return error_; }

private:
    std::unique_ptr<ByteSource> source_;
    std::vector<std::uint8_t> window_;
    std::size_t pos_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t gate_ = UINT64_MAX;
    bool gated_ = false;
    bool ended_ = false;
    std::optional<Error> error_;
};

struct Decoder::Impl {
    std::shared_ptr<ByteTap> tap;
    std::unique_ptr<ProbeInput> input;
    ContainerFormat format = ContainerFormat::MpegAudio;

    // The reader: one of FFmpeg's, or ours.
    AVIOContext* avio = nullptr;
    AVFormatContext* fmt = nullptr;
    std::unique_ptr<codec::PacketReader> own_reader;

    // The decoder: one of FFmpeg's, or ours.
    AVCodecContext* ctx = nullptr;
    std::unique_ptr<codec::AudioDecoder> own_decoder;
    int track_id = 0;
    std::string_view codec_name = "Audio";
    std::vector<std::uint8_t> extradata;  // what the decoder was made with (a new Ogg link brings new headers)

    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;

    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t bytes_total = 0;
    double seconds_total = 0.0;
    std::vector<float> pending;
    std::uint64_t consumed_mark = 0;

    // The run of packets the codec refused since the last audio.
    std::uint64_t refused_packets = 0;
    std::uint64_t refused_bytes = 0;

    // In-band metadata revisions (Ogg comment headers).
    AVDictionary* metadata = nullptr;      // the newest revision's own tags
    AVDictionary* raw_metadata = nullptr;  // what FFmpeg held at that revision
    std::uint64_t metadata_revision = 0;
    std::uint64_t seen_revision = 0;
    bool tags_seen = false;

    ~Impl() {
        own_decoder.reset();
        avcodec_free_context(&ctx);
        own_reader.reset();
        avformat_close_input(&fmt);
        if (avio) av_freep(&avio->buffer);
        avio_context_free(&avio);
        av_packet_free(&pkt);
        av_frame_free(&frame);
        av_dict_free(&metadata);
        av_dict_free(&raw_metadata);
    }

    const AVCodecParameters* track_params() const {
        if (own_reader) return own_reader->params();
        return fmt->streams[track_id]->codecpar;
    }

    std::uint64_t tap_total() const {
        if (!tap) return 0;
        std::lock_guard lock(tap->mutex);
        return tap->total;
    }

    Status make_track_decoder();
    bool needs_new_decoder() const;
    void note_metadata(bool force = false);

    enum class Read { Packet, End, Skip, SkipUnsupported };
    Result<Read> read_packet(codec::CodecError& last);

    struct Decoded {
        std::size_t frames = 0;
        std::optional<codec::CodecError> refused;  // the codec's own refusal of the packet
    };
    Decoded decode_packet(std::vector<float>& out);
    bool refusals_exceeded(int packet_size);
    void audio_at_input_now();
    bool reopen_after_gate();
    Result<bool> decode_next(std::vector<float>& out);
};

}  // namespace sm
