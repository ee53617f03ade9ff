// The tuner's time-shift control in PCM mode on a real buffer, and recording
// control: files started, split and stopped, the format chosen, and the pump
// that copies the original bytes the listener passes behind live.

#include <gtest/gtest.h>

#include <limits>

#include "core/tuner/tuner.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/held_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tuner_doubles.hpp"
#include "tests/support/wait.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::feed;
using test::only;
using test::station;

namespace {

// t0 is a real steady-clock instant, and every tick and play time below is an offset from it.
const Instant t0 = std::chrono::steady_clock::now();

// Only the newest command the recording player received is inspected, so this gives null when the
// list is empty or when that last command is of another kind, even if a T was sent earlier.
template <class T>
const T* last_command(test::RecordingPlayer& player) {
    return player.commands.empty() ? nullptr : std::get_if<T>(&player.commands.back().value);
}

// WAV recordings into the folder, a file a song.
Settings split_wav(const std::filesystem::path& dir) {
    Settings s;
    s.recording.dir = dir.string();
    s.recording.format = RecordFormat::Wav;
    s.recording.split_songs = true;
    return s;
}

}  // namespace

// Before any settings or playback there is no timeline and no song to jump to; one minute of time
// shift then gives station "a" a PCM tap and a cursor, which the test drives by hand.
TEST(TunerTimeshift, SeeksAndSongJumpsInPcmMode) {
    test::TunerRig rig;
    EXPECT_FALSE(rig.tuner->timeline());
    EXPECT_TRUE(std::holds_alternative<segments::NoneInDirection>(rig.tuner->jump_segment(false)));

    Settings s;
    s.timeshift.minutes = 1;
    rig.apply(s);
    rig.tuner->play_fresh(station("a"), t0);
    const auto taps = *rig.engine.taps->lookup("a");
    ASSERT_TRUE(taps.pcm && taps.cursor);

    // Each feed of 10 adds 10 s to the buffer: after three feeds the timeline reaches 30000 ms.
    feed(*taps.pcm, 10);
    rig.streams.of("a").emit(stream_event::Title{"A"});
    // The ticks after the first and second feeds give titles A and B their places at 10000 and
    // 20000 ms, so the current song B spans 20000 to 30000 ms.
    rig.tuner->tick(t0 + 10s, {});
    feed(*taps.pcm, 10);
    rig.streams.of("a").emit(stream_event::Title{"B"});
    rig.tuner->tick(t0 + 20s, {});
    feed(*taps.pcm, 10);
    EXPECT_EQ(rig.tuner->timeline(), (Timeline{0, 30000, 30000}));
    const auto now_playing = rig.tuner->segment_bounds(segments::Which::Current);
    ASSERT_TRUE(now_playing);
    EXPECT_EQ(*now_playing, (SegmentSpan{"B", 20000, 30000}));

    // A seek to the start is sent as the most negative relative seek the player command can carry,
    // not as a frame number.
    rig.tuner->seek_to_start();
    ASSERT_TRUE(last_command<PlayerCommand::SeekBy>(*rig.player));
    EXPECT_EQ(last_command<PlayerCommand::SeekBy>(*rig.player)->seconds, std::numeric_limits<std::int32_t>::min());
    rig.tuner->seek_by(-15);
    EXPECT_EQ(last_command<PlayerCommand::SeekBy>(*rig.player)->seconds, -15);
    // Pause and go-live are passed straight to the player, which is why each check reads the last
    // command sent.
    rig.tuner->set_paused(true);
    EXPECT_TRUE(last_command<PlayerCommand::SetPaused>(*rig.player)->paused);
    rig.tuner->go_live();
    EXPECT_TRUE(last_command<PlayerCommand::GoLive>(*rig.player));

    // Following live, forward has nowhere to go; back goes to the song's start.
    EXPECT_TRUE(std::holds_alternative<segments::NoneInDirection>(rig.tuner->jump_segment(true)));
    // The jump both commands the player and sets the tap's cursor mark itself, so the timeline
    // position reads 20000 ms at once; 20000 ms at 48 frames a millisecond is frame 960000.
    const auto back = rig.tuner->jump_segment(false);
    ASSERT_TRUE(std::holds_alternative<SegmentSpan>(back));
    EXPECT_EQ(std::get<SegmentSpan>(back).title, "B");
    EXPECT_EQ(last_command<PlayerCommand::SeekTo>(*rig.player)->frame, 20000u * 48);
    EXPECT_EQ(taps.cursor->get_mark(), 20000u * 48);
    EXPECT_EQ(rig.tuner->timeline()->position_ms, 20000u);
    // Behind live, forward past the last song returns to live.
    EXPECT_TRUE(std::holds_alternative<segments::ToLive>(rig.tuner->jump_segment(true)));
    // The next jump back lands on A, the song before B.
    const auto first = rig.tuner->jump_segment(false);
    ASSERT_TRUE(std::holds_alternative<SegmentSpan>(first));
    EXPECT_EQ(std::get<SegmentSpan>(first).title, "A");
}

// Each refusal is an error rather than an exception: with nothing playing the kind is Playback,
// and while playing without a recording folder the message changes; stop and pause report false
// while nothing records.
TEST(TunerRecording, RefusalsAndTheFormatChosen) {
    test::TunerRig rig;
    auto no_play = rig.tuner->start_recording(std::nullopt);
    ASSERT_FALSE(no_play);
    EXPECT_EQ(no_play.error().kind(), ErrorKind::Playback);
    EXPECT_EQ(no_play.error().fmt(), "Nothing is playing");
    rig.tuner->play_fresh(station("a"), t0);
    auto no_settings = rig.tuner->start_recording(std::nullopt);
    ASSERT_FALSE(no_settings);
    EXPECT_EQ(no_settings.error().fmt(), "Recording is unavailable");
    EXPECT_FALSE(rig.tuner->stop_recording());
    EXPECT_FALSE(rig.tuner->set_record_paused(true));

    test::TempDir dir;
    Settings s;
    s.recording.dir = dir.path().string();
    rig.apply(s);
    // With no stream info yet, the extension comes from the address: "live.AAC?x=1" gives "AAC",
    // with the query dropped and the case kept, and the format stays Original.
    rig.tuner->play_fresh(station("b", "http://b.example/live.AAC?x=1"), t0 + 1s);
    auto target = rig.tuner->record_target();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->format, RecordFormat::Original);
    EXPECT_EQ(target->extension, "AAC");
    EXPECT_EQ(target->folder, dir.path());
    // Once the tick has taken in this info, the stream that cannot be replayed is recorded as WAV.
    rig.streams.of("b").emit(stream_event::Info{StreamInfo{.codec = "Opus", .sample_rate = 48000, .channels = 2,
                                                           .replayable = false}});
    rig.tuner->tick(t0 + 2s, {});
    target = rig.tuner->record_target();
    EXPECT_EQ(target->format, RecordFormat::Wav) << "original that cannot be cut is recorded as WAV";
    EXPECT_EQ(target->extension, "AAC") << "Opus names no extension: the address's stays";
}

TEST(TunerRecording, SplitByTitleGivesOneFilePerSong) {
    test::TempDir dir;
    test::TunerRig rig;
    rig.apply(split_wav(dir.path()));
    rig.tuner->play_fresh(station("a"), t0);
    // The file name joins the station's name and the title given.
    const auto first = rig.tuner->start_recording("Art - One");
    ASSERT_TRUE(first) << first.error().fmt();
    EXPECT_NE(first->filename().string().find("Station a - Art - One"), std::string::npos) << *first;
    EXPECT_TRUE(rig.tuner->is_recording());
    // A split to the same title or to an empty one is NotApplicable and keeps the current file.
    EXPECT_TRUE(std::holds_alternative<split_outcome::NotApplicable>(rig.tuner->split_recording("Art - One")));
    EXPECT_TRUE(std::holds_alternative<split_outcome::NotApplicable>(rig.tuner->split_recording("")));
    EXPECT_TRUE(rig.tuner->set_record_paused(true));
    const SplitOutcome split = rig.tuner->split_recording("Art - Two");
    ASSERT_TRUE(std::holds_alternative<split_outcome::Done>(split));
    {
        std::lock_guard lock(rig.tuner->recorder()->mutex);
        EXPECT_TRUE(rig.tuner->recorder()->recorder->paused()) << "the pause carries over";
    }
    // finished() takes the id that Done carries; the outer optional says a result arrived and the
    // inner says the file was saved.
    const auto first_saved = rig.finished(std::get<split_outcome::Done>(split).finished);
    ASSERT_TRUE(first_saved && *first_saved);
    EXPECT_EQ(**first_saved, *first) << "the first song's file, completed on its own";
    const auto stopped = rig.tuner->stop_recording();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(rig.tuner->is_recording());
    EXPECT_TRUE(rig.tuner->recorder()) << "the slot stays, empty";
    const auto saved = rig.finished(*stopped);
    ASSERT_TRUE(saved && *saved);
    EXPECT_NE((*saved)->filename().string().find("Art - Two"), std::string::npos);
    std::size_t files = 0;
    // Counting regular files shows exactly two: one per song, with nothing left over from the
    // split.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
}

// The tuner never waits for a recording's writer: with the writer held at the disk, a stop and a
// station change come back at once and RecordingFinished tells of each file once its writer has
// completed it. A split whose song file already lost audio says so and opens no new file.
TEST(TunerRecording, ItNeverWaitsForTheWriter) {
    test::TempDir dir;
    test::HeldWriter held;
    test::TunerRig rig;
    rig.apply(split_wav(dir.path()));
    RecordLimits limits = held.limits();
    // 4 × 64 × 1024 is 262144 bytes; at 48000 frames a second and 4 bytes a frame, that is about
    // 1.37 s.
    limits.queue_bytes = 4 * 64 * 1024;  // 1.37 s: the writer held, more is lost
    rig.tuner->set_record_limits(limits);
    // 96000 frames at 48000 Hz is two seconds, more than the queue holds while the writer is
    // stuck.
    const auto two_seconds = [&] { rig.tuner->recorder()->write_pcm(test::sine(96000, 48000)); };

    rig.tuner->play_fresh(station("a"), t0);
    const auto first = rig.tuner->start_recording(std::nullopt);
    ASSERT_TRUE(first);
    rig.tuner->recorder()->write_pcm(test::sine(4800, 48000));  // 0.1 s, as the decode thread gives it
    ASSERT_TRUE(held.wait_held());
    // The stop returns with the first file still held at the disk, so the file counts as still
    // finishing.
    const StopOutcome stopped = rig.tuner->stop_recording();
    EXPECT_FALSE(held.gave_up()) << "the stop waited for the writer";
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(rig.tuner->is_recording());
    EXPECT_EQ(rig.tuner->recordings_finishing(), 1u);

    // Another recording ended by a change of station, while the first is still held.
    const auto second = rig.tuner->start_recording(std::nullopt);
    ASSERT_TRUE(second);
    // The second recording starts while the first file is incomplete, and it must get a name of
    // its own.
    EXPECT_NE(*second, *first) << "never the name of a file still being completed";
    two_seconds();
    // Changing station ends the second recording and returns no id, so both files are now
    // finishing.
    rig.tuner->play_fresh(station("b"), t0 + 1s);
    EXPECT_FALSE(held.gave_up()) << "the change of station waited for the writer";
    EXPECT_EQ(rig.tuner->recordings_finishing(), 2u);
    // While the writer is held, no RecordingFinished may be among the events so far.
    for (const auto& e : rig.take_events())
        EXPECT_FALSE(std::holds_alternative<tuner_event::RecordingFinished>(e)) << "told before the file was complete";

    held.release();
    const auto saved = rig.finished(*stopped);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(**saved, *first);
    // The file holds just the 0.1 s written before the stop.
    EXPECT_NEAR(test::probe_duration(*first).value_or(0), 0.1, 0.01);
    // The change of station let the second go without a number for the caller; it comes all the same.
    const auto ended = rig.finished(*stopped + 1);
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*ended) << "two seconds into a queue of 1.37 s held at the disk";
    EXPECT_EQ(ended->error().fmt(), "The recording fell behind; some audio was not saved");
    // Both results delivered, the finishing count must drain to zero within ten seconds.
    EXPECT_TRUE(test::wait_until([&] { return rig.tuner->recordings_finishing() == 0; }, 10s));

    test::HeldWriter held_again;
    limits = held_again.limits();
    limits.queue_bytes = 4 * 64 * 1024;
    // New limits are set before the next start so that this writer is the held one.
    rig.tuner->set_record_limits(limits);
    const auto song = rig.tuner->start_recording("Art - One");
    ASSERT_TRUE(song);
    rig.tuner->recorder()->write_pcm(test::sine(4800, 48000));
    ASSERT_TRUE(held_again.wait_held());
    // The two seconds overflow the queue before the split, so the split reports the loss as an
    // Error and starts no file for "Art - Two".
    two_seconds();
    const SplitOutcome split = rig.tuner->split_recording("Art - Two");
    ASSERT_TRUE(std::holds_alternative<Error>(split));
    EXPECT_EQ(std::get<Error>(split).fmt(), "The recording fell behind; some audio was not saved");
    EXPECT_FALSE(rig.tuner->is_recording()) << "no file for the next song";
}

TEST(TunerRecording, PumpCopiesWhatTheListenerPassesBehindLive) {
    test::TempDir dir;
    test::TunerRig rig;
    Settings s;
    s.timeshift.minutes = 1;
    s.recording.dir = dir.path().string();
    rig.apply(s);
    rig.tuner->play_fresh(station("a", "http://a.example/s.ogg"), t0);
    const auto taps = *rig.engine.taps->lookup("a");
    // Ten encoded chunks, one each second from 0 to 9000 ms, each three bytes of its own index.
    for (std::uint8_t i = 0; i < 10; ++i) {
        const std::uint8_t chunk[] = {i, i, i};
        taps.pcm->encoded()->push(i * 1000u, chunk);
    }
    // The address ends in .ogg, so the recording keeps the original bytes and saves them with that
    // extension.
    ASSERT_TRUE(rig.tuner->start_recording(std::nullopt));

    // The mark is in frames, 48 per ms, and each tick copies the chunks the listener has passed
    // since the last tick.
    auto play_at = [&](std::uint64_t ms, Instant now) {
        taps.cursor->set_mark(ms * 48);
        rig.tuner->tick(now, {});
    };
    // Playing at 5000 ms copies nothing yet: the copy starts from here, so chunks 0 to 4 never
    // reach the file.
    play_at(5000, t0 + 1s);
    play_at(8000, t0 + 2s);  // chunks 5, 6, 7
    play_at(6000, t0 + 3s);  // back: the copy restarts at chunk 6
    play_at(8000, t0 + 4s);  // chunks 6, 7 again
    taps.cursor->paused = true;
    // While the cursor is paused, chunks 8 and 9 are not copied, although the mark moves past
    // them.
    play_at(9500, t0 + 5s);  // paused: nothing
    const auto stopped = rig.tuner->stop_recording();
    ASSERT_TRUE(stopped);
    const auto saved = rig.finished(*stopped);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->extension(), ".ogg");
    // Fifteen bytes in the file: 5, 6 and 7 in the first pass, then 6 and 7 again after the seek
    // back.
    EXPECT_EQ(test::read_bytes(**saved),
              (std::vector<std::uint8_t>{5, 5, 5, 6, 6, 6, 7, 7, 7, 6, 6, 6, 7, 7, 7}));
}
