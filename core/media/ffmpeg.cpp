// FFmpeg opened with dlopen at first use (one handle for libavformat, libavcodec and
// libavutil), and a forwarder for each FFmpeg function the program calls.

#include "core/media/ffmpeg.hpp"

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
#include <libavutil/samplefmt.h>
}

#include "core/base/shared_library.hpp"

namespace sm::ffmpeg {

namespace {

// libavformat needs libavcodec and libavutil: one handle finds all three.
constinit shared_library::Lazy library{"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), "FFmpeg"};

}  // namespace

// The handle is named by libavformat's major version from the headers compiled against, so only a
// library of that major version is opened.
void load() { library.load(); }

}  // namespace sm::ffmpeg

// Each use gives `SM_FORWARD` the return type, the name, the typed parameter list and the same
// parameters as a bare argument list, all bound to the one library handle. The argument list must
// repeat the parameter names in the same order.
#define SM_FFMPEG(ret, name, params, args) SM_FORWARD(sm::ffmpeg::library, ret, name, params, args)

// The functions carry the names and signatures of the FFmpeg headers included above, which the
// header file says are forwarded to the libraries opened at first use. A newly called FFmpeg
// function needs its own line here.
SM_FFMPEG(void, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))
SM_FFMPEG(int, av_dict_copy, (AVDictionary * *dst, const AVDictionary* src, int flags), (dst, src, flags))
SM_FFMPEG(int, av_dict_count, (const AVDictionary* m), (m))
SM_FFMPEG(void, av_dict_free, (AVDictionary * *m), (m))
SM_FFMPEG(AVDictionaryEntry*, av_dict_get,
          (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags), (m, key, prev, flags))
SM_FFMPEG(int, av_dict_set, (AVDictionary * *pm, const char* key, const char* value, int flags),
          (pm, key, value, flags))
SM_FFMPEG(const AVInputFormat*, av_find_input_format, (const char* short_name), (short_name))
SM_FFMPEG(AVFrame*, av_frame_alloc, (void), ())
SM_FFMPEG(void, av_frame_free, (AVFrame * *frame), (frame))
SM_FFMPEG(int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
SM_FFMPEG(void, av_frame_unref, (AVFrame * frame), (frame))
SM_FFMPEG(void, av_free, (void* ptr), (ptr))
SM_FFMPEG(void, av_freep, (void* ptr), (ptr))
SM_FFMPEG(AVSampleFormat, av_get_packed_sample_fmt, (AVSampleFormat format), (format))
SM_FFMPEG(void, av_log_set_level, (int level), (level))
SM_FFMPEG(void*, av_malloc, (size_t size), (size))
SM_FFMPEG(int, av_new_packet, (AVPacket * pkt, int size), (pkt, size))
SM_FFMPEG(AVPacket*, av_packet_alloc, (void), ())
SM_FFMPEG(void, av_packet_free, (AVPacket * *pkt), (pkt))
SM_FFMPEG(int, av_packet_ref, (AVPacket * dst, const AVPacket* src), (dst, src))
SM_FFMPEG(void, av_packet_unref, (AVPacket * pkt), (pkt))
SM_FFMPEG(int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
SM_FFMPEG(int, av_sample_fmt_is_planar, (AVSampleFormat format), (format))
SM_FFMPEG(int, av_strerror, (int errnum, char* buf, size_t size), (errnum, buf, size))
SM_FFMPEG(AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
SM_FFMPEG(const AVCodec*, avcodec_find_decoder, (AVCodecID id), (id))
SM_FFMPEG(const AVCodec*, avcodec_find_decoder_by_name, (const char* name), (name))
SM_FFMPEG(void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))
SM_FFMPEG(void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
SM_FFMPEG(const char*, avcodec_get_name, (AVCodecID id), (id))
SM_FFMPEG(int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
          (avctx, codec, options))
SM_FFMPEG(AVCodecParameters*, avcodec_parameters_alloc, (void), ())
SM_FFMPEG(void, avcodec_parameters_free, (AVCodecParameters * *par), (par))
SM_FFMPEG(int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par), (codec, par))
SM_FFMPEG(int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame))
SM_FFMPEG(int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt))
SM_FFMPEG(AVFormatContext*, avformat_alloc_context, (void), ())
SM_FFMPEG(void, avformat_close_input, (AVFormatContext * *s), (s))
SM_FFMPEG(int, avformat_flush, (AVFormatContext * s), (s))
SM_FFMPEG(int, avformat_open_input,
          (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
          (ps, url, fmt, options))
SM_FFMPEG(AVIOContext*, avio_alloc_context,
          (unsigned char* buffer, int size, int write_flag, void* opaque,
           int (*read_packet)(void*, uint8_t*, int), int (*write_packet)(void*, uint8_t*, int),
           int64_t (*seek)(void*, int64_t, int)),
          (buffer, size, write_flag, opaque, read_packet, write_packet, seek))
SM_FFMPEG(void, avio_context_free, (AVIOContext * *s), (s))
