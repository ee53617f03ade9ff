// AC-3 and E-AC-3 without a container: syncframe headers read, frames handed out as packets,
// and FFmpeg's frame decoder wrapped as one of our codec adapters.

#include "core/media/ac3.hpp"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace sm {
namespace ac3 {
namespace {
// Indexed by frmsizecod / 2, so each pair of frame size codes shares one rate; with 19 entries the
// largest code accepted is 37.
constexpr std::uint32_t kbps_table[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                          192, 224, 256, 320, 384, 448, 512, 576, 640};
// Indexed by fscod 0 to 2. fscod 3 has no entry here: AC-3 refuses it, and E-AC-3 takes its rate
// from reduced_rates.
constexpr std::uint32_t rates[3] = {48000, 44100, 32000};
constexpr std::uint32_t reduced_rates[3] = {24000, 22050, 16000};
// Maps a two-bit field to blocks per frame; at 256 samples a block this gives 256, 512, 768 or
// 1536 samples.
constexpr std::uint32_t blocks[4] = {1, 2, 3, 6};
}  // namespace

std::optional<SyncInfo> parse_syncframe(std::span<const std::uint8_t> b) {
    // Only bytes 0 to 5 are read, so callers may pass a longer span; the two sync bytes must lead.
    if (b.size() < 6 || b[0] != 0x0B || b[1] != 0x77) return std::nullopt;
    SyncInfo s;
    const unsigned fscod = b[4] >> 6;
    // Values of b[5] up to 0x57 take the AC-3 header layout, values up to 0x87 the E-AC-3 layout,
    // and anything higher is refused.
    if (b[5] <= 0x57) {
        const unsigned frmsizecod = b[4] & 0x3F;
        // Codes 38 and above would index past kbps_table, and fscod 3 has no entry in rates.
        if (frmsizecod >= 38 || fscod == 3) return std::nullopt;
        const std::uint64_t kbps = kbps_table[frmsizecod / 2];
        // Frame bytes follow from the bitrate. For example, frmsizecod 8 gives 64 kbps: 256 bytes
        // at fscod 0 and 384 at fscod 2. At fscod 1 it is 2 * (20480 / 147 + odd bit), so 278
        // bytes for the even code and 280 for the odd one.
        if (fscod == 0) s.frame_bytes = 4 * kbps;
        else if (fscod == 1) s.frame_bytes = 2 * (kbps * 320 / 147 + (frmsizecod & 1));
        else s.frame_bytes = 6 * kbps;
        // Every AC-3 frame is counted as 1536 samples.
        s.samples_per_frame = 1536;
        s.sample_rate = rates[fscod];
        s.primary = true;
        return s;
    }
    if (b[5] <= 0x87) {
        // With fscod 3, the next two bits pick a reduced rate instead of a block count, and the
        // frame is counted as 1536 samples.
        if (fscod == 3) {
            const unsigned fscod2 = (b[4] >> 4) & 3;
            if (fscod2 == 3) return std::nullopt;
            s.sample_rate = reduced_rates[fscod2];
            s.samples_per_frame = 1536;
        } else {
            s.sample_rate = rates[fscod];
            // Otherwise those two bits are the block count: value 1 gives 2 blocks, which is 512
            // samples.
            s.samples_per_frame = 256 * blocks[(b[4] >> 4) & 3];
        }
        const unsigned strmtyp = b[2] >> 6;
        if (strmtyp == 3) return std::nullopt;
        // An 11-bit size made of the low three bits of b[2] above all eight bits of b[3]; the
        // frame length is twice this plus one.
        const std::uint64_t frmsiz = (std::uint64_t(b[2] & 7) << 8) | b[3];
        // Sizes 0 to 2 are refused, so the smallest accepted frame is 2 * (3 + 1) = 8 bytes and
        // the reader always moves forward by at least that much.
        if (2 * frmsiz < 5) return std::nullopt;
        s.frame_bytes = 2 * (frmsiz + 1);
        s.eac3 = true;
        // Type 1 frames, and frames with any of the bits 0x38 of b[2] set, are marked non-primary;
        // the reader consumes them without handing them out.
        s.primary = strmtyp != 1 && (b[2] & 0x38) == 0;
        return s;
    }
    return std::nullopt;
}

codec::CodecResult<void> probe_score(std::span<const std::uint8_t> w) {
    using codec::Fault;
    // Seven bytes are needed for the first header, one more than parse_syncframe reads.
    if (w.size() < 7) return codec::codec_fail(Fault::EndOfFile, "out of bounds");
    auto first = parse_syncframe(w.first(7));
    if (!first) return codec::codec_fail(Fault::Malformed, "ac3: not a syncframe");
    // The second header must start exactly frame_bytes in. A 256-byte frame gives skip 249, so
    // rest begins at offset 256 and the window needs at least 263 bytes.
    const std::uint64_t skip = first->frame_bytes > 7 ? first->frame_bytes - 7 : 0;
    // The test subtracts 7 from the size instead of adding it to skip, so no sum is formed before
    // it is known to fit.
    if (w.size() - 7 < skip) return codec::codec_fail(Fault::EndOfFile, "out of bounds");
    auto rest = w.subspan(7 + skip);
    if (rest.size() < 7) return codec::codec_fail(Fault::EndOfFile, "out of bounds");
    if (!parse_syncframe(rest.first(7))) return codec::codec_fail(Fault::Malformed, "ac3: no second syncframe");
    return {};
}

}  // namespace ac3

// ---- reader ----

Ac3Reader::~Ac3Reader() { avcodec_parameters_free(&params_); }

codec::CodecResult<bool> Ac3Reader::fill(std::size_t n) {
    // The buffer is compacted only when more than 64 KiB has been consumed and that prefix is over
    // half the buffer, which spreads the cost of the erase over many reads.
    if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
        buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(pos_));
        pos_ = 0;
    }
    while (buf_.size() - pos_ < n) {
        const std::size_t have = buf_.size();
        // At least 4096 bytes are read at a time: n 7 with 3 bytes already buffered still asks for
        // 4096.
        const std::size_t want = std::max<std::size_t>(n - (have - pos_), 4096);
        buf_.resize(have + want);
        auto got = input_.read(std::span(buf_).subspan(have, want));
        if (!got) {
            // The unread tail is dropped, so after an error buf_ holds only real data.
            buf_.resize(have);
            return std::unexpected(got.error());
        }
        // Short reads are accepted; the loop repeats until n bytes are there or a read returns 0.
        buf_.resize(have + *got);
        if (*got == 0) return false;
    }
    return true;
}

codec::CodecResult<std::unique_ptr<Ac3Reader>> Ac3Reader::try_new(codec::Input& input) {
    std::unique_ptr<Ac3Reader> r(new Ac3Reader(input));
    auto ok = r->fill(7);
    if (!ok) return std::unexpected(ok.error());
    // An input with fewer than seven bytes has no header to read.
    if (!*ok) return codec::codec_fail(codec::Fault::EndOfFile, "end of stream");
    // Nothing is consumed: the first syncframe is read again as the first packet.
    auto info = ac3::parse_syncframe(std::span(r->buf_).first(7));
    if (!info) return codec::codec_fail(codec::Fault::Malformed, "ac3: not a syncframe");
    r->params_ = avcodec_parameters_alloc();
    if (!r->params_) return codec::codec_fail(codec::Fault::Limit, "out of memory");
    r->params_->codec_type = AVMEDIA_TYPE_AUDIO;
    // Codec and rate come from the first header only; later frames are not checked against them.
    r->params_->codec_id = info->eac3 ? AV_CODEC_ID_EAC3 : AV_CODEC_ID_AC3;
    r->params_->sample_rate = int(info->sample_rate);
    // Stereo is declared whatever the stream carries, matching the decoder's downmix to two
    // channels.
    av_channel_layout_default(&r->params_->ch_layout, 2);
    return r;
}

codec::CodecResult<bool> Ac3Reader::next_packet(AVPacket* pkt) {
    for (;;) {
        // Find the next sync word.
        for (;;) {
            // Two bytes are enough to test for the sync word; bytes before it are skipped one at a
            // time.
            auto ok = fill(2);
            if (!ok) return std::unexpected(ok.error());
            if (!*ok) return false;
            if (buf_[pos_] == 0x0B && buf_[pos_ + 1] == 0x77) break;
            ++pos_;
        }
        auto ok = fill(7);
        if (!ok) return std::unexpected(ok.error());
        if (!*ok) return false;
        auto info = ac3::parse_syncframe(std::span(buf_).subspan(pos_, 7));
        if (!info) {
            ++pos_;  // a false sync word: scan on from its second byte
            continue;
        }
        // The whole frame must be buffered before it is either copied or skipped.
        ok = fill(info->frame_bytes);
        if (!ok) return std::unexpected(ok.error());
        if (!*ok) return false;  // cut in the middle of a frame
        const std::size_t at = pos_;
        // pos_ advances before the primary check, so dropped substream frames are consumed as
        // well.
        pos_ += info->frame_bytes;
        if (!info->primary) continue;  // dependent and extra substreams are not decoded
        if (av_new_packet(pkt, int(info->frame_bytes)) < 0)
            return codec::codec_fail(codec::Fault::Limit, "out of memory");
        std::memcpy(pkt->data, buf_.data() + at, info->frame_bytes);
        pkt->stream_index = 0;
        // Timestamps count the samples of primary frames from the start: after three 1536-sample
        // frames the next pts is 4608.
        pkt->pts = pkt->dts = std::int64_t(next_ts_);
        pkt->duration = std::int64_t(info->samples_per_frame);
        next_ts_ += info->samples_per_frame;
        return true;
    }
}

// ---- decoder ----

namespace {
AVCodecContext* open_frame_decoder(const char* name) {
    const AVCodec* c = avcodec_find_decoder_by_name(name);
    if (!c) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    if (!ctx) return nullptr;
    AVDictionary* opts = nullptr;
    // Asks the frame decoder to downmix to stereo.
    av_dict_set(&opts, "downmix", "stereo", 0);
    const int r = avcodec_open2(ctx, c, &opts);
    av_dict_free(&opts);
    // On failure the context is freed and set to null, so the caller sees null for any step that
    // failed.
    if (r < 0) avcodec_free_context(&ctx);
    return ctx;
}
}  // namespace

codec::CodecResult<std::unique_ptr<Ac3Decoder>> Ac3Decoder::try_new(const AVCodecParameters& params) {
    std::unique_ptr<Ac3Decoder> d(new Ac3Decoder());
    // Falls back to 48000 when the parameters carry no rate.
    d->rate_ = params.sample_rate > 0 ? params.sample_rate : 48000;
    d->ac3_ = open_frame_decoder("ac3");
    d->eac3_ = open_frame_decoder("eac3");
    d->packet_ = av_packet_alloc();
    d->decoded_ = av_frame_alloc();
    d->buffer_ = av_frame_alloc();
    // Both contexts are opened up front because decode picks one per packet. If either fails, the
    // partly built object is destroyed, and its destructor frees whatever was allocated.
    if (!d->ac3_ || !d->eac3_)
        return codec::codec_fail(codec::Fault::Unsupported, "ac3: decoder refused its parameters");
    // buffer_ is shaped once for 1536 stereo frames, so decode can usually reuse it as it is.
    if (!d->packet_ || !d->decoded_ || !d->buffer_ || !codec::shape_float_frame(d->buffer_, 2, d->rate_, 1536))
        return codec::codec_fail(codec::Fault::Limit, "out of memory");
    return d;
}

Ac3Decoder::~Ac3Decoder() {
    avcodec_free_context(&ac3_);
    avcodec_free_context(&eac3_);
    av_packet_free(&packet_);
    av_frame_free(&decoded_);
    av_frame_free(&buffer_);
}

codec::CodecResult<void> Ac3Decoder::decode(const AVPacket* pkt, const std::function<void(const AVFrame*)>& sink) {
    using codec::Fault;
    // Each packet's own header picks the context, so a stream that switches between AC-3 and
    // E-AC-3 frames goes to the matching decoder.
    auto info = ac3::parse_syncframe(std::span<const std::uint8_t>(pkt->data, std::size_t(pkt->size)));
    if (!info) return codec::codec_fail(Fault::Malformed, "ac3: not a syncframe");
    AVCodecContext* ctx = info->eac3 ? eac3_ : ac3_;
    // packet_ takes a fresh reference to pkt on each call and is what gets sent.
    av_packet_unref(packet_);
    if (av_packet_ref(packet_, pkt) < 0 || avcodec_send_packet(ctx, packet_) < 0)
        return codec::codec_fail(Fault::Malformed, "ac3: frame decode failed");
    av_frame_unref(decoded_);
    // Only one receive call is made per packet, so a single frame is taken from each syncframe.
    if (avcodec_receive_frame(ctx, decoded_) < 0) return codec::codec_fail(Fault::Malformed, "ac3: frame decode failed");
    const int channels = decoded_->ch_layout.nb_channels;
    const int frames = decoded_->nb_samples;
    if (channels < 1 || frames < 1) return codec::codec_fail(Fault::Malformed, "ac3: no audio in frame");
    // The buffer is reshaped with this header's rate and the decoded count; it is reused when the
    // rate matches and the count fits.
    if (!codec::shape_float_frame(buffer_, 2, int(info->sample_rate), frames))
        return codec::codec_fail(Fault::Limit, "out of memory");
    // The frame decoder downmixes to stereo; a mono programme goes to both sides.
    auto* left = reinterpret_cast<float*>(buffer_->extended_data[0]);
    auto* right = reinterpret_cast<float*>(buffer_->extended_data[1]);
    // Mono reads channel 0 for both sides; otherwise channels 0 and 1 are taken.
    const int rch = channels > 1 ? 1 : 0;
    for (int i = 0; i < frames; ++i) {
        left[i] = codec::sample_as_float(decoded_, 0, i);
        right[i] = codec::sample_as_float(decoded_, rch, i);
    }
    // buffer_ is overwritten by the next decode, so the sink must use or copy it before returning.
    sink(buffer_);
    return {};
}

void Ac3Decoder::reset() {
    // Both contexts are flushed, since either may hold state from earlier packets.
    avcodec_flush_buffers(ac3_);
    avcodec_flush_buffers(eac3_);
}

}  // namespace sm
