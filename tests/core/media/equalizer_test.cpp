// The equalizer measured: band coefficients and centre gains, the preamp glide, transparency
// when off, the crossfade, the loudness preset's gain and clip, and a non-finite sample.

#include "core/media/equalizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sm {
namespace {

std::vector<float> sine(double freq, uint32_t rate, double seconds, float amplitude) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = amplitude * static_cast<float>(std::sin(2 * M_PI * freq * static_cast<double>(i) / rate));
        s[2 * i] = s[2 * i + 1] = v;
    }
    return s;
}

double rms(const std::vector<float>& s, std::size_t from_sample) {
    double sum = 0;
    for (std::size_t i = from_sample; i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(s.size() - from_sample));
}

EqParams bands_at(std::size_t band, int8_t db) {
    EqParams p;
    p.enabled = true;
    p.bands[band] = db;
    return p;
}

TEST(Equalizer, CookbookCoefficientsOfTheThousandHertzBand) {
    Equalizer eq(48000);
    eq.configure(bands_at(4, 6));
    const Biquad& f = eq.filters()[4];
    EXPECT_NEAR(f.b0, 1.0317963, 1e-7);
    EXPECT_NEAR(f.b1, -1.9195411, 1e-7);
    EXPECT_NEAR(f.a1, -1.9195411, 1e-7);
    EXPECT_NEAR(f.b2, 0.9043085, 1e-7);
    EXPECT_NEAR(f.a2, 0.9361048, 1e-7);
    // A band at 0 dB is an identity filter.
    const Biquad& flat = eq.filters()[0];
    EXPECT_DOUBLE_EQ(flat.b0, 1.0);
    EXPECT_DOUBLE_EQ(flat.b1, flat.a1);
    EXPECT_DOUBLE_EQ(flat.b2, flat.a2);
}

TEST(Equalizer, GainAtTheBandCentreFollowsTheSettingWithinItsLimits) {
    struct Case {
        uint32_t rate;
        std::size_t band;
        int8_t db;
        double probe_hz;
        double expect_db;
    };
    for (const auto& c : {
             Case{48000, 4, 6, 1000, 6},
             Case{48000, 4, 20, 1000, 16},     // limited to 16 dB
             Case{48000, 0, -10, 60, -10},
             Case{44100, 5, -16, 3000, -16},
             Case{32000, 9, 12, 14400, 12},    // 16 kHz sits at 0.45 x rate
             Case{32000, 8, 12, 14000, 12},    // 14 kHz stays
             Case{22050, 7, 12, 9922.5, 12},   // 12 kHz capped as well
         }) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, band " << c.band + 1 << ", " << int(c.db) << " dB");
        Equalizer eq(c.rate);
        eq.configure(bands_at(c.band, c.db));
        auto s = sine(c.probe_hz, c.rate, 1.0, 0.01f);
        const double in = rms(s, s.size() / 2);
        eq.process(s);
        EXPECT_NEAR(20 * std::log10(rms(s, s.size() / 2) / in), c.expect_db, 0.1);
    }
}

TEST(Equalizer, PreampGlidesToItsLimitedGain) {
    struct Case {
        bool enabled;
        bool preamp_enabled;
        int8_t db;
        double gain;
    };
    for (const auto& c : {
             Case{true, true, 6, 1.9952623},
             Case{true, true, -20, 0.2511886},  // limited to -12 dB
             Case{true, true, 12, 3.9810717},
             Case{false, true, 6, 1.0},          // equalizer off: no preamp
             Case{true, false, 6, 1.0},
         }) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.preamp_enabled << " " << int(c.db));
        Equalizer eq(48000);
        EqParams p;
        p.enabled = c.enabled;
        p.preamp_enabled = c.preamp_enabled;
        p.preamp_db = c.db;
        eq.configure(p);
        EXPECT_FALSE(eq.active());  // flat bands keep the signal dry
        std::vector<float> s(2 * 4800, 0.2f);
        eq.process(s);
        EXPECT_NEAR(s[0], 0.2 * (1.0 + std::clamp(c.gain - 1.0, -4.0 / 1200, 4.0 / 1200)), 1e-6);
        EXPECT_NEAR(s.back(), 0.2 * c.gain, 1e-6);
    }
}

TEST(Equalizer, TransparentWhenOffOrNewEvenWithTheLoudnessPreset) {
    Equalizer eq(48000);
    EqParams p;
    p.loudness = true;  // but not enabled
    p.bands[3] = 9;
    eq.configure(p);
    auto s = sine(440, 48000, 0.2, 0.001f);
    const auto before = s;
    eq.process(s);
    EXPECT_EQ(s, before);
}

TEST(Equalizer, SwitchingOffCrossfadesWithoutAStep) {
    const uint32_t rate = 48000;
    Equalizer eq(rate);
    eq.configure(bands_at(4, 12));
    auto on = sine(1000, rate, 0.5, 0.2f);
    eq.process(on);
    EqParams off;
    eq.configure(off);
    auto rest = sine(1000, rate, 0.5, 0.2f);
    // Continue the same sine so only the stage can make a step.
    for (std::size_t i = 0; i < rest.size() / 2; ++i) {
        const float v = 0.2f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(i + on.size() / 2) / rate));
        rest[2 * i] = rest[2 * i + 1] = v;
    }
    eq.process(rest);
    float largest = std::abs(rest[0] - on[on.size() - 2]);
    for (std::size_t i = 2; i < rest.size(); i += 2) largest = std::max(largest, std::abs(rest[i] - rest[i - 2]));
    // The loudest steady sine (0.8 at 1 kHz) moves at most 0.105 per sample; a hard cut would jump by 0.6.
    EXPECT_LT(largest, 0.11f);
    EXPECT_EQ(eq.mix(), 0.0);
    EXPECT_NEAR(rms(rest, rest.size() / 2), 0.2 / std::sqrt(2.0), 1e-3);
}

TEST(Equalizer, LoudnessRaisesQuietMaterialAndCatchesPeaks) {
    const uint32_t rate = 48000;
    Equalizer eq(rate);
    EqParams p;
    p.enabled = true;
    p.loudness = true;
    eq.configure(p);

    auto quiet = sine(500, rate, 6.0, 0.1f);
    eq.process(quiet);
    EXPECT_GT(eq.loudness_gain(), 8.0);  // towards 0.9 / 0.1 = 9
    EXPECT_LE(eq.loudness_gain(), 9.0);

    // A sudden loud peak pulls the gain down with a 50 ms time constant;
    // the soft clipper keeps every sample on the way within full scale.
    auto loud = sine(500, rate, 0.05, 0.9f);
    eq.process(loud);
    EXPECT_LT(eq.loudness_gain(), 1.0 + 8.0 * 0.45);
    for (float v : loud) ASSERT_LE(std::abs(v), 1.0f);
    auto more = sine(500, rate, 0.25, 0.9f);
    eq.process(more);
    EXPECT_LT(eq.loudness_gain(), 1.1);

    // Silence is not pumped up.
    Equalizer fresh(rate);
    fresh.configure(p);
    auto hiss = sine(500, rate, 2.0, 0.001f);
    fresh.process(hiss);
    EXPECT_DOUBLE_EQ(fresh.loudness_gain(), 1.0);
}

}  // namespace
}  // namespace sm

namespace sm {
namespace {

// One NaN or infinity in a period must not silence a channel for every later
// period: it counts as 0, so the tone that follows comes out on both channels
// within the period, as it does from a twin that never saw it.
TEST(Equalizer, ANonFiniteSampleDoesNotSilenceAChannel) {
    const uint32_t rate = 48000;
    const std::size_t period = 480;
    for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        EqParams p = bands_at(4, 6);
        p.loudness = true;
        Equalizer eq(rate), twin(rate);
        eq.configure(p);
        twin.configure(p);
        auto tone = sine(1000, rate, 0.5, 0.25f);
        auto clean = tone;
        tone[0] = bad;  // left
        tone[2 * 100 + 1] = bad;  // right, later in the first period
        clean[0] = clean[2 * 100 + 1] = 0.0f;
        for (std::size_t at = 0; at < tone.size(); at += 2 * period) {
            eq.process(std::span(tone).subspan(at, 2 * period));
            twin.process(std::span(clean).subspan(at, 2 * period));
        }
        for (std::size_t i = 0; i < tone.size(); ++i) ASSERT_EQ(tone[i], clean[i]) << "sample " << i;
        // The tone itself after the first period, on both channels.
        std::vector<float> left, right;
        for (std::size_t i = period; i < tone.size() / 2; ++i) {
            left.push_back(tone[2 * i]);
            right.push_back(tone[2 * i + 1]);
        }
        EXPECT_GT(rms(left, 0), 0.1);
        EXPECT_GT(rms(right, 0), 0.1);
    }
}

}  // namespace
}  // namespace sm
