// Write Buffer… on a full 30-minute time-shift buffer at 48 kHz (345.6 MB of 16-bit stereo),
// through the real application object and its 50 ms tick:
//   1. from the command to "Buffer saved to " shown by the tick, against ffmpeg writing the
//      same samples (read from a raw file) as WAV;
//   2. the longest gap between two ticks while the save runs, against the tick period: the
//      save goes on the blocking pool, so the window's keys, speech and timers go on.
// Both write into /dev/shm when it exists (else the temporary folder), so that the disk of a
// shared machine does not decide the figure. Ours and ffmpeg take turns, at least seven runs
// each; the figures are medians.
//
//   buffer_save_bench [ROUNDS]      default 7 (the least)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/shell/speech.hpp"
#include "bench/report.hpp"
#include "core/media/timeshift.hpp"
#include "tests/support/fake_audio_host.hpp"
#include "tests/support/tuner_doubles.hpp"

using namespace sm;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t minutes = 30;
constexpr auto tick_period = 50ms;

fs::path scratch_root() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
    return fs::temp_directory_path();
}

struct Saved {
    double seconds = 0;
    double longest_gap_ms = 0;
};

struct Ours {
    fs::path dir;
    std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>();
    test::FakeStreams streams;
    std::unique_ptr<App> app;

    explicit Ours(const fs::path& d) : dir(d) {
        host->devices.push_back(test::FakeDeviceSpec{"Speakers"});
        speech::set_deliver([](const wxWeakRef<wxWindow>&, std::string_view, std::uint8_t) {});
        AppPorts ports;
        ports.audio = host;
        ports.data_dir = dir / "data";
        ports.start_stream = streams.starter();
        fs::create_directories(*ports.data_dir);
        auto made = App::create(MainWindow{}, std::move(ports));
        if (!made) bench::fail("the application object: " + made.error().fmt());
        app = std::move(*made);
        app->settings.timeshift.minutes = minutes;
        app->settings.recording.dir = (dir / "rec").string();
        app->save_settings();
        Station s;
        s.id = "bench:one";
        s.name = "Bench Radio";
        s.url = "http://127.0.0.1:9/";
        app->play_station(s);
        const auto& buffer = app->tuner->timeshift_buffer();
        if (!buffer || buffer->rate() != rate) bench::fail("no 48 kHz time-shift buffer");
        // A 440 Hz sine, a second at a time, until the window is full.
        std::vector<float> second(2 * rate);
        for (std::uint32_t i = 0; i < rate; ++i)
            second[2 * i] = second[2 * i + 1] = 0.25f * std::sin(6.2831853f * 440.0f * static_cast<float>(i) / rate);
        for (std::uint32_t s = 0; s < minutes * 60; ++s) buffer->push(second);
        if (buffer->buffered_seconds().first < minutes * 60 - 1) bench::fail("the buffer did not fill");
    }
    ~Ours() {
        app.reset();
        speech::set_deliver({});
    }

    // The whole held window as raw 16-bit samples, for the peer.
    void write_raw(const fs::path& raw) {
        const auto& buffer = app->tuner->timeshift_buffer();
        std::ofstream out(raw, std::ios::binary);
        std::vector<float> piece(60 * rate);
        std::vector<std::int16_t> pcm(piece.size());
        for (std::uint64_t from = buffer->oldest_frame();;) {
            const std::size_t n = buffer->read(from, piece);
            if (n == 0) break;
            for (std::size_t i = 0; i < n; ++i) pcm[i] = timeshift::extend_i16(piece[i]);
            out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(2 * n));
            from += n / 2;
        }
        if (!out) bench::fail("cannot write the raw samples");
    }

    Saved save() {
        app->message_text.clear();
        const auto t0 = Clock::now();
        app->save_buffer();
        Saved r;
        auto last = Clock::now();
        auto next = last + tick_period;
        while (!app->message_text.starts_with("Buffer saved to ")) {
            std::this_thread::sleep_until(next);
            const auto start = Clock::now();
            r.longest_gap_ms = std::max(r.longest_gap_ms, std::chrono::duration<double, std::milli>(start - last).count());
            last = start;
            next = start + tick_period;
            app->tick();
            if (start - t0 > 120s) bench::fail("no save within two minutes: " + app->message_text);
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const fs::path file(app->message_text.substr(std::string("Buffer saved to ").size()));
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (ec || size < 44 + std::uint64_t{4} * rate * 60 * minutes - 4 * rate) bench::fail("the saved file is short");
        fs::remove(file, ec);
        return r;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const fs::path dir = scratch_root() / ("sm-buffer-save-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};

    bench::announce("filling a 30-minute buffer at 48 kHz");
    Ours ours(dir);
    const fs::path raw = dir / "held.s16";
    ours.write_raw(raw);
    const std::vector<std::string> peer = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", "48000",
                                           "-ac", "2", "-i", raw.string(), "-c:a", "pcm_s16le",
                                           (dir / "peer.wav").string()};

    bench::announce("saving it, against ffmpeg writing the same samples as WAV");
    std::vector<double> gaps;
    auto [ours_s, peer_s] = bench::interleaved(
        rounds,
        [&] {
            const Saved s = ours.save();
            gaps.push_back(s.longest_gap_ms);
            return s.seconds;
        },
        [&] {
            const bench::Run r = bench::run(peer);
            if (!r.ok) bench::fail("ffmpeg did not run: " + bench::command_line(peer));
            return r.wall_s;
        });
    bench::print({"30-minute 48 kHz buffer saved as WAV (command to announcement)", ours_s, "ffmpeg", peer_s, "s",
                  bench::Better::Lower, 1.5});
    bench::print({"longest gap between ticks while saving (median of runs)", bench::median(gaps), "tick period",
                  std::chrono::duration<double, std::milli>(tick_period).count(), "ms", bench::Better::Lower, 2.0});
    const double worst = *std::ranges::max_element(gaps);
    std::printf("longest gap between ticks in any run: %.0f ms (goal: none over 100 ms: %s)\n", worst,
                worst <= 100 ? "met" : "missed");
    return 0;
}
