// Recording a live stream to MP3 (192 kb/s CBR, 48 kHz) against ffmpeg doing
// the same from the same address: a local icecast2 MP3 mount (a tone, 44.1 kHz,
// 128 kb/s) that arrives in real time, so both sides decode, resample to
// 48 kHz and encode as they would for a listener.
//
// Both run at the same time on the same mount, so the machine's load falls on
// both alike; CPU time (every thread, the scheduler's nanosecond count) is
// taken over the same window after both have settled, several rounds, medians.
// LAME runs with the same settings on both sides: its defaults (quality 3,
// joint stereo) and a constant 192 kb/s. Each round's two files are checked to
// be MP3 at 48 kHz and 192 kb/s.
//
//   record_bench [ROUNDS [SECONDS]]      defaults 3 and 60
//   record_bench --record URL DIR        our side: records until SIGTERM
//   record_bench --serve                 the mount alone (prints its address), for profiling

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.hpp"
#include "core/media/record.hpp"
#include "core/media/ring.hpp"
#include "core/stream/engine.hpp"
#include "platform/process.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sm;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t kbps = 192;
constexpr auto settle = 5s;  // connected, first audio, encoders running

std::atomic<bool> stopping{false};

// Our side: the stream's engine with the recorder in its taps, the ring drained
// as the audio device would (nothing is played), until SIGTERM.
int record_until_stopped(const std::string& url, const fs::path& dir) {
    ::signal(SIGTERM, [](int) { stopping.store(true); });
    RecordSettings settings;
    settings.format = RecordFormat::Mp3;
    settings.mp3_bitrate_kbps = kbps;
    auto rec = Recorder::start(dir, "Bench", settings, rate, "mp3");
    if (!rec) return 4;
    auto engine = Engine::create(dir / "resolve.json", rate);
    if (!engine) return 2;
    StreamTaps taps;
    taps.recorder = std::make_shared<RecorderSlot>();
    taps.recorder->recorder = std::move(*rec);
    (*engine)->context().taps->insert("bench", taps);
    Station st;
    st.id = "bench";
    st.name = "Bench";
    st.url = url;
    {
        auto handle = Engine::start_stream((*engine)->context(), st, [](const StreamEvent&) {});
        std::vector<float> sink(2 * rate);
        while (!stopping.load()) {
            // Four reads a second keep the ring from filling; the audio
            // device's own reads belong to playing, not to recording.
            (void)handle.ring->read(sink);
            std::this_thread::sleep_for(250ms);
        }
        (*engine)->context().taps->remove("bench");
    }
    std::optional<Recorder> done;
    {
        std::lock_guard lock(taps.recorder->mutex);
        done = std::move(taps.recorder->recorder);
        taps.recorder->recorder.reset();
    }
    auto path = std::move(*done).finish();
    if (!path) {
        std::fprintf(stderr, "recording: %s\n", path.error().fmt().c_str());
        return 5;
    }
    return 0;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// CPU seconds of a running process by thread (name and id): the scheduler's
// nanosecond count, finer than the clock ticks of /proc/<pid>/stat.
std::map<std::string, double> thread_cpu_s(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    std::map<std::string, double> s;
    if (DIR* d = ::opendir(base.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string task = base + "/" + e->d_name;
            std::string comm = slurp(task + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            s[comm + " " + e->d_name] = static_cast<double>(std::strtoull(slurp(task + "/schedstat").c_str(), nullptr, 10)) / 1e9;
        }
        ::closedir(d);
    }
    return s;
}

double total(const std::map<std::string, double>& by_thread) {
    double s = 0;
    for (const auto& [name, cpu] : by_thread) s += cpu;
    return s;
}

process::Child launch(const std::vector<std::string>& argv) {
    process::Options o;
    o.capture = false;
    auto child = process::spawn(argv, o);
    if (!child) bench::fail("cannot start " + argv[0]);
    return std::move(*child);
}

// Stops a recorder with SIGTERM (both finish their file on it) and waits for it.
void stop(process::Child& c, const char* who) {
    c.signal(SIGTERM);
    if (!c.wait_for(20s)) bench::fail(std::string(who) + " did not end after SIGTERM");
}

// The one file the recorder left in `dir` must be MP3 at 48 kHz, 192 kb/s.
void check_file(const fs::path& dir, const char* who) {
    std::optional<fs::path> file;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".mp3") file = e.path();
    if (!file) bench::fail(std::string(who) + " left no MP3 file");
    auto probe = process::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "stream=codec_name,sample_rate,bit_rate", "-of", "csv=p=0", file->string()},
                              {}, 30s);
    const std::string want = "mp3," + std::to_string(rate) + "," + std::to_string(kbps * 1000);
    if (!probe || probe->out.rfind(want, 0) != 0)
        bench::fail(std::string(who) + "'s file is not " + want + ": " + (probe ? probe->out : std::string("?")));
}

void start_mount(test::Icecast& ice) {
    if (auto ok = ice.start({.tones = {test::Tone::Mp3}, .wait_for_audio = true}); !ok)
        bench::fail(std::string("icecast: ") + ok.message());
}

// The mount alone, for profiling one side by hand.
int serve() {
    test::Icecast ice;
    start_mount(ice);
    std::printf("%s\n", ice.url(test::Tone::Mp3).c_str());
    std::fflush(stdout);
    ::pause();
    return 0;
}

// One recorder of a round: its command, folder and CPU a minute of each round.
struct Side {
    std::string name;
    std::vector<std::string> argv;
    fs::path dir;
    std::optional<process::Child> child;
    std::map<std::string, double> before;
    std::vector<double> ms_per_min;
};

std::vector<std::string> ffmpeg_argv(const std::string& url, const fs::path& out, bool s16) {
    std::vector<std::string> a{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", url,
                               "-ar", std::to_string(rate), "-c:a", "libmp3lame", "-b:a", std::to_string(kbps) + "k"};
    if (s16) a.insert(a.end(), {"-sample_fmt", "s16p"});
    a.push_back(out.string());
    return a;
}

int measure(int rounds, int seconds) {
    bench::no_proxies();
    test::Icecast ice;
    start_mount(ice);
    const std::string url = ice.url(test::Tone::Mp3);
    const std::string self = bench::self_path();
    test::TempDir dir;

    // LAME takes 16-bit samples from us (the recorder's conversion), floats
    // from ffmpeg by default: the same settings, but not the same input. The
    // like-for-like peer is given 16-bit samples too; the default one is
    // shown beside it.
    std::vector<Side> sides(3);
    sides[0].name = "ours";
    sides[1].name = "ffmpeg -sample_fmt s16p";
    sides[2].name = "ffmpeg";
    bench::announce("recording the live mount to MP3 for " + std::to_string(seconds) +
                    " s: ours and ffmpeg twice (LAME fed 16-bit samples, and its default floats), all at once, " +
                    std::to_string(rounds) + " rounds");
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < sides.size(); ++i) {
            auto& side = sides[i];
            side.dir = dir / ("side" + std::to_string(i) + "-" + std::to_string(r));
            fs::create_directories(side.dir);
        }
        sides[0].argv = {self, "--record", url, sides[0].dir.string()};
        sides[1].argv = ffmpeg_argv(url, sides[1].dir / "ffmpeg.mp3", true);
        sides[2].argv = ffmpeg_argv(url, sides[2].dir / "ffmpeg.mp3", false);
        // Each goes first in turn.
        for (std::size_t k = 0; k < sides.size(); ++k) {
            auto& side = sides[(k + static_cast<std::size_t>(r)) % sides.size()];
            side.child = launch(side.argv);
        }
        std::this_thread::sleep_for(settle);
        for (auto& side : sides) side.before = thread_cpu_s(side.child->pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::vector<std::map<std::string, double>> after;
        for (auto& side : sides) after.push_back(thread_cpu_s(side.child->pid()));
        const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
        for (std::size_t i = 0; i < sides.size(); ++i) {
            auto& side = sides[i];
            if (side.child->exited()) bench::fail(side.name + " ended before the window did");
            side.ms_per_min.push_back((total(after[i]) - total(side.before)) * 1000 / minutes);
        }
        for (auto& side : sides) stop(*side.child, side.name.c_str());
        if (!sides[0].child->status() || !sides[0].child->status()->ok()) bench::fail("our recorder failed");
        for (auto& side : sides) check_file(side.dir, side.name.c_str());
        if (std::getenv("SM_BENCH_VERBOSE")) {
            std::fprintf(stderr, "round %d:", r + 1);
            for (const auto& side : sides) std::fprintf(stderr, " %s %.0f ms/min;", side.name.c_str(), side.ms_per_min.back());
            std::fprintf(stderr, "\n");
            for (const auto& [name, cpu] : after[0]) {
                auto was = sides[0].before.find(name);
                const double used = cpu - (was == sides[0].before.end() ? 0 : was->second);
                if (used > 0.001) std::fprintf(stderr, "  ours %s: %.0f ms/min\n", name.c_str(), used * 1000 / minutes);
            }
        }
    }
    const std::string what = "recording a live MP3 stream to MP3 192k at 48 kHz: CPU a minute of audio";
    const double ours = bench::median(sides[0].ms_per_min);
    bench::print({what, ours, "ffmpeg -ar 48000 -c:a libmp3lame -b:a 192k -sample_fmt s16p (same LAME settings, 16-bit input)",
                  bench::median(sides[1].ms_per_min), "ms", bench::Better::Lower, 1.0});
    bench::print({what + " (the peer feeds LAME floats: other input)", ours,
                  "ffmpeg -ar 48000 -c:a libmp3lame -b:a 192k", bench::median(sides[2].ms_per_min), "ms",
                  bench::Better::Lower, std::nullopt});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--record") return record_until_stopped(argv[2], argv[3]);
    if (argc >= 2 && std::string(argv[1]) == "--serve") return serve();
    const int rounds = std::max(1, argc >= 2 ? std::atoi(argv[1]) : 3);
    const int seconds = std::max(10, argc >= 3 ? std::atoi(argv[2]) : 60);
    try {
        return measure(rounds, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
