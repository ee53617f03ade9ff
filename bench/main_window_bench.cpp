// The real program against mpv on one local icecast2 MP3 mount, played into a
// PulseAudio null sink whose monitor is recorded without pause:
//   1. cold start: from launch to the main frame's AT-SPI "showing" state, with
//      20,000 stations in the main list;
//   2. Enter on the first station row to the first sound of the mount's tone on
//      the sink (the tuning noise that the program plays first is not counted).
// mpv has neither a window nor a list, so both figures are set against its
// launch to first sound on the same mount (`mpv --no-config --no-video`). Ours
// and mpv take turns, at least seven runs each; the figures are medians.
//
// AT-SPI needs a display and a session bus: run outside one, the bench starts
// itself again under tests/packages/gui/run-in-xvfb. The launch and the key
// press go through bench/main_window_probe.py, which watches AT-SPI.
//
//   main_window_bench [ROUNDS]      default 7 (the least)

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.hpp"
#include "bench/sound_monitor.hpp"
#include "core/model/library.hpp"
#include "core/model/settings.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sm;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pulse = test::pulse;

namespace {

constexpr std::size_t station_count = 20000;
constexpr double tone_hz = 1000;  // the MP3 mount's sine

// The probe: a child whose standard input and output are pipes.
class Probe {
public:
    Probe(const std::string& program, const std::filesystem::path& dir) : err_(dir / "probe.err") {
        const auto in = dir / "probe.in", out = dir / "probe.out";
        if (::mkfifo(in.c_str(), 0600) != 0 || ::mkfifo(out.c_str(), 0600) != 0) bench::fail("mkfifo");
        child_ = pulse::Child::spawn({"/bin/sh", "-c", "exec /usr/bin/python3 \"$0\" \"$1\" <\"$2\" >\"$3\"",
                                      std::string(SM_SOURCE_DIR) + "/bench/main_window_probe.py", program,
                                      in.string(), out.string()},
                                     std::nullopt, err_);
        if (!child_) bench::fail("cannot start the AT-SPI probe");
        to_ = std::fopen(in.c_str(), "w");
        from_ = std::fopen(out.c_str(), "r");
        if (!to_ || !from_) bench::fail("cannot talk to the AT-SPI probe");
        expect("ready");
    }
    ~Probe() {
        if (to_) {
            std::fputs("quit\n", to_);
            std::fclose(to_);
        }
        if (from_) std::fclose(from_);
        if (child_) child_->stop();
    }
    // Sends a command and gives the number after the expected word of its answer.
    double ask(const std::string& command, const std::string& word) {
        std::fprintf(to_, "%s\n", command.c_str());
        std::fflush(to_);
        const std::string line = expect(word);
        return std::atof(line.c_str() + word.size());
    }

private:
    std::string expect(const std::string& word) {
        char buf[256];
        if (!std::fgets(buf, sizeof buf, from_)) bench::fail("the AT-SPI probe ended: " + errors());
        std::string line(buf);
        if (line.rfind(word, 0) != 0) bench::fail("the AT-SPI probe said: " + line);
        return line;
    }
    std::string errors() const {
        std::ifstream in(err_);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
    }
    std::filesystem::path err_;
    std::optional<pulse::Child> child_;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

void write_data(const std::filesystem::path& data, const std::string& url) {
    Library lib;
    Collection c;
    c.id = "fen";
    c.name = "Fenwarble";
    // A hundred folders of two hundred, the first station at the top of the tree.
    for (std::size_t f = 0; f < 100; ++f) {
        Folder folder;
        folder.name = "Folder " + std::to_string(f + 1);
        for (std::size_t i = 0; i < station_count / 100; ++i) {
            Station s;
            const std::size_t n = f * (station_count / 100) + i;
            s.id = "bench:" + std::to_string(n);
            s.name = "Station " + std::to_string(n + 1);
            s.url = url;
            (f == 0 && i == 0 ? c.stations : folder.stations).push_back(s);
        }
        c.folders.push_back(std::move(folder));
    }
    lib.collections.push_back(std::move(c));
    std::filesystem::create_directories(data);
    if (!lib.save(data)) bench::fail("cannot write the library");
    Settings s;
    s.play_on_move = false;
    s.play_last_at_startup = false;
    if (!s.save(data)) bench::fail("cannot write the settings");
}

double seconds_of(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

void wait_quiet(bench::Monitor& monitor) {
    auto quiet = Clock::now();
    while (Clock::now() - quiet < 300ms) {
        std::this_thread::sleep_for(20ms);
        if (monitor.loud()) quiet = Clock::now();
    }
}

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
    const auto data = dir / "data";
    write_data(data, url);
    const auto run = dir / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    ::setenv("SUNDERMERE_DATA", data.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);  // mpv makes its folder there
    std::filesystem::create_directories(dir / "home");

    bench::Monitor monitor(server->dir() / "monitor.raw");
    for (int i = 0; i < 500 && !monitor.flowing(); ++i) std::this_thread::sleep_for(10ms);
    if (!monitor.flowing()) bench::fail("the sink's monitor records nothing");

    Probe probe(SM_PROGRAM, dir.path());
    std::vector<double> start_ms, enter_ms, mpv_ms;
    auto ours = [&] {
        wait_quiet(monitor);
        start_ms.push_back(probe.ask("launch", "shown ") * 1000.0);
        // Nothing may sound before the key: a station played at start would make the figure a lie.
        monitor.arm();
        std::this_thread::sleep_for(1s);
        if (monitor.hit()) bench::fail("the program played before Enter");
        monitor.arm(tone_hz);  // the mount's own tone, not the tuning noise
        const double key_at = probe.ask("enter", "key ");
        const auto end = Clock::now() + 15s;
        while (!monitor.hit() && Clock::now() < end) std::this_thread::sleep_for(5ms);
        const auto hit = monitor.hit();
        monitor.disarm();
        if (!hit) bench::fail("no sound after Enter");
        enter_ms.push_back((seconds_of(*hit) - key_at) * 1000.0);
        if (std::getenv("SM_BENCH_VERBOSE"))
            std::fprintf(stderr, "start %.0f ms, enter %.0f ms\n", start_ms.back(), enter_ms.back());
        probe.ask("stop", "stopped ");
    };
    auto mpv = [&] {
        const auto s = bench::first_sound_once(
            monitor, {"mpv", "--no-config", "--no-video", "--no-terminal", "--ao=pulse", url});
        if (!s) bench::fail("no sound from mpv");
        mpv_ms.push_back(*s * 1000.0);
    };
    bench::announce("cold start with " + std::to_string(station_count) +
                    " stations and Enter to first sound, against mpv's launch to first sound, " +
                    std::to_string(rounds) + " runs each, taken in turn");
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            ours();
            mpv();
        } else {
            mpv();
            ours();
        }
    }
    const double mpv_median = bench::median(mpv_ms);
    bench::print({"cold start to the main frame showing (20,000 stations)", bench::median(start_ms),
                  "mpv --no-video launch to first sound", mpv_median, "ms", bench::Better::Lower, 1.0});
    bench::print({"Enter in the station tree to the station's first sound", bench::median(enter_ms),
                  "mpv --no-video launch to first sound", mpv_median, "ms", bench::Better::Lower, 1.0});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(7, argc >= 2 ? std::atoi(argv[1]) : 7);
    if (!std::getenv("SM_XVFB")) {
        // AT-SPI needs a display and a session bus of our own.
        const std::string wrapper = std::string(SM_SOURCE_DIR) + "/tests/packages/gui/run-in-xvfb";
        const std::string self = bench::self_path();
        const std::string n = std::to_string(rounds);
        ::execl(wrapper.c_str(), wrapper.c_str(), self.c_str(), n.c_str(), static_cast<char*>(nullptr));
        bench::fail("cannot run " + wrapper);
    }
    try {
        return measure(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
