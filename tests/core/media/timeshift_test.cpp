// The time-shift buffer (16-bit storage, sizes, clamped reads, the wrap across blocks, memory
// that follows the audio) and the play cursor's distances from live.

#include "core/media/timeshift.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/media/encoded_ring.hpp"
#include "tests/support/memory.hpp"

namespace sm {
namespace {

std::vector<float> frames_of(std::initializer_list<float> left_right) {
    return std::vector<float>(left_right);
}

// Frame f holds (f mod 30000) / 32767 in the left and its negation in the right
// channel: exact through the 16-bit store.
std::vector<float> ramp(uint64_t first, uint64_t frames) {
    std::vector<float> v(2 * frames);
    for (uint64_t i = 0; i < frames; ++i) {
        const float x = static_cast<float>((first + i) % 30000) / 32767.0f;
        v[2 * i] = x;
        v[2 * i + 1] = -x;
    }
    return v;
}

TEST(TimeshiftBuffer, SamplesAreStoredAsSixteenBit) {
    struct Case {
        float in;
        float out;
    };
    for (const auto& c : {
             Case{1.5f, 1.0f},
             Case{1.0f, 1.0f},
             Case{-1.0f, -1.0f},  // stored as -32767, never -32768
             Case{-7.0f, -1.0f},
             Case{NAN, 0.0f},
             Case{0.5f, 16383.0f / 32767.0f},  // truncated toward zero
             Case{-0.5f, -16383.0f / 32767.0f},
         }) {
        SCOPED_TRACE(c.in);
        auto b = TimeshiftBuffer::with_seconds(10, 1);
        b->push(frames_of({c.in, 0.0f}));
        std::vector<float> out(2, 9.0f);
        ASSERT_EQ(b->read(0, out), 2u);
        EXPECT_EQ(out[0], c.out);
    }
    EXPECT_EQ(timeshift::extend_i16(-1.0f), -32767);
    EXPECT_EQ(timeshift::extend_i16(1.5f), 32767);
    EXPECT_EQ(timeshift::extend_i16(NAN), 0);
}

TEST(TimeshiftBuffer, SizesAndOddPushes) {
    auto zero = TimeshiftBuffer::with_seconds(0, 0);
    EXPECT_EQ(zero->rate(), 1u);
    EXPECT_EQ(zero->max_frames(), 1u);
    EXPECT_EQ(TimeshiftBuffer::with_minutes(48000, 0)->max_frames(), 48000u * 60);
    EXPECT_EQ(TimeshiftBuffer::with_minutes(44100, 240)->max_frames(), 44100ull * 240 * 60);
    EXPECT_EQ(TimeshiftBuffer::with_seconds(48000, 90)->max_frames(), 48000u * 90);

    auto b = TimeshiftBuffer::with_seconds(100, 10);
    b->push({});
    b->push(frames_of({0.1f}));
    EXPECT_EQ(b->total_frames(), 0u);
    b->push(frames_of({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
    EXPECT_EQ(b->total_frames(), 2u);
    std::vector<float> out(8, 9.0f);
    EXPECT_EQ(b->read(0, out), 4u);
    EXPECT_EQ(out[4], 9.0f);  // the rest is left untouched
}

TEST(TimeshiftBuffer, ReadsClampToTheHeldWindow) {
    auto b = TimeshiftBuffer::with_seconds(100, 10);  // 1000 frames
    b->push(ramp(0, 1500));
    EXPECT_EQ(b->oldest_frame(), 500u);
    EXPECT_EQ(b->total_frames(), 1500u);
    std::vector<float> out(20);
    ASSERT_EQ(b->read(3, out), 20u);  // older than held: from the oldest
    EXPECT_EQ(out, ramp(500, 10));
    EXPECT_EQ(b->read(1500, out), 0u);
    EXPECT_EQ(b->read(9999, out), 0u);
    EXPECT_EQ(b->read(1495, out), 10u);
    EXPECT_EQ(b->buffered_seconds(), std::make_pair(10.0f, 100u));
    EXPECT_EQ(b->recent(12.0f).size(), 2000u);
    EXPECT_EQ(b->recent(0.05f), ramp(1495, 5));
    EXPECT_TRUE(b->recent(-3.0f).empty());
}

// Blocks wrap: a window just over one block, filled several times over, reads
// back exactly what was pushed last.
TEST(TimeshiftBuffer, WindowWrapsAcrossBlocks) {
    const uint64_t cap = TimeshiftBuffer::block_frames + 777;
    auto b = std::make_shared<TimeshiftBuffer>(48000, cap);
    uint64_t pushed = 0;
    for (uint64_t step : {1000ull, 300000ull, 5ull, 262144ull, 12345ull, 700000ull}) {
        b->push(ramp(pushed, step));
        pushed += step;
    }
    EXPECT_EQ(b->total_frames(), pushed);
    EXPECT_EQ(b->oldest_frame(), pushed - cap);
    std::vector<float> out(2 * cap);
    ASSERT_EQ(b->read(0, out), 2 * cap);
    EXPECT_EQ(out, ramp(pushed - cap, cap));
}

// Once full, a push of n frames moves the oldest frame by n and drops the
// encoded chunks that no longer cover the window, keeping the one that does.
TEST(TimeshiftBuffer, FullBufferTrimsEncodedChunks) {
    auto b = TimeshiftBuffer::with_seconds(1000, 2);  // 2000 frames, 1 frame = 1 ms
    struct Step {
        uint64_t frames;
        uint64_t oldest;
        std::vector<uint64_t> stamps;  // what `encoded` holds afterwards
    };
    // Before each push a chunk stamped with the buffer's position goes in;
    // its one byte is that stamp / 100.
    for (const auto& s : {
             Step{1000, 0, {0}},
             Step{1000, 0, {0, 1000}},
             Step{500, 500, {0, 1000, 2000}},  // the chunk at 0 still covers 500
             Step{600, 1100, {1000, 2000, 2500}},
             Step{2000, 3100, {3100}},
         }) {
        const uint64_t at = b->position_ms();
        b->encoded()->push(at, std::vector<uint8_t>{static_cast<uint8_t>(at / 100)});
        b->push(std::vector<float>(2 * s.frames, 0.25f));
        EXPECT_EQ(b->oldest_frame(), s.oldest);
        auto held = b->encoded()->read_from(*b->encoded()->oldest_ts());
        ASSERT_TRUE(held);
        std::vector<uint64_t> stamps;
        for (uint8_t x : held->first) stamps.push_back(uint64_t{x} * 100);
        EXPECT_EQ(stamps, s.stamps) << "after pushing " << s.frames;
    }
}

TEST(PlayCursor, LiveEdgeDepthAndDistance) {
    auto b = TimeshiftBuffer::with_seconds(100, 10);
    b->push(std::vector<float>(2 * 1500, 0.0f));  // frames 500..1499 held
    PlayCursor c;
    c.offset = 200;
    EXPECT_EQ(c.behind_live_frames(*b), 1300u);
    EXPECT_FLOAT_EQ(c.behind_live_seconds(*b), 8.0f);
    EXPECT_EQ(c.seconds_since(*b), 0.0f);  // no mark: following live
    c.set_mark(1000);
    EXPECT_FLOAT_EQ(c.seconds_since(*b), 3.0f);
    c.set_mark(1400);  // beyond the live edge
    EXPECT_EQ(c.seconds_since(*b), 0.0f);
    c.replay_ahead = true;
    EXPECT_EQ(c.behind_live_frames(*b), 1500u);
    c.offset = 5000;
    EXPECT_EQ(c.behind_live_frames(*b), 1500u);
    c.replay_ahead = false;
    EXPECT_EQ(c.behind_live_frames(*b), 0u);
    EXPECT_EQ(c.behind_live_seconds(*b), 0.0f);
}

// The buffer's blocks are mapped outside any allocator, so the resident set
// shows them even under a sanitizer.
long resident_kib() { return static_cast<long>(test::resident_bytes() / 1024); }

// A 240-minute window costs nothing until audio comes; a full window stays
// flat however much more is pushed.
TEST(TimeshiftBuffer, MemoryFollowsTheAudio) {
    const long before = resident_kib();
    auto big = TimeshiftBuffer::with_minutes(48000, 240);
    EXPECT_LT(resident_kib() - before, 1024) << "a 240-minute buffer took memory before any audio";

    const std::vector<float> second(2 * 48000, 0.3f);
    const long empty = resident_kib();
    for (int i = 0; i < 20; ++i) big->push(second);  // 20 s: 3.84 MB of samples
    const long grown = resident_kib() - empty;
    EXPECT_GT(grown, 3000);
    EXPECT_LT(grown, 3840 + 2 * 1024 + 1024);  // at most the last block part-filled
    big.reset();

    auto small = TimeshiftBuffer::with_seconds(48000, 60);  // 11.5 MB when full
    for (int i = 0; i < 60; ++i) small->push(second);
    const long full = resident_kib();
    for (int i = 0; i < 120; ++i) small->push(second);  // twice the capacity more
    EXPECT_LT(resident_kib() - full, 1024) << "a full buffer grew";
    EXPECT_EQ(small->oldest_frame(), 120u * 48000);
}

}  // namespace
}  // namespace sm
