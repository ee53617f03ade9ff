// The resampler: pass-through at equal rates, whole chunks, little held back, output free of
// the input's slicing, the tone kept at its level, and no audible aliasing or imaging.

#include "core/media/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tests/support/fixtures.hpp"
#include "tests/support/spectrum.hpp"

namespace sm {
namespace {

std::vector<float> sine(std::size_t frames, double freq, double rate, double amp = 0.5) {
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = float(amp * std::sin(2.0 * std::numbers::pi * freq * double(i) / rate));
        s[2 * i] = v;
        s[2 * i + 1] = -v;
    }
    return s;
}

TEST(Resampler, EqualRatesPassThroughUnchanged) {
    Resampler r(48000, 48000);
    EXPECT_TRUE(r.passthrough());
    auto in = sine(1001, 440, 48000);
    in.push_back(0.25f);  // a stray odd sample passes through too
    std::vector<float> out = {9.0f};
    r.process(in, out);
    ASSERT_EQ(out.size(), in.size() + 1);
    EXPECT_EQ(out[0], 9.0f);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + 1));
}

TEST(Resampler, ConvertsOnlyWholeChunks) {
    constexpr std::size_t chunk = Resampler::chunk_frames;
    Resampler r(44100, 48000);
    ASSERT_FALSE(r.passthrough());
    auto in = sine(4 * chunk, 1000, 44100);
    std::vector<float> out;

    r.process(std::span(in).first(2 * (chunk - 1)), out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(r.pending_frames(), chunk - 1);

    r.process(std::span(in).subspan(2 * (chunk - 1), 2), out);  // the last frame completes a chunk
    EXPECT_EQ(r.pending_frames(), 0u);

    Resampler r2(44100, 48000);
    std::vector<float> out2;
    r2.process(std::span(in).first(2 * (3 * chunk + 40)), out2);
    EXPECT_EQ(r2.pending_frames(), 40u);  // three chunks converted
    EXPECT_EQ(out2.size() % 2, 0u);
}

// The converter holds back its filter's delay and a block or so of its own,
// never an amount a listener would notice.
TEST(Resampler, HoldsBackLittleAudio) {
    struct Case {
        std::uint32_t in, out;
    } cases[] = {{44100, 48000}, {48000, 44100}, {22050, 48000}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        Resampler r(c.in, c.out);
        auto in = sine(5 * c.in, 1000, c.in);
        std::vector<float> out;
        double worst_ms = 0;
        constexpr std::size_t packet = 1152;  // one MP3 frame a step
        for (std::size_t pos = 0; pos < in.size() / 2; pos += packet) {
            const std::size_t n = std::min(packet, in.size() / 2 - pos);
            r.process(std::span(in).subspan(2 * pos, 2 * n), out);
            const double due = double(pos + n) * c.out / c.in;
            worst_ms = std::max(worst_ms, (due - double(out.size() / 2)) * 1000.0 / c.out);
        }
        EXPECT_LT(worst_ms, 60.0);
        // At the end all but that delay has come out, and nothing more.
        const double due = double(in.size() / 2) * c.out / c.in;
        EXPECT_LE(double(out.size() / 2), due + 1);
    }
}

TEST(Resampler, OutputDoesNotDependOnHowInputIsSplit) {
    auto in = sine(20000, 1000, 44100);
    Resampler whole(44100, 48000);
    std::vector<float> expected;
    whole.process(in, expected);

    std::mt19937 rng(11);
    Resampler pieces(44100, 48000);
    std::vector<float> got;
    for (std::size_t pos = 0; pos < in.size();) {
        // Odd-sized pieces too: a half frame waits for its other half.
        std::size_t n = std::min<std::size_t>(rng() % 700, in.size() - pos);
        pieces.process(std::span(in).subspan(pos, n), got);
        pos += n;
    }
    EXPECT_EQ(got, expected);
}

TEST(Resampler, KeepsTheToneAndItsLevel) {
    struct Case {
        std::uint32_t in, out;
    } cases[] = {{44100, 48000}, {48000, 44100}, {22050, 48000}, {32000, 44100}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        Resampler r(c.in, c.out);
        auto in = sine(c.in, 1000, c.in);  // one second
        std::vector<float> out;
        r.process(in, out);
        const double seconds = double(out.size() / 2) / c.out;
        EXPECT_GT(seconds, 0.94);  // less the converter's delay
        EXPECT_LE(seconds, 1.0);
        // Skip the converter's start-up before measuring.
        std::span<const float> settled(out.begin() + 2 * 1000, out.end());
        EXPECT_NEAR(test::tone_level(settled, 0, c.out, 1000), 0.5, 0.01);
        EXPECT_NEAR(test::tone_level(settled, 1, c.out, 1000), 0.5, 0.01);
        EXPECT_LT(test::tone_level(settled, 0, c.out, 1100), 0.01);
    }
}

// A full-scale tone anywhere in the passband comes out clean: every other
// component (alias, image, distortion) at least 90 dB below it. A quick
// polynomial converter folds an 18 kHz tone at 48 kHz back to 14.1 kHz at
// 44.1 kHz, only about 12 dB down.
TEST(Resampler, NoAudibleAliasingOrImaging) {
    struct Case {
        std::uint32_t in, out;
    } cases[] = {{48000, 44100}, {44100, 48000}};
    for (auto c : cases) {
        for (double tone : {1000.0, 10000.0, 18000.0, 20000.0}) {
            SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + ", " + std::to_string(tone) + " Hz");
            Resampler r(c.in, c.out);
            auto in = sine(c.in * 6 / 5, tone, c.in, 1.0);
            std::vector<float> out;
            r.process(in, out);
            constexpr std::size_t settle = 8192;  // the abrupt start of the tone
            constexpr std::size_t frames = 32768;
            ASSERT_GE(out.size() / 2, settle + frames);
            for (int channel : {0, 1}) {
                auto spur = test::strongest_spur(std::span(out).subspan(2 * settle), channel, c.out, tone, frames);
                EXPECT_LE(spur.db, -90.0) << "at " << spur.freq << " Hz";
            }
        }
    }
}

}  // namespace
}  // namespace sm
