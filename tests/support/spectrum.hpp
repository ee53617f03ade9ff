#pragma once
// Spectral checks of converted audio: how far below a pure tone everything
// else lies (aliases, images, distortion, noise).

#include <cstddef>
#include <span>

namespace sm::test {

struct Spur {
    double db = 0;    // relative to the tone's own peak
    double freq = 0;  // Hz
};

// The strongest component of one channel of interleaved stereo other than the
// tone at `tone_hz`, over the first `frames` frames (a power of two). The
// window is a 7-term Blackman-Harris one: its side lobes lie near -180 dB, so
// the tone's own leakage never hides or fakes a spur at -90 dB.
Spur strongest_spur(std::span<const float> stereo, int channel, double rate, double tone_hz,
                    std::size_t frames = 32768);

// The power of one channel of interleaved stereo between lo and hi Hz, in dB (full scale 0):
// Hann-windowed blocks of `frames` frames (a power of two) half overlapping, averaged, so that
// the level of noise varies little from one capture to the next. -300 without a whole block.
double band_level_db(std::span<const float> stereo, double rate, double lo, double hi, int channel = 0,
                     std::size_t frames = 16384);

}  // namespace sm::test
