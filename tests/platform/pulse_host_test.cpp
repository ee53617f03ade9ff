// The output against a real PulseAudio daemon with null sinks: what is played
// is captured from the sink's monitor and checked for frequency and level.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/media/output.hpp"
#include "tests/support/pulse_server.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
namespace pulse = test::pulse;

class PulseOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = pulse::Server::start().release();
        ASSERT_NE(server_, nullptr) << "PulseAudio did not start";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        host_ = audio::pulse_host();
    }

    static pulse::Server* server_;
    std::shared_ptr<audio::AudioHost> host_;
};

pulse::Server* PulseOutput::server_ = nullptr;

// A ring holding seconds of a 1 kHz sine at amplitude 0.5.
std::shared_ptr<PcmRing> tone_ring(uint32_t rate, double seconds) {
    auto ring = PcmRing::create(rate);
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate));
        s[2 * i] = s[2 * i + 1] = v;
    }
    ring->push(s);
    return ring;
}

std::optional<StartReport> wait_report(const Player& p, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto r = p.take_report()) return r;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

void wait_drained(const PcmRing& ring, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ring.buffered_frames() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
}

// The device list follows the server's change reports, which arrive a moment after the
// change: a check of the list waits for them.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void expect_tone(const std::vector<float>& capture, uint32_t rate, double min_seconds) {
    const auto st = pulse::analyse(capture, rate);
    std::fprintf(stderr, "tone: %.1f Hz peak %.3f rms %.3f over %.2f s\n", st.frequency, st.peak, st.rms, st.sounding_seconds);
    EXPECT_GE(st.sounding_seconds, min_seconds);
    EXPECT_NEAR(st.frequency, 1000.0, 5.0);
    EXPECT_NEAR(st.peak, 0.5, 0.03);
    EXPECT_NEAR(st.rms, 0.5 / std::sqrt(2.0), 0.02);
}

TEST_F(PulseOutput, ListsSinksByNameWithTheDefaultFirst) {
    EXPECT_EQ(output::list_devices(*host_), (std::vector<std::string>{"radio_48k", "radio_44k"}));
    ASSERT_TRUE(server_->set_default_sink("radio_44k"));
    EXPECT_TRUE(eventually([&] {
        return output::list_devices(*host_) == std::vector<std::string>{"radio_44k", "radio_48k"};
    }));
    ASSERT_TRUE(server_->set_default_sink("radio_48k"));
    EXPECT_TRUE(eventually([&] {
        return output::list_devices(*host_) == std::vector<std::string>{"radio_48k", "radio_44k"};
    }));
}

TEST_F(PulseOutput, PlaysAToneAtTheSinkRate) {
    for (auto [sink, rate] : {std::pair{"radio_48k", 48000u}, std::pair{"radio_44k", 44100u}}) {
        SCOPED_TRACE(sink);
        auto player = Player::create(host_, std::string(sink));
        ASSERT_TRUE(player) << player.error().fmt();
        EXPECT_EQ(player->rate(), rate);
        EXPECT_EQ(player->output().device_name, std::optional<std::string>(sink));

        auto capture = pulse::Capture::start(sink, rate, server_->dir() / (std::string(sink) + ".raw"));
        ASSERT_TRUE(capture);
        auto ring = tone_ring(player->rate(), 1.5);
        player->send(PlayerCommand::SetFmSound{false});
        player->send(PlayerCommand::SetSource{ring, 7});
        auto report = wait_report(*player, 2s);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->token, 7u);
        wait_drained(*ring, 3s);
        std::this_thread::sleep_for(300ms);
        expect_tone(capture->finish(), rate, 1.2);
    }
}

TEST_F(PulseOutput, AnUnknownSinkNameOpensTheDefault) {
    auto player = Player::create(host_, std::string("no_such_sink"));
    ASSERT_TRUE(player) << player.error().fmt();
    EXPECT_EQ(player->output().device_name, std::nullopt);
    EXPECT_EQ(player->watch().requested, std::optional<std::string>("no_such_sink"));
    EXPECT_EQ(player->watch().actual, std::nullopt);
    EXPECT_EQ(player->rate(), 48000u);  // the default sink's rate
}

TEST_F(PulseOutput, UnloadingThePlayingSinkMovesPlaybackToTheDefault) {
    auto module = server_->load_null_sink("radio_tmp", 32000);
    ASSERT_TRUE(module);
    auto player = Player::create(host_, std::string("radio_tmp"));
    ASSERT_TRUE(player) << player.error().fmt();
    ASSERT_EQ(player->output().device_name, std::optional<std::string>("radio_tmp"));
    ASSERT_EQ(player->rate(), 32000u);

    auto capture = pulse::Capture::start("radio_48k", 48000, server_->dir() / "moved.raw");
    ASSERT_TRUE(capture);
    auto ring = tone_ring(player->rate(), 3.0);
    player->send(PlayerCommand::SetFmSound{false});
    player->send(PlayerCommand::SetSource{ring, 1});
    ASSERT_TRUE(wait_report(*player, 2s));
    std::this_thread::sleep_for(300ms);

    ASSERT_TRUE(server_->unload_module(*module));
    auto list = [&] { return output::list_devices(*host_); };
    auto listed = [&](const std::string& name) {
        const auto names = list();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    ASSERT_TRUE(eventually([&] { return !listed("radio_tmp"); }));
    EXPECT_EQ(player->watch_device(list).kind, WatchOutcome::Kind::DeviceLost);
    EXPECT_EQ(player->watch().actual, std::nullopt);
    // The server converts rates, so the default sink keeps the rate every ring is filled at.
    EXPECT_EQ(player->rate(), 32000u);
    EXPECT_EQ(player->take_rate_changed(), std::nullopt);
    EXPECT_EQ(player->watch_device(list).kind, WatchOutcome::Kind::Nothing);

    wait_drained(*ring, 4s);
    std::this_thread::sleep_for(300ms);
    // What was left in the ring went on playing on the default sink.
    expect_tone(capture->finish(), 48000, 1.0);

    // The sink coming back is taken back at the first watch that lists it.
    module = server_->load_null_sink("radio_tmp", 32000);
    ASSERT_TRUE(module);
    ASSERT_TRUE(eventually([&] { return listed("radio_tmp"); }));
    EXPECT_EQ(player->watch_device(list), (WatchOutcome{WatchOutcome::Kind::Using, "radio_tmp"}));
    EXPECT_EQ(player->output().device_name, std::optional<std::string>("radio_tmp"));
    ASSERT_TRUE(server_->unload_module(*module));
}

// The layer tells of sinks that come and go and of a new default, on its own thread, and not
// of a sink's volume or state, which change often and leave the list as it is.
TEST_F(PulseOutput, TellsOfDevicesComingAndGoing) {
    auto counter = std::make_shared<std::atomic<int>>(0);  // outlives a failed check
    std::atomic<int>& told = *counter;
    ASSERT_TRUE(host_->watch_devices([counter] { ++*counter; }));
    ASSERT_FALSE(output::list_devices(*host_).empty());  // connected

    ASSERT_TRUE(server_->pactl({"set-sink-volume", "radio_44k", "40%"}));
    ASSERT_TRUE(server_->pactl({"suspend-sink", "radio_44k", "1"}));
    // The server answers the list after the change reports it sent before: they are in.
    ASSERT_FALSE(output::list_devices(*host_).empty());
    EXPECT_EQ(told.load(), 0);

    auto module = server_->load_null_sink("radio_told", 44100);
    ASSERT_TRUE(module);
    EXPECT_TRUE(eventually([&] { return told.load() > 0; }));
    int before = told.load();
    ASSERT_TRUE(server_->unload_module(*module));
    EXPECT_TRUE(eventually([&] { return told.load() > before; }));
    before = told.load();
    ASSERT_TRUE(server_->set_default_sink("radio_44k"));
    EXPECT_TRUE(eventually([&] { return told.load() > before; }));
    ASSERT_TRUE(server_->set_default_sink("radio_48k"));
    ASSERT_TRUE(server_->pactl({"suspend-sink", "radio_44k", "0"}));

    // Let go: nothing more is told.
    host_->watch_devices({});
    before = told.load();
    module = server_->load_null_sink("radio_told", 44100);
    ASSERT_TRUE(module);
    ASSERT_TRUE(eventually([&] { return output::list_devices(*host_).size() == 3; }));
    EXPECT_EQ(told.load(), before);
    ASSERT_TRUE(server_->unload_module(*module));
}

// With nothing to play the stream is corked, so the server stops asking for silence and
// the sink may suspend; the next command uncorks it and plays at once.
TEST_F(PulseOutput, RestsCorkedWhileNothingSoundsAndWakesForTheNextSound) {
    auto player = Player::create(host_, std::string("radio_48k"));
    ASSERT_TRUE(player) << player.error().fmt();
    auto corked = [&] {
        auto out = server_->pactl({"list", "sink-inputs"});
        return out && out->find("Corked: yes") != std::string::npos;
    };
    player->send(PlayerCommand::SetFmSound{false});
    EXPECT_TRUE(eventually(corked));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto capture = pulse::Capture::start("radio_48k", 48000, server_->dir() / "woken.raw");
        ASSERT_TRUE(capture);
        auto ring = tone_ring(48000, 1.0);
        player->send(PlayerCommand::SetSource{ring, 20u + round});
        auto report = wait_report(*player, 2s);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->token, 20u + round);
        EXPECT_FALSE(corked());
        wait_drained(*ring, 3s);
        std::this_thread::sleep_for(300ms);
        expect_tone(capture->finish(), 48000, 0.8);
        // Stopped: it rests again once the fade is out.
        player->send(PlayerCommand::SetSource{nullptr, 0});
        EXPECT_TRUE(eventually(corked));
    }
}

// A stream told to rest while its thread was held up (a busy machine, a VM) for about as long
// as the server holds, or longer: meanwhile the server played out what it held and asked for
// all of it again, and those requests came while the stream rested. Every wake must bring the
// callback back, whatever the rest missed. Four outputs of their own (each its own server
// connection and thread) rest and wake side by side, 25 times each, so that the holds of 0 to
// 200 ms overlap instead of adding up.
TEST_F(PulseOutput, EveryWakeAfterAHeldUpRestCallsBack) {
    struct Rig {
        std::shared_ptr<audio::AudioHost> host = audio::pulse_host();
        std::atomic<int> calls{0};
        std::atomic<int> hold_ms{-1};  // the next call sleeps this long, and the one after it rests
        std::atomic<bool> rest_next{false};
        std::atomic<bool> rested{false};
        std::string failure;
        std::unique_ptr<audio::Stream> stream;  // goes first: its callback uses the rest
    };
    constexpr int outputs = 4, cycles = 25;
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int i = 0; i < outputs; ++i) {
        auto rig = std::make_unique<Rig>();
        auto device = rig->host->default_device();
        ASSERT_TRUE(device);
        Rig* r = rig.get();
        auto data = [r](std::span<float> buffer) -> audio::Filled {
            std::ranges::fill(buffer, 0.0f);
            ++r->calls;
            if (r->rest_next.exchange(false)) {
                r->rested = true;
                return {.rest = true};
            }
            const int hold = r->hold_ms.exchange(-1);
            if (hold >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(hold));
                r->rest_next = true;
            }
            return {};
        };
        auto built = device->build_stream({2, 48000, 480}, data, [](audio::StreamErrorKind, auto) {});
        ASSERT_TRUE(built) << built.error();
        rig->stream = std::move(*built);
        ASSERT_TRUE(rig->stream->start());
        rigs.push_back(std::move(rig));
    }
    auto run = [&](Rig& r, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> holds(0, 200);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const int hold = holds(random);
            r.rested = false;
            r.hold_ms = hold;
            if (!eventually([&] { return r.rested.load(); }, 1s + std::chrono::milliseconds(hold))) {
                r.failure = "never rested, cycle " + std::to_string(cycle);
                return;
            }
            // What the server asked for during the hold is answered while the stream rests.
            std::this_thread::sleep_for(30ms);
            const int resting = r.calls.load();
            r.stream->wake();
            if (!eventually([&] { return r.calls.load() > resting; }, 1s)) {
                r.failure = "no callback within a second of the wake, cycle " + std::to_string(cycle) +
                            " after a hold of " + std::to_string(hold) + " ms";
                return;
            }
        }
    };
    // An idle null sink has rendered up to two seconds ahead: the first requests come after that.
    for (const auto& r : rigs) ASSERT_TRUE(eventually([&] { return r->calls.load() > 10; }, 5s));
    std::vector<std::thread> threads;
    for (int i = 0; i < outputs; ++i) threads.emplace_back(run, std::ref(*rigs[i]), 75u + i);
    for (auto& t : threads) t.join();
    for (int i = 0; i < outputs; ++i) EXPECT_EQ(rigs[i]->failure, "") << "output " << i;
}

// A stream dropped right after a wake, the uncork still under way: the server's answer must not
// reach the stream that is gone (the sanitizer sees it if it does).
TEST_F(PulseOutput, AStreamDroppedRightAfterAWakeIsNotCalledBack) {
    auto device = host_->default_device();
    ASSERT_TRUE(device);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto resting = [calls](std::span<float> buffer) -> audio::Filled {
        std::ranges::fill(buffer, 0.0f);
        ++*calls;
        return {.rest = true};
    };
    for (int i = 0; i < 20; ++i) {
        auto stream = device->build_stream({2, 48000, 480}, resting, [](audio::StreamErrorKind, auto) {});
        ASSERT_TRUE(stream) << stream.error();
        const int before = calls->load();
        ASSERT_TRUE((*stream)->start());
        ASSERT_GT(calls->load(), before) << "the first period comes with the start, and rests";
        EXPECT_TRUE((*stream)->wake());
    }
    // The answers of the last ones arrive meanwhile.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(output::list_devices(*host_).empty());
}

// The static while a station connects is written ahead of the device; the station's first
// sound replaces what of it is still unplayed instead of waiting behind it, and loses none
// of its own samples doing so.
TEST_F(PulseOutput, TheFirstSoundIsNotQueuedBehindTheStatic) {
    auto player = Player::create(host_, std::string("radio_48k"));
    ASSERT_TRUE(player) << player.error().fmt();
    player->send(PlayerCommand::SetFmSound{true});
    double least_late = 1e9;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto capture = pulse::Capture::start("radio_48k", 48000, server_->dir() / "lead.raw");
        ASSERT_TRUE(capture);
        std::this_thread::sleep_for(200ms);
        const auto tuned = std::chrono::steady_clock::now();
        player->send(PlayerCommand::Tune{});
        std::this_thread::sleep_for(400ms);
        auto ring = tone_ring(48000, 1.0);
        player->send(PlayerCommand::SetSource{ring, 30u + round});
        const auto set = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_report(*player, 2s));
        wait_drained(*ring, 3s);
        player->send(PlayerCommand::SetSource{nullptr, 0});
        std::this_thread::sleep_for(300ms);
        const auto samples = capture->finish();

        // Left channel: where the static starts, and where the tone stands above it.
        auto first_above = [&](float level) {
            for (std::size_t i = 0; i < samples.size(); i += 2)
                if (std::abs(samples[i]) > level) return std::optional<std::size_t>(i / 2);
            return std::optional<std::size_t>();
        };
        const auto noise = first_above(0.004f), tone = first_above(0.3f);
        ASSERT_TRUE(noise && tone);
        const double static_ms = static_cast<double>(*tone - *noise) * 1000.0 / 48000.0;
        const double between_ms = std::chrono::duration<double, std::milli>(set - tuned).count();
        std::fprintf(stderr, "static heard %.1f ms, commands %.1f ms apart\n", static_ms, between_ms);
        least_late = std::min(least_late, static_ms - between_ms);
        const std::vector<float> rest(samples.begin() + static_cast<std::ptrdiff_t>(2 * *tone), samples.end());
        expect_tone(rest, 48000, 0.95);
    }
    // Waiting behind what the device held of the static made the tone ~50 ms later than the
    // commands were apart; replacing it, ~25 ms (the next period, the fade-in to the level
    // looked for, what the sink had already played). A loaded machine only adds: the best round.
    EXPECT_LT(least_late, 40.0);
}

// Runs last: it ends the daemon.
TEST_F(PulseOutput, ZServerLossMarksTheDeviceLost) {
    auto player = Player::create(host_, std::nullopt);
    ASSERT_TRUE(player) << player.error().fmt();
    auto counter = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(host_->watch_devices([counter] { ++*counter; }));
    EXPECT_FALSE(player->output().lost->load());
    server_->stop();
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!player->output().lost->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(player->output().lost->load());
    EXPECT_TRUE(eventually([&] { return counter->load() > 0; })) << "the loss is told";
    // With no server the default cannot be reopened; the watch stays quiet and playback state survives.
    EXPECT_EQ(player->watch_device([&] { return output::list_devices(*host_); }).kind, WatchOutcome::Kind::Nothing);
    EXPECT_EQ(output::list_devices(*host_), std::vector<std::string>{});
    auto again = Player::create(host_, std::string("radio_48k"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().fmt(), "no default output device");
}

}  // namespace
}  // namespace sm
