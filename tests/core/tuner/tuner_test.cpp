// The tuner driven by hand on one thread: which streams run, the commands the
// player sees, the events the GUI hears, the 100 ms and 25 s rules, the host
// look-ups, and the buffers attached for a station.

#include <gtest/gtest.h>

#include <limits>

#include "core/tuner/tuner.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tuner_doubles.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::feed;
using test::only;
using test::station;
using Names = std::vector<std::string>;

namespace {

// Real instants: a replay measures live on the steady clock.
const Instant t0 = std::chrono::steady_clock::now();

// Stations s0 to s(n-1), each built by test::station from its id alone.
std::vector<Station> stations(int n) {
    std::vector<Station> out;
    for (int i = 0; i < n; ++i) out.push_back(station("s" + std::to_string(i)));
    return out;
}

}  // namespace

// Playing index 1 starts the chosen station's stream first, then the neighbours before and after
// it in the list.
TEST(Tuner, ColdPlayTunesThenSetsTheSourceAndReportsTheStart) {
    test::TunerRig rig;
    const auto list = stations(3);
    rig.tuner->play_index(list, 1, t0);
    EXPECT_EQ(rig.player->take_names(), (Names{"Tune", "SetSource", "SetRecorder"}));
    EXPECT_EQ(rig.streams.ids(), (Names{"s1", "s0", "s2"}));
    ASSERT_TRUE(rig.tuner->current());
    EXPECT_EQ(rig.tuner->current()->id, "s1");

    // The report of an older generation says nothing; the right one gives the latency, then Started.
    std::vector<StartReport> reports{{.token = 0, .at = t0 + 10ms}, {.token = 2, .at = t0 + 345ms}};
    rig.tuner->tick(t0 + 350ms, reports);
    const auto events = rig.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<tuner_event::StartLatency>(events[0]), (tuner_event::StartLatency{false, 345, "s1"}));
    EXPECT_EQ(std::get<tuner_event::Started>(events[1]).station_id, "s1");
    // The same reports again give nothing: a start is reported only once.
    rig.tuner->tick(t0 + 400ms, reports);
    EXPECT_TRUE(rig.take_events().empty());
}

TEST(Tuner, WarmNeighbourGetsTheSourceAtOnceAndSaysItReconnects) {
    test::TunerRig rig;
    const auto list = stations(4);
    rig.tuner->play_index(list, 1, t0);
    // Clears the cold start's commands so only those of the switch are compared.
    rig.player->take_names();
    // A warm neighbour's events are held back, not lost: once s2 is current the switch reports
    // Reconnecting and the title s2 already received.
    rig.streams.of("s2").emit(stream_event::Buffering{});
    rig.streams.of("s2").emit(stream_event::Title{"Artist - Song"});
    rig.tuner->tick(t0 + 50ms, {});
    EXPECT_TRUE(rig.take_events().empty()) << "a warm stream's events are not the GUI's";

    rig.tuner->play_index(list, 2, t0 + 1s);
    EXPECT_EQ(rig.player->take_names(), (Names{"SetRecorder", "SetSource", "SetRecorder"}));
    auto events = rig.take_events();
    EXPECT_EQ(only<tuner_event::Reconnecting>(events).size(), 1u);
    ASSERT_EQ(only<tuner_event::Title>(events).size(), 1u);
    EXPECT_EQ(only<tuner_event::Title>(events)[0].title, "Artist - Song");
    // s1 stays as the neighbour before s2, and s3 is started as the one after it.
    EXPECT_EQ(rig.streams.ids(), (Names{"s1", "s0", "s2", "s3"})) << "only s3 is new";

    // Token 5 is the warm start's; 20 ms from the play at 1 s to the report, marked warm with
    // true.
    std::vector<StartReport> reports{{.token = 5, .at = t0 + 1s + 20ms}};
    rig.tuner->tick(t0 + 1s + 50ms, reports);
    events = rig.take_events();
    ASSERT_EQ(only<tuner_event::StartLatency>(events).size(), 1u);
    EXPECT_EQ(only<tuner_event::StartLatency>(events)[0], (tuner_event::StartLatency{true, 20, "s2"}));

    // The current station again: no SetSource, nothing started.
    rig.tuner->play_index(list, 2, t0 + 2s);
    EXPECT_EQ(rig.player->take_names(), Names{});
    EXPECT_EQ(rig.streams.started.size(), 4u);
}

// 50 days is 4,320,000,000 ms, above the 4,294,967,295 a uint32 holds, so the latency is clamped
// to that maximum.
TEST(Tuner, LatencyBeyondTheU32RangeSaturates) {
    test::TunerRig rig;
    rig.tuner->play_fresh(station("a"), t0);
    std::vector<StartReport> reports{{.token = 2, .at = t0 + 50 * 24h}};
    rig.tuner->tick(t0 + 50 * 24h, reports);
    const auto latency = only<tuner_event::StartLatency>(rig.take_events());
    ASSERT_EQ(latency.size(), 1u);
    EXPECT_EQ(latency[0].ms, std::numeric_limits<std::uint32_t>::max());
}

// Twenty tunes to indices 5 to 24, each 60 ms after the last and ticked every 10 ms in between; no
// gap reaches 100 ms, so the listener rests only after the last tune, at t0 + 19 × 60 ms = t0 +
// 1140 ms.
TEST(Tuner, QuickTunesPostponeTheWarmUpUntilTheListenerRests) {
    test::TunerRig rig;
    const auto list = stations(30);
    Instant now = t0;
    for (int i = 0; i < 20; ++i) {
        rig.tuner->play_index(list, static_cast<std::size_t>(i + 5), now);
        for (auto at = now + 10ms; at < now + 60ms; at += 10ms) rig.tuner->tick(at, {});
        if (i < 19) now += 60ms;
    }
    EXPECT_EQ(rig.streams.ids(), (Names{"s5", "s4", "s6"})) << "only the first tune starts streams";
    ASSERT_EQ(rig.lookups.size(), 1u) << "only the first tune looks hosts up";
    EXPECT_EQ(rig.lookups[0].size(), 11u);

    // 99 ms after the last tune is still short of the 100 ms rest; at 100 ms the rested station
    // s24 and its neighbours start.
    rig.tuner->tick(now + 99ms, {});
    EXPECT_EQ(rig.streams.started.size(), 3u);
    rig.tuner->tick(now + 100ms, {});
    EXPECT_EQ(rig.streams.ids(), (Names{"s5", "s4", "s6", "s24", "s23", "s25"}));
    EXPECT_EQ(rig.tuner->slots().size(), 3u) << "the first tune's streams were dropped";
    const auto names = rig.player->take_names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "SetSource") << "the rested station gets its source";
}

// The watch address makes v a live video station, which gets no stream though its host is still
// looked up; each host is asked for once however many stations use it.
TEST(Tuner, LiveVideoNeighbourIsNotWarmedButItsHostIsLookedUp) {
    test::TunerRig rig;
    std::vector<Station> list{station("a"), station("v", "https://www.youtube.com/watch?v=1"),
                              station("b", "http://a.example/other")};
    rig.tuner->play_index(list, 0, t0);
    EXPECT_EQ(rig.streams.ids(), Names{"a"});
    ASSERT_EQ(rig.lookups.size(), 1u);
    EXPECT_EQ(rig.lookups[0], (Names{"a.example", "www.youtube.com"})) << "one request per host";

    // A host is requested once in 300 s.
    rig.tuner->play_index(list, 2, t0 + 299s);
    // 299 s after the first look-up is inside the 300 s window; at 300 s both hosts are asked for
    // again.
    EXPECT_EQ(rig.lookups.size(), 1u);
    rig.tuner->play_index(list, 2, t0 + 300s);
    ASSERT_EQ(rig.lookups.size(), 2u);
    EXPECT_EQ(rig.lookups[1], (Names{"a.example", "www.youtube.com"}));

    // The end of the list is no station at all.
    rig.player->take_names();
    // Index 3 is one past the end of a three-station list: no command is sent and b stays current.
    rig.tuner->play_index(list, 3, t0 + 400s);
    EXPECT_TRUE(rig.player->take_names().empty());
    EXPECT_EQ(rig.tuner->current()->id, "b");
}

// At 24.9 s the neighbours still run; at exactly 25 s only the playing station's slot is left.
TEST(Tuner, WarmStreamsAreDroppedAfterTwentyFiveWholeSeconds) {
    test::TunerRig rig;
    const auto list = stations(3);
    rig.tuner->play_index(list, 1, t0);
    rig.tuner->tick(t0 + 24900ms, {});
    EXPECT_EQ(rig.tuner->slots().size(), 3u);
    rig.tuner->tick(t0 + 25s, {});
    ASSERT_EQ(rig.tuner->slots().size(), 1u);
    EXPECT_EQ(rig.tuner->slots()[0].station.id, "s1");
}

// s2 is a warm neighbour, so its failure raises no event and only removes its slot; s1's Buffering
// and Resumed become Reconnecting and Reconnected, and its first failure names the station
// "Station s1" with its reason.
TEST(Tuner, FailuresOfWarmAndPlayingStreams) {
    test::TunerRig rig;
    const auto list = stations(3);
    rig.tuner->play_index(list, 1, t0);
    rig.streams.of("s2").emit(stream_event::Failed{"No data"});
    rig.streams.of("s1").emit(stream_event::Buffering{});
    rig.streams.of("s1").emit(stream_event::Resumed{});
    rig.streams.of("s1").emit(stream_event::Failed{"Unreachable"});
    rig.streams.of("s1").emit(stream_event::Failed{"again"});  // its slot is gone: dropped
    rig.tuner->tick(t0 + 50ms, {});
    const auto events = rig.take_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<tuner_event::Reconnecting>(events[0]).station_id, "s1");
    EXPECT_EQ(std::get<tuner_event::Reconnected>(events[1]).station_id, "s1");
    EXPECT_EQ(std::get<tuner_event::Failed>(events[2]), (tuner_event::Failed{"s1", "Station s1", "Unreachable"}));
    // The slots of s1 and s2 are both gone; s0 remains as a warm neighbour.
    ASSERT_EQ(rig.tuner->slots().size(), 1u);
    EXPECT_EQ(rig.tuner->slots()[0].station.id, "s0");
    EXPECT_EQ(rig.tuner->current()->id, "s1") << "the failed station stays current";
}

namespace {

// Audio at 48 kHz in a stream's ring, as its decode thread would leave it.
void fill(PcmRing& ring, std::chrono::milliseconds d) {
    // 48 frames per millisecond, two samples each: 1000 ms gives 96,000 samples. A duration of
    // zero or less pushes nothing.
    if (d > 0ms) ring.push(std::vector<float>(static_cast<std::size_t>(d.count()) * 48 * 2, 0.25f));
}

// Ticks every 50 ms from `from` up to and with `to`.
void tick_through(Tuner& tuner, Instant from, Instant to) {
    // The end is included, so ticking from 2 s to 11.95 s makes 200 ticks.
    for (Instant at = from; at <= to; at += 50ms) tuner.tick(at, {});
}

}  // namespace

// A start whose audio the output leaves in its ring, unplayed, for 10 s of ticks fails with the
// reason: the stream goes like a failed one (playing the station again starts anew), and nothing
// of it is to sound should the output come back.
TEST(Tuner, AStartTheOutputLeavesUnplayedFails) {
    // One second of audio fills the default 1000 ms start buffer, yet no start report ever comes.
    test::TunerRig rig;
    rig.tuner->play_fresh(station("a"), t0);
    fill(*rig.streams.of("a").ring, 1000ms);
    rig.player->take_names();
    // The count starts at the first tick, 2 s; up to 11.95 s is under 10 s, and the tick at 12 s
    // is exactly 10 s later.
    tick_through(*rig.tuner, t0 + 2s, t0 + 11950ms);
    EXPECT_TRUE(rig.take_events().empty());
    rig.tuner->tick(t0 + 12s, {});
    const auto events = rig.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<tuner_event::Failed>(events[0]),
              (tuner_event::Failed{"a", "Station a", "the audio output is not responding"}));
    EXPECT_EQ(rig.player->take_names(), Names{"SetSource"});
    // The failed start leaves no slot, so playing a again has to start a fresh stream.
    EXPECT_TRUE(rig.tuner->slots().empty());
    EXPECT_EQ(rig.tuner->current()->id, "a") << "the station stays current, as after a failed stream";

    // Said once; a late report of that start says nothing.
    rig.tuner->tick(t0 + 30s, std::vector<StartReport>{{.token = 2, .at = t0 + 29s}});
    EXPECT_TRUE(rig.take_events().empty());
    rig.tuner->play_index(std::vector<Station>{station("a")}, 0, t0 + 31s);
    // A second stream for a, since the first was dropped with its failure.
    EXPECT_EQ(rig.streams.ids(), (Names{"a", "a"}));
}

// Only the output can be the cause: a station still connecting or short of its start buffer,
// a start reported in time, and a pause the output took (it marks the cursor) never fail; audio
// the output took meanwhile starts the count anew, and time in which the ticks did not run is
// not counted.
TEST(Tuner, AStartWaitingForAnythingButTheOutputDoesNotFail) {
    // held is the audio left in the ring; start_ms is the start buffer, set globally for each
    // case.
    struct Case {
        const char* what;
        std::chrono::milliseconds held;
        bool paused = false;
        bool reported = false;
        bool taken_at_5s = false;
        bool one_tick_late = false;
        std::uint32_t start_ms = 1000;
    };
    // With start_ms 0 even an empty ring meets the start buffer, yet a station still connecting
    // must not fail.
    const Case cases[] = {
        {"connecting", 0ms},
        {"connecting, with no start buffer", 0ms, false, false, false, false, 0},
        {"short of the start buffer", 999ms},
        {"reported", 1000ms, false, true},
        {"paused by the output", 5000ms, true},
        {"taken at 5 s, then held again", 1000ms, false, false, true},
        {"no ticks for a minute", 1000ms, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // buffer::start_ms is global; it is set back to 1000 after the loop so later tests see the
        // default.
        buffer::start_ms = c.start_ms;
        test::TunerRig rig;
        Settings s;
        s.timeshift.minutes = 1;  // PCM time-shift: the output's cursor marks a pause
        rig.apply(s);
        rig.tuner->play_fresh(station("a"), t0);
        auto ring = rig.streams.of("a").ring;
        fill(*ring, c.held);
        // Pauses through the output's cursor, as the output itself does.
        if (c.paused) rig.engine.taps->lookup("a")->cursor->paused.store(true);
        // Over 10 s of ticks, enough to fail were it the output's fault.
        std::vector<Instant> ticks;
        // One tick at 1 s, then a minute without ticks, then 61 s to 70.9 s: only 9.9 s of
        // ticking, so only the idle minute could make the start fail.
        if (c.one_tick_late) {
            ticks.push_back(t0 + 1s);
            for (Instant at = t0 + 61s; at <= t0 + 61s + 9900ms; at += 50ms) ticks.push_back(at);
        } else {
            // 1 s to 11.2 s is 10.2 s of ticks, past the 10 s that fails a start the output
            // ignores.
            for (Instant at = t0 + 1s; at <= t0 + 11200ms; at += 50ms) ticks.push_back(at);
        }
        for (const Instant at : ticks) {
            const bool taking = c.taken_at_5s && at == t0 + 5s;
            if (taking) {
                // Reads every buffered frame, two samples each, emptying the ring as the output
                // would.
                std::vector<float> taken(ring->buffered_frames() * 2);
                ring->read(taken);
            }
            // 11 s is 10 s after the first tick at 1 s, the last moment a report still counts.
            std::vector<StartReport> reports;
            if (c.reported && at == t0 + 11s) reports.push_back({.token = 2, .at = at});  // just in time
            rig.tuner->tick(at, reports);
            // Refilled after the tick, so that tick sees the drained ring and restarts the count
            // at 5 s; 11.2 s is then only 6.2 s later.
            if (taking) fill(*ring, c.held);
        }
        const auto events = rig.take_events();
        EXPECT_TRUE(only<tuner_event::Failed>(events).empty());
        EXPECT_EQ(only<tuner_event::Started>(events).size(), c.reported ? 1u : 0u);
        EXPECT_EQ(rig.tuner->slots().size(), 1u);
    }
    buffer::start_ms = 1000;
}

// Recognition is on so that a recognition buffer exists for stop to clear.
TEST(Tuner, StopDropsEverythingAndClearsTheSource) {
    test::TunerRig rig;
    Settings s;
    s.recognition.enabled = true;
    rig.apply(s);
    const auto list = stations(3);
    rig.tuner->play_index(list, 1, t0);
    EXPECT_TRUE(rig.engine.taps->lookup("s1"));
    rig.player->take_names();
    rig.tuner->stop();
    EXPECT_EQ(rig.player->take_names(), (Names{"SetRecorder", "SetSource"}));
    EXPECT_FALSE(rig.tuner->current());
    EXPECT_TRUE(rig.tuner->slots().empty());
    EXPECT_FALSE(rig.engine.taps->lookup("s1"));
    EXPECT_FALSE(rig.tuner->recognition_buffer());
}

// ring_bytes is the encoded ring's expected size: max_mb 0 gives 200 MiB, 200 × 1,048,576 =
// 209,715,200 bytes; max_mb 5 gives 5,242,880.
TEST(Tuner, AttachMakesTheBuffersTheSettingsAskFor) {
    struct Case {
        const char* what;
        bool timeshift;
        bool encoded_ring;
        std::uint32_t max_mb;
        bool recognition;
        Names commands;
        bool pcm_tap;
        std::uint64_t ring_bytes;  // 0: no encoded ring
    };
    // PCM time-shift sends a second SetRecorder before AttachTimeshift; replay attaches first and
    // sends its SetRecorder last.
    const Case cases[] = {
        {"pcm time-shift", true, false, 0, false, {"Tune", "SetSource", "SetRecorder", "SetRecorder", "AttachTimeshift"},
         true, 0},
        {"no time-shift", false, false, 0, true, {"Tune", "SetSource", "SetRecorder"}, false, 0},
        {"replay, 200 MiB", true, true, 0, false,
         {"Tune", "SetSource", "SetRecorder", "AttachTimeshift", "SetRecorder"}, false, 209'715'200},
        {"replay, 5 MiB", true, true, 5, false,
         {"Tune", "SetSource", "SetRecorder", "AttachTimeshift", "SetRecorder"}, false, 5 * 1048576},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TunerRig rig;
        Settings s;
        s.timeshift.enabled = c.timeshift;
        s.timeshift.encoded_ring = c.encoded_ring;
        s.timeshift.max_mb = c.max_mb;
        s.recognition.enabled = c.recognition;
        rig.apply(s);
        rig.tuner->play_fresh(station("a"), t0);
        EXPECT_EQ(rig.player->take_names(), c.commands);
        const auto taps = rig.engine.taps->lookup("a");
        ASSERT_TRUE(taps);
        EXPECT_EQ(taps->pcm != nullptr, c.pcm_tap);
        EXPECT_EQ(taps->recognition != nullptr, c.recognition);
        // A recorder tap exists in every case, whatever the settings.
        EXPECT_TRUE(taps->recorder);
        EXPECT_EQ(taps->clock.has_value(), c.ring_bytes != 0);
        if (c.ring_bytes) {
            EXPECT_EQ(rig.tuner->encoded_ring()->max_bytes(), c.ring_bytes);
        }
        EXPECT_EQ(rig.tuner->replay() != nullptr, c.ring_bytes != 0);
    }
}

// An Info with replayable false moves the station from replay to PCM time-shift: a new recorder, a
// PCM buffer attached, and an Info event.
TEST(Tuner, InfoSwitchesBetweenReplayAndPcmTimeShift) {
    test::TunerRig rig;
    Settings s;
    s.timeshift.encoded_ring = true;
    rig.apply(s);
    rig.tuner->play_fresh(station("a"), t0);
    ASSERT_TRUE(rig.tuner->replay());
    rig.player->take_names();

    rig.streams.of("a").emit(stream_event::Title{"One - Song"});
    rig.tuner->tick(t0 + 10ms, {});
    // A title received while in replay already starts a song segment.
    ASSERT_FALSE(rig.tuner->song_segments().empty());

    StreamInfo info{.codec = "Vorbis", .bitrate_kbps = 128, .sample_rate = 44100, .channels = 2, .replayable = false};
    rig.streams.of("a").emit(stream_event::Info{info});
    rig.tuner->tick(t0 + 20ms, {});
    EXPECT_FALSE(rig.tuner->replay());
    EXPECT_EQ(rig.player->take_names(), (Names{"SetRecorder", "AttachTimeshift"}));
    EXPECT_EQ(only<tuner_event::Info>(rig.take_events()).size(), 1u);
    const auto taps = rig.engine.taps->lookup("a");
    ASSERT_TRUE(taps && taps->pcm);
    // The list restarts on the new axis with the title that plays.
    ASSERT_EQ(rig.tuner->song_segments().size(), 1u);
    EXPECT_EQ(rig.tuner->song_segments()[0].title, "One - Song");

    // Replayable again brings replay back, and the PCM tap goes away with it.
    info.replayable = true;
    rig.streams.of("a").emit(stream_event::Info{info});
    rig.tuner->tick(t0 + 30ms, {});
    EXPECT_TRUE(rig.tuner->replay());
    EXPECT_FALSE(rig.engine.taps->lookup("a")->pcm) << "a replay's buffer is not fed by the decode thread";
}

// In both cases the stream fails and a is played again.
TEST(Tuner, FailedStreamReplayedDuringARecordingKeepsItsBuffers) {
    test::TempDir dir;
    for (bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "recording" : "not recording");
        test::TunerRig rig;
        rig.apply(Settings{});
        rig.tuner->play_fresh(station("a"), t0);
        const auto recorder = rig.tuner->recorder();
        const auto buffer = rig.engine.taps->lookup("a")->pcm;
        // A WAV recording started by hand and placed in the tuner's recorder while its mutex is
        // held.
        if (recording) {
            RecordSettings rs;
            rs.format = RecordFormat::Wav;
            auto rec = Recorder::start(dir.path(), "a", rs, 48000, "mp3");
            ASSERT_TRUE(rec);
            std::lock_guard lock(recorder->mutex);
            recorder->recorder.emplace(std::move(*rec));
        }
        rig.streams.of("a").emit(stream_event::Failed{"No data"});
        rig.tuner->tick(t0 + 1s, {});
        rig.take_events();
        rig.player->take_names();

        // Whether a recording runs decides if the buffers survive: while recording, the recorder
        // and PCM buffer stay and no SetRecorder is sent; otherwise both are made anew with their
        // SetRecorder commands.
        rig.tuner->play(station("a"), {}, false, t0 + 2s);
        EXPECT_EQ(rig.streams.started.size(), 2u) << "a new stream";
        const auto taps = rig.engine.taps->lookup("a");
        ASSERT_TRUE(taps);
        if (recording) {
            EXPECT_EQ(rig.player->take_names(), (Names{"Tune", "SetSource", "AttachTimeshift"}));
            EXPECT_EQ(taps->pcm, buffer);
            EXPECT_EQ(rig.tuner->recorder(), recorder);
            EXPECT_TRUE(recorder->is_recording());
        } else {
            EXPECT_EQ(rig.player->take_names(),
                      (Names{"SetRecorder", "Tune", "SetSource", "SetRecorder", "SetRecorder", "AttachTimeshift"}));
            EXPECT_NE(taps->pcm, buffer) << "made anew";
        }
    }
}
