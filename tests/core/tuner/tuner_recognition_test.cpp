// When the tuner asks for a song recognition, what it does with every reply,
// and the WAV it sends.

#include <gtest/gtest.h>

#include <cstring>

#include "core/tuner/tuner.hpp"
#include "tests/support/tuner_doubles.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::feed;
using test::only;
using test::station;

namespace {

// One starting instant; every tick in this file is an offset from it, so the 12 s and 45 s rules
// can be checked to the tenth of a second.
const Instant t0 = std::chrono::steady_clock::now();

// Recognition through Audd with a non-empty token and time-shift off; the next test shows that a
// request needs both this provider and a token.
Settings recognition_on() {
    Settings s;
    s.timeshift.enabled = false;
    s.recognition.enabled = true;
    s.recognition.provider = RecognitionProvider::Audd;
    s.recognition.audd_token = "tok";
    return s;
}

}  // namespace

TEST(TunerRecognition, StartsWithTwelveSecondsAndWaitsFortyFiveAfterEveryAttempt) {
    test::TunerRig rig;
    rig.apply(recognition_on());
    rig.tuner->play_fresh(station("a"), t0);
    auto buffer = rig.engine.taps->lookup("a")->recognition;
    ASSERT_TRUE(buffer);

    // 11.9 s of audio is short of the 12 s a first attempt needs; the 0.1 s fed next reaches it
    // exactly.
    feed(*buffer, 11.9);
    rig.tuner->tick(t0 + 1s, {});
    EXPECT_TRUE(rig.services->requests.empty());
    feed(*buffer, 0.1);
    rig.tuner->tick(t0 + 2s, {});
    ASSERT_EQ(rig.services->requests.size(), 1u);
    const auto& request = rig.services->requests.front();
    EXPECT_EQ(request.token, "tok");
    EXPECT_EQ(request.station_id, "a");
    // A 44-byte header plus 12 s of 48 kHz stereo at 2 bytes a sample: 12 × 48000 × 4 = 2,304,000
    // bytes of data, 2,304,044 in all.
    EXPECT_EQ(request.wav.size(), 44u + 12 * 48000 * 4);
    EXPECT_TRUE(rig.tuner->recognizing());

    // Nothing found: the flag clears, and the next attempt waits 45 whole seconds.
    rig.services->answer(std::nullopt);
    rig.tuner->tick(t0 + 3s, {});
    EXPECT_FALSE(rig.tuner->recognizing());
    // The wait counts from the attempt at 2 s, not from the reply at 3 s: 2 + 45 = 47, so 46.9 s
    // is still too early.
    rig.tuner->tick(t0 + 46900ms, {});
    EXPECT_TRUE(rig.services->requests.empty());
    rig.tuner->tick(t0 + 47s, {});
    ASSERT_EQ(rig.services->requests.size(), 1u);

    // A reply for another station clears the flag too; it changes nothing else.
    rig.services->answer(RecognizedSong{"X", "Y", {}}, "elsewhere");
    rig.tuner->tick(t0 + 48s, {});
    EXPECT_FALSE(rig.tuner->recognizing());
    EXPECT_TRUE(only<tuner_event::Title>(rig.take_events()).empty());
    // Again 45 s from the attempt at 47 s: 92 s is the first tick allowed.
    rig.tuner->tick(t0 + 91900ms, {});
    EXPECT_TRUE(rig.services->requests.empty());
    rig.tuner->tick(t0 + 92s, {});
    ASSERT_EQ(rig.services->requests.size(), 1u);

    // A song: the title of the station; with only_when_no_metadata no further attempt.
    rig.services->answer(RecognizedSong{"", "Only Title", {}});
    // With an empty artist the title is the song's title alone, with no separator added.
    rig.tuner->tick(t0 + 93s, {});
    EXPECT_FALSE(rig.tuner->recognizing());
    const auto titles = only<tuner_event::Title>(rig.take_events());
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].title, "Only Title");
    EXPECT_EQ(rig.tuner->current_title(), "Only Title");
    // only_when_no_metadata keeps its default here, which the later test turns off; once a title
    // is known, 108 s after the last attempt still brings none.
    rig.tuner->tick(t0 + 200s, {});
    EXPECT_TRUE(rig.services->requests.empty());
}

TEST(TunerRecognition, NeverWithoutTheServiceOrAToken) {
    struct Case {
        const char* what;
        RecognitionProvider provider;
        std::optional<std::string> token;
    };
    for (const auto& c : {Case{"metadata", RecognitionProvider::Metadata, "tok"},
                          Case{"empty token", RecognitionProvider::Audd, ""},
                          Case{"no token", RecognitionProvider::Audd, std::nullopt}}) {
        SCOPED_TRACE(c.what);
        test::TunerRig rig;
        Settings s = recognition_on();
        s.recognition.provider = c.provider;
        s.recognition.audd_token = c.token;
        rig.apply(s);
        rig.tuner->play_fresh(station("a"), t0);
        // 13 s is past the 12 s start, so only the provider or the token can hold the request
        // back.
        feed(*rig.engine.taps->lookup("a")->recognition, 13);
        rig.tuner->tick(t0 + 1s, {});
        EXPECT_TRUE(rig.services->requests.empty());
    }
}

// NoNowPlaying answers inside recognize itself, before it returns: one reply with the station id
// and no song.
TEST(TunerRecognition, TheProgramsOwnServiceRepliesAtOnceWithNothing) {
    auto [tx, rx] = chan::unbounded<RecognitionReply>();
    NoNowPlaying none;
    none.recognize("tok", {}, "a", tx);
    const auto reply = rx.try_recv();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->first, "a");
    EXPECT_FALSE(reply->second);
    EXPECT_FALSE(rx.try_recv()) << "exactly one reply";
}

// Artist and title joined as "Art - Song" equal the stream title, so no Title event follows,
// whatever the album; only_when_no_metadata is off so a station with a title is still asked about.
TEST(TunerRecognition, SameSongAsTheTitleGivesNoEvent) {
    test::TunerRig rig;
    Settings s = recognition_on();
    s.recognition.only_when_no_metadata = false;
    rig.apply(s);
    rig.tuner->play_fresh(station("a"), t0);
    rig.streams.of("a").emit(stream_event::Title{"Art - Song"});
    feed(*rig.engine.taps->lookup("a")->recognition, 12);
    rig.tuner->tick(t0 + 2s, {});
    // Drops the events of the start and of the stream title, so only those of the reply can
    // remain.
    rig.take_events();
    ASSERT_EQ(rig.services->requests.size(), 1u);
    rig.services->answer(RecognizedSong{"Art", "Song", "Album"});
    rig.tuner->tick(t0 + 3s, {});
    EXPECT_TRUE(rig.take_events().empty());
    EXPECT_FALSE(rig.tuner->recognizing());
}

TEST(RecognitionWav, HeaderAndSamples) {
    // Six floats are three stereo frames, 12 bytes of 16-bit data.
    const std::vector<float> samples{0.0f, 1.0f, -1.0f, 2.0f, -0.5f, 0.99999f};
    const auto wav = recognition_wav(samples, 44100);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->size(), 44u + 12);
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, wav->data() + at, 4);
        return v;
    };
    auto i16 = [&](std::size_t at) {
        std::int16_t v;
        std::memcpy(&v, wav->data() + at, 2);
        return v;
    };
    EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
    // The RIFF size is the file size less 8: 44 − 8 + 12 = 48.
    EXPECT_EQ(u32(4), 36u + 12);
    EXPECT_EQ(std::string(wav->begin() + 8, wav->begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u32(20), 0x0002'0001u);  // PCM, two channels
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u32(28), 44100u * 4);
    EXPECT_EQ(u32(32), 0x0010'0004u);  // block align 4, 16 bits
    EXPECT_EQ(std::string(wav->begin() + 36, wav->begin() + 40), "data");
    EXPECT_EQ(u32(40), 12u);
    // Samples are clamped to [-1, 1], scaled by 32767 and truncated toward zero: -1 gives -32767,
    // not -32768; 2 clamps to 32767; -0.5 × 32767 = -16383.5 gives -16383; 0.99999 × 32767 ≈
    // 32766.7 gives 32766.
    const std::int16_t want[] = {0, 32767, -32767, 32767, -16383, 32766};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(i16(44 + 2 * i), want[i]) << i;
    // A sample rate of zero yields no WAV at all.
    EXPECT_FALSE(recognition_wav(samples, 0));
}
