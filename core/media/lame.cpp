// LAME opened with dlopen at first use (the first recording to MP3), and a forwarder for each of
// its functions the MP3 sink calls. The name opened is the SONAME of the library built against
// (SM_LIBMP3LAME).

#include <lame/lame.h>

#include "core/base/shared_library.hpp"

namespace sm::lame {
namespace {

constinit shared_library::Lazy library{SM_LIBMP3LAME, "libmp3lame"};

}  // namespace
}  // namespace sm::lame

#define SM_LAME(ret, name, params, args) SM_FORWARD(sm::lame::library, ret, name, params, args)

SM_LAME(lame_global_flags*, lame_init, (void), ())
SM_LAME(int, lame_close, (lame_global_flags * gfp), (gfp))
SM_LAME(int, lame_set_in_samplerate, (lame_global_flags * gfp, int rate), (gfp, rate))
SM_LAME(int, lame_set_num_channels, (lame_global_flags * gfp, int channels), (gfp, channels))
SM_LAME(int, lame_set_brate, (lame_global_flags * gfp, int kbps), (gfp, kbps))
SM_LAME(int, lame_set_VBR, (lame_global_flags * gfp, vbr_mode mode), (gfp, mode))
SM_LAME(int, lame_set_VBR_q, (lame_global_flags * gfp, int quality), (gfp, quality))
SM_LAME(int, lame_init_params, (lame_global_flags * gfp), (gfp))
SM_LAME(int, lame_encode_buffer_interleaved,
        (lame_global_flags * gfp, short int pcm[], int num_samples, unsigned char* mp3buf, int mp3buf_size),
        (gfp, pcm, num_samples, mp3buf, mp3buf_size))
SM_LAME(int, lame_encode_flush_nogap, (lame_global_flags * gfp, unsigned char* mp3buf, int size), (gfp, mp3buf, size))
SM_LAME(size_t, lame_get_lametag_frame, (const lame_global_flags* gfp, unsigned char* buffer, size_t size),
        (gfp, buffer, size))
