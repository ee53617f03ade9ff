// The equalizer's filters on the audio thread: peaking biquads, the dry/filtered crossfade,
// the gliding preamplifier and the loudness preset's automatic gain and soft clip.

#include "core/media/equalizer.hpp"

#include <algorithm>
#include <cmath>

namespace sm {

namespace {

constexpr double pi = 3.14159265358979323846;

// Moves a glided value by at most `step` per frame, so changes take a fixed time.
double limit(double v, double step) { return std::clamp(v, -step, step); }

double finite_or_zero(float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; }

}  // namespace

// Steps are sized so a full glide takes 0.025 × rate frames. At 48000 Hz that is 1200 frames: the
// mix moves 1/1200 and the preamp 4/1200 per frame. The `max` with 1 keeps steps at or below their
// numerators when rates are under 40 Hz, including 0.
Equalizer::Equalizer(uint32_t rate)
    : rate_(static_cast<double>(rate)),
      mix_step_(1.0 / std::max(0.025 * rate_, 1.0)),
      preamp_step_(4.0 / std::max(0.025 * rate_, 1.0)) {}

void Equalizer::configure(const EqParams& s) {
    // An enabled equalizer with all bands flat counts as inactive, so the filtered path fades out.
    active_ = s.enabled && std::any_of(s.bands.begin(), s.bands.end(), [](int8_t b) { return b != 0; });
    if (s.enabled && s.preamp_enabled) {
        const double p = std::clamp<double>(s.preamp_db, -12, 12);
        // Converts dB to amplitude: +6 dB gives about 2.0, and the ±12 dB range gives 0.25 to
        // 3.98.
        preamp_target_ = std::pow(10.0, p / 20.0);
    } else {
        preamp_target_ = 1.0;
    }
    loudness_ = s.enabled && s.loudness;
    // Filter memory is cleared only while the filtered path is fully faded out. While it is still
    // audible, clearing would cause a jump.
    if (active_ && mix_ == 0.0) {
        for (auto& f : filters_) {
            f.s1[0] = f.s1[1] = f.s2[0] = f.s2[1] = 0.0;
        }
    }
    // A band at 0 dB gives `a` = 1, making numerator and denominator equal, so the filter passes
    // audio unchanged. Centres are capped at 0.45 of the rate: at 22050 Hz the 12, 14 and 16 kHz
    // bands all sit at 9922.5 Hz.
    for (std::size_t k = 0; k < filters_.size(); ++k) {
        const double g = std::clamp<double>(s.bands[k], -16, 16);
        const double a = std::pow(10.0, g / 40.0);
        const double f0 = std::min(centres[k], 0.45 * rate_);
        const double w0 = 2.0 * pi * f0 / rate_;
        const double alpha = std::sin(w0) / (2.0 * q);
        const double a0 = 1.0 + alpha / a;
        auto& f = filters_[k];
        f.b0 = (1.0 + alpha * a) / a0;
        f.b1 = (-2.0 * std::cos(w0)) / a0;
        f.b2 = (1.0 - alpha * a) / a0;
        f.a1 = (-2.0 * std::cos(w0)) / a0;
        f.a2 = (1.0 - alpha / a) / a0;
    }
}

void Equalizer::process(std::span<float> samples) {
    // Returns early only when everything is at rest: no loudness, gain settled at 1, filters faded
    // out, and the preamp at and aiming for 1.
    if (!loudness_ && std::abs(loudness_gain_ - 1.0) <= 0.002 && !active_ &&
        std::abs(preamp_gain_ - 1.0) <= 0.0001 && std::abs(preamp_target_ - preamp_gain_) <= 0.0001 &&
        mix_ == 0.0) {
        return;
    }
    const double target_mix = active_ ? 1.0 : 0.0;
    const bool level = loudness_ || std::abs(loudness_gain_ - 1.0) > 0.002;
    // The envelope decays with a 4 s time constant; the gain lowers with a 50 ms constant and
    // rises with a 1.2 s one.
    const double decay = std::exp(-1.0 / (4.0 * rate_));
    const double attack = 1.0 - std::exp(-1.0 / (0.05 * rate_));
    const double release = 1.0 - std::exp(-1.0 / (1.2 * rate_));
    const double knee = 1.0 - 0.95;

    // Coefficients and memory in locals for the loop.
    double b0[10], b1[10], b2[10], a1[10], a2[10], s1[10][2], s2[10][2];
    for (int k = 0; k < 10; ++k) {
        const auto& f = filters_[static_cast<std::size_t>(k)];
        b0[k] = f.b0, b1[k] = f.b1, b2[k] = f.b2, a1[k] = f.a1, a2[k] = f.a2;
        s1[k][0] = f.s1[0], s1[k][1] = f.s1[1], s2[k][0] = f.s2[0], s2[k][1] = f.s2[1];
    }

    // An odd trailing sample is left untouched.
    const std::size_t frames = samples.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        mix_ += limit(target_mix - mix_, mix_step_);
        preamp_gain_ += limit(preamp_target_ - preamp_gain_, preamp_step_);
        // A NaN or an infinity would stay in the filter memory for good.
        double x[2] = {finite_or_zero(samples[2 * i]), finite_or_zero(samples[2 * i + 1])};
        double y[2] = {x[0], x[1]};
        // The ten bands run in series, each in transposed direct form II with its two state values
        // per channel.
        for (int k = 0; k < 10; ++k) {
            for (int c = 0; c < 2; ++c) {
                const double in = y[c];
                const double out = b0[k] * in + s1[k][c];
                s1[k][c] = b1[k] * in - a1[k] * out + s2[k][c];
                s2[k][c] = b2[k] * in - a2[k] * out;
                y[c] = out;
            }
        }
        double out[2];
        for (int c = 0; c < 2; ++c) out[c] = (x[c] + mix_ * (y[c] - x[c])) * preamp_gain_;
        if (level) {
            const double peak = std::max(std::abs(out[0]), std::abs(out[1]));
            envelope_ = std::max(peak, envelope_ * decay);
            double g = 1.0;
            // The target gain is 0.9 divided by the envelope, kept between 0.2 and 16. Example: an
            // envelope of 0.3 gives 3.0, and an envelope of 0.01 gives 90, capped to 16. Below
            // 0.0025 the target is 1.
            if (loudness_ && envelope_ > 0.0025) g = std::min(std::max(0.9 / envelope_, 0.2), 16.0);
            loudness_gain_ += (g - loudness_gain_) * (loudness_gain_ > g ? attack : release);
            // With loudness off, the gain glides back to 1 and then snaps, so the early return can
            // apply again.
            if (!loudness_ && std::abs(loudness_gain_ - 1.0) <= 0.002) {
                loudness_gain_ = 1.0;
                envelope_ = 0.0;
            }
            for (double& v : out) {
                v *= loudness_gain_;
                const double mag = std::abs(v);
                // Above 0.95 the tanh knee of width 0.05 keeps every output below 1.0.
                if (mag > 0.95) v = std::copysign(0.95 + knee * std::tanh((mag - 0.95) / knee), v);
            }
        }
        samples[2 * i] = static_cast<float>(out[0]);
        samples[2 * i + 1] = static_cast<float>(out[1]);
    }

    for (int k = 0; k < 10; ++k) {
        auto& f = filters_[static_cast<std::size_t>(k)];
        f.s1[0] = s1[k][0], f.s1[1] = s1[k][1], f.s2[0] = s2[k][0], f.s2[1] = s2[k][1];
        // A filter whose memory went non-finite would silence its channel for good: start it afresh.
        for (int c = 0; c < 2; ++c)
            if (!std::isfinite(f.s1[c]) || !std::isfinite(f.s2[c])) f.s1[c] = f.s2[c] = 0.0;
    }
    if (!std::isfinite(envelope_) || !std::isfinite(loudness_gain_)) {
        envelope_ = 0.0;
        loudness_gain_ = 1.0;
    }
}

}  // namespace sm
