// The Recording menu's commands and the schedule runner on the real application object without
// a window: real streams from local icecast2 tone mounts (titles set through the admin
// request), the real player into a PulseAudio null sink, files read back with ffprobe, a
// logging xdg-open first on PATH, and the wall clock set by the test.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "core/media/record.hpp"
#include "core/media/timeshift.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/schedules.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pulse = test::pulse;
using K = ActionKind;
using test::scheduled;
using Clock = std::chrono::steady_clock;

constexpr int tone_hz = 1000;
constexpr int alarm_hz = 700;

// The sink and the server, shared by the tests of the program.
struct World {
    std::unique_ptr<pulse::Server> pulse;
    test::Icecast ice;
};
World* world = nullptr;

class WorldEnv : public ::testing::Environment {
public:
    void SetUp() override {
        world = new World;
        world->pulse = pulse::Server::start();
        ASSERT_TRUE(world->pulse) << "PulseAudio did not start";
        ASSERT_TRUE(world->ice.start({.tones = {},
                                      .mounts = {{test::Tone::Mp3, "/tone.mp3", {.frequency = tone_hz}},
                                                 {test::Tone::Mp3, "/alarm.mp3", {.frequency = alarm_hz}}}}));
    }
    void TearDown() override {
        delete world;
        world = nullptr;
    }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new WorldEnv);

Station tone_station() { return test::st("ice:tone", "Tone One", world->ice.url("/tone.mp3")); }
Station alarm_station() { return test::st("ice:alarm", "Wake Up", world->ice.url("/alarm.mp3")); }

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(e.path());
    std::ranges::sort(out);
    return out;
}

// The application on the real player and streams, ticked every 50 ms; its wall clock and its
// monotonic clock the test's, which go on together as a machine's do unless the test sets the
// wall clock apart.
struct Rig {
    test::TempDir dir;
    std::int64_t wall_ms = 0;
    test::HeadlessApp h;

    Rig()
        : h([this] {
              AppPorts p;
              p.audio = audio::pulse_host();
              p.unix_clock = [this] { return wall_ms / 1000; };
              return p;
          }()) {
        if (!h.app) return;
        app().settings.recording.dir = rec().string();
        // Only what the commands and the runner say: station names and titles stay unspoken.
        app().settings.announce_status = false;
        app().settings.announce_titles = false;
        app().save_settings();
    }
    App& app() { return *h.app; }
    fs::path rec() const { return dir / "rec"; }

    void tick() {
        h.advance(50ms);
        wall_ms += 50;
        app().tick();
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            tick();
            if (done()) return true;
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(50ms);
        }
    }
    void run_for(std::chrono::milliseconds d) {
        const auto end = Clock::now() + d;
        run_until([&] { return Clock::now() >= end; }, d + 1s);
    }
    // One schedule check at that wall-clock second: both clocks go on to it (a second at least,
    // as the check asks; from the first second set, and back to an earlier one, the wall clock
    // alone is set).
    void check_at(std::int64_t unix_seconds) {
        const std::int64_t ahead = unix_seconds * 1000 - wall_ms;
        h.advance(wall_ms > 0 && ahead > 1000 ? std::chrono::milliseconds(ahead) : 1000ms);
        wall_ms = unix_seconds * 1000;
        tick();
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& s : h.said) out.push_back(s.text);
        return out;
    }
    // The texts said since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (const auto& s : h.take_said()) out.push_back(s.text);
        return out;
    }
    // The same once one of them starts with the prefix, ticking meanwhile: where a recording went
    // is said once its writer has completed the file.
    std::vector<std::string> take_until(const std::string& prefix) {
        run_until([&] { return std::ranges::any_of(h.said, [&](const auto& s) { return s.text.starts_with(prefix); }); },
                  20s);
        return take();
    }
    // Waits for a text that starts with the prefix; gives the rest of it.
    std::optional<std::string> wait_said(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
        std::optional<std::string> found;
        run_until(
            [&] {
                for (const auto& s : h.said)
                    if (s.text.starts_with(prefix)) found = s.text.substr(prefix.size());
                return found.has_value();
            },
            limit);
        return found;
    }
    double buffered() const {
        const auto& b = h.app->tuner->timeshift_buffer();
        return b ? b->buffered_seconds().first : 0;
    }
    // Milliseconds of the song the time-shift window holds; 0 for a song it does not know.
    std::uint64_t held_ms(const std::string& title) const {
        const auto t = h.app->tuner->timeline();
        if (!t) return 0;
        for (const auto& s : segments::snapshot(h.app->tuner->song_segments(), t->oldest_ms, t->live_ms))
            if (s.title == title) return s.end - s.start;
        return 0;
    }
    // The tone on the sink over a second and a half, ticking meanwhile.
    double tone() {
        static int n = 0;
        auto capture = pulse::Capture::start("radio_48k", 48000, world->pulse->dir() / ("cap" + std::to_string(++n)));
        if (!capture) return 0;
        run_for(1500ms);
        return pulse::analyse(capture->finish(), 48000).frequency;
    }
};

using Texts = std::vector<std::string>;

// The texts are one that starts with the prefix; `rest` gets what follows it.
testing::AssertionResult one_said(const Texts& said, std::string_view prefix, std::string* rest = nullptr) {
    if (said.size() != 1 || !said[0].starts_with(prefix))
        return testing::AssertionFailure() << "not one text starting \"" << prefix << "\": "
                                           << testing::PrintToString(said);
    if (rest) *rest = said[0].substr(prefix.size());
    return testing::AssertionSuccess();
}

// The buffer to WAV (also across a change of station), the song segments and a recording, on a
// mount whose titles change.
TEST(RecordingCommands, BufferSegmentsAndRecording) {
    ASSERT_TRUE(world && world->pulse);
    Rig r;
    ASSERT_TRUE(r.h.app);
    App& app = r.app();

    app.save_buffer();
    app.write_segment(1);
    app.write_all_segments();
    EXPECT_EQ(r.take(), (Texts{"No buffer to save", "No segments", "No segments"}));

    app.play_station(tone_station());
    // Just tuned: nothing held yet, and no file or folder is made.
    app.save_buffer();
    EXPECT_EQ(r.take(), Texts{"No buffer to save"});
    EXPECT_FALSE(fs::exists(r.rec()));

    ASSERT_TRUE(world->ice.set_title("/tone.mp3", "Artist - One"));
    auto has_segment = [&](const std::string& title) {
        return std::ranges::any_of(app.tuner->song_segments(), [&](const Segment& s) { return s.title == title; });
    };
    ASSERT_TRUE(r.run_until([&] { return has_segment("Artist - One"); }, 20s));
    r.take();
    app.write_segment(2);  // at the live edge
    EXPECT_EQ(r.take(), Texts{"No next segment"});

    // A second of each song held, however slowly the audio comes.
    ASSERT_TRUE(r.run_until([&] { return r.held_ms("Artist - One") >= 1000; }, 20s));
    ASSERT_TRUE(world->ice.set_title("/tone.mp3", "Artist - Two"));
    ASSERT_TRUE(r.run_until([&] { return r.held_ms("Artist - Two") >= 1000; }, 20s));
    const auto t = app.tuner->timeline();
    ASSERT_TRUE(t);
    const std::size_t n = segments::snapshot(app.tuner->song_segments(), t->oldest_ms, t->live_ms).size();
    ASSERT_GE(n, 2u);
    r.take();
    app.write_all_segments();
    EXPECT_EQ(r.take(), Texts{"Writing " + std::to_string(n) + " segments"});
    const auto written = r.wait_said(std::to_string(n) + " segments saved to ");
    ASSERT_TRUE(written) << testing::PrintToString(r.texts());
    EXPECT_EQ(*written, r.rec().string());
    EXPECT_EQ(files_in(r.rec()).size(), n);

    // Twelve seconds of the mount, then the buffer as it stands.
    ASSERT_TRUE(r.run_until([&] { return r.buffered() >= 12; }, 30s));
    r.take();
    const std::uint32_t rate = app.tuner->timeshift_buffer()->rate();
    const auto before = record::now_seconds();
    // The save holds what the buffer held at the command: the decoder may add audio at any moment,
    // so the buffer is read on both sides of it.
    const double held_before = r.buffered();
    app.save_buffer();
    const double held_after = r.buffered();
    // Written off the GUI thread, reported by a later tick; the job holds the buffer, so a
    // change of station right away does not cut the file short.
    EXPECT_EQ(r.texts(), Texts{});
    app.play_station(alarm_station());
    const auto saved = r.wait_said("Buffer saved to ");
    ASSERT_TRUE(saved) << testing::PrintToString(r.texts());
    const fs::path wav(*saved);
    EXPECT_EQ(wav.parent_path(), r.rec());
    const std::string name = wav.filename().string();
    EXPECT_TRUE(name == "Tone One " + record::time_stamp(before) + ".wav" ||
                name == "Tone One " + record::time_stamp(before + 1) + ".wav")
        << name;
    EXPECT_EQ(test::probe_stream(wav, "codec_name"), "pcm_s16le");
    EXPECT_EQ(test::probe_stream(wav, "channels"), "2");
    EXPECT_EQ(test::probe_stream(wav, "sample_rate"), std::to_string(rate));
    const double saved_seconds = test::probe_duration(wav).value_or(0);
    EXPECT_GE(saved_seconds, held_before - 0.05);
    EXPECT_LE(saved_seconds, held_after + 0.05);

    // A recording of the new station once it plays, stopped after a second and a half of its audio.
    ASSERT_TRUE(r.run_until([&] { return r.buffered() >= 1; }, 30s));
    r.take();
    app.dispatch(Action(K::Record));
    EXPECT_EQ(r.take(), Texts{"Recording started"});
    const double at_start = r.buffered();
    ASSERT_TRUE(r.run_until([&] { return r.buffered() >= at_start + 1.5; }, 30s));
    app.dispatch(Action(K::Record));
    std::string saved_to;
    ASSERT_TRUE(one_said(r.take_until("Recording saved to "), "Recording saved to ", &saved_to));
    const fs::path recording(saved_to);
    EXPECT_EQ(recording.parent_path(), r.rec());
    EXPECT_GT(test::probe_duration(recording).value_or(0), 0.5);
}

// Open Record Folder through an xdg-open first on PATH that logs what it was given.
TEST(RecordingCommands, OpenRecordFolder) {
    test::TempDir dir;
    const fs::path bin = dir / "bin", log = dir / "xdg-open.log";
    fs::create_directories(bin);
    auto stub = [&](int status) {
        // Logs what it was given, and whether that was a folder already.
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\n[ -d \"$1\" ] || printf 'missing ' >> '" << log.string()
                                        << "'\nprintf '%s\\n' \"$*\" >> '" << log.string() << "'\nexit " << status
                                        << "\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    };
    const char* old_path = std::getenv("PATH");
    const std::string saved_path = old_path ? old_path : "";
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);

    test::HeadlessApp h;
    ASSERT_TRUE(h.app);
    App& app = *h.app;
    auto run = [&](const std::string& folder) -> std::string {
        h.take_said();
        app.settings.recording.dir = folder;
        app.open_record_folder();
        for (int i = 0; i < 400 && app.bridge.pending() > 0; ++i) {
            std::this_thread::sleep_for(25ms);
            h.advance(50ms);
            app.tick();
        }
        EXPECT_EQ(app.bridge.pending(), 0u);
        std::string said;
        for (const auto& s : h.take_said()) said += s.text;
        return said;
    };
    auto logged = [&] {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };

    stub(0);
    const fs::path folder = dir / "made" / "deeper";
    EXPECT_EQ(run(folder.string()), "");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(logged(), folder.string() + "\n");

    stub(1);
    EXPECT_EQ(run(folder.string()), "Could not open the record folder");
    EXPECT_EQ(logged(), folder.string() + "\n" + folder.string() + "\n");

    std::ofstream(dir / "plain") << "x";
    EXPECT_EQ(run((dir / "plain" / "rec").string()), "Not a directory");
    EXPECT_EQ(logged(), folder.string() + "\n" + folder.string() + "\n") << "nothing opened";

    ::setenv("PATH", saved_path.c_str(), 1);
}

constexpr std::int64_t jan_5_2200 = 1736114400;  // 2025-01-05 22:00 UTC
constexpr std::int64_t day = 86400;

void use_schedules(Rig& r, std::vector<ScheduledRecording> list) {
    r.app().settings.schedules = std::move(list);
    r.app().save_settings();
}

// Each test of the runner on a rig of its own, the shared sink and server up.
class ScheduleRunner : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void SetUp() override {
        ASSERT_TRUE(world && world->pulse);
        ASSERT_TRUE(r.h.app);
    }

    // The first of these schedules, a recording of Tone One, started by the check at `w`, and
    // a second and a half of it come.
    void start_recording(std::vector<ScheduledRecording> list) {
        use_schedules(r, std::move(list));
        r.check_at(w);
        EXPECT_EQ(r.take(), Texts{"Scheduled recording started: Tone One"});
        r.run_for(1500ms);
    }

    static constexpr std::int64_t w = jan_5_2200;
    Rig r;
};

// A daily recording 22:00 for 60 minutes, the program's first check at 22:30: it starts late
// and stops at 23:00.
TEST_F(ScheduleRunner, DailyRecordingStartedLateStopsOnTime) {
    const std::int64_t next_day = w + day;
    use_schedules(r, {scheduled("sched:daily", tone_station(), w, Repeat::Daily, 60)});
    r.check_at(next_day + 30 * 60);
    EXPECT_EQ(r.take(), Texts{"Scheduled recording started: Tone One"});
    EXPECT_TRUE(r.app().tuner->is_recording());
    EXPECT_EQ(r.app().tuner->current()->id, "ice:tone");
    // Two seconds of the station's audio, however long its start takes.
    ASSERT_TRUE(r.run_until([&] { return r.buffered() >= 2; }, 30s));
    r.check_at(next_day + 60 * 60 - 1);
    EXPECT_TRUE(r.app().tuner->is_recording());
    r.check_at(next_day + 60 * 60);
    EXPECT_FALSE(r.app().tuner->is_recording());
    std::string saved_to;
    ASSERT_TRUE(one_said(r.take_until("Scheduled recording saved to "), "Scheduled recording saved to ", &saved_to));
    EXPECT_FALSE(r.app().tuner->is_recording());
    const fs::path file(saved_to);
    EXPECT_EQ(file.parent_path(), r.rec());
    EXPECT_GT(test::probe_duration(file).value_or(0), 1.0);
    EXPECT_EQ(Settings::load(r.app().data_dir).schedules.at(0).enabled, true) << "a daily one stays on";
}

// The same daily recording with the program's first check at 23:05: nothing happens that day.
TEST_F(ScheduleRunner, DailyRecordingFirstCheckedAfterItsEndDoesNothing) {
    const std::int64_t next_day = w + day;
    use_schedules(r, {scheduled("sched:daily", tone_station(), w, Repeat::Daily, 60)});
    for (int minute = 5; minute < 8; ++minute) r.check_at(next_day + 60 * 60 + minute * 60);
    EXPECT_EQ(r.take(), Texts{});
    EXPECT_FALSE(r.app().tuner->is_recording());
    EXPECT_FALSE(r.app().tuner->current());
}

// Alarms: one 300 s late fires and its station sounds, one 301 s late does not; once-only
// schedules are switched off in settings.json after they ran, a recording stopped by hand is let
// go silently, a recording by hand makes a due one skip for good, and an open dialog holds
// everything back.
TEST_F(ScheduleRunner, AlarmsOnceOnlyAndWhatHoldsARecordingBack) {
    App& app = r.app();
    use_schedules(r, {scheduled("sched:late", alarm_station(), w - 301, Repeat::Once, 60, true),
                      scheduled("sched:alarm", alarm_station(), w - 300, Repeat::Once, 60, true)});
    r.check_at(w);
    EXPECT_EQ(r.take(), Texts{"Alarm: Wake Up"});
    ASSERT_TRUE(app.tuner->current());
    EXPECT_EQ(app.tuner->current()->id, "ice:alarm");
    ASSERT_TRUE(r.run_until([&] { return std::abs(r.tone() - alarm_hz) < 10; }, 20s)) << "the alarm's tone";
    auto stored = Settings::load(app.data_dir).schedules;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].enabled) << "301 s late: never fired";
    EXPECT_FALSE(stored[1].enabled) << "a once-only alarm is off after it fired";
    r.check_at(w + 1);
    EXPECT_EQ(r.take(), Texts{});

    // A dialog open: nothing starts; within a second after it closes, the recording does.
    use_schedules(r, {scheduled("sched:once", tone_station(), w + 100, Repeat::Once, 1)});
    app.modal_open = true;
    for (int s = 0; s < 3; ++s) r.check_at(w + 100 + s);
    EXPECT_EQ(r.take(), Texts{});
    EXPECT_FALSE(app.tuner->is_recording());
    app.modal_open = false;
    r.check_at(w + 103);
    EXPECT_EQ(r.take(), Texts{"Scheduled recording started: Tone One"});
    r.run_for(1500ms);
    r.check_at(w + 100 + 60);
    ASSERT_TRUE(one_said(r.take_until("Scheduled recording saved to "), "Scheduled recording saved to "));
    EXPECT_FALSE(Settings::load(app.data_dir).schedules.at(0).enabled) << "a once-only recording is off after it ran";

    // Stopped by hand: the schedule is let go within a second, with no text of its own.
    use_schedules(r, {scheduled("sched:hand", tone_station(), w + 200, Repeat::Once, 30)});
    r.check_at(w + 200);
    EXPECT_EQ(r.take(), Texts{"Scheduled recording started: Tone One"});
    r.run_for(1s);
    app.dispatch(Action(K::Record));
    ASSERT_TRUE(one_said(r.take_until("Recording saved to "), "Recording saved to "));
    r.check_at(w + 201);
    EXPECT_EQ(r.take(), Texts{});
    EXPECT_FALSE(app.active_schedule);
    EXPECT_FALSE(Settings::load(app.data_dir).schedules.at(0).enabled);

    // Recording by hand when one is due: skipped, and not tried again in this run.
    app.dispatch(Action(K::Record));
    EXPECT_EQ(r.take(), Texts{"Recording started"});
    use_schedules(r, {scheduled("sched:busy", alarm_station(), w + 300, Repeat::Once, 30)});
    r.check_at(w + 300);
    EXPECT_EQ(r.take(), Texts{"Scheduled recording skipped: already recording - Wake Up"});
    app.dispatch(Action(K::Record));
    r.take_until("Recording saved to ");
    r.check_at(w + 301);
    r.check_at(w + 302);
    EXPECT_EQ(r.take(), Texts{});
    EXPECT_FALSE(app.tuner->is_recording());
    EXPECT_EQ(app.tuner->current()->id, "ice:tone");
}

// Two alarms due in the same second both fire, in list order: the second switches the station
// again. While a recording by hand of another station runs, an alarm leaves its play, and with
// it the recording question, to after the tick (the timer's handler asks it with the object let
// go); an alarm after it in the same check waits behind it, also one for the station recorded.
TEST_F(ScheduleRunner, AlarmsInOneSecondAndTheRecordingQuestion) {
    App& app = r.app();
    use_schedules(r, {scheduled("sched:first", tone_station(), w, Repeat::Once, 60, true),
                      scheduled("sched:second", alarm_station(), w, Repeat::Once, 60, true)});
    r.check_at(w);
    EXPECT_EQ(r.take(), (Texts{"Alarm: Tone One", "Alarm: Wake Up"}));
    ASSERT_TRUE(app.tuner->current());
    EXPECT_EQ(app.tuner->current()->id, "ice:alarm");
    ASSERT_EQ(app.station_history.size(), 2u);
    EXPECT_EQ(app.station_history[0].id, "ice:tone");
    EXPECT_TRUE(app.asking_steps.empty());

    app.play_station(tone_station());
    ASSERT_TRUE(r.run_until([&] { return r.buffered() > 0.5; }, 20s));
    app.dispatch(Action(K::Record));
    ASSERT_TRUE(app.tuner->is_recording());
    r.take();
    use_schedules(r, {scheduled("sched:wake", alarm_station(), w + 60, Repeat::Once, 60, true),
                      scheduled("sched:same", tone_station(), w + 60, Repeat::Once, 60, true)});
    r.check_at(w + 60);
    EXPECT_EQ(r.take(), (Texts{"Alarm: Wake Up", "Alarm: Tone One"}));
    EXPECT_TRUE(app.tuner->is_recording()) << "nothing played within the tick";
    EXPECT_EQ(app.tuner->current()->id, "ice:tone");
    ASSERT_EQ(app.asking_steps.size(), 2u);
    EXPECT_EQ(std::get<Station>(app.asking_steps[0]).id, "ice:alarm");
    EXPECT_EQ(std::get<Station>(app.asking_steps[1]).id, "ice:tone");
    for (const auto& stored : Settings::load(app.data_dir).schedules)
        EXPECT_FALSE(stored.enabled) << stored.id << ": once-only, off once fired";
    // Later checks ask nothing more.
    r.check_at(w + 61);
    EXPECT_EQ(r.take(), Texts{});
    EXPECT_EQ(app.asking_steps.size(), 2u);
    app.asking_steps.clear();
}

// A recording due while another scheduled recording runs waits for it: the running one is the
// only one looked after, and the other starts (late) at the first check after it ended, for
// what is left of its own time. Where the first went is said once its file is complete, which
// may come before or after the second starts.
TEST_F(ScheduleRunner, ARecordingDueWhileAnotherRunsStartsWhenItEnds) {
    App& app = r.app();
    start_recording({scheduled("sched:first", tone_station(), w, Repeat::Once, 2),
                     scheduled("sched:second", alarm_station(), w + 60, Repeat::Once, 3)});
    for (std::int64_t t : {w + 60, w + 61, w + 119}) r.check_at(t);
    EXPECT_EQ(r.take(), Texts{});
    EXPECT_EQ(app.active_schedule, "sched:first");
    EXPECT_EQ(app.tuner->current()->id, "ice:tone");

    r.check_at(w + 120);
    EXPECT_FALSE(app.tuner->is_recording());
    EXPECT_FALSE(app.active_schedule);

    r.check_at(w + 121);
    Texts said = r.take_until("Scheduled recording saved to ");
    ASSERT_EQ(said.size(), 2u) << testing::PrintToString(said);
    std::ranges::sort(said);
    EXPECT_TRUE(said[0].starts_with("Scheduled recording saved to ")) << said[0];
    EXPECT_EQ(said[1], "Scheduled recording started: Wake Up");
    EXPECT_EQ(app.active_schedule, "sched:second");
    EXPECT_EQ(app.active_schedule_start, static_cast<std::uint64_t>(w + 60));
    r.run_for(1500ms);
    r.check_at(w + 239);
    EXPECT_EQ(r.take(), Texts{});
    r.check_at(w + 240);
    ASSERT_TRUE(one_said(r.take_until("Scheduled recording saved to "), "Scheduled recording saved to "));
    EXPECT_EQ(files_in(r.rec()).size(), 2u);
}

// A dialog left open holds back only what starts: the running scheduled recording ends at its
// time and says where it went, and what falls due meanwhile starts once the dialog closes.
TEST_F(ScheduleRunner, ARecordingEndsOnTimeUnderAnOpenDialog) {
    App& app = r.app();
    start_recording({scheduled("sched:first", tone_station(), w, Repeat::Once, 1),
                     scheduled("sched:next", alarm_station(), w + 60, Repeat::Once, 5)});
    app.modal_open = true;
    r.check_at(w + 59);
    EXPECT_EQ(r.take(), Texts{});
    EXPECT_TRUE(app.tuner->is_recording());
    r.check_at(w + 60);
    EXPECT_FALSE(app.tuner->is_recording());
    ASSERT_TRUE(one_said(r.take_until("Scheduled recording saved to "), "Scheduled recording saved to "));
    EXPECT_FALSE(app.active_schedule);
    EXPECT_FALSE(Settings::load(app.data_dir).schedules.at(0).enabled) << "a once-only recording is off after it ran";
    EXPECT_EQ(files_in(r.rec()).size(), 1u);

    // Still open: the next one waits for it.
    for (std::int64_t t : {w + 61, w + 62}) r.check_at(t);
    EXPECT_EQ(r.take(), Texts{});
    EXPECT_EQ(app.tuner->current()->id, "ice:tone");
    app.modal_open = false;
    r.check_at(w + 63);
    EXPECT_EQ(r.take(), Texts{"Scheduled recording started: Wake Up"});
    EXPECT_EQ(app.active_schedule, "sched:next");
    r.run_for(1s);
    app.dispatch(Action(K::Record));
    r.take_until("Recording saved to ");
}

// What falls due while a scheduled recording runs and cannot start before its own time is over
// is skipped, and said once: an alarm (its five minutes pass before the recording ends) and a
// recording that lies wholly inside the running one. Skipped, neither starts later, not even
// when the user stops the running recording while the skipped one's time is still on. What
// can start after the running one ends says nothing and waits (see the test above).
TEST_F(ScheduleRunner, WhatCannotWaitForTheRunningRecordingIsSaidSkipped) {
    App& app = r.app();
    start_recording({scheduled("sched:long", tone_station(), w, Repeat::Once, 30),
                     scheduled("sched:alarm", alarm_station(), w + 60, Repeat::Daily, 60, true),
                     scheduled("sched:inside", alarm_station(), w + 120, Repeat::Once, 5)});
    for (std::int64_t t : {w + 59, w + 60, w + 61, w + 119, w + 120, w + 121, w + 300}) r.check_at(t);
    // Both are of the same station, so their times are said too.
    EXPECT_EQ(r.take(), (Texts{"Alarm skipped: already recording - Wake Up, 22:01",
                               "Scheduled recording skipped: already recording - Wake Up, 22:02"}));
    EXPECT_EQ(app.tuner->current()->id, "ice:tone");
    EXPECT_EQ(app.active_schedule, "sched:long");
    const auto stored = Settings::load(app.data_dir).schedules;
    EXPECT_TRUE(stored.at(1).enabled) << "a daily alarm stays on for the next day";

    // Stopped by hand while the skipped recording's time is still on: it does not start.
    app.dispatch(Action(K::Record));
    r.take_until("Recording saved to ");
    for (std::int64_t t : {w + 301, w + 302, w + 303}) r.check_at(t);
    EXPECT_EQ(r.take(), Texts{});
    EXPECT_FALSE(app.active_schedule);
    EXPECT_FALSE(app.tuner->is_recording());
    EXPECT_EQ(app.tuner->current()->id, "ice:tone");
}

}  // namespace
}  // namespace sm
