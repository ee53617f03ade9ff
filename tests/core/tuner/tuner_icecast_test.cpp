// The tuner the whole way, driven as the application drives it (one thread,
// a tick every 50 ms with the output's start reports): local icecast2 MP3
// mounts of distinct tones (and an MP3 and an ADTS mount that do not say what
// they send), real streams, the real player into a PulseAudio null sink whose
// monitor tells the stations apart, and recordings of the mounts.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>
#include <type_traits>
#include <variant>

#include "core/media/frames.hpp"
#include "core/media/output.hpp"
#include "core/stream/engine.hpp"
#include "core/tuner/tuner.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/stream_events.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tuner_doubles.hpp"

using namespace std::chrono_literals;
using namespace sm;
namespace fs = std::filesystem;
namespace pulse = test::pulse;
using Clock = std::chrono::steady_clock;
using test::only;

namespace {

// 500, 1000 and 1500 Hz, and a tone that starts at 400 Hz and rises 50 Hz a second.
constexpr int rise_hz = 50;
// And an MP3 and an ADTS mount that do not say what they send.
constexpr const char* unnamed_type = "application/octet-stream";
const std::vector<test::MountSpec> mounts = {
    {test::Tone::Mp3, "/low.mp3", {.frequency = 500}},
    {test::Tone::Mp3, "/mid.mp3", {.frequency = 1000}},
    {test::Tone::Mp3, "/high.mp3", {.frequency = 1500}},
    {test::Tone::Mp3, "/rise.mp3", {.frequency = 400, .rise = rise_hz}},
    {test::Tone::Mp3, "/untyped-mp3", {.frequency = 700, .content_type = unnamed_type}},
    {test::Tone::Aac, "/untyped-adts", {.frequency = 900, .content_type = unnamed_type}},
};

// The sink, the server and the player, shared by the tests of the program.
struct World {
    std::unique_ptr<pulse::Server> pulse;
    test::Icecast ice;
    // Why the server did not start, for every test to say.
    testing::AssertionResult ice_started = testing::AssertionFailure() << "not started";
    std::optional<Player> player;
    test::TempDir dir;
    std::unique_ptr<Engine> engine;
};
World* world = nullptr;

Station station_on(const std::string& mount) {
    Station s;
    s.id = "ice:" + mount.substr(1);
    s.name = "Tone " + mount.substr(1, mount.find('.') - 1);
    s.url = world->ice.url(mount);
    return s;
}

// Runs `tick` every 50 ms until `done`, or false once the limit has passed.
bool tick_until(const std::function<void()>& tick, const std::function<bool()>& done,
                std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        tick();
        if (done()) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

void tick_for(const std::function<void()>& tick, std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    tick_until(tick, [&] { return Clock::now() >= end; }, d + 1s);
}

// A tuner on the real engine and a player (the shared one unless given), ticked by hand.
struct Rig {
    std::shared_ptr<SettingsCell> settings = std::make_shared<SettingsCell>();
    chan::Receiver<TunerEvent> rx;
    std::unique_ptr<Tuner> tuner;
    std::vector<TunerEvent> events;

    Player* player;

    explicit Rig(const Settings& s, Player* on = nullptr) : player(on ? on : &*world->player) {
        settings->value = s;
        auto [tx, r] = chan::unbounded<TunerEvent>();
        rx = std::move(r);
        TunerPorts ports;
        ports.player = std::make_shared<PlayerLink>(*player);
        ports.warm_hosts = [](std::vector<std::string>) {};
        ports.hosts = std::make_shared<HostTable>();
        tuner = std::make_unique<Tuner>(world->engine->context(), std::move(ports), std::move(tx));
        tuner->apply_settings(settings);
    }
    void tick() {
        std::vector<StartReport> reports;
        while (auto r = player->take_report()) reports.push_back(*r);
        tuner->tick(Clock::now(), reports);
        while (auto e = rx.try_recv()) events.push_back(std::move(*e));
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return tick_until([this] { tick(); }, done, limit);
    }
    // The file of a recording let go of, once its writer has completed it; none on a failure,
    // or when it does not come within a long while.
    std::optional<fs::path> finished(const StopOutcome& stopped) {
        if (!stopped) return std::nullopt;
        std::optional<Result<fs::path>> outcome;
        run_until(
            [&] {
                for (auto& e : events)
                    if (auto* f = std::get_if<tuner_event::RecordingFinished>(&e); f && f->recording == *stopped)
                        outcome = f->outcome;
                return outcome.has_value();
            },
            30s);
        if (!outcome || !*outcome) return std::nullopt;
        return **outcome;
    }
    void run_for(std::chrono::milliseconds d) { tick_for([this] { tick(); }, d); }
    // Ticks until an "as received" recording of a 128 kb/s mount holds `d` more of the stream
    // (16 bytes a millisecond), however slowly a busy machine receives it.
    bool run_for_recorded(const fs::path& file, std::chrono::milliseconds d) {
        const auto size = [&] {
            std::error_code ec;
            const auto n = fs::file_size(file, ec);
            return ec ? 0 : static_cast<std::uint64_t>(n);
        };
        const std::uint64_t want = size() + 16 * static_cast<std::uint64_t>(d.count());
        return run_until([&] { return size() >= want; }, d + 60s);
    }
    // Milliseconds the listener has gone back from live: 0 while following live, however much
    // the output holds (on a busy machine its start buffer grows past several seconds, which
    // the timeline also counts between its position and live edge).
    std::uint64_t behind() const { return static_cast<std::uint64_t>(tuner->seconds_behind_live() * 1000); }
    std::uint64_t position() const {
        const auto t = tuner->timeline();
        return t ? t->position_ms : 0;
    }
    // Ticks until the listener, behind live, has heard `d` more, however slowly a busy machine
    // plays it.
    bool run_for_heard(std::chrono::milliseconds d) {
        const std::uint64_t want = position() + static_cast<std::uint64_t>(d.count());
        return run_until([&] { return position() >= want; }, d + 60s);
    }
    bool started(const std::string& id) const {
        return std::ranges::any_of(only<tuner_event::Started>(events), [&](const auto& e) { return e.station_id == id; });
    }
    // What the tuner said, for a failed wait to show why it waited.
    std::string told() const {
        std::string out;
        for (const auto& e : events)
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, tuner_event::Started>) out += "started " + v.station_id + "; ";
                    else if constexpr (std::is_same_v<T, tuner_event::Failed>) out += "failed: " + v.text + "; ";
                    else if constexpr (std::is_same_v<T, tuner_event::Announce>) out += "said: " + v.text + "; ";
                    else if constexpr (std::is_same_v<T, tuner_event::Reconnecting>) out += "reconnecting; ";
                    else if constexpr (std::is_same_v<T, tuner_event::Reconnected>) out += "reconnected; ";
                }, e);
        return out;
    }
    bool titled(const std::string& title) const {
        return std::ranges::any_of(only<tuner_event::Title>(events), [&](const auto& e) { return e.title == title; });
    }
    // The tone the sink plays over `d`, ticking meanwhile.
    pulse::ToneStats listen(std::chrono::milliseconds d) {
        static int n = 0;
        auto capture = pulse::Capture::start("radio_48k", 48000, world->pulse->dir() / ("cap" + std::to_string(++n)));
        if (!capture) return {};
        run_for(d);
        return pulse::analyse(capture->finish(), 48000);
    }
};

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(e.path());
    std::ranges::sort(out);
    return out;
}

// The frequency of each half second of interleaved stereo at 48 kHz.
std::vector<double> tone_steps(const std::vector<float>& samples) {
    std::vector<double> out;
    constexpr std::size_t step = 48000;  // half a second of stereo
    for (std::size_t at = 0; at + step <= samples.size(); at += step)
        out.push_back(pulse::analyse(std::vector<float>(samples.begin() + at, samples.begin() + at + step), 48000)
                          .frequency);
    return out;
}

std::string joined(const std::vector<double>& v) {
    std::string s;
    for (double x : v) s += std::to_string(static_cast<int>(x)) + " ";
    return s;
}

class TunerIcecast : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ::unsetenv("http_proxy");
        world = new World;
        world->pulse = pulse::Server::start();
        if (!world->pulse) return;
        world->ice_started = world->ice.start({.tones = {}, .mounts = mounts, .wait_for_audio = true});
        if (!world->ice_started) return;
        auto player = Player::create(audio::pulse_host(), std::string("radio_48k"));
        if (!player) return;
        world->player.emplace(std::move(*player));
        // No static between stations: the capture hears the tones alone.
        world->player->send(PlayerCommand::SetFmSound{false});
        auto engine = Engine::create(world->dir / "resolve.json", world->player->rate());
        if (engine) world->engine = std::move(*engine);
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(world->pulse) << "PulseAudio did not start";
        ASSERT_TRUE(world->ice_started);
        ASSERT_TRUE(world->ice.running()) << "icecast ended after it started\n" << world->ice.server_log();
        // Still serving every mount: asked until it answers, as a busy server may miss one request.
        std::vector<std::string> listed;
        for (const auto& m : mounts) listed.push_back(m.mount);
        ASSERT_TRUE(world->ice.wait_for_mounts(listed, 30s));
        ASSERT_TRUE(world->player && world->engine);
        ASSERT_EQ(world->player->rate(), 48000u);
        ASSERT_EQ(test::wait_threads_named("decode", 0, 10s), 0) << "streams left by an earlier test";
    }
};

}  // namespace

TEST_F(TunerIcecast, PlayIndexStepsThroughThreeMountsAndStopLeavesNothing) {
    Settings s;
    s.timeshift.minutes = 1;
    Rig rig(s);
    const std::vector<Station> stations = {station_on("/low.mp3"), station_on("/mid.mp3"), station_on("/high.mp3")};
    const double tones[] = {500, 1000, 1500};

    for (std::size_t i = 0; i < stations.size(); ++i) {
        const auto& id = stations[i].id;
        SCOPED_TRACE(id);
        rig.tuner->play_index(stations, i, Clock::now());
        ASSERT_TRUE(rig.run_until([&] { return rig.started(id); }, 15s)) << "no Started";
        const auto latencies = only<tuner_event::StartLatency>(rig.events);
        ASSERT_FALSE(latencies.empty());
        EXPECT_EQ(latencies.back().station_id, id);
        EXPECT_EQ(latencies.back().warm, i > 0) << "the next station was warmed as a neighbour";
        if (i > 0) {
            // From its buffer; the bound only keeps a loaded machine's tick delays in.
            EXPECT_LT(latencies.back().ms, 2000u) << "a warm neighbour starts from its buffer";
        }
        // Only the attached station has taps; its neighbours stream without.
        for (const auto& other : stations)
            EXPECT_EQ(world->engine->context().taps->lookup(other.id).has_value(), other.id == id) << other.id;

        rig.run_for(400ms);
        const auto heard = rig.listen(1200ms);
        EXPECT_GE(heard.sounding_seconds, 0.6);  // of 1.2 s, a loaded machine missing some periods
        EXPECT_NEAR(heard.frequency, tones[i], 10.0);
    }
    EXPECT_EQ(rig.tuner->slots().size(), 2u) << "the playing station and its one neighbour";

    rig.tuner->stop();
    EXPECT_TRUE(rig.tuner->slots().empty());
    EXPECT_EQ(test::wait_threads_named("decode", 0, 10s), 0);
    for (const auto& st : stations) EXPECT_FALSE(world->engine->context().taps->lookup(st.id)) << st.id;
    const auto quiet = rig.listen(600ms);
    EXPECT_LT(quiet.sounding_seconds, 0.1) << "silence after stop";
}

TEST_F(TunerIcecast, RecordingStartSplitAndStopGiveOneFilePerSong) {
    test::TempDir dir;
    Settings s;
    s.timeshift.minutes = 1;
    s.recording.dir = dir.path().string();
    s.recording.split_songs = true;
    Rig rig(s);
    const Station low = station_on("/low.mp3");
    ASSERT_TRUE(world->ice.set_title("/low.mp3", "Artist - One"));
    rig.tuner->play_fresh(low, Clock::now());
    ASSERT_TRUE(rig.run_until([&] { return rig.started(low.id) && rig.titled("Artist - One"); }, 15s));

    const auto first = rig.tuner->start_recording("Artist - One");
    ASSERT_TRUE(first) << first.error().fmt();
    EXPECT_EQ(first->filename().string().rfind("Tone low - Artist - One ", 0), 0u) << *first;
    EXPECT_EQ(first->extension(), ".mp3");
    ASSERT_TRUE(rig.run_for_recorded(*first, 1500ms));
    EXPECT_TRUE(std::holds_alternative<split_outcome::NotApplicable>(rig.tuner->split_recording("Artist - One")));

    ASSERT_TRUE(world->ice.set_title("/low.mp3", "Artist - Two"));
    ASSERT_TRUE(rig.run_until([&] { return rig.titled("Artist - Two"); }, 10s));
    const SplitOutcome split = rig.tuner->split_recording("Artist - Two");
    ASSERT_TRUE(std::holds_alternative<split_outcome::Done>(split));
    EXPECT_EQ(rig.finished(std::get<split_outcome::Done>(split).finished), *first);
    const auto second = files_in(dir.path());
    ASSERT_EQ(second.size(), 2u);
    ASSERT_TRUE(rig.run_for_recorded(second[0] == *first ? second[1] : second[0], 1500ms));
    const auto stopped = rig.finished(rig.tuner->stop_recording());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->filename().string().rfind("Tone low - Artist - Two ", 0), 0u) << *stopped;
    EXPECT_FALSE(rig.tuner->is_recording());
    rig.tuner->stop();

    const auto files = files_in(dir.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], *first);
    EXPECT_EQ(files[1], *stopped);
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        EXPECT_EQ(test::probe_stream(f, "codec_name"), "mp3");
        const auto samples = test::decode_with_ffmpeg(f, 48000);
        ASSERT_TRUE(samples);
        EXPECT_GE(samples->size() / 2 / 48000.0, 1.0);
        EXPECT_NEAR(pulse::analyse(*samples, 48000).frequency, 500.0, 5.0);
    }
}

// On the rising tone a recording shows which moment of the stream each part
// of the file came from.
TEST_F(TunerIcecast, SeekingBackWhileRecordingOriginalRepeatsAndPausingStopsTheCopy) {
    test::TempDir dir;
    Settings s;
    s.timeshift.minutes = 1;
    s.recording.dir = dir.path().string();
    Rig rig(s);
    const Station rise = station_on("/rise.mp3");
    rig.tuner->play_fresh(rise, Clock::now());
    ASSERT_TRUE(rig.run_until([&] { return rig.started(rise.id); }, 15s));
    rig.run_for(1000ms);

    const auto path = rig.tuner->start_recording(std::nullopt);
    ASSERT_TRUE(path) << path.error().fmt();
    ASSERT_TRUE(rig.run_for_recorded(*path, 3000ms));  // live: the stream task writes what arrives
    rig.tuner->seek_by(-3);
    ASSERT_TRUE(rig.run_until([&] { return rig.behind() > 2000; }, 30s)) << "the seek back never took";
    // Live until the output took the seek; the pump's first look copies nothing yet.
    const double live_seconds = static_cast<double>(fs::file_size(*path)) / 16000;  // 128 kb/s
    const std::uint64_t went_back_to = rig.position();
    ASSERT_TRUE(rig.run_for_heard(3000ms));  // behind live: the pump copies what the listener passes
    EXPECT_GT(rig.behind(), 2000u);

    // Paused once the output says so; the pump's last copy comes with the next ticks.
    rig.tuner->set_paused(true);
    ASSERT_TRUE(rig.run_until([&] { return rig.tuner->output_paused(); }, 30s)) << "the output never paused";
    rig.run_for(300ms);
    const auto size_paused = fs::file_size(*path);
    rig.run_for(1500ms);
    EXPECT_EQ(fs::file_size(*path), size_paused) << "nothing is copied while paused";
    rig.tuner->set_paused(false);
    ASSERT_TRUE(rig.run_for_heard(2000ms));
    const std::uint64_t stopped_at = rig.position();
    const auto stopped = rig.finished(rig.tuner->stop_recording());
    rig.tuner->stop();
    ASSERT_TRUE(stopped);
    EXPECT_GT(fs::file_size(*stopped), size_paused);

    const auto samples = test::decode_with_ffmpeg(*stopped, 48000);
    ASSERT_TRUE(samples);
    const auto steps = tone_steps(*samples);
    // About 3 s live, then what the listener heard behind live (about 3 s, and 2 s after the
    // pause), as long as a busy machine took to play it. The copy runs in whole chunks of the
    // ring (a few hundredths of a second each) up to the stop, and from where the pump first saw
    // the seek, which may be a tick after the test saw it (up to a second on a machine loaded
    // past its cores, which the file then lacks); the join of the live part and the copy may cost a
    // frame or two when decoded. It starts at most a chunk before the listener's place, so it never
    // holds much more than was heard.
    const double heard_seconds = static_cast<double>(stopped_at - went_back_to) / 1000;
    const double file_seconds = static_cast<double>(samples->size()) / 2 / 48000;
    const auto why = [&] {
        return std::to_string(live_seconds) + " s live, " + std::to_string(heard_seconds) + " s behind: " + joined(steps);
    };
    EXPECT_GE(file_seconds, live_seconds + heard_seconds - 1.5) << why();
    EXPECT_LE(file_seconds, live_seconds + heard_seconds + 0.5) << why();
    ASSERT_GE(steps.size(), 12u);
    // The tone falls once, and otherwise only rises, without a gap: at most
    // one 50 Hz step in a half second. The fall is the 3 s the listener went
    // back and the output's start buffer, by which what the listener hears
    // trails what arrives (and what the file got while live).
    std::vector<double> falls;
    bool falling = false;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const double d = steps[i] - steps[i - 1];
        if (d < -10.0) {
            if (!falling) falls.push_back(0);
            falls.back() -= d;
            falling = true;
            continue;
        }
        falling = false;
        EXPECT_LE(d, rise_hz * 1.5) << "at " << i / 2.0 << " s: " << joined(steps);
    }
    ASSERT_EQ(falls.size(), 1u) << joined(steps);
    EXPECT_GE(falls[0], 2.5 * rise_hz) << joined(steps);
    EXPECT_LE(falls[0], 10.0 * rise_hz) << joined(steps);
}

namespace {

// Where ffprobe finds each packet of a file: the first one's place and the
// bytes of all of them.
struct Packets {
    std::optional<long> first_pos;
    long bytes = 0;
    std::size_t count = 0;
};

Packets probe_packets(const fs::path& file) {
    Packets p;
    const auto out = pulse::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                 "packet=pos,size", "-of", "csv=p=0", file.string()});
    if (!out) return p;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        const long size = std::stol(line.substr(0, comma));
        const long pos = std::stol(line.substr(comma + 1));
        if (!p.first_pos) p.first_pos = pos;
        p.bytes += size;
        ++p.count;
    }
    return p;
}

// Whether the file's first bytes are a frame header whose successor follows
// it at its length: a frame boundary, not a sync pattern inside a frame.
bool begins_with_a_frame(const std::vector<std::uint8_t>& b) {
    if (auto h = frames::mpeg_header(b, 0)) {
        auto next = frames::mpeg_header(b, h->size);
        return next && next->layer == h->layer;
    }
    if (auto h = frames::adts_header(b, 0)) {
        auto next = frames::adts_header(b, h->length);
        return next && next->shape == h->shape;
    }
    return false;
}

}  // namespace

// "As received" recordings of an MP3 and an ADTS mount that do not say what
// they send, joined mid-frame: one started at once (the stream's facts come
// after the first bytes) and one 20 s behind live (the tuner's pump copies
// chunks of the encoded ring, cut wherever the reads fell). Each begins on a
// frame, and ffprobe reads every byte of it as frames. The two stations play
// side by side on two outputs, so that they share the wait for 20 s of buffer.
TEST_F(TunerIcecast, OriginalRecordingsBeginOnAFrameLiveAndBehindLive) {
    auto second = Player::create(audio::pulse_host(), std::string("radio_48k"));
    ASSERT_TRUE(second) << second.error().fmt();
    second->send(PlayerCommand::SetFmSound{false});
    test::TempDir dir;
    Settings s;
    s.timeshift.minutes = 1;
    s.recording.dir = dir.path().string();
    struct Mount {
        const char* path;
        const char* codec;  // as ffprobe names it
        Player* player;
        std::unique_ptr<Rig> rig;
        Station station;
        fs::path live, behind;
    };
    Mount played[] = {{"/untyped-mp3", "mp3", &*world->player, nullptr, {}, {}, {}},
                      {"/untyped-adts", "aac", &*second, nullptr, {}, {}, {}}};
    for (auto& m : played) {
        m.rig = std::make_unique<Rig>(s, m.player);
        m.station = station_on(m.path);
        m.rig->tuner->play_fresh(m.station, Clock::now());
        // At once: before the stream's first bytes and its facts.
        auto path = m.rig->tuner->start_recording(std::nullopt);
        ASSERT_TRUE(path) << m.path << ": " << path.error().fmt();
    }
    const auto tick_all = [&] {
        for (auto& m : played) m.rig->tick();
    };
    ASSERT_TRUE(tick_until(tick_all,
        [&] { return std::ranges::all_of(played, [](const Mount& m) { return m.rig->started(m.station.id); }); },
        60s))
        << played[0].path << ": " << played[0].rig->told() << "\n" << played[1].path << ": " << played[1].rig->told();
    tick_for(tick_all, 3s);
    for (auto& m : played) {
        const auto stopped = m.rig->finished(m.rig->tuner->stop_recording());
        ASSERT_TRUE(stopped) << m.path;
        m.live = *stopped;
    }

    // 20 s behind live, once the buffer holds that much.
    ASSERT_TRUE(tick_until(tick_all,
        [&] {
            return std::ranges::all_of(played, [](const Mount& m) {
                const auto t = m.rig->tuner->timeline();
                return t && t->live_ms >= t->oldest_ms + 22000;
            });
        },
        60s));
    for (auto& m : played) {
        m.rig->tuner->seek_by(-20);
        auto path = m.rig->tuner->start_recording(std::nullopt);
        ASSERT_TRUE(path) << m.path << ": " << path.error().fmt();
    }
    // Three seconds heard behind live, however slowly a busy machine plays them.
    ASSERT_TRUE(tick_until(tick_all,
        [&] { return std::ranges::all_of(played, [](const Mount& m) { return m.rig->behind() > 15000; }); }, 30s))
        << "a seek back never took";
    std::vector<std::uint64_t> heard_from;
    for (const auto& m : played) heard_from.push_back(m.rig->position() + 3000);
    ASSERT_TRUE(tick_until(tick_all,
        [&] {
            for (std::size_t i = 0; i < std::size(played); ++i)
                if (played[i].rig->position() < heard_from[i]) return false;
            return true;
        },
        60s));
    for (auto& m : played) {
        const auto t = m.rig->tuner->timeline();
        ASSERT_TRUE(t);
        EXPECT_LT(t->position_ms + 15000, t->live_ms) << m.path << " plays behind live";
        const auto stopped = m.rig->finished(m.rig->tuner->stop_recording());
        ASSERT_TRUE(stopped) << m.path;
        m.behind = *stopped;
        m.rig->tuner->stop();
    }

    for (const auto& m : played) {
        for (const auto& file : {m.live, m.behind}) {
            SCOPED_TRACE(file.filename().string());
            const auto bytes = test::read_bytes(file);
            ASSERT_GT(bytes.size(), 16000u);
            EXPECT_TRUE(begins_with_a_frame(bytes));
            EXPECT_EQ(test::probe_stream(file, "codec_name"), m.codec);
            const Packets packets = probe_packets(file);
            EXPECT_EQ(packets.first_pos, 0);
            // Every byte is in a frame; the last frame may be cut short by the stop.
            EXPECT_LE(packets.bytes, static_cast<long>(bytes.size()));
            EXPECT_GE(packets.bytes + 2000, static_cast<long>(bytes.size())) << packets.count << " packets";
            EXPECT_GE(test::probe_duration(file).value_or(0), 2.0);
        }
    }
}
