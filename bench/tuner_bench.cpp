// The tuner against mpv and ffplay on the same local icecast2 MP3 mounts
// (500, 1000 and 1500 Hz), played into a PulseAudio null sink whose monitor is
// recorded without pause:
//   1. warm switch: from `play_index` to a neighbour the tuner has warmed until
//      that station's tone stands on the monitor (goal: 100 ms at most);
//   2. cold tune: from `play_index` with nothing warm to the first sound.
// The tuner runs in this process, driven as the application drives it (a tick
// every 10 ms here, with the output's start reports); its figures are
// timed from the call. mpv and ffplay have no tuner to ask, so theirs are
// a cold start each, timed from launch to the first sound. The three take
// turns, at least seven runs each; the figures are medians.
//
//   tuner_bench [ROUNDS]      default 7 (the least)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.hpp"
#include "bench/sound_monitor.hpp"
#include "core/media/output.hpp"
#include "core/stream/engine.hpp"
#include "core/tuner/tuner.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sm;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pulse = test::pulse;

namespace {

struct Mount {
    std::string path;
    int hz;
};
const std::vector<Mount> mounts = {{"/a.mp3", 500}, {"/b.mp3", 1500}, {"/c.mp3", 1000}};

struct Peer {
    std::string name;
    std::vector<std::string> argv;  // without the address, which comes last
};

double ms_since(Clock::time_point t0, Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

// The tuner on the real engine and player, ticked by hand.
class Driver {
public:
    Driver(const EngineContext& engine, const Player& player) : player_(player) {
        auto [tx, rx] = chan::unbounded<TunerEvent>();
        rx_ = std::move(rx);
        TunerPorts ports;
        ports.player = std::make_shared<PlayerLink>(player);
        tuner_ = std::make_unique<Tuner>(engine, std::move(ports), std::move(tx));
        auto settings = std::make_shared<SettingsCell>();
        tuner_->apply_settings(settings);
    }
    Tuner& tuner() { return *tuner_; }
    void tick() {
        std::vector<StartReport> reports;
        while (auto r = player_.take_report()) reports.push_back(*r);
        tuner_->tick(Clock::now(), reports);
        while (auto e = rx_.try_recv())
            if (auto* f = std::get_if<tuner_event::Failed>(&*e)) bench::fail("the stream failed: " + f->text);
    }
    // Ticks until the monitor hears what it is armed for; its time, or nothing after 10 s.
    std::optional<Clock::time_point> until_heard(bench::Monitor& monitor) {
        const auto end = Clock::now() + 10s;
        while (!monitor.hit() && Clock::now() < end) {
            tick();
            std::this_thread::sleep_for(10ms);
        }
        return monitor.hit();
    }
    void run_for(std::chrono::milliseconds d) {
        const auto end = Clock::now() + d;
        while (Clock::now() < end) {
            tick();
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    const Player& player_;
    chan::Receiver<TunerEvent> rx_;
    std::unique_ptr<Tuner> tuner_;
};

void wait_quiet(bench::Monitor& monitor) {
    auto quiet = Clock::now();
    while (Clock::now() - quiet < 300ms) {
        std::this_thread::sleep_for(20ms);
        if (monitor.loud()) quiet = Clock::now();
    }
}

// Takes turns: in round r the contenders start at r modulo their number.
std::vector<std::vector<double>> in_turn(int rounds, const std::vector<std::function<double()>>& contenders) {
    std::vector<std::vector<double>> out(contenders.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t i = (static_cast<std::size_t>(r) + k) % contenders.size();
            out[i].push_back(contenders[i]());
        }
    return out;
}

int measure(int rounds) {
    ::unsetenv("http_proxy");
    auto server = pulse::Server::start();
    if (!server) bench::fail("PulseAudio did not start");
    ::setenv("PULSE_SINK", "radio_48k", 1);
    test::Icecast ice;
    std::vector<test::MountSpec> specs;
    for (const auto& m : mounts) specs.push_back({test::Tone::Mp3, m.path, {.frequency = m.hz}});
    if (auto ok = ice.start({.tones = {}, .mounts = specs, .wait_for_audio = true}); !ok)
        bench::fail(std::string("icecast: ") + ok.message());

    auto player = Player::create(audio::pulse_host(), std::string("radio_48k"));
    if (!player) bench::fail("player: " + player.error().fmt());
    player->send(PlayerCommand::SetFmSound{false});
    test::TempDir dir;
    auto engine = Engine::create(dir / "resolve.json", player->rate());
    if (!engine) bench::fail("the engine did not start");
    Driver driver((*engine)->context(), *player);

    std::vector<Station> stations;
    for (const auto& m : mounts) {
        Station s;
        s.id = "bench:" + m.path.substr(1);
        s.name = m.path.substr(1);
        s.url = ice.url(m.path);
        stations.push_back(s);
    }
    const std::vector<Peer> peers = {
        {"mpv --no-video", {"mpv", "--no-config", "--no-video", "--ao=pulse", "--no-terminal"}},
        {"ffplay -nodisp", {"ffplay", "-nodisp", "-loglevel", "error", "-f", "mp3"}},
    };

    bench::Monitor monitor(server->dir() / "monitor.raw");
    for (int i = 0; i < 500 && !monitor.flowing(); ++i) std::this_thread::sleep_for(10ms);
    if (!monitor.flowing()) bench::fail("the sink's monitor records nothing");

    auto peer_start = [&](const Peer& p, const std::string& url) {
        driver.tuner().stop();
        auto argv = p.argv;
        argv.push_back(url);
        const auto s = bench::first_sound_once(monitor, argv);
        if (!s) bench::fail("no sound from " + p.name);
        return *s * 1000.0;
    };

    // Warm switch between the first two stations, each the other's neighbour.
    std::size_t on = 0;
    bool playing = false;
    auto warm_switch = [&] {
        if (!playing) {
            monitor.arm(mounts[on].hz);
            driver.tuner().play_index(std::span(stations).first(2), on, Clock::now());
            if (!driver.until_heard(monitor)) bench::fail("no sound from " + stations[on].url);
            playing = true;
        }
        // The neighbour's stream fills past the start hold.
        driver.run_for(2500ms);
        const std::size_t to = 1 - on;
        monitor.arm(mounts[to].hz);
        const auto t0 = Clock::now();
        driver.tuner().play_index(std::span(stations).first(2), to, t0);
        const auto hit = driver.until_heard(monitor);
        monitor.disarm();
        if (!hit) bench::fail("the warm neighbour was not heard");
        on = to;
        return ms_since(t0, *hit);
    };
    auto after_peer = [&](const Peer& p, const std::string& url) {
        const double ms = peer_start(p, url);
        playing = false;
        return ms;
    };

    bench::announce("warm switch to a neighbour: ours, " + peers[0].name + " and " + peers[1].name + ", " +
                    std::to_string(rounds) + " runs each, taken in turn");
    auto warm = in_turn(rounds, {warm_switch, [&] { return after_peer(peers[0], stations[1].url); },
                                 [&] { return after_peer(peers[1], stations[1].url); }});
    const double ours_warm = bench::median(warm[0]);
    bench::print({"warm switch to a neighbour, play_index to its tone on the sink", ours_warm, "goal", 100.0, "ms",
                  bench::Better::Lower, 1.0});
    for (std::size_t i = 0; i < peers.size(); ++i)
        bench::print({"warm switch to a neighbour against a cold start of the peer", ours_warm,
                      peers[i].name + " cold start", bench::median(warm[i + 1]), "ms", bench::Better::Lower,
                      std::nullopt});

    // Cold tune: the third station, with nothing playing and nothing warm.
    auto cold_tune = [&] {
        driver.tuner().stop();
        wait_quiet(monitor);
        monitor.arm();
        const auto t0 = Clock::now();
        driver.tuner().play_index(std::span(stations).subspan(2, 1), 0, t0);
        const auto hit = driver.until_heard(monitor);
        monitor.disarm();
        if (!hit) bench::fail("no sound from a cold tune");
        return ms_since(t0, *hit);
    };
    bench::announce("cold tune to first sound: ours, " + peers[0].name + " and " + peers[1].name + ", " +
                    std::to_string(rounds) + " runs each, taken in turn");
    auto cold = in_turn(rounds, {cold_tune, [&] { return peer_start(peers[0], stations[2].url); },
                                 [&] { return peer_start(peers[1], stations[2].url); }});
    driver.tuner().stop();
    for (std::size_t i = 0; i < peers.size(); ++i)
        bench::print({"cold tune to first sound (start hold 1000 ms)", bench::median(cold[0]),
                      peers[i].name + " cold start", bench::median(cold[i + 1]), "ms", bench::Better::Lower,
                      std::nullopt});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(7, argc >= 2 ? std::atoi(argv[1]) : 7);
    try {
        return measure(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
