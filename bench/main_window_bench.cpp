// Enter in the running program against `loadfile` in a running mpv, on one local icecast2 MP3
// mount played into a PulseAudio null sink whose monitor is recorded without pause: from the
// key (or the command) to the first 10 ms block in which the mount's tone stands on the sink.
// The program is launched once with 20,000 stations in its tree and left running; each round
// presses Enter on the first station and stops it again with Ctrl+S. mpv runs idle beside it
// (`mpv --idle --no-video --input-ipc-server`), told `loadfile URL replace` and `stop` over its
// socket. Nothing is warm on either side: the program's stop drops its streams, and mpv keeps
// nothing. The two take turns, at least seven rounds each; the figures are medians.
// (Launch to the window shown is startup_bench's.)
//
//   main_window_bench [ROUNDS]      default 7 (the least)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/real_program.hpp"
#include "bench/report.hpp"
#include "bench/running_mpv.hpp"
#include "bench/sound_monitor.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sm;
using namespace std::chrono_literals;
namespace pulse = test::pulse;

namespace {

constexpr std::size_t station_count = 20000;
constexpr double tone_hz = 1000;  // the MP3 mount's sine

int measure(int rounds) {
    bench::no_proxies();
    auto server = pulse::Server::start();
    if (!server) bench::fail("PulseAudio did not start");
    ::setenv("PULSE_SINK", "radio_48k", 1);
    test::Icecast ice;
    if (auto ok = ice.start({.tones = {}, .mounts = {{test::Tone::Mp3, "/tone.mp3", {.frequency = int(tone_hz)}}},
                             .wait_for_audio = true});
        !ok)
        bench::fail(std::string("icecast: ") + ok.message());
    const std::string url = ice.url(test::Tone::Mp3);

    test::TempDir dir;
    bench::write_program_data(dir / "data", url, station_count);
    ::setenv("SUNDERMERE_DATA", (dir / "data").c_str(), 1);
    bench::own_folders(dir.path());

    bench::Monitor monitor(server->dir() / "monitor.raw");
    for (int i = 0; i < 500 && !monitor.flowing(); ++i) std::this_thread::sleep_for(10ms);
    if (!monitor.flowing()) bench::fail("the sink's monitor records nothing");

    bench::announce("Enter in the running program (20,000 stations) against loadfile in a running mpv, " +
                    std::to_string(rounds) + " rounds each, taken in turn");
    bench::RunningProgram program(dir.path(), monitor);
    bench::RunningMpv mpv(dir / "mpv.sock");
    auto [ours, theirs] = bench::interleaved(
        rounds, [&] { return program.enter_to_sound(tone_hz); },
        [&] { return mpv.play_from_silence(monitor, url, tone_hz); });
    bench::print({"Enter on a station in the running program (20,000 stations) to its first sound", ours,
                  "running mpv --idle, loadfile URL replace", theirs, "ms", bench::Better::Lower, 1.0});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bench::under_xvfb(argc, argv);
    const int rounds = std::max(7, argc >= 2 ? std::atoi(argv[1]) : 7);
    try {
        return measure(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
