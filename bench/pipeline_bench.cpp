// The playback pipeline against ffplay on the same loopback stream (a local
// icecast2 MP3 mount with a 1 kHz tone, played into a PulseAudio null sink):
//   1. time from launch to the first sound on the sink's monitor, cold (a new
//      process each run), with the default 1000 ms start hold and with 0 ms;
//   2. CPU time per minute of playback.
// The players take turns, at least seven runs each; the figures are medians.
// Both players run as child processes and are measured the same way: the
// monitor is recorded continuously and the first 10 ms block louder than
// -40 dBFS after the launch counts as first sound.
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

#include "bench/report.hpp"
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
        bench::Monitor monitor(server->dir() / "monitor.raw");
        while (!monitor.flowing()) std::this_thread::sleep_for(10ms);
        bench::announce("time to first sound: ffplay and ours, " + std::to_string(rounds) + " cold starts each, taken in turn");
        const std::vector<std::string>* players[] = {&ffplay, &ours_1000, &ours_0};
        std::vector<double> seconds[3];
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 3; ++k) {
                const int i = (r + k) % 3;  // each player goes first in turn
                auto t = bench::first_sound_once(monitor, *players[i]);
                if (!t) throw std::runtime_error("no sound heard from " + bench::command_line(*players[i]));
                seconds[i].push_back(*t);
            }
        }
        const double peer = bench::median(seconds[0]) * 1e3;
        bench::print({"time to first sound of a cold start, start hold 1000 ms", bench::median(seconds[1]) * 1e3,
                      "ffplay -f mp3", peer, "ms", bench::Better::Lower, std::nullopt});
        bench::print({"time to first sound of a cold start, start hold 0 ms", bench::median(seconds[2]) * 1e3,
                      "ffplay -f mp3", peer, "ms", bench::Better::Lower, std::nullopt});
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
    try {
        return measure(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
