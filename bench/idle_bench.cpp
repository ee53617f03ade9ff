// The real program against mpv, both left alone on a PulseAudio null sink:
//   1. idle: the program started with nothing playing, `mpv --idle --no-video`
//      beside it; CPU time and wake-ups (context switches of all threads) over
//      the same window, after both have settled;
//   2. playing: the program playing one local icecast2 MP3 mount (the last
//      station, played at start), `mpv --no-video URL` on the same mount beside
//      it; CPU time per minute over the same window, several rounds, medians.
//      The goal line plays a station with no neighbour in its list, so one
//      stream against mpv's one. A station played from a list warms the next
//      one for the first 25 s (a second stream decoding); that case has a line
//      of its own, without a goal, since mpv does no such work.
// Both sides run at the same time, so the machine's load falls on both alike.
// The idle goals are absolute (mpv's figures are shown beside them); playing
// is a ratio.
//
// The program needs a display: run outside one, the bench starts itself again
// under tests/packages/gui/run-in-xvfb.
//
//   idle_bench [IDLE_SECONDS [PLAY_ROUNDS]]      defaults 60 and 3
//   SM_IDLE_BEFORE=PROGRAM   another build of the program (say, before a change)
//                            also plays, in turn with this one; its lines have no goal

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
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

#include "bench/real_program.hpp"
#include "bench/report.hpp"
#include "core/model/library.hpp"
#include "core/model/settings.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sm;
using namespace std::chrono_literals;
namespace pulse = test::pulse;

namespace {

constexpr auto settle = 5s;           // start-up, first window, first fills
constexpr int play_seconds = 10;      // one playing window
constexpr double idle_cpu_goal = 100;  // ms of CPU a minute
constexpr double idle_wake_goal = 25;  // wake-ups a second

// What a process has used so far: CPU seconds (the scheduler's nanosecond count, not the
// clock-tick one) and context switches of its live threads.
struct Usage {
    double cpu_s = 0;
    unsigned long long switches = 0;
    std::map<std::string, unsigned long long> by_thread;  // name -> switches
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

unsigned long long field_of(const std::string& status, const std::string& name) {
    auto at = status.find(name + ":");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + name.size() + 1));
}

Usage usage(pid_t pid) {
    Usage u;
    const std::string base = "/proc/" + std::to_string(pid);
    if (DIR* d = ::opendir((base + "/task").c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string task = base + "/task/" + e->d_name;
            const std::string status = slurp(task + "/status");
            const unsigned long long n =
                field_of(status, "voluntary_ctxt_switches") + field_of(status, "nonvoluntary_ctxt_switches");
            u.switches += n;
            u.cpu_s += static_cast<double>(std::strtoull(slurp(task + "/schedstat").c_str(), nullptr, 10)) / 1e9;
            std::string comm = slurp(task + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            u.by_thread[comm + " " + e->d_name] += n;
        }
        ::closedir(d);
    }
    return u;
}

struct Window {
    double cpu_ms_per_min = 0;
    double wakes_per_s = 0;
};

// Measures both processes over the same window.
std::pair<Window, Window> measure_both(pid_t a, pid_t b, std::chrono::seconds length, const char* label) {
    const Usage a0 = usage(a), b0 = usage(b);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(length);
    const Usage a1 = usage(a), b1 = usage(b);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto window = [&](const Usage& x0, const Usage& x1) {
        return Window{(x1.cpu_s - x0.cpu_s) * 1000.0 * 60.0 / s, static_cast<double>(x1.switches - x0.switches) / s};
    };
    if (std::getenv("SM_BENCH_VERBOSE")) {
        for (const auto& [name, n] : a1.by_thread) {
            auto before = a0.by_thread.find(name);
            const double rate = static_cast<double>(n - (before == a0.by_thread.end() ? 0 : before->second)) / s;
            if (rate >= 0.5) std::fprintf(stderr, "%s: ours %s %.1f/s\n", label, name.c_str(), rate);
        }
    }
    return {window(a0, a1), window(b0, b1)};
}

double load_average() {
    double l = 0;
    std::sscanf(slurp("/proc/loadavg").c_str(), "%lf", &l);
    return l;
}

void write_data(const std::filesystem::path& data, const std::string& url, bool play_at_start, int stations = 20) {
    Library lib;
    Collection c;
    c.id = "fen";
    c.name = "Fenwarble";
    for (int i = 0; i < stations; ++i) {
        Station s;
        s.id = "bench:" + std::to_string(i);
        s.name = "Station " + std::to_string(i + 1);
        s.url = url;
        c.stations.push_back(s);
    }
    Settings s;
    s.play_on_move = false;
    s.check_updates = false;
    s.play_last_at_startup = play_at_start;
    s.last_station = c.stations.front();
    lib.collections.push_back(std::move(c));
    std::filesystem::create_directories(data);
    if (!lib.save(data) || !s.save(data)) bench::fail("cannot write the data folder");
}

void print_absolute(const std::string& what, double ours, const std::string& peer, double theirs,
                    const std::string& unit, double goal) {
    std::printf("%s: ours %s %s, %s %s %s (goal <= %s %s: %s)\n", what.c_str(), bench::number(ours).c_str(),
                unit.c_str(), peer.c_str(), bench::number(theirs).c_str(), unit.c_str(), bench::number(goal).c_str(),
                unit.c_str(), ours <= goal ? "met" : "missed");
    std::fflush(stdout);
}

std::optional<pulse::Child> launch(const std::vector<std::string>& argv) {
    auto child = pulse::Child::spawn(argv);
    if (!child) bench::fail("cannot start " + argv[0]);
    return child;
}

int measure(int idle_seconds, int play_rounds) {
    bench::no_proxies();
    auto server = pulse::Server::start();
    if (!server) bench::fail("PulseAudio did not start");
    ::setenv("PULSE_SINK", "radio_48k", 1);
    test::Icecast ice;
    if (auto ok = ice.start({.tones = {test::Tone::Mp3}, .wait_for_audio = true}); !ok)
        bench::fail(std::string("icecast: ") + ok.message());
    const std::string url = ice.url(test::Tone::Mp3);

    test::TempDir dir;
    bench::own_folders(dir.path());

    const std::vector<std::string> mpv_base{"mpv", "--no-config", "--no-video", "--no-terminal", "--ao=pulse"};

    // 1. Idle.
    {
        write_data(dir / "idle", url, false);
        ::setenv("SUNDERMERE_DATA", (dir / "idle").c_str(), 1);
        bench::announce("idle for " + std::to_string(idle_seconds) + " s: the program with nothing playing, " +
                        "mpv --idle beside it");
        auto ours = launch({SM_PROGRAM});
        auto mpv_args = mpv_base;
        mpv_args.push_back("--idle");
        auto mpv = launch(mpv_args);
        std::this_thread::sleep_for(settle);
        auto [o, m] = measure_both(ours->pid(), mpv->pid(), std::chrono::seconds(idle_seconds), "idle");
        if (::kill(ours->pid(), 0) != 0) bench::fail("the program ended while idle");
        print_absolute("idle, nothing playing: CPU a minute", o.cpu_ms_per_min, "mpv --idle --no-video",
                       m.cpu_ms_per_min, "ms", idle_cpu_goal);
        print_absolute("idle, nothing playing: wake-ups a second", o.wakes_per_s, "mpv --idle --no-video",
                       m.wakes_per_s, "/s", idle_wake_goal);
        ours->stop();
        mpv->stop();
    }

    // 2. Playing one station: alone in its list, and first in a list of twenty (the next one warms).
    struct Case {
        std::string program;
        std::filesystem::path data;
        std::vector<double> ours, mpv;
    };
    write_data(dir / "alone", url, true, 1);
    write_data(dir / "list", url, true);
    std::vector<Case> players{{SM_PROGRAM, dir / "alone", {}, {}}, {SM_PROGRAM, dir / "list", {}, {}}};
    const char* before = std::getenv("SM_IDLE_BEFORE");
    if (before && *before) {
        players.push_back({before, dir / "alone", {}, {}});
        players.push_back({before, dir / "list", {}, {}});
    }
    const double load_before = load_average();
    bench::announce("playing one station for " + std::to_string(play_seconds) + " s, mpv on the same mount beside it, " +
                    std::to_string(play_rounds) + " rounds of each case in turn; load average " +
                    bench::number(load_before));
    for (int r = 0; r < play_rounds; ++r) {
        for (std::size_t i = 0; i < players.size(); ++i) {
            Case& p = players[(i + static_cast<std::size_t>(r)) % players.size()];
            ::setenv("SUNDERMERE_DATA", p.data.c_str(), 1);
            auto ours = launch({p.program});
            auto mpv_args = mpv_base;
            mpv_args.push_back(url);
            auto mpv = launch(mpv_args);
            std::this_thread::sleep_for(settle);
            auto [o, m] = measure_both(ours->pid(), mpv->pid(), std::chrono::seconds(play_seconds), "playing");
            p.ours.push_back(o.cpu_ms_per_min);
            p.mpv.push_back(m.cpu_ms_per_min);
            ours->stop();
            mpv->stop();
        }
    }
    const std::string alone = "playing one station (MP3 128k): CPU a minute";
    const std::string warming =
        "playing one station (MP3 128k) with the next in its list warming, the first 25 s after a tune "
        "(mpv warms nothing: no goal): CPU a minute";
    for (std::size_t i = 0; i < players.size(); ++i) {
        const Case& p = players[i];
        const bool ours_now = i < 2;
        std::optional<double> goal;
        if (i == 0) goal = 1.0;
        bench::print({std::string(ours_now ? "" : "before: ") + (i % 2 == 0 ? alone : warming), bench::median(p.ours),
                      "mpv --no-video", bench::median(p.mpv), "ms", bench::Better::Lower, goal});
    }
    std::printf("load average %s at the start of the playing rounds, %s at the end\n",
                bench::number(load_before).c_str(), bench::number(load_average()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int idle_seconds = std::max(5, argc >= 2 ? std::atoi(argv[1]) : 60);
    const int play_rounds = std::max(1, argc >= 3 ? std::atoi(argv[2]) : 3);
    bench::under_xvfb(argc, argv);
    try {
        return measure(idle_seconds, play_rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
