// The tuner against a running mpv (`mpv --idle --no-video --input-ipc-server`, told
// `loadfile URL replace` over its socket) on the same local icecast2 MP3 mounts (500, 1500 and
// 1000 Hz), played into a PulseAudio null sink whose monitor is recorded without pause; each
// figure is timed from the call or the command to the first 10 ms block in which the
// station's tone stands on the sink:
//   1. switching between two stations 2.5 s after the last switch: ours to a neighbour the
//      tuner has prebuffered those 2.5 s (goal: 100 ms at most), mpv to the station it played
//      before; mpv has no warm neighbour, so that line gives no verdict;
//   2. a third station with nothing playing and nothing warm, on both sides the same work.
// The tuner runs in this process, driven as the application drives it (a tick every 10 ms
// here, with the output's start reports). Ours and mpv take turns, each alone on the sink, at
// least seven runs each; the figures are medians.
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
#include "bench/running_mpv.hpp"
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

constexpr auto hold = 2500ms;  // on a station before the next switch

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

int measure(int rounds) {
    bench::no_proxies();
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

    bench::Monitor monitor(server->dir() / "monitor.raw");
    for (int i = 0; i < 500 && !monitor.flowing(); ++i) std::this_thread::sleep_for(10ms);
    if (!monitor.flowing()) bench::fail("the sink's monitor records nothing");
    bench::RunningMpv mpv(dir / "mpv.sock");

    // Each side plays alone: the other is stopped and the sink silent first.
    bool ours_on = false, mpv_on = false;
    auto only = [&](bool ours) {
        if (ours && mpv_on) mpv.stop();
        if (!ours && ours_on) driver.tuner().stop();
        if ((ours && mpv_on) || (!ours && ours_on)) {
            if (!bench::wait_quiet(monitor)) bench::fail("the other player did not stop");
        }
        (ours ? mpv_on : ours_on) = false;
    };

    // Switching between the first two stations, 2.5 s after the last switch. The tuner holds
    // each as the other's neighbour, so the one switched to has been prebuffered those 2.5 s.
    std::size_t ours_at = 0, mpv_at = 0;
    auto warm_switch = [&] {
        only(true);
        if (!ours_on) {
            monitor.arm(mounts[ours_at].hz);
            driver.tuner().play_index(std::span(stations).first(2), ours_at, Clock::now());
            if (!driver.until_heard(monitor)) bench::fail("no sound from " + stations[ours_at].url);
            ours_on = true;
        }
        driver.run_for(hold);
        const std::size_t to = 1 - ours_at;
        monitor.arm(mounts[to].hz);
        const auto t0 = Clock::now();
        driver.tuner().play_index(std::span(stations).first(2), to, t0);
        const auto hit = driver.until_heard(monitor);
        monitor.disarm();
        if (!hit) bench::fail("the warm neighbour was not heard");
        ours_at = to;
        return ms_since(t0, *hit);
    };
    auto mpv_switch = [&] {
        only(false);
        if (!mpv_on) {
            (void)mpv.loadfile_to_sound(monitor, stations[mpv_at].url, mounts[mpv_at].hz);
            mpv_on = true;
        }
        std::this_thread::sleep_for(hold);
        const std::size_t to = 1 - mpv_at;
        const double ms = mpv.loadfile_to_sound(monitor, stations[to].url, mounts[to].hz);
        mpv_at = to;
        return ms;
    };
    bench::announce("switching stations in a running player: ours and mpv, " + std::to_string(rounds) +
                    " runs each, taken in turn");
    auto warm = bench::in_turn(rounds, {warm_switch, mpv_switch});
    const double ours_warm = bench::median(warm[0]);
    bench::print({"warm switch to a neighbour, play_index to its tone on the sink", ours_warm, "goal", 100.0, "ms",
                  bench::Better::Lower, 1.0});
    bench::print({"switch 2.5 s after the last in a running player: ours to a neighbour prebuffered those 2.5 s, "
                  "mpv to the station it played before (it has no warm neighbour and keeps nothing of it: "
                  "unlike work, no verdict)",
                  ours_warm, "running mpv --idle, loadfile URL replace", bench::median(warm[1]), "ms",
                  bench::Better::Lower, std::nullopt});

    // The third station, with nothing playing and nothing warm on either side.
    auto cold_tune = [&] {
        only(true);
        driver.tuner().stop();
        if (!bench::wait_quiet(monitor)) bench::fail("the tuner did not stop");
        monitor.arm(mounts[2].hz);
        const auto t0 = Clock::now();
        driver.tuner().play_index(std::span(stations).subspan(2, 1), 0, t0);
        const auto hit = driver.until_heard(monitor);
        monitor.disarm();
        if (!hit) bench::fail("no sound from a cold tune");
        ours_on = true;
        return ms_since(t0, *hit);
    };
    auto mpv_cold = [&] {
        only(false);
        mpv.stop();
        if (!bench::wait_quiet(monitor)) bench::fail("mpv did not stop");
        const double ms = mpv.loadfile_to_sound(monitor, stations[2].url, mounts[2].hz);
        mpv_on = true;
        return ms;
    };
    bench::announce("a station with nothing warm in a running player: ours and mpv, " + std::to_string(rounds) +
                    " runs each, taken in turn");
    auto cold = bench::in_turn(rounds, {cold_tune, mpv_cold});
    driver.tuner().stop();
    mpv.stop();
    bench::print({"a station with nothing playing and nothing warm, in a running player: play_index (start hold "
                  "1000 ms) to its tone on the sink",
                  bench::median(cold[0]), "running mpv --idle, loadfile URL replace", bench::median(cold[1]), "ms",
                  bench::Better::Lower, 1.0});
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
