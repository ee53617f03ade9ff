// The probe over the allowed formats, the reader it picks, and the codec adapter chosen for the track.

#include "core/media/decoder_impl.hpp"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "core/media/ac3.hpp"
#include "core/media/frames.hpp"
#include "core/media/mp2.hpp"

namespace sm {

namespace {

using codec::CodecError;
using codec::Fault;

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

}  // namespace

Status Decoder::Impl::make_track_decoder() {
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

}  // namespace sm
