// Song segments: the push rules, snapshots and titles, steps and lookups, and a segment written
// in each time-shift mode and format.

#include "core/media/segments.hpp"

#include <gtest/gtest.h>

#include "core/media/encoded_ring.hpp"
#include "core/media/record.hpp"
#include "core/media/timeshift.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using segments::NoneInDirection;
using segments::ToLive;

// A fixed wall-clock value in seconds, so the file names built from it in the write test come out
// the same on every run.
constexpr std::uint64_t march_5 = 1709622902;  // 2024-03-05 07:15:02 UTC

// Lets expected lists be written inline as braced pairs of a title and its start in ms.
std::deque<Segment> list(std::initializer_list<Segment> s) { return s; }

// Each case replays its push calls on an empty list and compares the result. From the cases, a
// first title counts as fresh when live - oldest is at most 15000 ms and its time is not after
// live. A fresh title starts at the oldest held time; any other title starts at its own time.
TEST(Segments, PushRules) {
    // One push call: the title, the live position, the time the title belongs at, and the oldest
    // time still held, all in ms.
    struct Step {
        const char* title;
        std::uint64_t live, at, oldest;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::deque<Segment> expect;
    };
    // Worked case: B arrives stamped 30000 while the oldest held is 50000, so it starts at 50000.
    // A, whose successor now starts at the window's start, is removed. With oldest 19999 instead
    // of 20000, A still covers that first millisecond and stays.
    const Case cases[] = {
        {"first title with 10 s held covers them", {{"A", 30000, 30000, 20000}}, list({{"A", 20000}})},
        {"first title with 20 s held starts at live", {{"A", 30000, 30000, 10000}}, list({{"A", 30000}})},
        {"15000 ms held still counts as fresh", {{"A", 15000, 15000, 0}}, list({{"A", 0}})},
        {"15001 ms held does not", {{"A", 15001, 15001, 0}}, list({{"A", 15001}})},
        {"a title due later is not fresh", {{"A", 5000, 6000, 0}}, list({{"A", 6000}})},
        {"trimmed; empty adds nothing", {{"  A  ", 1000, 1000, 0}, {"   ", 2000, 2000, 0}}, list({{"A", 0}})},
        {"the same title twice is one song", {{"A", 1000, 1000, 0}, {"A", 9000, 9000, 0}}, list({{"A", 0}})},
        {"A, B, A is three",
         {{"A", 1000, 1000, 0}, {"B", 20000, 20000, 0}, {"A", 40000, 40000, 0}},
         list({{"A", 0}, {"B", 20000}, {"A", 40000}})},
        {"a title before the window starts at its oldest",
         {{"A", 1000, 1000, 0}, {"B", 90000, 30000, 50000}},
         list({{"B", 50000}})},
        {"a late title is placed by its time",
         {{"A", 100, 100, 0}, {"C", 50000, 50000, 0}, {"B", 60000, 30000, 0}},
         list({{"A", 0}, {"B", 30000}, {"C", 50000}})},
        {"once the window passes the second start, the first goes",
         {{"A", 100, 100, 0}, {"B", 20000, 20000, 0}, {"C", 40000, 40000, 20000}},
         list({{"B", 20000}, {"C", 40000}})},
        {"the one covering the window's start stays",
         {{"A", 100, 100, 0}, {"B", 20000, 20000, 0}, {"C", 40000, 40000, 19999}},
         list({{"A", 0}, {"B", 20000}, {"C", 40000}})},
    };
    for (const auto& c : cases) {
        std::deque<Segment> s;
        for (const auto& st : c.steps) segments::push(s, st.title, st.live, st.at, st.oldest);
        EXPECT_EQ(s, c.expect) << c.what;
    }
    std::deque<Segment> s;
    // Given the same 4000 and 0 as a fresh first push, push_at also places the title at 0.
    segments::push_at(s, "A", 4000, 0);
    EXPECT_EQ(s, list({{"A", 0}}));
}

TEST(Segments, SnapshotAndTitles) {
    const auto s = list({{"A", 0}, {"B", 20000}, {"C", 40000}, {"D", 70000}});
    // The window 10000..60000 clips A's start and C's end to the window, and leaves out D, which
    // starts after it.
    EXPECT_EQ(segments::snapshot(s, 10000, 60000),
              (std::vector<SegmentSpan>{{"A", 10000, 20000}, {"B", 20000, 40000}, {"C", 40000, 60000}}));
    EXPECT_EQ(segments::snapshot(s, 25000, 40000), (std::vector<SegmentSpan>{{"B", 25000, 40000}}));
    EXPECT_TRUE(segments::snapshot({}, 0, 1000).empty());
    // A boundary belongs to the later song: 20000 is B's own start.
    EXPECT_EQ(segments::title_at(s, 19999), "A");
    EXPECT_EQ(segments::title_at(s, 20000), "B");
    // Before the first start there is no title at all.
    EXPECT_EQ(segments::title_at(list({{"A", 500}}), 499), std::nullopt);

    // A song is known once its title came, even at the live edge with no audio after it yet.
    EXPECT_FALSE(segments::any_known({}, 0, 0));
    EXPECT_TRUE(segments::any_known(list({{"A", 0}}), 0, 0));
    EXPECT_TRUE(segments::any_known(list({{"A", 0}, {"B", 9000}}), 5000, 9000));
    // A began before the window and still runs through it, so it counts.
    EXPECT_TRUE(segments::any_known(list({{"A", 0}}), 8000, 8000)) << "older than the window, still playing";
    EXPECT_TRUE(segments::any_known(s, 10000, 60000));
}

// From the back cases: 3000 ms or less into a song steps to the one before, and more goes to the
// song's own start. Worked case: 23500 is 3500 ms into B, so the result is B itself, while 22500
// and 23000 give A.
TEST(Segments, StepAndFind) {
    const std::vector<SegmentSpan> spans = {{"A", 0, 20000}, {"B", 20000, 40000}, {"C", 40000, 60000}};
    struct Case {
        const char* what;
        std::uint64_t pos;
        // `behind` tells whether playback is behind live. Going forward from the last song, it
        // picks between ToLive and NoneInDirection.
        bool forward, behind;
        segments::Step expect;
    };
    const Case cases[] = {
        {"back 2.5 s into a song: the one before", 22500, false, true, spans[0]},
        {"back 3.5 s into a song: its start", 23500, false, true, spans[1]},
        {"back exactly 3000 ms in: the one before", 23000, false, true, spans[0]},
        {"back in the first song", 1000, false, true, NoneInDirection{}},
        {"back from 10 s into the first song", 10000, false, false, spans[0]},
        {"forward", 25000, true, true, spans[2]},
        {"forward from the last song behind live", 45000, true, true, ToLive{}},
        {"forward from the last song at live", 45000, true, false, NoneInDirection{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(segments::step(spans, c.pos, c.forward, c.behind), c.expect) << c.what;
    // With no spans there is nowhere to go, even though the position is behind live.
    EXPECT_EQ(segments::step({}, 5000, false, true), segments::Step(NoneInDirection{}));

    // These spans begin at 5000, leaving a gap before the first song.
    const std::vector<SegmentSpan> later = {{"A", 5000, 20000}, {"B", 20000, 40000}};
    using W = segments::Which;
    EXPECT_EQ(segments::find(later, 1000, W::Next), later[0]);  // before the first span
    EXPECT_EQ(segments::find(later, 1000, W::Current), std::nullopt);
    EXPECT_EQ(segments::find(later, 1000, W::Previous), std::nullopt);
    // From inside B, the previous song is A, and there is no next because B is the last.
    EXPECT_EQ(segments::find(later, 25000, W::Previous), later[0]);
    EXPECT_EQ(segments::find(later, 25000, W::Current), later[1]);
    EXPECT_EQ(segments::find(later, 25000, W::Next), std::nullopt);
}

// A saved segment has its span's length and is named with the time the song
// began: live - start (100 s here) before the request.
TEST(Segments, WrittenInEachModeAndFormat) {
    test::TempDir dir;
    // One 12 s, 1000 Hz tone feeds both sources, so every mode and format can be checked against
    // the same pitch.
    ASSERT_TRUE(test::make_tone(dir / "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 12, 1000, 48000));
    const auto mp3 = test::read_bytes(dir / "tone.mp3");
    // 16000 bytes of a 128 kb/s stream are one second: chunk i is stamped i s.
    auto ring = EncodedRing::make(EncodedRing::default_max_bytes);
    // The last chunk is shorter; min keeps each subspan inside the file.
    for (std::size_t at = 0, i = 0; at < mp3.size(); at += 16000, ++i)
        ring->push(i * 1000, std::span<const std::uint8_t>(mp3).subspan(
                                 at, std::min<std::size_t>(16000, mp3.size() - at)));
    // The PCM buffer holds the same tone with the same bytes at the same times.
    auto buffer = TimeshiftBuffer::with_seconds(48000, 60);
    // Each encoded chunk is stamped with the buffer's position before its second of PCM is pushed.
    // This keeps chunk i and PCM second i at the same time in both sources.
    for (std::size_t at = 0, i = 0; at < mp3.size(); at += 16000, ++i) {
        buffer->encoded()->push(
            buffer->position_ms(),
            std::span<const std::uint8_t>(mp3).subspan(at, std::min<std::size_t>(16000, mp3.size() - at)));
        buffer->push(test::sine(48000, 48000, 1000, 0.125, i * 48000));
    }

    // The span is 4000 ms long. Whole-chunk copies can run up to one chunk over or under, hence
    // the 4.5 ± 1 s below.
    const SegmentSpan span{"Artist - Song", 2500, 6500};
    struct Case {
        const char* what;
        bool replay;
        RecordFormat format;
        double seconds;
        double within;
    };
    for (const auto& c : {
             Case{"pcm wav", false, RecordFormat::Wav, 4.0, 0.001},
             Case{"pcm flac", false, RecordFormat::Flac, 4.0, 0.001},
             Case{"pcm original", false, RecordFormat::Original, 4.5, 1.0},  // whole chunks: ±1 chunk
             Case{"replay wav", true, RecordFormat::Wav, 4.0, 0.001},
             Case{"replay mp3", true, RecordFormat::Mp3, 4.0, 0.1},
             Case{"replay original", true, RecordFormat::Original, 4.5, 1.0},
         }) {
        SCOPED_TRACE(c.what);
        test::TempDir out;
        SegmentJob job;
        // Replay cases cut from the encoded ring; the others cut from the PCM time-shift buffer.
        if (c.replay)
            job.source = ring;
        else
            job.source = buffer;
        job.folder = out.path();
        job.station_name = "Radio";
        job.settings.format = c.format;
        job.extension = "mp3";
        // Live is 100 s past the span's start, so the name's time is `now` less 100 s.
        job.live_ms = span.start + 100000;
        job.now = march_5;
        job.rate = 48000;
        auto path = segments::write_worker(job, span);
        ASSERT_TRUE(path) << path.error().fmt();
        EXPECT_TRUE(path->filename().string().starts_with("Radio - Artist - Song 2024-03-05 071322."))
            << *path;
        auto pcm = test::decode_with_ffmpeg(*path, 48000);
        ASSERT_TRUE(pcm);
        EXPECT_NEAR(pcm->size() / 2 / 48000.0, c.seconds, c.within + 0.06);  // MP3 adds its encoder delay
        // Only the exactly cut cases are also checked against the duration stored in the file.
        if (c.within < 0.01) {
            EXPECT_NEAR(test::probe_duration(*path).value_or(0), c.seconds, c.within);
        }
        const auto st = test::pulse::analyse(*pcm, 48000);
        // A 1000 Hz pitch shows the cut audio is the tone and not noise or silence.
        EXPECT_NEAR(st.frequency, 1000.0, 2.0);
    }

    // All of them in order; a second run names its files " 2".
    SegmentJob job;
    job.source = buffer;
    job.folder = dir / "all";
    job.station_name = "Radio";
    job.settings.format = RecordFormat::Wav;
    // With live at 12000, A began 12 s and B 9 s before `now`, so their names are 3 s apart and B
    // lasts 9 s.
    job.live_ms = 12000;
    job.now = march_5;
    job.rate = 48000;
    const std::vector<SegmentSpan> spans = {{"A", 0, 3000}, {"B", 3000, 12000}};
    auto first = segments::write_all(job, spans);
    // The same folder and names again: the second run adds " 2" instead of overwriting.
    auto again = segments::write_all(job, spans);
    ASSERT_TRUE(first && again);
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].filename(), "Radio - A 2024-03-05 071450.wav");
    EXPECT_EQ((*first)[1].filename(), "Radio - B 2024-03-05 071453.wav");
    EXPECT_EQ((*again)[0].filename(), "Radio - A 2024-03-05 071450 2.wav");
    EXPECT_NEAR(test::probe_duration((*first)[1]).value_or(0), 9.0, 0.001);

    // A folder that cannot be made ends the run with its error.
    test::write_file(dir / "blocked", "x");
    job.folder = dir / "blocked" / "sub";
    auto bad = segments::write_all(job, spans);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace sm
