// The audio layer's one shared helper: the short name of a sample format, for messages.

#include "platform/audio_host.hpp"

namespace sm::audio {

const char* format_name(SampleFormat f) {
    switch (f) {
        case SampleFormat::F32: return "f32";
        case SampleFormat::S16: return "i16";
        case SampleFormat::S24: return "i24";
        case SampleFormat::S32: return "i32";
        case SampleFormat::U8: return "u8";
        case SampleFormat::Other: break;
    }
    return "unknown";
}

}  // namespace sm::audio
