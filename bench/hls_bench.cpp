// Live HLS against ffplay -nodisp and mpv --no-video on the same stream: AAC
// in one-second transport-stream segments (made by ffmpeg, a 1 kHz tone), a
// sliding window of six that a loopback server advances in real time, played
// into a PulseAudio null sink:
//   1. time from launch to the first sound on the sink's monitor, cold, our
//      pipeline as a player program against each peer;
//   2. the real program, running, from Enter on the station to the first block
//      in which the tone stands on the sink, against a running `mpv --idle`
//      told `loadfile URL replace` over its IPC socket (and beside ffplay's cold
//      start, which is other work: that line gives no verdict);
//   3. CPU time per minute of playback, measured by wait4 over runs of a
//      fixed length (each player is stopped with SIGTERM).
// Ours and the peers take turns; the figures are medians.
//
// The real program needs a display: run outside one, the bench starts itself
// again under tests/packages/gui/run-in-xvfb.
//
//   hls_bench [ROUNDS [PLAY_SECONDS]]      defaults 7 and 15
//   hls_bench --play URL SECONDS           our player alone (0: until SIGTERM)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/real_program.hpp"
#include "bench/report.hpp"
#include "bench/running_mpv.hpp"
#include "bench/sound_monitor.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/hls_server.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sm;
using namespace std::chrono_literals;

namespace {

constexpr double tone_hz = 1000;  // the segments' sine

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
    bench::under_xvfb(argc, argv);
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

    const Contender ours{"ours", {bench::self_path(), "--play", url, "0"}};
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

        // The real program, running: Enter on the station against a running mpv's loadfile.
        bench::write_program_data(dir / "data", url, 1);
        ::setenv("SUNDERMERE_DATA", (dir / "data").c_str(), 1);
        bench::own_folders(dir.path());
        bench::RunningProgram program(dir.path(), monitor);
        bench::RunningMpv mpv(dir / "mpv.sock");
        bench::announce("the program's Enter, a running mpv's loadfile and ffplay's cold start, " +
                        std::to_string(rounds) + " each, taken in turn");
        const auto ms = bench::in_turn(std::max(rounds, 7),
                                       {[&] { return program.enter_to_sound(tone_hz); },
                                        [&] { return mpv.play_from_silence(monitor, url, tone_hz); },
                                        [&] {
                                            auto t = bench::first_sound_once(monitor, peers[0].argv);
                                            if (!t) bench::fail("no sound from " + peers[0].name);
                                            return *t * 1000.0;
                                        }});
        const double enter = bench::median(ms[0]);
        bench::print({"live HLS (AAC in TS): the program's Enter to first sound, in the running program", enter,
                      "running mpv --idle, loadfile URL replace", bench::median(ms[1]), "ms", bench::Better::Lower,
                      1.0});
        bench::print({"live HLS (AAC in TS): the program's Enter to first sound, in the running program, against "
                      "ffplay's launch to first sound (ffplay has no command to play in a running player: unlike "
                      "work, no verdict)",
                      enter, peers[0].name + " cold start", bench::median(ms[2]), "ms", bench::Better::Lower,
                      std::nullopt});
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
