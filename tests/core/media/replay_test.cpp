// Replay on a real encoded ring: starts at a stamp or clamped to the ring, the throttle and the
// newest window, and no thread left after the replay goes.

#include "core/media/replay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/media/decode.hpp"
#include "tests/support/byte_sources.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// MP3s made once for the whole program: 12 s and 200 s of the tone at 48 kHz.
struct Fixtures {
    test::TempDir dir;
    std::vector<std::uint8_t> short_mp3;
    std::vector<std::uint8_t> long_mp3;
    Fixtures() {
        const auto a = dir / "short.mp3";
        const auto b = dir / "long.mp3";
        if (test::make_tone(a, {"-c:a", "libmp3lame", "-b:a", "128k"}, 12, 1000, 48000))
            short_mp3 = test::read_bytes(a);
        if (test::make_tone(b, {"-c:a", "libmp3lame", "-b:a", "64k"}, 200, 1000, 48000))
            long_mp3 = test::read_bytes(b);
    }
};

const Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// The bytes in chunks of `chunk` bytes, stamped `step_ms` apart from `first_ms`.
std::shared_ptr<EncodedRing> ring_of(const std::vector<std::uint8_t>& bytes, std::size_t chunk,
                                     std::uint64_t step_ms, std::uint64_t first_ms = 0) {
    auto ring = EncodedRing::make(EncodedRing::default_max_bytes);
    for (std::size_t at = 0, i = 0; at < bytes.size(); at += chunk, ++i)
        ring->push(first_ms + i * step_ms,
                   std::span<const std::uint8_t>(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
    return ring;
}

int replay_threads() {
    int n = 0;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "replay";
    }
    return n;
}

// A joined thread stays listed for a moment after the join returns: the count is waited for.
bool replay_threads_become(int n) { return test::wait_until([&] { return replay_threads() == n; }, 10s); }

// Decoding starts at the chunk covering the start and drops what lies before
// it: 700 ms into a chunk at 48 kHz is 33,600 frames.
TEST(Replay, StartInsideAChunkSkipsToTheStamp) {
    ASSERT_FALSE(fixtures().short_mp3.empty());
    auto ring = ring_of(fixtures().short_mp3, 16000, 1000);  // 16000 bytes of 128 kb/s: 1 s each
    auto cursor = std::make_shared<PlayCursor>();
    auto replay = Replay::start(ring, StreamClock{ring}, cursor, 48000);
    // The start waits for its half second however slowly a busy machine decodes it.
    replay->start_wait = 60s;
    auto buffer = replay->start_at(3700, true);
    EXPECT_GE(buffer->total_frames(), 24000u);
    EXPECT_EQ(replay->buffer_start_ms(), 3700u);
    ASSERT_TRUE(test::wait_until([&] { return !cursor->replay_ahead.load(); }, 60s))
        << "the replay never caught up";
    replay->cancel();

    // The same bytes decoded here, less 33,600 frames.
    auto from = ring->read_from(3700);
    ASSERT_TRUE(from);
    auto dec = Decoder::open(test::memory_source(from->first), std::nullopt, false);
    ASSERT_TRUE(dec);
    std::vector<float> reference;
    while (true) {
        auto step = dec->decode_next(reference);
        ASSERT_TRUE(step);
        if (!*step) break;
    }
    ASSERT_GT(reference.size(), 2u * 33600);
    reference.erase(reference.begin(), reference.begin() + 2 * 33600);
    std::vector<float> got(2 * buffer->total_frames());
    ASSERT_EQ(buffer->read(0, got), got.size());
    // The replay's decoder still holds its last frames (its input never ended).
    ASSERT_LE(got.size(), reference.size());
    EXPECT_LE(reference.size() - got.size(), 2u * 2 * 1152);
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, double(std::fabs(got[i] - reference[i])));
    EXPECT_LT(worst, 1.0 / 32767 + 1e-6);  // only the 16-bit store between them
}

TEST(Replay, StartsClampToTheRing) {
    ASSERT_FALSE(fixtures().short_mp3.empty());
    auto ring = ring_of(fixtures().short_mp3, 16000, 1000, 5000);
    auto cursor = std::make_shared<PlayCursor>();
    // Made 20 s ago: live is 20,000 ms, so returning to live starts at 0,
    // which the ring raises to its oldest chunk.
    const StreamClock clock{ring, Clock::now() - 20s};
    auto replay = Replay::start(ring, clock, cursor, 48000);
    EXPECT_EQ(replay->oldest_ms(), 5000u);
    EXPECT_EQ(replay->buffer_start_ms(), 5000u);
    replay->restart_live();
    EXPECT_EQ(replay->buffer_start_ms(), 5000u);
    replay->start_at(2000, false);
    EXPECT_EQ(replay->buffer_start_ms(), 5000u);
    // Following live, the position is the clock's, not the buffer's end.
    const auto clock_before = clock.now_ms();
    const auto position = replay->position_ms();
    EXPECT_GE(position, clock_before);
    EXPECT_LE(position, clock.now_ms());
    cursor->set_mark(48000);
    EXPECT_EQ(replay->position_ms(), 6000u);

    // An empty ring: the start stays, and the thread waits for chunks.
    auto empty = EncodedRing::make(EncodedRing::default_max_bytes);
    auto waiting = Replay::start(empty, StreamClock{empty}, std::make_shared<PlayCursor>(), 48000);
    auto buffer = waiting->start_at(2500, false);
    EXPECT_EQ(waiting->buffer_start_ms(), 2500u);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(buffer->total_frames(), 0u);
    const auto& bytes = fixtures().short_mp3;
    for (std::size_t at = 0, i = 0; at < bytes.size(); at += 16000, ++i)
        empty->push(2500 + i * 1000, std::span<const std::uint8_t>(bytes).subspan(
                                         at, std::min<std::size_t>(16000, bytes.size() - at)));
    EXPECT_TRUE(test::wait_until([&] { return buffer->total_frames() >= 10u * 48000; }, 10s));
}

// Behind live, decoding stops 162 s ahead of the listener and goes on as the
// listener moves; following live, it runs on and keeps the newest 180 s.
TEST(Replay, ThrottleAndTheNewestWindow) {
    ASSERT_FALSE(fixtures().long_mp3.empty());
    auto ring = ring_of(fixtures().long_mp3, 8000, 1000);  // 8000 bytes of 64 kb/s: 1 s each
    auto cursor = std::make_shared<PlayCursor>();
    cursor->set_mark(0);
    auto replay = Replay::start(ring, StreamClock{ring}, cursor, 48000);
    auto buffer = replay->buffer();
    const std::uint64_t limit = 162ull * 48000;
    ASSERT_TRUE(test::wait_until([&] { return buffer->total_frames() > limit; }, 60s));
    std::this_thread::sleep_for(400ms);
    const auto held_at = buffer->total_frames();
    EXPECT_LE(held_at, limit + 4800) << "ran on past the throttle";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(buffer->total_frames(), held_at);

    cursor->set_mark(10 * 48000);
    ASSERT_TRUE(test::wait_until([&] { return buffer->total_frames() > limit + 10 * 48000; }, 20s));
    std::this_thread::sleep_for(400ms);
    EXPECT_LE(buffer->total_frames(), limit + 10 * 48000 + 4800);

    cursor->set_mark(std::nullopt);
    ASSERT_TRUE(test::wait_until([&] { return !cursor->replay_ahead.load(); }, 30s));
    EXPECT_NEAR(static_cast<double>(buffer->total_frames()) / 48000, 200.0, 0.2);
    EXPECT_NEAR(static_cast<double>(buffer->oldest_frame()) / 48000, 20.0, 0.2);
    EXPECT_NEAR(static_cast<double>(replay->buffer_start_ms()), 20000.0, 200.0);
}

TEST(Replay, ThreadsEndWithTheReplay) {
    ASSERT_FALSE(fixtures().short_mp3.empty());
    const int before = replay_threads();
    auto ring = ring_of(fixtures().short_mp3, 16000, 1000);
    {
        auto replay = Replay::start(ring, StreamClock{ring}, std::make_shared<PlayCursor>(), 48000);
        replay->seek(3000);
        replay->restart_live();
        EXPECT_TRUE(replay_threads_become(before + 1)) << "one at a time";
        replay->cancel();
        EXPECT_TRUE(replay_threads_become(before));
        replay->start_at(0, false);
        EXPECT_TRUE(replay_threads_become(before + 1));
    }
    EXPECT_TRUE(replay_threads_become(before)) << "a dropped replay left its thread";

    // A ring that cannot be decoded: a wait ends as soon as the thread gave up
    // (the limit is lengthened, so that giving up on a loaded machine stays
    // far from it).
    auto junk = EncodedRing::make(EncodedRing::default_max_bytes);
    junk->push(0, std::vector<std::uint8_t>(512 * 1024, 0x5A));
    auto replay = Replay::start(junk, StreamClock{junk}, std::make_shared<PlayCursor>(), 48000);
    EXPECT_EQ(replay->start_wait, 1500ms);
    replay->start_wait = 60s;
    const auto t0 = Clock::now();
    auto buffer = replay->seek(0);
    EXPECT_LT(Clock::now() - t0, 30s);
    EXPECT_EQ(buffer->total_frames(), 0u);
}

}  // namespace
}  // namespace sm
