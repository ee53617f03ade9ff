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

std::atomic<bool> quit{false};

// Our pipeline as a player program: engine, ring and player into radio_48k.
int play(const std::string& url, std::uint32_t start_ms) {
    std::signal(SIGTERM, [](int) { quit = true; });
    std::signal(SIGINT, [](int) { quit = true; });
    buffer::start_ms = start_ms;
    auto player = Player::create(audio::pulse_host(), std::string("radio_48k"));
    if (!player) {
        std::fprintf(stderr, "player: %s\n", player.error().fmt().c_str());
        return 1;
    }
    player->send(PlayerCommand::SetFmSound{false});
    test::TempDir dir;
    auto engine = Engine::create(dir / "resolve.json", player->rate());
    if (!engine) return 1;
    Station s;
    s.id = "bench:1";
    s.name = "Bench";
    s.url = url;
    auto handle = Engine::start_stream((*engine)->context(), s, [](const StreamEvent&) {});
    player->send(PlayerCommand::SetSource{handle.ring, 1});
    while (!quit) std::this_thread::sleep_for(10ms);
    return 0;
}

// The sink's monitor, recorded without pause; remembers when it last heard sound.
class Monitor {
public:
    explicit Monitor(const std::filesystem::path& file) : file_(file) {
        rec_ = pulse::Child::spawn({"parec", "-d", "radio_48k.monitor", "--raw", "--latency-msec=10",
                                    "--format=s16le", "--rate=48000", "--channels=2"},
                                   file);
        reader_ = std::thread([this] { read_loop(); });
    }
    ~Monitor() {
        stop_ = true;
        reader_.join();
        if (rec_) rec_->stop();
    }
    bool flowing() const { return flowing_; }
    bool loud() const { return loud_; }
    void arm() {
        std::lock_guard lock(mutex_);
        hit_.reset();
        armed_ = true;
    }
    std::optional<Clock::time_point> hit() {
        std::lock_guard lock(mutex_);
        return hit_;
    }
    void disarm() {
        std::lock_guard lock(mutex_);
        armed_ = false;
    }

private:
    void read_loop() {
        int fd = -1;
        std::vector<char> pending;
        char buf[1920];
        constexpr int threshold = 328;  // -40 dBFS of 32768
        while (!stop_) {
            if (fd < 0) fd = ::open(file_.c_str(), O_RDONLY);
            ssize_t n = fd < 0 ? 0 : ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            const auto now = Clock::now();
            pending.insert(pending.end(), buf, buf + n);
            while (pending.size() >= 1920) {  // 10 ms blocks
                bool loud = false;
                for (std::size_t i = 0; i + 1 < 1920; i += 2) {
                    const int v = static_cast<std::int16_t>(static_cast<unsigned char>(pending[i]) |
                                                            (static_cast<unsigned char>(pending[i + 1]) << 8));
                    if (v > threshold || v < -threshold) {
                        loud = true;
                        break;
                    }
                }
                pending.erase(pending.begin(), pending.begin() + 1920);
                flowing_ = true;
                loud_ = loud;
                std::lock_guard lock(mutex_);
                if (armed_ && loud && !hit_) hit_ = now;
            }
        }
        if (fd >= 0) ::close(fd);
    }

    std::filesystem::path file_;
    std::optional<pulse::Child> rec_;
    std::thread reader_;
    std::atomic<bool> stop_{false}, flowing_{false}, loud_{false};
    std::mutex mutex_;
    bool armed_ = false;
    std::optional<Clock::time_point> hit_;
};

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

// Seconds from the launch to the first sound on the monitor; nothing when
// none came within 15 s.
std::optional<double> first_sound(Monitor& monitor, const std::vector<std::string>& argv) {
    auto quiet = Clock::now();  // 0.3 s of silence before each launch
    while (Clock::now() - quiet < 300ms) {
        std::this_thread::sleep_for(20ms);
        if (monitor.loud()) quiet = Clock::now();
    }
    monitor.arm();
    const auto t0 = Clock::now();
    auto child = pulse::Child::spawn(argv);
    if (!child) return std::nullopt;
    while (!monitor.hit() && Clock::now() - t0 < 15s) std::this_thread::sleep_for(5ms);
    auto hit = monitor.hit();
    monitor.disarm();
    child->stop();
    if (!hit) return std::nullopt;
    return std::chrono::duration<double>(*hit - t0).count();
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
        Monitor monitor(server->dir() / "monitor.raw");
        while (!monitor.flowing()) std::this_thread::sleep_for(10ms);
        bench::announce("time to first sound: ffplay and ours, " + std::to_string(rounds) + " cold starts each, taken in turn");
        const std::vector<std::string>* players[] = {&ffplay, &ours_1000, &ours_0};
        std::vector<double> seconds[3];
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 3; ++k) {
                const int i = (r + k) % 3;  // each player goes first in turn
                auto t = first_sound(monitor, *players[i]);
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
    if (argc >= 4 && std::string(argv[1]) == "--play") return play(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])));
    try {
        return measure(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
