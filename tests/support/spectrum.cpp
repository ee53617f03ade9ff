// A radix-2 FFT under a window, the strongest spur beside a tone, and the level of a band.

#include "tests/support/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace sm::test {
namespace {

// In-place radix-2 FFT; the size is a power of two.
void fft(std::vector<std::complex<double>>& a) {
    // The first loop reorders the samples into bit-reversed index order. j holds the bit-reversed
    // form of i and is advanced by adding one from the top bit down: for n = 8, i = 1 gives j = 4
    // and i = 3 gives j = 6. Each pair is swapped once, only when i < j.
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Butterfly stages of length 2, 4, … n. The twiddle w runs through e^(-2πik/len) by repeated
    // multiplication with step, rather than a cos/sin call per k.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / double(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

}  // namespace

Spur strongest_spur(std::span<const float> stereo, int channel, double rate, double tone_hz, std::size_t frames) {
    // The size must be a nonzero power of two for fft, and there must be that many stereo frames;
    // otherwise the result is {0, 0}.
    if (frames == 0 || (frames & (frames - 1)) != 0 || stereo.size() / 2 < frames) return {0, 0};
    // 7-term Blackman-Harris: main lobe 7 bins each side of the tone.
    static constexpr double coef[] = {0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
                                      0.01081174209837, 0.00077658482522, 0.00001388721735};
    std::vector<std::complex<double>> bins(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double w = 0;
        for (std::size_t k = 0; k < std::size(coef); ++k)
            w += (k % 2 ? -coef[k] : coef[k]) * std::cos(2.0 * std::numbers::pi * double(k * i) / double(frames));
        bins[i] = double(stereo[2 * i + std::size_t(channel)]) * w;
    }
    fft(bins);
    const std::size_t half = frames / 2;
    // For example, a 1000 Hz tone at 48000 Hz over 32768 frames gives 682.67, which rounds to bin
    // 683.
    const auto tone_bin = std::size_t(std::llround(tone_hz * double(frames) / rate));
    constexpr std::size_t lobe = 12;  // bins around the tone that are its own
    double tone = 0, other = 0;
    std::size_t other_bin = 0;
    for (std::size_t i = 0; i <= half; ++i) {
        const double m = std::abs(bins[i]);
        // This is written as i + lobe >= tone_bin so that tone_bin − lobe cannot wrap below zero.
        // With bin 683, bins 671 to 695 count as the tone.
        if (i + lobe >= tone_bin && i <= tone_bin + lobe) {
            tone = std::max(tone, m);
        } else if (m > other) {
            other = m;
            other_bin = i;
        }
    }
    if (tone <= 0) return {0, 0};
    // The floor keeps log10 finite when nothing lies outside the lobe.
    return {20.0 * std::log10(std::max(other, 1e-300) / tone), double(other_bin) * rate / double(frames)};
}

double band_level_db(std::span<const float> stereo, double rate, double lo, double hi, int channel,
                     std::size_t frames) {
    if (frames == 0 || (frames & (frames - 1)) != 0) return -300;
    const std::size_t total = stereo.size() / 2;
    std::vector<double> window(frames);
    double window_power = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(frames));
        window_power += window[i] * window[i];
    }
    // Only bins wholly inside the band count. With 16384 frames at 48000 Hz, 100–200 Hz gives bins
    // 35 to 68.
    const auto first = std::size_t(std::ceil(lo * double(frames) / rate));
    const auto last = std::size_t(std::floor(hi * double(frames) / rate));
    double sum = 0;
    int blocks = 0;
    std::vector<std::complex<double>> bins(frames);
    // The hop is half a block. A capture shorter than one block leaves blocks at 0, which gives
    // −300.
    for (std::size_t start = 0; start + frames <= total; start += frames / 2) {
        for (std::size_t i = 0; i < frames; ++i) bins[i] = double(stereo[2 * (start + i) + std::size_t(channel)]) * window[i];
        fft(bins);
        double power = 0;
        // Bins past frames/2 are mirror images, so the band is cut off there.
        for (std::size_t k = first; k <= last && k <= frames / 2; ++k) power += std::norm(bins[k]);
        // Both halves of the spectrum, over the window's own power: a full-scale sine gives 0 dB - 3.
        sum += 2.0 * power / (window_power * double(frames));
        ++blocks;
    }
    if (blocks == 0) return -300;
    return 10.0 * std::log10(std::max(sum / blocks, 1e-30));
}

}  // namespace sm::test
