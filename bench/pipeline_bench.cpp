// The playback pipeline against ffplay on the same loopback stream (a local
// icecast2 MP3 mount with a 1 kHz tone, played into a PulseAudio null sink):
//   1. time from launch to the first sound on the sink's monitor, cold (a new
//      process each run), with the default 1000 ms start hold and with 0 ms;
//   2. CPU time per minute of playback.
// Both players run as child processes and are measured the same way: the
// monitor is recorded continuously and the first 10 ms block louder than
// -40 dBFS after the launch counts as first sound.
//
//   pipeline_bench [RUNS [PLAY_SECONDS]]      defaults 5 and 30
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
#include <string>
#include <thread>
#include <vector>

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

struct Timing {
    std::vector<double> seconds;
    double median() const {
        auto v = seconds;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

Timing first_sound(bench::Monitor& monitor, const std::vector<std::string>& argv, int runs) {
    Timing t;
    for (int r = 0; r < runs; ++r) {
        auto seconds = bench::first_sound_once(monitor, argv);
        if (seconds) t.seconds.push_back(*seconds);
    }
    return t;
}

double cpu_per_minute(const std::vector<std::string>& argv, int play_seconds) {
    auto child = pulse::Child::spawn(argv);
    if (!child) return 0;
    std::this_thread::sleep_for(std::chrono::seconds(play_seconds));
    const double cpu = cpu_seconds(child->pid());
    child->stop();
    return cpu * 60.0 / play_seconds;
}

std::string self_path() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--play") return bench::play(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])));
    const int runs = argc >= 2 ? std::atoi(argv[1]) : 5;
    const int play_seconds = argc >= 3 ? std::atoi(argv[2]) : 30;
    ::unsetenv("http_proxy");

    auto server = pulse::Server::start();
    if (!server) {
        std::fprintf(stderr, "PulseAudio did not start\n");
        return 1;
    }
    ::setenv("PULSE_SINK", "radio_48k", 1);
    test::Icecast ice;
    if (auto ok = ice.start({.tones = {test::Tone::Mp3}, .wait_for_audio = true}); !ok) {
        std::fprintf(stderr, "icecast: %s\n", ok.message());
        return 1;
    }
    const std::string url = ice.url(test::Tone::Mp3);
    const std::string self = self_path();
    const std::vector<std::string> ffplay = {"ffplay", "-nodisp", "-autoexit", "-loglevel", "error", "-f", "mp3", url};
    const std::vector<std::string> ours_1000 = {self, "--play", url, "1000"};
    const std::vector<std::string> ours_0 = {self, "--play", url, "0"};

    int status = 0;
    {
        bench::Monitor monitor(server->dir() / "monitor.raw");
        while (!monitor.flowing()) std::this_thread::sleep_for(10ms);
        const auto peer = first_sound(monitor, ffplay, runs);
        const auto hold = first_sound(monitor, ours_1000, runs);
        const auto none = first_sound(monitor, ours_0, runs);
        if (peer.seconds.empty() || hold.seconds.empty() || none.seconds.empty()) {
            std::fprintf(stderr, "no sound heard (ffplay %zu, ours %zu/%zu runs)\n", peer.seconds.size(),
                         hold.seconds.size(), none.seconds.size());
            status = 1;
        }
        std::printf("time to first sound, median of %d cold starts, start hold 1000 ms: ours %.3f s, ffplay -f mp3 %.3f s, ratio %.2f\n",
                    runs, hold.median(), peer.median(), peer.median() > 0 ? hold.median() / peer.median() : 0);
        std::printf("time to first sound, median of %d cold starts, start hold 0 ms: ours %.3f s, ffplay -f mp3 %.3f s, ratio %.2f\n",
                    runs, none.median(), peer.median(), peer.median() > 0 ? none.median() / peer.median() : 0);
    }
    const double ours_cpu = cpu_per_minute(ours_1000, play_seconds);
    const double peer_cpu = cpu_per_minute(ffplay, play_seconds);
    std::printf("CPU time per minute of playback (%d s measured): ours %.2f s, ffplay %.2f s, ratio %.2f\n", play_seconds,
                ours_cpu, peer_cpu, peer_cpu > 0 ? ours_cpu / peer_cpu : 0);
    return status;
}
