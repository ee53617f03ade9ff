// The playback pipeline against ffplay and mpv on the same loopback stream (a
// local icecast2 MP3 mount with a 1 kHz tone, played into a PulseAudio null
// sink whose monitor is recorded without pause):
//   1. time to the first sound on the sink's monitor: our pipeline as a player
//      program started cold (a new process each run), with the default 1000 ms
//      start hold and with 0 ms, against ffplay started cold; and the real
//      program, running, from Enter on its station to the first block in which
//      the tone stands on the sink, against a running `mpv --idle` told
//      `loadfile URL replace` over its IPC socket (and beside ffplay's cold
//      start, which is other work: that line gives no verdict);
//   2. CPU time per minute of playback, our player program against ffplay.
// The contenders take turns, at least seven runs each; the figures are
// medians. The cold starts count the first 10 ms block louder than -40 dBFS
// after the launch.
//
// The real program needs a display: run outside one, the bench starts itself
// again under tests/packages/gui/run-in-xvfb.
//
//   pipeline_bench [RUNS [PLAY_SECONDS]]      defaults 7 (the least) and 10
//   pipeline_bench --play URL START_MS        our player alone (used by the bench)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/real_program.hpp"
#include "bench/report.hpp"
#include "bench/running_mpv.hpp"
#include "bench/sound_monitor.hpp"
#include "core/base/buffer.hpp"
#include "core/stream/engine.hpp"
#include "core/media/output.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sm;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pulse = test::pulse;

namespace {

constexpr double tone_hz = 1000;  // the MP3 mount's sine

// User plus system CPU seconds of a running process, from /proc.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_per_minute(const std::vector<std::string>& argv, int play_seconds) {
    auto child = pulse::Child::spawn(argv);
    if (!child) throw std::runtime_error("cannot start " + argv[0]);
    std::this_thread::sleep_for(std::chrono::seconds(play_seconds));
    const double cpu = cpu_seconds(child->pid());
    child->stop();
    return cpu * 60.0 / play_seconds;
}

}  // namespace

// The bench itself; a failure unwinds, so that icecast2 and PulseAudio are stopped.
int measure(int argc, char** argv) {
    const int rounds = std::max(7, argc >= 2 ? std::atoi(argv[1]) : 7);
    const int play_seconds = std::max(5, argc >= 3 ? std::atoi(argv[2]) : 10);
    ::unsetenv("http_proxy");

    auto server = pulse::Server::start();
    if (!server) throw std::runtime_error("PulseAudio did not start");
    ::setenv("PULSE_SINK", "radio_48k", 1);
    test::Icecast ice;
    if (auto ok = ice.start({.tones = {test::Tone::Mp3}, .wait_for_audio = true}); !ok)
        throw std::runtime_error(std::string("icecast: ") + ok.message());
    const std::string url = ice.url(test::Tone::Mp3);
    const std::string self = bench::self_path();
    const std::vector<std::string> ffplay = {"ffplay", "-nodisp", "-autoexit", "-loglevel", "error", "-f", "mp3", url};
    const std::vector<std::string> ours_1000 = {self, "--play", url, "1000"};
    const std::vector<std::string> ours_0 = {self, "--play", url, "0"};

    {
        test::TempDir dir;
        bench::write_program_data(dir / "data", url, 1);
        ::setenv("SUNDERMERE_DATA", (dir / "data").c_str(), 1);
        bench::own_folders(dir.path());
        bench::Monitor monitor(server->dir() / "monitor.raw");
        while (!monitor.flowing()) std::this_thread::sleep_for(10ms);
        bench::RunningProgram program(dir.path(), monitor);
        bench::RunningMpv mpv(dir / "mpv.sock");
        bench::announce("time to first sound: ffplay and our player started cold, the running program's Enter and "
                        "a running mpv's loadfile, " + std::to_string(rounds) + " each, taken in turn");
        auto cold = [&](const std::vector<std::string>& argv) {
            return [&] {
                auto t = bench::first_sound_once(monitor, argv);
                if (!t) throw std::runtime_error("no sound heard from " + bench::command_line(argv));
                return *t * 1e3;
            };
        };
        const auto ms = bench::in_turn(
            rounds, {cold(ffplay), cold(ours_1000), cold(ours_0), [&] { return program.enter_to_sound(tone_hz); },
                     [&] { return mpv.play_from_silence(monitor, url, tone_hz); }});
        const double peer = bench::median(ms[0]);
        bench::print({"time to first sound of a cold start, start hold 1000 ms", bench::median(ms[1]),
                      "ffplay -f mp3", peer, "ms", bench::Better::Lower, std::nullopt});
        bench::print({"time to first sound of a cold start, start hold 0 ms", bench::median(ms[2]),
                      "ffplay -f mp3", peer, "ms", bench::Better::Lower, std::nullopt});
        const double enter = bench::median(ms[3]);
        bench::print({"the program's Enter to first sound, in the running program", enter,
                      "running mpv --idle, loadfile URL replace", bench::median(ms[4]), "ms", bench::Better::Lower,
                      1.0});
        bench::print({"the program's Enter to first sound, in the running program, against ffplay's launch to first "
                      "sound (ffplay has no command to play in a running player: unlike work, no verdict)",
                      enter, "ffplay -f mp3 cold start", peer, "ms", bench::Better::Lower, std::nullopt});
    }
    bench::announce("CPU time of playback: ours and ffplay, " + std::to_string(play_seconds) + " s each, " +
                    std::to_string(rounds) + " times, taken in turn");
    auto [ours_cpu, peer_cpu] = bench::interleaved(rounds, [&] { return cpu_per_minute(ours_1000, play_seconds); },
                                                   [&] { return cpu_per_minute(ffplay, play_seconds); });
    bench::print({"CPU time per minute of playback", ours_cpu * 1e3, "ffplay", peer_cpu * 1e3, "ms",
                  bench::Better::Lower, std::nullopt});
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--play")
        return bench::play(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])));
    bench::under_xvfb(argc, argv);
    try {
        return measure(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
