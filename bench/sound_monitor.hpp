#pragma once
// What the benches that play into PulseAudio share: our pipeline as a player
// program, the null sink's monitor, recorded without pause, and one cold
// start of a player timed from launch to the first 10 ms block louder than
// -40 dBFS. Armed with a frequency, the monitor waits for that tone instead:
// the first block in which it stands above -40 dBFS, whatever else sounds.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdio>

#include "core/base/buffer.hpp"
#include "core/media/output.hpp"
#include "core/stream/engine.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::atomic<bool> quit{false};

// Our pipeline as a player program: engine, ring and player into radio_48k,
// until SIGTERM or SIGINT, or for `seconds` when given.
inline int play(const std::string& url, std::uint32_t start_ms, std::optional<double> seconds = std::nullopt) {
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
    const auto end = seconds ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(*seconds))
                             : Clock::time_point::max();
    while (!quit && Clock::now() < end) std::this_thread::sleep_for(10ms);
    return 0;
}

// The sink's monitor, recorded without pause; remembers when it last heard sound.
class Monitor {
public:
    explicit Monitor(const std::filesystem::path& file) : file_(file) {
        rec_ = test::pulse::Child::spawn({"parec", "-d", "radio_48k.monitor", "--raw", "--latency-msec=10",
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
    void arm(std::optional<double> tone_hz = std::nullopt) {
        std::lock_guard lock(mutex_);
        hit_.reset();
        armed_ = true;
        tone_hz_ = tone_hz;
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
                std::optional<double> tone;
                {
                    std::lock_guard lock(mutex_);
                    tone = tone_hz_;
                }
                const bool heard = tone && tone_level(pending.data(), *tone) > threshold / 32768.0;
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
                if (armed_ && (tone_hz_ ? heard : loud) && !hit_) hit_ = now;
            }
        }
        if (fd >= 0) ::close(fd);
    }

    // The amplitude of a frequency in the left channel of one 10 ms block of
    // s16le stereo at 48 kHz (Goertzel).
    static double tone_level(const char* block, double hz) {
        constexpr int n = 480;
        const double k = 2.0 * std::cos(2.0 * M_PI * hz / 48000.0);
        double s1 = 0, s2 = 0;
        for (int i = 0; i < n; ++i) {
            const int v = static_cast<std::int16_t>(static_cast<unsigned char>(block[4 * i]) |
                                                    (static_cast<unsigned char>(block[4 * i + 1]) << 8));
            const double s0 = v / 32768.0 + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        return 2.0 * std::sqrt(std::max(power, 0.0)) / n;
    }

    std::filesystem::path file_;
    std::optional<test::pulse::Child> rec_;
    std::thread reader_;
    std::atomic<bool> stop_{false}, flowing_{false}, loud_{false};
    std::mutex mutex_;
    bool armed_ = false;
    std::optional<double> tone_hz_;
    std::optional<Clock::time_point> hit_;
};

// Until the sink has been silent for 0.3 s; false when it was not within `limit`.
inline bool wait_quiet(Monitor& monitor, Clock::duration limit = 20s) {
    const auto end = Clock::now() + limit;
    auto quiet = Clock::now();
    while (Clock::now() - quiet < 300ms) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
        if (monitor.loud()) quiet = Clock::now();
    }
    return true;
}

// One cold start: waits for 0.3 s of silence, launches the player, and gives
// the seconds to its first sound (nothing when none came within 15 s).
inline std::optional<double> first_sound_once(Monitor& monitor, const std::vector<std::string>& argv) {
    if (!wait_quiet(monitor)) return std::nullopt;
    monitor.arm();
    const auto t0 = Clock::now();
    auto child = test::pulse::Child::spawn(argv);
    if (!child) return std::nullopt;
    while (!monitor.hit() && Clock::now() - t0 < 15s) std::this_thread::sleep_for(5ms);
    std::optional<double> seconds;
    if (auto hit = monitor.hit()) seconds = std::chrono::duration<double>(*hit - t0).count();
    monitor.disarm();
    child->stop();
    return seconds;
}

}  // namespace sm::bench
