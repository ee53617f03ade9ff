// Decoding: packets read and decoded by the chosen adapter and folded into interleaved stereo floats.

#include "core/media/decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "core/media/decoder_impl.hpp"

namespace sm {

// ---------------------------------------------------------------- stream facts

std::string StreamInfo::rate_text() const {
    char buf[32];
    // The rate is printed in kHz with one decimal: 44100 gives "44.1", and 48000 gives "48.0",
    // which the next line trims to "48".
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
    // Parts are added only when known: bitrate 128, rate 44100 and 2 channels give "<codec>, 128
    // kbps, 44.1 kHz, stereo".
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
        // Io and EndOfFile share the io error text.
        case Fault::Io:
        case Fault::EndOfFile: return "io error: " + reason;
    }
    // Reached only for a fault value outside the listed ones.
    return reason;
}

float sample_as_float(const AVFrame* f, int ch, int i) {
    const auto fmt = AVSampleFormat(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int nch = f->ch_layout.nb_channels;
    // Planar frames index sample i within channel ch's own plane. Interleaved frames index i * nch
    // + ch in plane 0; for example, channel 1 of sample 10 in stereo is element 21.
    const std::size_t idx = planar ? std::size_t(i) : std::size_t(i) * std::size_t(nch) + std::size_t(ch);
    const uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
    switch (av_get_packed_sample_fmt(fmt)) {
        // Integer formats are scaled by their range, so the most negative value maps to -1.0;
        // formats not listed give 0.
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
    // linesize is in bytes, so the capacity in samples is linesize / 4. A matching frame with room
    // is reused by changing only nb_samples.
    if (same && frames <= f->linesize[0] / int(sizeof(float))) {
        f->nb_samples = frames;
        return true;
    }
    // Any mismatch drops the old buffer and allocates a new one.
    av_frame_unref(f);
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = rate;
    av_channel_layout_default(&f->ch_layout, channels);
    // Room is allocated for at least 1536 samples, so later calls with up to that many frames take
    // the reuse path; the real count is set afterwards.
    f->nb_samples = std::max(frames, 1536);
    // On allocation failure the frame is left unreferenced and false is returned.
    if (av_frame_get_buffer(f, 0) < 0) return false;
    f->nb_samples = frames;
    return true;
}

}  // namespace codec

// ---------------------------------------------------------------- decoder internals

namespace {

using codec::CodecError;
using codec::Fault;

// Only the specialisations below are defined, so any other sample type fails to link.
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
// 64-bit values are scaled in double before being narrowed to float.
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
    // Appends 2 * nb_samples floats, left then right for each sample.
    out.resize(start + 2 * n);
    float* dst = out.data() + start;
    if (planar) {
        const T* l = reinterpret_cast<const T*>(f->extended_data[0]);
        // Mono reads plane 0 for both sides.
        const T* r = reinterpret_cast<const T*>(f->extended_data[nch > 1 ? 1 : 0]);
        for (std::size_t i = 0; i < n; ++i) {
            dst[2 * i] = to_float(l[i]);
            dst[2 * i + 1] = to_float(r[i]);
        }
    } else {
        const T* s = reinterpret_cast<const T*>(f->extended_data[0]);
        const std::size_t stride = std::size_t(nch);
        // In interleaved data, left is at s[i * nch] and right is one element after it, or the
        // same element for mono; with six channels that is s[6i] and s[6i + 1].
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
    // A frame without channels gives nothing. Unknown sample formats below also return false, with
    // out unchanged.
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
    // Any other code is treated as bad data, which read_packet skips.
    return Fault::Malformed;
}

}  // namespace

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// ---------------------------------------------------------------- the decoder

// A new link of a chained Ogg stream may come with new codec headers.
bool Decoder::Impl::needs_new_decoder() const {
    if (format != ContainerFormat::Ogg) return false;
    const AVCodecParameters* par = track_params();
    // Compares the track's extradata with the copy kept in extradata; any difference in size or
    // bytes means new headers.
    const std::size_t n = par->extradata ? std::size_t(par->extradata_size) : 0;
    return n != extradata.size() || (n && std::memcmp(par->extradata, extradata.data(), n) != 0);
}

void Decoder::Impl::note_metadata(bool force) {
    if (format != ContainerFormat::Ogg || !fmt) return;
    AVStream* st = fmt->streams[track_id];
    // Either the stream's flag or the container's flag counts as an update.
    const bool updated = (st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) ||
                         (fmt->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED);
    // Both flags are cleared at once, so each update is handled a single time.
    st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    fmt->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    // With force, existing tags are taken even without a flag; otherwise, when nothing changed,
    // the current tags stay.
    if (!updated && !(force && (av_dict_count(st->metadata) > 0 || av_dict_count(fmt->metadata) > 0))) return;
    AVDictionary* fresh = nullptr;
    av_dict_copy(&fresh, st->metadata, 0);
    // Stream tags win: container tags only fill keys the stream lacks.
    av_dict_copy(&fresh, fmt->metadata, AV_DICT_DONT_OVERWRITE);
    av_dict_free(&metadata);
    // Vorbis links, and the first tag set, are taken whole.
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
                // Values equal to the previous link's are dropped as leftovers. A value extended
                // as old;new keeps only the new part: old "A" and new "A;B" give "B".
                if (value == before) continue;
                if (value.size() > before.size() && value.starts_with(before) && value[before.size()] == ';')
                    value.remove_prefix(before.size() + 1);
            }
            av_dict_set(&metadata, e->key, std::string(value).c_str(), 0);
        }
    }
    av_dict_free(&raw_metadata);
    // fresh becomes the baseline the next link is compared against, and raw_metadata now owns it.
    raw_metadata = fresh;
    // The revision bump is what lets tag_title report the new tags.
    ++metadata_revision;
}

Result<Decoder::Impl::Read> Decoder::Impl::read_packet(CodecError& last) {
    // The previous packet's data is released before pkt is refilled.
    av_packet_unref(pkt);
    if (own_reader) {
        auto r = own_reader->next_packet(pkt);
        // Own readers raise no metadata events, so note_metadata runs only on the FFmpeg demuxer
        // path.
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
    // An error recorded by the input takes precedence over the codec's own fault.
    if (input->error()) return fail(Error::decode(input->error()->fmt()));
    // A read that stopped at the gate is not an end: the demuxer is flushed, reading resumes, and
    // the call counts as a skip.
    if (reopen_after_gate()) return Read::Skip;
    switch (last.fault) {
        case Fault::EndOfFile: return Read::End;
        case Fault::Malformed: return Read::Skip;
        case Fault::Unsupported: return Read::SkipUnsupported;
        case Fault::ResetRequired:
            // ResetRequired rebuilds the track decoder and skips the packet.
            if (auto s = make_track_decoder(); !s) return fail(s.error());
            return Read::Skip;
        // Io, Limit and Seek faults end decoding with an error.
        default: return fail(Error::decode(last.display()));
    }
}

// Decodes the packet; frames go to `out` as stereo. Bad data gives nothing;
// any other error of the codec is its refusal of this packet.
Decoder::Impl::Decoded Decoder::Impl::decode_packet(std::vector<float>& out) {
    std::size_t frames = 0;
    const auto take = [&](const AVFrame* f) {
        // Frames without samples or without a rate are ignored; the stream facts follow the latest
        // frame that produced audio.
        if (f->nb_samples <= 0 || f->sample_rate <= 0) return;
        if (!append_stereo(f, out)) return;
        frames += std::size_t(f->nb_samples);
        sample_rate = std::uint32_t(f->sample_rate);
        channels = std::uint32_t(std::max(f->ch_layout.nb_channels, 0));
        seconds_total += double(f->nb_samples) / double(f->sample_rate);
    };
    const auto failed = [&](CodecError e) {
        // Bad data and input faults give no output but are not counted as refusals.
        if (e.fault == Fault::Malformed || e.fault == Fault::Io) return Decoded{frames, std::nullopt};
        return Decoded{frames, std::move(e)};
    };
    if (own_decoder) {
        auto r = own_decoder->decode(pkt, take);
        if (!r) return failed(std::move(r.error()));
        return Decoded{frames, std::nullopt};
    }
    int r = avcodec_send_packet(ctx, pkt);
    // EAGAIN is not treated as a failure; the receive loop below runs either way.
    if (r < 0 && r != AVERROR(EAGAIN)) return failed(CodecError{fault_of(r), av_text(r)});
    for (;;) {
        r = avcodec_receive_frame(ctx, frame);
        // Drains every frame available until the decoder asks for more input or reports its end.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) return failed(CodecError{fault_of(r), av_text(r)});
        take(frame);
        av_frame_unref(frame);
    }
    return Decoded{frames, std::nullopt};
}

// One more refused packet in the run; true once the run is past both bounds.
bool Decoder::Impl::refusals_exceeded(int packet_size) {
    ++refused_packets;
    refused_bytes += std::uint64_t(std::max(packet_size, 0));
    // Both the packet count and the byte total must reach their limits, so neither a few large
    // refusals nor many tiny ones stop decoding alone.
    return refused_packets >= DecoderLimits::refused_packets &&
           refused_bytes >= DecoderLimits::refused_bytes;
}

// FFmpeg's parsers keep every byte until they find a frame, inside one
// av_read_frame. So the input ends for them once too many bytes came
// without audio; at that end their buffers are dropped and reading goes on.
void Decoder::Impl::audio_at_input_now() {
    // Only the FFmpeg demuxer path is gated; the gate sits a fixed number of bytes past what the
    // input has handed out so far.
    if (fmt) input->set_gate(input->taken() + DecoderLimits::undecoded_bytes);
}

bool Decoder::Impl::reopen_after_gate() {
    if (!input->gated()) return false;
    avformat_flush(fmt);
    // Clears the end flag left by the gate so av_read_frame reads again; audio_at_input_now then
    // sets a fresh gate.
    fmt->pb->eof_reached = 0;
    input->resume();
    audio_at_input_now();
    return true;
}

Result<bool> Decoder::Impl::decode_next(std::vector<float>& out) {
    // Leftover samples are returned on their own before any new packet is read.
    if (!pending.empty()) {
        out.insert(out.end(), pending.begin(), pending.end());
        pending.clear();
        return true;
    }
    // The tap total at the start of this call marks how far tapped bytes count as consumed.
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
            // Unsupported packets are tolerated only after audio has been decoded, which is when
            // sample_rate is set, and at most 4096 times per call.
            if (sample_rate == 0 || skips == 4096) return fail(Error::decode(last.display()));
            ++skips;
            continue;
        }
        // A real packet ends the run of malformed reads; packets of other streams are read past.
        malformed_in_a_row = 0;
        if (pkt->stream_index != track_id) continue;
        if (needs_new_decoder()) {
            if (auto s = make_track_decoder(); !s) return fail(s.error());
        }
        auto decoded = decode_packet(out);
        // With no audio, a refused packet adds to the refusal run, and decoding fails once both
        // limits are passed.
        if (decoded.frames == 0) {
            if (decoded.refused && refusals_exceeded(pkt->size))
                return fail(Error::decode(decoded.refused->display()));
            continue;
        }
        // Audio resets the refusal run and moves the gate past the bytes read so far.
        refused_packets = refused_bytes = 0;
        audio_at_input_now();
        bytes_total += std::uint64_t(pkt->size);
        if (tap) {
            const std::uint64_t now = tap_total();
            // If the tap grew during this call, the mark stops at the start total, so the bytes
            // read for this packet are handed out by a later call.
            if (now > start_total) consumed_mark = start_total;
        }
        return true;
    }
    // At the end, every tapped byte counts as consumed.
    consumed_mark = tap_total();
    return false;
}

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

Result<bool> Decoder::decode_next(std::vector<float>& out) { return impl_->decode_next(out); }

std::optional<std::string> Decoder::tag_title() {
    Impl& d = *impl_;
    if (d.format != ContainerFormat::Ogg) return std::nullopt;
    // Each metadata revision is reported once; a repeat call with no new revision gives none.
    if (d.tags_seen && d.metadata_revision <= d.seen_revision) return std::nullopt;
    d.tags_seen = true;
    d.seen_revision = d.metadata_revision;
    // Revision 0 means no tags have been noted yet.
    if (d.metadata_revision == 0 || !d.metadata) return std::nullopt;
    const auto value = [&](const char* key) -> const char* {
        const AVDictionaryEntry* e = av_dict_get(d.metadata, key, nullptr, 0);  // ASCII case ignored
        return e ? e->value : nullptr;
    };
    const auto blank = [](const char* v) {
        return std::string_view(v).find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
    };
    // A missing or blank title gives none. A missing or blank artist gives the title alone;
    // otherwise the result is "artist - title".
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
    // handed_out never moves backwards.
    d.tap->handed_out = std::max(d.tap->handed_out, d.consumed_mark);
    // The first n buffered bytes are those up to consumed_mark; they are copied out and removed
    // from the tap.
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
