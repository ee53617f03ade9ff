// The tuner's time-shift control in replay mode, on a real encoded ring: MP3
// made by ffmpeg, stamped as the stream task stamps it, decoded again by the
// tuner's replay. Seeks clamp to live and to the oldest audio; a pause longer
// than the replay buffer resumes where it paused.
//
// The stream clock starts at the `now` the tuner is given when it attaches, so
// an attach dated in the past stands for a stream that has played that long;
// the audio that arrives during a long pause is pushed into the ring at once.

#include <gtest/gtest.h>

#include "core/tuner/tuner.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tuner_doubles.hpp"
#include "tests/support/wait.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::station;
using Clock = std::chrono::steady_clock;

namespace {

// CBR MP3 at 48 kHz and 128 kb/s: every frame is 384 bytes and 24 ms.
constexpr std::size_t frame_bytes = 384;
constexpr std::uint64_t frame_ms = 24;
// 25 frames to a chunk: 600 ms, about what one read of a stream brings.
constexpr std::size_t chunk_frames = 25;

// Three tones one after another: 500 Hz for 40 s, 1000 Hz for 60 s, then 1500 Hz for 180 s.
struct Tones {
    test::TempDir dir;
    std::vector<std::uint8_t> mp3;
    Tones() {
        for (auto [freq, seconds] : {std::pair{500, 40.0}, {1000, 60.0}, {1500, 180.0}}) {
            const auto file = dir / ("tone" + std::to_string(freq) + ".mp3");
            if (!test::make_tone(file,
                                 {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
                                  "-f", "mp3"},
                                 seconds, freq, 48000)) {
                mp3.clear();
                return;
            }
            const auto bytes = test::read_bytes(file);
            mp3.insert(mp3.end(), bytes.begin(), bytes.end());
        }
    }
    // The stamp of the first chunk at or after `ms` of audio.
    static std::size_t chunk_at(std::uint64_t ms) { return (ms / frame_ms + chunk_frames - 1) / chunk_frames; }
    // Pushes chunks [from, to) as received at their audio time plus `first_ms`.
    void push(EncodedRing& ring, std::size_t from, std::size_t to, std::uint64_t first_ms) const {
        const std::size_t chunk = chunk_frames * frame_bytes;
        for (std::size_t i = from; i < to && i * chunk < mp3.size(); ++i) {
            const std::size_t at = i * chunk;
            ring.push(first_ms + i * chunk_frames * frame_ms,
                      std::span<const std::uint8_t>(mp3).subspan(at, std::min(chunk, mp3.size() - at)));
        }
    }
    std::size_t chunks() const {
        const std::size_t chunk = chunk_frames * frame_bytes;
        return (mp3.size() + chunk - 1) / chunk;
    }
};

const Tones& tones() {
    static Tones t;
    return t;
}

template <class T>
const T* command_at(test::RecordingPlayer& player, std::size_t from_end) {
    if (player.commands.size() <= from_end) return nullptr;
    return std::get_if<T>(&player.commands[player.commands.size() - 1 - from_end].value);
}

// The frequency of the first half second a buffer holds, once it holds that much.
double first_tone(TimeshiftBuffer& buffer) {
    if (!test::wait_until([&] { return buffer.total_frames() - buffer.oldest_frame() >= 48000; }, 60s)) return 0;
    std::vector<float> out(48000);
    buffer.read(buffer.oldest_frame(), out);
    return test::pulse::analyse(out, 48000).frequency;
}

// A tuner in replay mode whose stream began `played` ago.
struct ReplayRig {
    test::TunerRig rig;
    std::shared_ptr<EncodedRing> ring;
    explicit ReplayRig(std::chrono::seconds played) {
        Settings s;
        s.timeshift.minutes = 1;
        s.timeshift.encoded_ring = true;
        rig.apply(s);
        rig.tuner->play_fresh(station("a"), Clock::now() - played);
        ring = rig.engine.taps->lookup("a").value().clock.value().ring;
        rig.player->commands.clear();
    }
    Replay& replay() { return *rig.tuner->replay(); }
};

}  // namespace

TEST(TunerReplay, SeeksClampToLiveAndToTheOldestAudio) {
    ASSERT_FALSE(tones().mp3.empty()) << "ffmpeg could not make the tones";
    // Received from 5 s on: the first 75 s of audio, 500 Hz first.
    ReplayRig r(80s);
    ASSERT_TRUE(r.rig.tuner->replay()) << "an encoded ring attaches in replay mode";
    tones().push(*r.ring, 0, Tones::chunk_at(75000), 5000);
    const auto t = r.rig.tuner->timeline();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->oldest_ms, 5000u);
    EXPECT_GE(t->live_ms, 80000u);
    // Following live, the position is the live edge of the same moment, however
    // the clock ticks between the reads.
    for (int i = 0; i < 2000; ++i) {
        const auto now = r.rig.tuner->timeline();
        ASSERT_EQ(now->position_ms, now->live_ms) << "following live, read " << i;
    }

    // Forward from live stays live: a fresh replay of the latest audio, no seek.
    const std::uint64_t live_before = r.replay().live_ms();
    r.rig.tuner->seek_by(30);
    const std::uint64_t live_after = r.replay().live_ms();
    ASSERT_TRUE(command_at<PlayerCommand::AttachTimeshift>(*r.rig.player, 0));
    EXPECT_EQ(r.rig.player->commands.size(), 1u);
    EXPECT_FALSE(r.rig.tuner->replay()->cursor()->get_mark());
    EXPECT_GE(r.replay().buffer_start_ms(), live_before - 30000);
    EXPECT_LE(r.replay().buffer_start_ms(), live_after - 30000);

    // Far back lands on the oldest chunk, which holds the first tone.
    r.rig.player->commands.clear();
    r.rig.tuner->seek_by(-3600);
    ASSERT_EQ(r.rig.player->commands.size(), 2u);
    const auto* attach = command_at<PlayerCommand::AttachTimeshift>(*r.rig.player, 1);
    ASSERT_TRUE(attach);
    ASSERT_TRUE(command_at<PlayerCommand::SeekBy>(*r.rig.player, 0));
    EXPECT_EQ(command_at<PlayerCommand::SeekBy>(*r.rig.player, 0)->seconds, -180);
    EXPECT_EQ(r.replay().buffer_start_ms(), 5000u);
    EXPECT_EQ(attach->buffer, r.replay().buffer());
    EXPECT_NEAR(first_tone(*r.replay().buffer()), 500.0, 5.0);
    // The output starts at the buffer's first frame.
    r.replay().cursor()->set_mark(0);
    EXPECT_EQ(r.rig.tuner->timeline()->position_ms, 5000u);

    // Within the decoded audio a seek is the output's; past live it returns to live.
    ASSERT_TRUE(test::wait_until([&] { return r.replay().buffer_end_ms() >= 60000; }, 120s));
    r.rig.player->commands.clear();
    r.rig.tuner->seek_by(40);
    ASSERT_TRUE(command_at<PlayerCommand::SeekBy>(*r.rig.player, 0));
    EXPECT_EQ(command_at<PlayerCommand::SeekBy>(*r.rig.player, 0)->seconds, 40);
    r.replay().cursor()->set_mark(40u * 48000);
    EXPECT_EQ(r.rig.tuner->timeline()->position_ms, 45000u);
    r.rig.player->commands.clear();
    const std::uint64_t before_forward = r.replay().live_ms();
    r.rig.tuner->seek_by(3600);
    const std::uint64_t after_forward = r.replay().live_ms();
    ASSERT_EQ(r.rig.player->commands.size(), 1u);
    ASSERT_TRUE(command_at<PlayerCommand::AttachTimeshift>(*r.rig.player, 0));
    EXPECT_GE(r.replay().buffer_start_ms(), before_forward - 30000);
    EXPECT_LE(r.replay().buffer_start_ms(), after_forward - 30000);

    // Back again past the oldest, then to the start: both land on the oldest chunk.
    r.rig.tuner->seek_to_start();
    EXPECT_EQ(r.replay().buffer_start_ms(), 5000u);
    EXPECT_EQ(command_at<PlayerCommand::SeekBy>(*r.rig.player, 0)->seconds, -180);
}

// Paused at live after 42 s, with 208 s more arriving during the pause: the
// replay buffer (180 s) moves past the pause point unless the output holds the
// decoding back with its mark.
TEST(TunerReplay, ALongPauseResumesWherePaused) {
    ASSERT_FALSE(tones().mp3.empty()) << "ffmpeg could not make the tones";
    const std::size_t at_pause = Tones::chunk_at(42000);
    struct Case {
        const char* what;
        bool output_holds_mark;
    };
    for (const Case c : {Case{"the replay buffer moved on", false}, Case{"the output kept its mark", true}}) {
        SCOPED_TRACE(c.what);
        ReplayRig r(42s);
        tones().push(*r.ring, 0, at_pause, 0);
        ASSERT_TRUE(test::wait_until([&] { return r.replay().buffer_end_ms() >= 41000; }, 60s));
        // Following live, the pause point is the live edge of the moment.
        const std::uint64_t earliest = r.replay().live_ms();
        r.rig.tuner->set_paused(true);
        const std::uint64_t latest = r.replay().live_ms();
        ASSERT_TRUE(command_at<PlayerCommand::SetPaused>(*r.rig.player, 0));
        ASSERT_LT(latest, 100000u) << "the pause must fall in the second tone";
        auto& cursor = *r.replay().cursor();
        if (c.output_holds_mark) {
            // What the output does on a pause at live: it marks the buffer's live edge.
            cursor.set_mark(r.replay().buffer()->total_frames());
            cursor.paused = true;
        }
        tones().push(*r.ring, at_pause, tones().chunks(), 0);
        const std::uint64_t end_ms = tones().chunks() * chunk_frames * frame_ms;
        if (c.output_holds_mark) {
            // Decoding stops 162 s ahead of the mark, keeping what lies before it.
            ASSERT_TRUE(test::wait_until(
                [&] { return r.replay().buffer_end_ms() + 1000 >= 42000 + Replay::ahead_seconds * 1000; }, 120s));
            std::this_thread::sleep_for(300ms);
            EXPECT_LT(r.replay().buffer_end_ms(), 42000 + (Replay::ahead_seconds + 2) * 1000);
            EXPECT_LE(r.replay().buffer_start_ms(), earliest);
        } else {
            ASSERT_TRUE(test::wait_until([&] { return r.replay().buffer_end_ms() + 1000 >= end_ms; }, 120s));
            EXPECT_GT(r.replay().buffer_start_ms(), latest);
        }

        r.rig.player->commands.clear();
        const auto before = r.replay().buffer();
        r.rig.tuner->set_paused(false);
        if (c.output_holds_mark) {
            ASSERT_EQ(r.rig.player->commands.size(), 1u);
            ASSERT_TRUE(command_at<PlayerCommand::SetPaused>(*r.rig.player, 0));
            EXPECT_FALSE(command_at<PlayerCommand::SetPaused>(*r.rig.player, 0)->paused);
            EXPECT_EQ(r.replay().buffer(), before) << "the held buffer plays on from the mark";
            continue;
        }
        // The replay starts again at the pause point, in the second tone.
        ASSERT_EQ(r.rig.player->commands.size(), 2u);
        ASSERT_TRUE(command_at<PlayerCommand::AttachTimeshift>(*r.rig.player, 1));
        EXPECT_EQ(command_at<PlayerCommand::SeekBy>(*r.rig.player, 0)->seconds, -180);
        const std::uint64_t resumed_at = r.replay().buffer_start_ms();
        EXPECT_GE(resumed_at, earliest);
        EXPECT_LE(resumed_at, latest);
        EXPECT_NEAR(first_tone(*r.replay().buffer()), 1000.0, 5.0);
        cursor.set_mark(0);
        EXPECT_EQ(r.rig.tuner->timeline()->position_ms, resumed_at);
        // A second resume has no pause point left to return to.
        r.rig.player->commands.clear();
        r.rig.tuner->set_paused(false);
        ASSERT_TRUE(command_at<PlayerCommand::SetPaused>(*r.rig.player, 0));
    }
}
