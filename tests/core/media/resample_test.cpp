#include "core/media/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tests/support/fixtures.hpp"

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

TEST(Resampler, ConvertsOnlyWholeChunksOf64Frames) {
    Resampler r(44100, 48000);
    ASSERT_FALSE(r.passthrough());
    auto in = sine(2000, 1000, 44100);
    std::vector<float> out;

    r.process(std::span(in).first(2 * 63), out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(r.pending_frames(), 63u);

    r.process(std::span(in).subspan(2 * 63, 2), out);  // the 64th frame completes a chunk
    EXPECT_EQ(r.pending_frames(), 0u);

    Resampler r2(44100, 48000);
    std::vector<float> out2;
    r2.process(std::span(in).first(2 * 1000), out2);
    EXPECT_EQ(r2.pending_frames(), 40u);  // 15 chunks (960 frames) converted
    // The converter has little delay: most of 960 x 48000/44100 frames come out at once.
    EXPECT_GT(out2.size() / 2, 900u);
    EXPECT_LE(out2.size() / 2, 1045u);
    EXPECT_EQ(out2.size() % 2, 0u);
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
        EXPECT_NEAR(seconds, 1.0, 0.01);
        // Skip the converter's start-up before measuring.
        std::span<const float> settled(out.begin() + 2 * 1000, out.end());
        EXPECT_NEAR(test::tone_level(settled, 0, c.out, 1000), 0.5, 0.01);
        EXPECT_NEAR(test::tone_level(settled, 1, c.out, 1000), 0.5, 0.01);
        EXPECT_LT(test::tone_level(settled, 0, c.out, 1100), 0.01);
    }
}

}  // namespace
}  // namespace sm
