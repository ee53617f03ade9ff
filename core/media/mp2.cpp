// The Layer II adapter: FFmpeg's frame decoder, its samples clamped into a float frame of
// one or two channels.

#include "core/media/mp2.hpp"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace sm {

// Failures after the allocation return early and let the unique_ptr delete the half-built decoder,
// whose destructor frees whatever was allocated so far; FFmpeg's free functions accept null
// pointers.
codec::CodecResult<std::unique_ptr<Mp2Decoder>> Mp2Decoder::try_new(const AVCodecParameters& params) {
    std::unique_ptr<Mp2Decoder> d(new Mp2Decoder());
    // A negative rate from the parameters becomes 0 rather than reaching the frame shape.
    const int rate = std::max(params.sample_rate, 0);
    // Any channel count other than exactly one, including 0 or 6, is treated as stereo: 6 channels
    // give 2.
    const int channels = params.ch_layout.nb_channels == 1 ? 1 : 2;
    const AVCodec* c = avcodec_find_decoder_by_name("mp2float");
    if (!c) c = avcodec_find_decoder(AV_CODEC_ID_MP2);
    if (!c) return codec::codec_fail(codec::Fault::Unsupported, "mp2: no frame decoder");
    d->frame_decoder_ = avcodec_alloc_context3(c);
    d->packet_ = av_packet_alloc();
    d->decoded_ = av_frame_alloc();
    d->buffer_ = av_frame_alloc();
    if (!d->frame_decoder_ || !d->packet_ || !d->decoded_ || !d->buffer_)
        return codec::codec_fail(codec::Fault::Limit, "out of memory");
    if (avcodec_open2(d->frame_decoder_, c, nullptr) < 0)
        return codec::codec_fail(codec::Fault::Unsupported, "mp2: no frame decoder");
    if (!codec::shape_float_frame(d->buffer_, channels, rate, frame_samples))
        return codec::codec_fail(codec::Fault::Limit, "out of memory");
    return d;
}

Mp2Decoder::~Mp2Decoder() {
    avcodec_free_context(&frame_decoder_);
    av_packet_free(&packet_);
    av_frame_free(&decoded_);
    av_frame_free(&buffer_);
}

// One packet must yield one frame: any negative receive result, including the one that asks for
// more input, is reported as Malformed.
codec::CodecResult<void> Mp2Decoder::decode(const AVPacket* pkt, const std::function<void(const AVFrame*)>& sink) {
    const auto failed = [] { return codec::codec_fail(codec::Fault::Malformed, "mp2: frame decode failed"); };
    // The reused packet is emptied first because av_packet_ref expects an empty destination.
    av_packet_unref(packet_);
    if (av_packet_ref(packet_, pkt) < 0 || avcodec_send_packet(frame_decoder_, packet_) < 0) return failed();
    av_frame_unref(decoded_);
    if (avcodec_receive_frame(frame_decoder_, decoded_) < 0) return failed();
    // A frame shorter than 1152 samples is rejected; a longer one is cut to its first 1152.
    if (decoded_->nb_samples < frame_samples || decoded_->ch_layout.nb_channels < 1) return failed();
    const int channels = decoded_->ch_layout.nb_channels == 1 ? 1 : 2;
    // The output is shaped to the decoded frame's own rate and channel count, which may differ
    // from those given to try_new.
    if (!codec::shape_float_frame(buffer_, channels, decoded_->sample_rate, frame_samples))
        return codec::codec_fail(codec::Fault::Limit, "out of memory");
    for (int ch = 0; ch < channels; ++ch) {
        auto* plane = reinterpret_cast<float*>(buffer_->extended_data[ch]);
        for (int i = 0; i < frame_samples; ++i)
            plane[i] = std::clamp(codec::sample_as_float(decoded_, ch, i), -1.0f, 1.0f);
    }
    // The sink gets the decoder's own buffer, which the next decode overwrites.
    sink(buffer_);
    return {};
}

// Drops the decoder's internal state, so the next packet decodes without reference to earlier
// ones.
void Mp2Decoder::reset() { avcodec_flush_buffers(frame_decoder_); }

}  // namespace sm
