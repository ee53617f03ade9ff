// Write Buffer… on a full 30-minute time-shift buffer at 48 kHz (345.6 MB of 16-bit stereo),
// through the real application object and its 50 ms tick:
//   1. from the command to "Buffer saved to " shown by the tick, against ffmpeg writing the
//      same samples (read from a raw file) as WAV, and, without a verdict, against cp copying
//      that raw file: the same bytes with nothing done to them, the floor of any save;
//   2. the longest gap between two ticks while the save runs, against the tick period: the
//      save goes on the blocking pool, so the window's keys, speech and timers go on.
// All write into /dev/shm when it exists (else the temporary folder), so that the disk of a
// shared machine does not decide the figure. Ours, ffmpeg and cp take turns, at least seven
// runs each; the figures are medians.
//
// Each file we save is checked against what was put in the buffer: the WAV header (16-bit
// stereo PCM at 48 kHz, sizes that match the file) and every sample of both channels. The
// buffer is filled with a different tone on each side whose loudness changes every second, so
// a swapped, shifted, repeated or dropped stretch shows. A file that fails fails the bench.
//
//   buffer_save_bench [ROUNDS]      default 7 (the least)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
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

// What goes into the buffer: 440 Hz on the left and 660 Hz on the right (whole cycles in a
// second), each louder or softer every second in its own order.
struct Input {
    std::vector<float> left, right;  // one second of each tone at full scale
    Input() : left(rate), right(rate) {
        for (std::uint32_t i = 0; i < rate; ++i) {
            const double t = static_cast<double>(i) / rate;
            left[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 440 * t));
            right[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 660 * t));
        }
    }
    // The interleaved sample at a position counted from the first pushed.
    float sample(std::uint64_t at) const {
        const std::uint64_t frame = at / 2, s = frame / rate, i = frame % rate;
        return at % 2 == 0 ? (0.1f + 0.15f * static_cast<float>((s * 37) % 100) / 100.0f) * left[i]
                           : (0.1f + 0.15f * static_cast<float>((s * 53) % 100) / 100.0f) * right[i];
    }
};

std::uint32_t le32(const unsigned char* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The saved file against what was put in the buffer: the held frames [from, end) as a
// canonical 44-byte WAV header and 16-bit samples, each within one step of the input scaled
// to 16 bits (the buffer keeps 16 bits). Gives what is wrong, or nothing.
std::optional<std::string> check_saved(const fs::path& file, const Input& input, std::uint64_t from,
                                       std::uint64_t end) {
    std::ifstream in(file, std::ios::binary);
    unsigned char h[44];
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return "no 44-byte header";
    const std::uint64_t data = (end - from) * 4;
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    const auto at = [&](std::size_t o, const char* tag) { return std::memcmp(h + o, tag, 4) == 0; };
    if (!at(0, "RIFF") || !at(8, "WAVE") || !at(12, "fmt ") || !at(36, "data")) return "not a RIFF/WAVE header";
    if (le32(h + 16) != 16 || le16(h + 20) != 1) return "the format chunk is not plain PCM";
    if (le16(h + 22) != 2 || le32(h + 24) != rate || le32(h + 28) != rate * 4 || le16(h + 32) != 4 ||
        le16(h + 34) != 16)
        return "not 16-bit stereo at 48 kHz: channels " + std::to_string(le16(h + 22)) + ", rate " +
               std::to_string(le32(h + 24)) + ", bits " + std::to_string(le16(h + 34));
    if (le32(h + 40) != data) return "the data chunk says " + std::to_string(le32(h + 40)) + " bytes, not " +
                                     std::to_string(data);
    if (le32(h + 4) != 36 + data) return "the RIFF chunk's size is not the file's";
    if (ec || size != 44 + data) return "the file holds " + std::to_string(size) + " bytes, not " +
                                       std::to_string(44 + data);
    std::vector<std::int16_t> piece(2 * rate);
    for (std::uint64_t done = 0; done < 2 * (end - from);) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), 2 * (end - from) - done));
        if (!in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(2 * n)))
            return "the samples end early";
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t position = 2 * from + done + k;
            const float want = input.sample(position) * 32767.0f;
            if (std::fabs(static_cast<float>(piece[k]) - want) > 1.0f) {
                char why[160];
                std::snprintf(why, sizeof why, "frame %llu, %s: %d where %.1f was put in",
                              static_cast<unsigned long long>(position / 2 - from), position % 2 ? "right" : "left",
                              piece[k], want);
                return why;
            }
        }
        done += n;
    }
    return std::nullopt;
}

struct Ours {
    fs::path dir;
    Input input;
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
                // A second at a time, until the window is full.
        std::vector<float> second(2 * rate);
        for (std::uint64_t s = 0; s < minutes * 60; ++s) {
            for (std::uint32_t i = 0; i < 2 * rate; ++i) second[i] = input.sample(s * rate * 2 + i);
            buffer->push(second);
        }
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
        // Nothing was pushed since the fill: the save holds the whole window as it stands.
        const auto& buffer = app->tuner->timeshift_buffer();
        if (buffer->total_frames() - buffer->oldest_frame() < std::uint64_t{rate} * 60 * minutes - rate)
            bench::fail("the buffer holds less than its window");
        if (auto wrong = check_saved(file, input, buffer->oldest_frame(), buffer->total_frames()))
            bench::fail("the saved file " + file.string() + " is not what the buffer held: " + *wrong);
        std::error_code ec;
        fs::remove(file, ec);
        return r;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    // Its files hold about a gigabyte of memory in /dev/shm: gone at any exit, a failed check's too.
    static fs::path dir;
    dir = scratch_root() / ("sm-buffer-save-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(dir, ec);
    });

    bench::announce("filling a 30-minute buffer at 48 kHz");
    Ours ours(dir);
    const fs::path raw = dir / "held.s16";
    ours.write_raw(raw);
    const std::vector<std::string> peer = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", "48000",
                                           "-ac", "2", "-i", raw.string(), "-c:a", "pcm_s16le",
                                           (dir / "peer.wav").string()};

    const std::vector<std::string> copy = {"cp", raw.string(), (dir / "copy.s16").string()};

    bench::announce("saving it, against ffmpeg writing the same samples as WAV and cp copying them");
    std::vector<double> gaps;
    const auto runs = bench::in_turn(
        std::max(rounds, 7),
        {[&] {
             const Saved s = ours.save();
             gaps.push_back(s.longest_gap_ms);
             return s.seconds;
         },
         [&] {
             const bench::Run r = bench::run(peer);
             if (!r.ok) bench::fail("ffmpeg did not run: " + bench::command_line(peer));
             return r.wall_s;
         },
         [&] {
             const bench::Run r = bench::run(copy);
             if (!r.ok) bench::fail("cp did not run: " + bench::command_line(copy));
             return r.wall_s;
         }});
    const std::string what = "30-minute 48 kHz buffer saved as WAV (command to announcement)";
    const double ours_s = bench::median(runs[0]);
    bench::print({what, ours_s, "ffmpeg", bench::median(runs[1]), "s", bench::Better::Lower, 1.5});
    bench::print({what + ", for information", ours_s, "cp of the same samples (a plain copy, the floor)",
                  bench::median(runs[2]), "s", bench::Better::Lower, std::nullopt});
    bench::print({"longest gap between ticks while saving (median of runs)", bench::median(gaps), "tick period",
                  std::chrono::duration<double, std::milli>(tick_period).count(), "ms", bench::Better::Lower, 2.0});
    const double worst = *std::ranges::max_element(gaps);
    std::printf("longest gap between ticks in any run: %.0f ms (goal: none over 100 ms: %s)\n", worst,
                worst <= 100 ? "met" : "missed");
    return 0;
}
