// The Decoder: the probe over an allow-list of formats (and our own readers), the choice of
// codec adapter, then packets decoded and folded into interleaved stereo floats.

#include "core/media/decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "core/media/ac3.hpp"
#include "core/media/frames.hpp"
#include "core/media/mp2.hpp"

namespace sm {

// ---------------------------------------------------------------- stream facts

std::string StreamInfo::rate_text() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(sample_rate) / 1000.0);
    std::string s = buf;
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s + " kHz";
}

std::optional<std::string> StreamInfo::channels_text() const {
    switch (channels) {
        case 0: return std::nullopt;
        case 1: return "mono";
        case 2: return "stereo";
        default: return std::to_string(channels) + " channels";
    }
}

std::string StreamInfo::describe() const {
    std::string s = codec;
    if (bitrate_kbps) s += ", " + std::to_string(*bitrate_kbps) + " kbps";
    if (sample_rate != 0) s += ", " + rate_text();
    if (auto ch = channels_text()) s += ", " + *ch;
    return s;
}

// ---------------------------------------------------------------- plug-in helpers

namespace codec {

std::string CodecError::display() const {
    switch (fault) {
        case Fault::Malformed: return "malformed stream: " + reason;
        case Fault::Unsupported: return "unsupported feature: " + reason;
        case Fault::Limit: return "limit reached: " + reason;
        case Fault::Seek: return "seek error: " + reason;
        case Fault::ResetRequired: return "decoder needs a reset";
        case Fault::Io:
        case Fault::EndOfFile: return "io error: " + reason;
    }
    return reason;
}

float sample_as_float(const AVFrame* f, int ch, int i) {
    const auto fmt = AVSampleFormat(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int nch = f->ch_layout.nb_channels;
    const std::size_t idx = planar ? std::size_t(i) : std::size_t(i) * std::size_t(nch) + std::size_t(ch);
    const uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: return (float(base[idx]) - 128.0f) / 128.0f;
        case AV_SAMPLE_FMT_S16: return float(reinterpret_cast<const int16_t*>(base)[idx]) / 32768.0f;
        case AV_SAMPLE_FMT_S32: return float(double(reinterpret_cast<const int32_t*>(base)[idx]) / 2147483648.0);
        case AV_SAMPLE_FMT_S64:
            return float(double(reinterpret_cast<const int64_t*>(base)[idx]) / 9223372036854775808.0);
        case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[idx];
        case AV_SAMPLE_FMT_DBL: return float(reinterpret_cast<const double*>(base)[idx]);
        default: return 0.0f;
    }
}

bool shape_float_frame(AVFrame* f, int channels, int rate, int frames) {
    const bool same = f->format == AV_SAMPLE_FMT_FLTP && f->ch_layout.nb_channels == channels &&
                      f->sample_rate == rate && f->buf[0] != nullptr;
    if (same && frames <= f->linesize[0] / int(sizeof(float))) {
        f->nb_samples = frames;
        return true;
    }
    av_frame_unref(f);
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = rate;
    av_channel_layout_default(&f->ch_layout, channels);
    f->nb_samples = std::max(frames, 1536);
    if (av_frame_get_buffer(f, 0) < 0) return false;
    f->nb_samples = frames;
    return true;
}

}  // namespace codec

// ---------------------------------------------------------------- decoder internals

namespace {

using codec::CodecError;
using codec::Fault;

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// The first byte read by open, then the rest of the source.
class ChainSource final : public ByteSource {
public:
    ChainSource(std::uint8_t first, std::unique_ptr<ByteSource> rest) : first_(first), rest_(std::move(rest)) {}
    Result<std::size_t> read(std::span<std::uint8_t> dest) override {
        if (dest.empty()) return 0;
        if (!first_used_) {
            first_used_ = true;
            dest[0] = first_;
            return 1;
        }
        return rest_->read(dest);
    }

private:
    std::uint8_t first_;
    bool first_used_ = false;
    std::unique_ptr<ByteSource> rest_;
};

struct ByteTap {
    std::mutex mutex;
    std::vector<std::uint8_t> buffer;
    std::uint64_t total = 0;
    std::uint64_t handed_out = 0;
};

// Copies every byte it returns into the tap; small reads keep the tap's count
// close to what the decoder has really used. Bytes that give no audio would
// pile up there, so past the limit the oldest half is dropped as if handed out.
class TapReader final : public ByteSource {
public:
    TapReader(std::unique_ptr<ByteSource> inner, std::shared_ptr<ByteTap> tap)
        : inner_(std::move(inner)), tap_(std::move(tap)) {}
    Result<std::size_t> read(std::span<std::uint8_t> dest) override {
        auto n = inner_->read(dest.first(std::min<std::size_t>(dest.size(), 512)));
        if (n && *n > 0) {
            std::lock_guard lock(tap_->mutex);
            tap_->buffer.insert(tap_->buffer.end(), dest.begin(), dest.begin() + std::ptrdiff_t(*n));
            tap_->total += *n;
            if (tap_->buffer.size() > DecoderLimits::undecoded_bytes) {
                const std::size_t drop = tap_->buffer.size() - DecoderLimits::undecoded_bytes / 2;
                tap_->buffer.erase(tap_->buffer.begin(), tap_->buffer.begin() + std::ptrdiff_t(drop));
                tap_->handed_out += drop;
            }
        }
        return n;
    }

private:
    std::unique_ptr<ByteSource> inner_;
    std::shared_ptr<ByteTap> tap_;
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
            return codec::codec_fail(Fault::Io, got.error().fmt());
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

int avio_read_cb(void* opaque, uint8_t* buf, int size) {
    auto* in = static_cast<ProbeInput*>(opaque);
    auto got = in->read(std::span(buf, std::size_t(size)));
    if (!got) return AVERROR(EIO);
    if (*got == 0) return AVERROR_EOF;
    return int(*got);
}

// ---- the probe

struct FormatEntry {
    const char* ffmpeg_name;  // nullptr for our own AC-3 reader
    ContainerFormat format;
    const char* hint;
};

// In order of registration: earlier entries win ties.
constexpr FormatEntry format_table[] = {
    {"aac", ContainerFormat::Adts, "aac"},      {"flac", ContainerFormat::Flac, "flac"},
    {"mp4", ContainerFormat::Mp4, "mp4"},       {"mp3", ContainerFormat::MpegAudio, "mp3"},
    {"ogg", ContainerFormat::Ogg, "ogg"},       {nullptr, ContainerFormat::Ac3, "ac3"},
};

struct Probe {
    const AVInputFormat* demuxers[std::size(format_table)] = {};
};

const Probe& probe_table() {
    static const Probe probe = [] {
        av_log_set_level(AV_LOG_QUIET);
        Probe p;
        for (std::size_t i = 0; i < std::size(format_table); ++i)
            if (format_table[i].ffmpeg_name) p.demuxers[i] = av_find_input_format(format_table[i].ffmpeg_name);
        return p;
    }();
    return probe;
}

// FFmpeg's own tests give 25 once several frames follow one another; that is
// enough here, since waiting for more costs start-up time.
constexpr int accept_score = AVPROBE_SCORE_RETRY;  // 25
constexpr std::size_t first_probe = 1024;
constexpr std::size_t max_window = 512 * 1024;

std::size_t id3v2_length(std::span<const std::uint8_t> b) {
    if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xFF || b[4] == 0xFF) return 0;
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;
    std::size_t len = (std::size_t(b[6]) << 21) | (std::size_t(b[7]) << 14) | (std::size_t(b[8]) << 7) | b[9];
    len += 10;
    if (b[5] & 0x10) len += 10;  // footer
    return len;
}

// The layer of the first MPEG audio frame whose successor follows it, which
// FFmpeg's reader only learns once its parser has run.
std::optional<AVCodecID> mpeg_audio_layer(std::span<const std::uint8_t> b) {
    std::optional<AVCodecID> first;
    for (std::size_t at = 0; at + 4 <= b.size(); ++at) {
        auto h = frames::mpeg_header(b, at);
        if (!h) continue;
        const AVCodecID id = h->layer == 1 ? AV_CODEC_ID_MP1 : h->layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
        if (!first) first = id;
        auto next = frames::mpeg_header(b, at + h->size);
        if (next && next->layer == h->layer) return id;
    }
    return first;
}

// Where the first real ADTS frame starts: a stream joined in the middle of a
// frame shows false headers in its data, which set the AAC decoder up wrongly
// (a false 7.1 layout makes it refuse the real frames for a while). A header
// counts when the next two follow it at its frame length with the same
// profile, rate and channels (or the next one, when the window ends first).
std::size_t adts_sync_offset(std::span<const std::uint8_t> b) {
    std::optional<std::size_t> weaker;
    for (std::size_t at = 0; at + 7 <= b.size(); ++at) {
        const auto h = frames::adts_header(b, at);
        if (!h) continue;
        const auto next = frames::adts_header(b, at + h->length);
        if (!next || next->shape != h->shape) continue;
        const std::size_t third_at = at + h->length + next->length;
        if (third_at + 7 > b.size()) {
            if (!weaker) weaker = at;
            continue;
        }
        const auto third = frames::adts_header(b, third_at);
        if (third && third->shape == h->shape) return at;
    }
    return weaker.value_or(0);
}

struct ProbeResult {
    std::size_t entry;
    std::size_t ac3_offset = 0;  // where the first syncframe starts in the window
};

// Scores every allowed format on the window. The codec hint only lifts a
// format whose own test already sees a few frames of it.
std::optional<ProbeResult> probe_window(std::span<const std::uint8_t> window,
                                        const std::optional<std::string>& hint) {
    const Probe& probe = probe_table();
    const std::size_t id3 = id3v2_length(window);
    std::span<const std::uint8_t> body = id3 < window.size() ? window.subspan(id3) : std::span<const std::uint8_t>{};
    std::vector<std::uint8_t> padded(body.begin(), body.end());
    padded.resize(body.size() + AVPROBE_PADDING_SIZE, 0);
    std::string filename = hint ? "stream." + *hint : "stream";

    int best = 0;
    std::optional<ProbeResult> result;
    for (std::size_t i = 0; i < std::size(format_table); ++i) {
        int score = 0;
        std::size_t offset = 0;
        if (format_table[i].ffmpeg_name) {
            const AVInputFormat* f = probe.demuxers[i];
            if (!f || !f->read_probe) continue;
            AVProbeData pd{};
            pd.filename = filename.c_str();
            pd.buf = padded.data();
            pd.buf_size = int(body.size());
            score = f->read_probe(&pd);
        } else {
            // Our AC-3 reader: try each sync word in turn, so a false one in
            // junk ahead of the stream is passed over.
            for (std::size_t at = 0; at + 1 < body.size(); ++at) {
                if (body[at] != 0x0B || body[at + 1] != 0x77) continue;
                if (ac3::probe_score(body.subspan(at))) {
                    score = AVPROBE_SCORE_MAX;
                    offset = id3 + at;
                    break;
                }
            }
        }
        if (hint && *hint == format_table[i].hint && score >= 5) score = std::max(score, accept_score);
        if (score > best) {
            best = score;
            result = ProbeResult{i, offset};
        }
    }
    if (best >= accept_score) return result;
    return std::nullopt;
}

// ---- codec names and the registry

std::string_view codec_display_name(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MP3: return "MP3";
        case AV_CODEC_ID_MP2: return "MP2";
        case AV_CODEC_ID_AAC: return "AAC";
        case AV_CODEC_ID_VORBIS: return "Vorbis";
        case AV_CODEC_ID_OPUS: return "Opus";
        case AV_CODEC_ID_FLAC: return "FLAC";
        case AV_CODEC_ID_ALAC: return "ALAC";
        case AV_CODEC_ID_AC3: return "AC-3";
        case AV_CODEC_ID_EAC3: return "E-AC-3";
        default: return "Audio";
    }
}

// FFmpeg's own decoder for the codecs it decodes for us.
const AVCodec* ffmpeg_decoder_for(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MP3: return avcodec_find_decoder_by_name("mp3float");
        case AV_CODEC_ID_AAC: return avcodec_find_decoder_by_name("aac");
        case AV_CODEC_ID_FLAC: return avcodec_find_decoder_by_name("flac");
        case AV_CODEC_ID_VORBIS: return avcodec_find_decoder_by_name("vorbis");
        case AV_CODEC_ID_OPUS: {
            const AVCodec* c = avcodec_find_decoder_by_name("libopus");
            return c ? c : avcodec_find_decoder_by_name("opus");
        }
        default: return nullptr;
    }
}

template <class T>
float to_float(T v);
template <>
float to_float(uint8_t v) { return (float(v) - 128.0f) / 128.0f; }
template <>
float to_float(int16_t v) { return float(v) * (1.0f / 32768.0f); }
// Rounding to float first and scaling by a power of two gives the same value
// as scaling in double, and lets the conversion loops vectorise (24-bit FLAC).
template <>
float to_float(int32_t v) { return float(v) * (1.0f / 2147483648.0f); }
template <>
float to_float(int64_t v) { return float(double(v) * (1.0 / 9223372036854775808.0)); }
template <>
float to_float(float v) { return v; }
template <>
float to_float(double v) { return float(v); }

template <class T>
void append_stereo_typed(const AVFrame* f, bool planar, int nch, std::vector<float>& out) {
    const std::size_t n = std::size_t(f->nb_samples);
    const std::size_t start = out.size();
    out.resize(start + 2 * n);
    float* dst = out.data() + start;
    if (planar) {
        const T* l = reinterpret_cast<const T*>(f->extended_data[0]);
        const T* r = reinterpret_cast<const T*>(f->extended_data[nch > 1 ? 1 : 0]);
        for (std::size_t i = 0; i < n; ++i) {
            dst[2 * i] = to_float(l[i]);
            dst[2 * i + 1] = to_float(r[i]);
        }
    } else {
        const T* s = reinterpret_cast<const T*>(f->extended_data[0]);
        const std::size_t stride = std::size_t(nch);
        const std::size_t ro = nch > 1 ? 1 : 0;
        for (std::size_t i = 0; i < n; ++i) {
            dst[2 * i] = to_float(s[i * stride]);
            dst[2 * i + 1] = to_float(s[i * stride + ro]);
        }
    }
}

// Mono is doubled to both sides; of three or more channels the first two are kept.
bool append_stereo(const AVFrame* f, std::vector<float>& out) {
    const auto fmt = AVSampleFormat(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int nch = f->ch_layout.nb_channels;
    if (nch < 1) return false;
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: append_stereo_typed<uint8_t>(f, planar, nch, out); return true;
        case AV_SAMPLE_FMT_S16: append_stereo_typed<int16_t>(f, planar, nch, out); return true;
        case AV_SAMPLE_FMT_S32: append_stereo_typed<int32_t>(f, planar, nch, out); return true;
        case AV_SAMPLE_FMT_S64: append_stereo_typed<int64_t>(f, planar, nch, out); return true;
        case AV_SAMPLE_FMT_FLT: append_stereo_typed<float>(f, planar, nch, out); return true;
        case AV_SAMPLE_FMT_DBL: append_stereo_typed<double>(f, planar, nch, out); return true;
        default: return false;
    }
}

// FFmpeg's return codes sorted into the decoding loop's outcomes.
Fault fault_of(int err) {
    if (err == AVERROR_EOF) return Fault::EndOfFile;
    if (err == AVERROR_INVALIDDATA || err == AVERROR(EINVAL) || err == AVERROR_BUG || err == AVERROR_BUG2)
        return Fault::Malformed;
    if (err == AVERROR_PATCHWELCOME || err == AVERROR(ENOSYS) || err == AVERROR_DECODER_NOT_FOUND)
        return Fault::Unsupported;
    if (err == AVERROR(ENOMEM)) return Fault::Limit;
    if (err == AVERROR(EIO)) return Fault::Io;
    return Fault::Malformed;
}

}  // namespace

// ---------------------------------------------------------------- the decoder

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

    Status make_track_decoder() {
        if (fmt) {
            // The default audio track: one marked default, else the first.
            int idx = -1;
            for (unsigned i = 0; i < fmt->nb_streams; ++i) {
                if (fmt->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
                if (idx < 0 || (fmt->streams[i]->disposition & AV_DISPOSITION_DEFAULT)) idx = int(i);
                if (fmt->streams[i]->disposition & AV_DISPOSITION_DEFAULT) break;
            }
            if (idx < 0) return fail(Error::decode("no audio track"));
            track_id = idx;
        } else {
            track_id = 0;
        }
        const AVCodecParameters* par = track_params();
        if (!par || par->codec_type != AVMEDIA_TYPE_AUDIO) return fail(Error::decode("no audio codec parameters"));
        const std::string_view name = codec_display_name(par->codec_id);

        std::unique_ptr<codec::AudioDecoder> own;
        AVCodecContext* fresh = nullptr;
        if (par->codec_id == AV_CODEC_ID_MP2) {
            auto d = Mp2Decoder::try_new(*par);
            if (!d) return fail(Error::decode(d.error().display()));
            own = std::move(*d);
        } else if (par->codec_id == AV_CODEC_ID_AC3 || par->codec_id == AV_CODEC_ID_EAC3) {
            auto d = Ac3Decoder::try_new(*par);
            if (!d) return fail(Error::decode(d.error().display()));
            own = std::move(*d);
        } else {
            const AVCodec* c = ffmpeg_decoder_for(par->codec_id);
            if (!c)
                return fail(Error::decode(CodecError{Fault::Unsupported,
                                                     std::string("no decoder for codec ") + avcodec_get_name(par->codec_id)}
                                              .display()));
            fresh = avcodec_alloc_context3(c);
            if (!fresh) return fail(Error::decode(CodecError{Fault::Limit, "out of memory"}.display()));
            int r = avcodec_parameters_to_context(fresh, par);
            if (r >= 0) r = avcodec_open2(fresh, c, nullptr);
            if (r < 0) {
                avcodec_free_context(&fresh);
                return fail(Error::decode(CodecError{Fault::Unsupported, av_text(r)}.display()));
            }
        }
        own_decoder.reset();
        avcodec_free_context(&ctx);
        own_decoder = std::move(own);
        ctx = fresh;
        codec_name = name;
        extradata.assign(par->extradata, par->extradata + (par->extradata ? par->extradata_size : 0));
        return {};
    }

    // A new link of a chained Ogg stream may come with new codec headers.
    bool needs_new_decoder() const {
        if (format != ContainerFormat::Ogg) return false;
        const AVCodecParameters* par = track_params();
        const std::size_t n = par->extradata ? std::size_t(par->extradata_size) : 0;
        return n != extradata.size() || (n && std::memcmp(par->extradata, extradata.data(), n) != 0);
    }

    void note_metadata(bool force = false) {
        if (format != ContainerFormat::Ogg || !fmt) return;
        AVStream* st = fmt->streams[track_id];
        const bool updated = (st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) ||
                             (fmt->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED);
        st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
        fmt->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
        if (!updated && !(force && (av_dict_count(st->metadata) > 0 || av_dict_count(fmt->metadata) > 0))) return;
        AVDictionary* fresh = nullptr;
        av_dict_copy(&fresh, st->metadata, 0);
        av_dict_copy(&fresh, fmt->metadata, AV_DICT_DONT_OVERWRITE);
        av_dict_free(&metadata);
        if (st->codecpar->codec_id == AV_CODEC_ID_VORBIS || !raw_metadata) {
            av_dict_copy(&metadata, fresh, 0);
        } else {
            // FFmpeg renews the tags of a new Vorbis link, but adds those of
            // other Ogg codecs to what the earlier links left: keep only what
            // this comment header brought.
            const AVDictionaryEntry* e = nullptr;
            while ((e = av_dict_get(fresh, "", e, AV_DICT_IGNORE_SUFFIX))) {
                const AVDictionaryEntry* old = av_dict_get(raw_metadata, e->key, nullptr, AV_DICT_MATCH_CASE);
                std::string_view value = e->value;
                if (old) {
                    const std::string_view before = old->value;
                    if (value == before) continue;
                    if (value.size() > before.size() && value.starts_with(before) && value[before.size()] == ';')
                        value.remove_prefix(before.size() + 1);
                }
                av_dict_set(&metadata, e->key, std::string(value).c_str(), 0);
            }
        }
        av_dict_free(&raw_metadata);
        raw_metadata = fresh;
        ++metadata_revision;
    }

    enum class Read { Packet, End, Skip, SkipUnsupported };

    Result<Read> read_packet(CodecError& last) {
        av_packet_unref(pkt);
        if (own_reader) {
            auto r = own_reader->next_packet(pkt);
            if (r) return *r ? Read::Packet : Read::End;
            last = r.error();
        } else {
            const int r = av_read_frame(fmt, pkt);
            if (r >= 0) {
                note_metadata();
                return Read::Packet;
            }
            last = CodecError{fault_of(r), av_text(r)};
        }
        if (input->error()) return fail(Error::decode(input->error()->fmt()));
        if (reopen_after_gate()) return Read::Skip;
        switch (last.fault) {
            case Fault::EndOfFile: return Read::End;
            case Fault::Malformed: return Read::Skip;
            case Fault::Unsupported: return Read::SkipUnsupported;
            case Fault::ResetRequired:
                if (auto s = make_track_decoder(); !s) return fail(s.error());
                return Read::Skip;
            default: return fail(Error::decode(last.display()));
        }
    }

    struct Decoded {
        std::size_t frames = 0;
        std::optional<CodecError> refused;  // the codec's own refusal of the packet
    };

    // Decodes the packet; frames go to `out` as stereo. Bad data gives nothing;
    // any other error of the codec is its refusal of this packet.
    Decoded decode_packet(std::vector<float>& out) {
        std::size_t frames = 0;
        const auto take = [&](const AVFrame* f) {
            if (f->nb_samples <= 0 || f->sample_rate <= 0) return;
            if (!append_stereo(f, out)) return;
            frames += std::size_t(f->nb_samples);
            sample_rate = std::uint32_t(f->sample_rate);
            channels = std::uint32_t(std::max(f->ch_layout.nb_channels, 0));
            seconds_total += double(f->nb_samples) / double(f->sample_rate);
        };
        const auto failed = [&](CodecError e) {
            if (e.fault == Fault::Malformed || e.fault == Fault::Io) return Decoded{frames, std::nullopt};
            return Decoded{frames, std::move(e)};
        };
        if (own_decoder) {
            auto r = own_decoder->decode(pkt, take);
            if (!r) return failed(std::move(r.error()));
            return Decoded{frames, std::nullopt};
        }
        int r = avcodec_send_packet(ctx, pkt);
        if (r < 0 && r != AVERROR(EAGAIN)) return failed(CodecError{fault_of(r), av_text(r)});
        for (;;) {
            r = avcodec_receive_frame(ctx, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) return failed(CodecError{fault_of(r), av_text(r)});
            take(frame);
            av_frame_unref(frame);
        }
        return Decoded{frames, std::nullopt};
    }

    // One more refused packet in the run; true once the run is past both bounds.
    bool refusals_exceeded(int packet_size) {
        ++refused_packets;
        refused_bytes += std::uint64_t(std::max(packet_size, 0));
        return refused_packets >= DecoderLimits::refused_packets &&
               refused_bytes >= DecoderLimits::refused_bytes;
    }

    // FFmpeg's parsers keep every byte until they find a frame, inside one
    // av_read_frame. So the input ends for them once too many bytes came
    // without audio; at that end their buffers are dropped and reading goes on.
    void audio_at_input_now() {
        if (fmt) input->set_gate(input->taken() + DecoderLimits::undecoded_bytes);
    }
    bool reopen_after_gate() {
        if (!input->gated()) return false;
        avformat_flush(fmt);
        fmt->pb->eof_reached = 0;
        input->resume();
        audio_at_input_now();
        return true;
    }

    Result<bool> decode_next(std::vector<float>& out) {
        if (!pending.empty()) {
            out.insert(out.end(), pending.begin(), pending.end());
            pending.clear();
            return true;
        }
        const std::uint64_t start_total = tap_total();
        unsigned skips = 0;
        std::uint64_t malformed_in_a_row = 0;
        CodecError last{Fault::Io, ""};
        for (;;) {
            auto got = read_packet(last);
            if (!got) return fail(got.error());
            if (*got == Read::End) break;
            if (*got == Read::Skip) {
                // A reader that reports bad data for ever without moving on
                // would hang the thread.
                if (++malformed_in_a_row > 1'000'000) return fail(Error::decode(last.display()));
                continue;
            }
            if (*got == Read::SkipUnsupported) {
                if (sample_rate == 0 || skips == 4096) return fail(Error::decode(last.display()));
                ++skips;
                continue;
            }
            malformed_in_a_row = 0;
            if (pkt->stream_index != track_id) continue;
            if (needs_new_decoder()) {
                if (auto s = make_track_decoder(); !s) return fail(s.error());
            }
            auto decoded = decode_packet(out);
            if (decoded.frames == 0) {
                if (decoded.refused && refusals_exceeded(pkt->size))
                    return fail(Error::decode(decoded.refused->display()));
                continue;
            }
            refused_packets = refused_bytes = 0;
            audio_at_input_now();
            bytes_total += std::uint64_t(pkt->size);
            if (tap) {
                const std::uint64_t now = tap_total();
                if (now > start_total) consumed_mark = start_total;
            }
            return true;
        }
        consumed_mark = tap_total();
        return false;
    }
};

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

Result<Decoder> Decoder::open(std::unique_ptr<ByteSource> source, std::optional<std::string> hint, bool with_tap) {
    std::uint8_t first = 0;
    auto got = source->read(std::span(&first, 1));
    if (!got) return fail(got.error());
    if (*got == 0) return fail(Error::decode("No data"));

    auto impl = std::make_unique<Impl>();
    std::unique_ptr<ByteSource> chain = std::make_unique<ChainSource>(first, std::move(source));
    if (with_tap) {
        impl->tap = std::make_shared<ByteTap>();
        chain = std::make_unique<TapReader>(std::move(chain), impl->tap);
    }
    impl->input = std::make_unique<ProbeInput>(std::move(chain));

    // Probe as soon as a little has arrived, so a stream starts quickly, and
    // again each time the window has grown by half, until one format is sure.
    std::optional<ProbeResult> chosen;
    std::size_t next_probe = first_probe;
    for (;;) {
        if (auto more = impl->input->read_more(); !more) return fail(more.error());
        const auto& w = impl->input->window();
        const std::size_t id3 = id3v2_length(w);
        if (id3 > DecoderLimits::id3_held) {
            // Too big to hold (and its ten-byte header may be lying): read past it.
            if (auto s = impl->input->discard(id3); !s) return fail(s.error());
            next_probe = first_probe;
            if (impl->input->ended() && impl->input->window().empty()) break;
            continue;
        }
        const bool final = impl->input->ended() || w.size() >= max_window + id3;
        if (w.size() > id3 && (w.size() - id3 >= next_probe || final)) {
            chosen = probe_window(w, hint);
            next_probe = (w.size() - id3) * 3 / 2;
        }
        if (chosen || final) break;
    }
    if (!chosen) return fail(Error::decode("Unsupported format"));
    const FormatEntry& entry = format_table[chosen->entry];
    impl->format = entry.format;

    if (entry.format == ContainerFormat::Ac3) {
        impl->input->skip(chosen->ac3_offset);
        auto reader = Ac3Reader::try_new(*impl->input);
        if (!reader) {
            if (impl->input->error()) return fail(Error::decode(impl->input->error()->fmt()));
            return fail(Error::decode("Unsupported format"));
        }
        impl->own_reader = std::move(*reader);
    } else {
        std::optional<AVCodecID> layer;
        if (entry.format == ContainerFormat::Adts) {
            const auto& w = impl->input->window();
            const std::size_t id3 = std::min(id3v2_length(w), w.size());
            const std::size_t at = adts_sync_offset(std::span(w).subspan(id3));
            if (at > 0) impl->input->skip(id3 + at);
        }
        if (entry.format == ContainerFormat::MpegAudio) {
            const auto& w = impl->input->window();
            layer = mpeg_audio_layer(std::span(w).subspan(std::min(id3v2_length(w), w.size())));
        }
        constexpr int avio_size = 65536;
        auto* buffer = static_cast<unsigned char*>(av_malloc(avio_size));
        if (!buffer) return fail(Error::decode("limit reached: out of memory"));
        impl->avio = avio_alloc_context(buffer, avio_size, 0, impl->input.get(), avio_read_cb, nullptr, nullptr);
        if (!impl->avio) {
            av_free(buffer);
            return fail(Error::decode("limit reached: out of memory"));
        }
        impl->avio->seekable = 0;
        impl->fmt = avformat_alloc_context();
        if (!impl->fmt) return fail(Error::decode("limit reached: out of memory"));
        impl->fmt->pb = impl->avio;
        impl->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        const int r = avformat_open_input(&impl->fmt, nullptr, probe_table().demuxers[chosen->entry], nullptr);
        if (r < 0) {
            // avformat_open_input frees the context on failure.
            if (impl->input->error()) return fail(Error::decode(impl->input->error()->fmt()));
            return fail(Error::decode("Unsupported format"));
        }
        if (layer && impl->fmt->nb_streams > 0) impl->fmt->streams[0]->codecpar->codec_id = *layer;
    }

    if (auto s = impl->make_track_decoder(); !s) return fail(s.error());
    impl->audio_at_input_now();
    impl->pkt = av_packet_alloc();
    impl->frame = av_frame_alloc();
    if (!impl->pkt || !impl->frame) return fail(Error::decode("limit reached: out of memory"));
    impl->note_metadata(true);  // the first link's tags, read with the headers

    std::vector<float> first_audio;
    auto step = impl->decode_next(first_audio);
    if (!step) return fail(step.error());
    if (!*step) return fail(Error::decode("No data"));
    impl->pending = std::move(first_audio);
    return Decoder(std::move(impl));
}

Result<bool> Decoder::decode_next(std::vector<float>& out) { return impl_->decode_next(out); }

std::optional<std::string> Decoder::tag_title() {
    Impl& d = *impl_;
    if (d.format != ContainerFormat::Ogg) return std::nullopt;
    if (d.tags_seen && d.metadata_revision <= d.seen_revision) return std::nullopt;
    d.tags_seen = true;
    d.seen_revision = d.metadata_revision;
    if (d.metadata_revision == 0 || !d.metadata) return std::nullopt;
    const auto value = [&](const char* key) -> const char* {
        const AVDictionaryEntry* e = av_dict_get(d.metadata, key, nullptr, 0);  // ASCII case ignored
        return e ? e->value : nullptr;
    };
    const auto blank = [](const char* v) {
        return std::string_view(v).find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
    };
    const char* title = value("title");
    if (!title || blank(title)) return std::nullopt;
    const char* artist = value("artist");
    if (!artist || blank(artist)) return std::string(title);
    return std::string(artist) + " - " + title;
}

std::vector<std::uint8_t> Decoder::take_consumed() {
    Impl& d = *impl_;
    if (!d.tap) return {};
    std::lock_guard lock(d.tap->mutex);
    // Bytes the tap dropped unhanded (no audio came of them) are behind handed_out.
    const std::uint64_t n = d.consumed_mark > d.tap->handed_out ? d.consumed_mark - d.tap->handed_out : 0;
    d.tap->handed_out = std::max(d.tap->handed_out, d.consumed_mark);
    std::vector<std::uint8_t> bytes(d.tap->buffer.begin(), d.tap->buffer.begin() + std::ptrdiff_t(n));
    d.tap->buffer.erase(d.tap->buffer.begin(), d.tap->buffer.begin() + std::ptrdiff_t(n));
    return bytes;
}

std::uint32_t Decoder::sample_rate() const { return impl_->sample_rate; }
std::uint32_t Decoder::channels() const { return impl_->channels; }
std::string_view Decoder::codec_name() const { return impl_->codec_name; }
std::uint64_t Decoder::bytes_total() const { return impl_->bytes_total; }
double Decoder::seconds_total() const { return impl_->seconds_total; }
ContainerFormat Decoder::format() const { return impl_->format; }

}  // namespace sm
