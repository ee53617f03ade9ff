// Live HLS against ffplay -nodisp and mpv --no-video on the same stream: AAC
// in one-second transport-stream segments (made by ffmpeg), a sliding window
// of six that a loopback server advances in real time, played into a
// PulseAudio null sink. Every player is a child process:
//   1. time from launch to the first sound on the sink's monitor, cold;
//   2. CPU time per minute of playback, measured by wait4 over runs of a
//      fixed length (each player is stopped with SIGTERM).
// Ours and each peer run interleaved; the figures are medians.
//
//   hls_bench [ROUNDS [PLAY_SECONDS]]      defaults 7 and 15
//   hls_bench --play URL SECONDS           our player alone (0: until SIGTERM)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "bench/sound_monitor.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/hls_server.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sm;
using namespace std::chrono_literals;

namespace {

std::string self_path() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

struct Contender {
    std::string name;
    std::vector<std::string> argv;  // plays until SIGTERM
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--play") {
        const double seconds = std::atof(argv[3]);
        return bench::play(argv[2], 1000, seconds > 0 ? std::optional<double>(seconds) : std::nullopt);
    }
    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 7;
    const int play_seconds = argc >= 3 ? std::atoi(argv[2]) : 15;
    ::unsetenv("http_proxy");

    auto pulse = test::pulse::Server::start();
    if (!pulse) bench::fail("PulseAudio did not start");
    ::setenv("PULSE_SINK", "radio_48k", 1);

    // Thirty one-second segments, served again and again with growing numbers.
    test::TempDir dir;
    auto segments = test::ffmpeg_segments(dir.path(), 30.0);
    if (segments.size() < 20) bench::fail("ffmpeg could not make the segments");
    // The last one is short; a loop of whole seconds keeps the window's pace.
    segments.pop_back();
    test::HlsServer server(segments, {.window = 6, .advance = test::HlsServer::Advance::Clock, .every = 1000ms,
                                      .loop = true});
    const std::string url = server.url();

    const Contender ours{"ours", {self_path(), "--play", url, "0"}};
    const std::vector<Contender> peers = {
        {"ffplay -nodisp", {"ffplay", "-nodisp", "-loglevel", "error", url}},
        {"mpv --no-video", {"mpv", "--no-config", "--no-terminal", "--no-video", "--ao=pulse", url}},
    };

    {
        bench::Monitor monitor(pulse->dir() / "monitor.raw");
        for (int i = 0; i < 500 && !monitor.flowing(); ++i) std::this_thread::sleep_for(10ms);
        if (!monitor.flowing()) bench::fail("the sink's monitor records nothing");
        for (const auto& peer : peers) {
            bench::announce("time to first sound against " + peer.name);
            auto once = [&](const Contender& p) {
                auto s = bench::first_sound_once(monitor, p.argv);
                if (!s) bench::fail("no sound from " + p.name);
                return *s * 1000.0;
            };
            auto [a, b] = bench::interleaved(rounds, [&] { return once(ours); }, [&] { return once(peer); });
            bench::print({"time to first sound, live HLS (AAC in TS), cold start", a, peer.name, b, "ms"});
        }
    }
    for (const auto& peer : peers) {
        bench::announce("CPU per minute against " + peer.name + " (" + std::to_string(play_seconds) + " s runs)");
        auto once = [&](const Contender& p) {
            auto r = bench::run(p.argv, "/dev/null", std::chrono::seconds(play_seconds));
            if (!r.ok || r.wall_s <= 0) bench::fail(p.name + " did not play until stopped");
            return r.cpu_s * 60.0 / r.wall_s;
        };
        auto [a, b] = bench::interleaved(rounds, [&] { return once(ours); }, [&] { return once(peer); });
        bench::print({"CPU time per minute of live HLS playback", a * 1000.0, peer.name, b * 1000.0, "ms/min"});
    }
    return 0;
}
