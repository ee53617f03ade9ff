// The real program against its peers, all left alone on a PulseAudio null sink:
//   1. idle: the program started with nothing playing and an empty library, beside
//      `mpv --idle --no-video` and a wx window with the same controls made with wx alone
//      (bench/minimal_frame --controls); CPU time a minute and wake-ups a second (context
//      switches of all threads) over the same 60 s window, 30 s after their start; several
//      rounds, medians. The goals are absolute (at most 10 ms of CPU a minute and 0.2
//      wake-ups a second, on a quiet machine); the peers' figures are shown beside them;
//   2. playing: the program playing one local icecast2 MP3 mount (the last
//      station, played at start), `mpv --no-video URL` on the same mount beside
//      it; CPU time per minute over the same window, several rounds, medians.
//      The goal line plays a station with no neighbour in its list, so one
//      stream against mpv's one. A station played from a list warms the next
//      one for the first 25 s (a second stream decoding); that case has a line
//      of its own, without a goal, since mpv does no such work.
// The processes compared run at the same time, so the machine's load falls on all alike; the
// load average is printed.
//
// The program needs a display: run outside one, the bench starts itself again
// under tests/packages/gui/run-in-xvfb.
//
//   idle_bench [IDLE_SECONDS [PLAY_ROUNDS [IDLE_ROUNDS]]]   defaults 60, 3 and 3
//   SM_IDLE_BEFORE=PROGRAM   another build of the program (say, before a change) runs
//                            beside this one; its lines have no goal
//   SM_BENCH_VERBOSE=1       the program's threads that switch at least once in two seconds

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
#include <tuple>
#include <utility>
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

constexpr auto settle = 5s;             // start-up, first window, first fills
// Idle is measured once the start is over: the toolkit's own one-off timers of the first
// seconds (the same in the wx window beside it) and the engine's idle workers ending.
constexpr auto idle_settle = 30s;
constexpr int play_seconds = 10;        // one playing window
constexpr double idle_cpu_goal = 10;    // ms of CPU a minute
constexpr double idle_wake_goal = 0.2;  // wake-ups a second

// What each live thread of a process has used so far: CPU seconds (the scheduler's nanosecond
// count, not the clock-tick one) and context switches. Keyed by name and id: a window counts
// each thread from its first sight, and a thread that ended within it is not subtracted.
struct ThreadUsage {
    double cpu_s = 0;
    unsigned long long switches = 0;
};
using Usage = std::map<std::string, ThreadUsage>;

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
            std::string comm = slurp(task + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            ThreadUsage& t = u[comm + " " + e->d_name];
            t.switches = field_of(status, "voluntary_ctxt_switches") + field_of(status, "nonvoluntary_ctxt_switches");
            t.cpu_s = static_cast<double>(std::strtoull(slurp(task + "/schedstat").c_str(), nullptr, 10)) / 1e9;
        }
        ::closedir(d);
    }
    return u;
}

// What each thread used between the two readings.
Usage used_between(const Usage& before, const Usage& after) {
    Usage out;
    for (const auto& [name, t] : after) {
        auto was = before.find(name);
        const ThreadUsage zero;
        const ThreadUsage& b = was == before.end() ? zero : was->second;
        out[name] = {t.cpu_s - b.cpu_s, t.switches - b.switches};
    }
    return out;
}

struct Window {
    double cpu_ms_per_min = 0;
    double wakes_per_s = 0;
};

// Measures the processes over the same window; the first one's busy threads are told with
// SM_BENCH_VERBOSE.
std::vector<Window> measure_all(const std::vector<pid_t>& pids, std::chrono::seconds length, const char* label) {
    std::vector<Usage> before;
    for (pid_t p : pids) before.push_back(usage(p));
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(length);
    std::vector<Window> out;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (std::size_t i = 0; i < pids.size(); ++i) {
        Window w;
        for (const auto& [name, t] : used_between(before[i], usage(pids[i]))) {
            w.cpu_ms_per_min += t.cpu_s * 1000.0 * 60.0 / s;
            w.wakes_per_s += static_cast<double>(t.switches) / s;
            if (i == 0 && std::getenv("SM_BENCH_VERBOSE") && t.switches >= s / 2)
                std::fprintf(stderr, "%s: ours %s %.2f/s\n", label, name.c_str(), static_cast<double>(t.switches) / s);
        }
        out.push_back(w);
    }
    return out;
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
    if (!c.stations.empty()) s.last_station = c.stations.front();
    lib.collections.push_back(std::move(c));
    std::filesystem::create_directories(data);
    if (!lib.save(data) || !s.save(data)) bench::fail("cannot write the data folder");
}

// An absolute goal, with every peer's figure beside ours.
void print_absolute(const std::string& what, double ours, const std::vector<std::pair<std::string, double>>& peers,
                    const std::string& unit, std::optional<double> goal) {
    std::printf("%s: ours %s %s", what.c_str(), bench::number(ours).c_str(), unit.c_str());
    for (const auto& [peer, theirs] : peers)
        std::printf(", %s %s %s", peer.c_str(), bench::number(theirs).c_str(), unit.c_str());
    if (goal)
        std::printf(" (goal <= %s %s: %s)", bench::number(*goal).c_str(), unit.c_str(), ours <= *goal ? "met" : "missed");
    std::printf("\n");
    std::fflush(stdout);
}

std::optional<pulse::Child> launch(const std::vector<std::string>& argv) {
    auto child = pulse::Child::spawn(argv);
    if (!child) bench::fail("cannot start " + argv[0]);
    return child;
}

// A program of ours with its own data folder and runtime folder (so that two copies do not
// take each other for a second copy).
std::optional<pulse::Child> launch_ours(const std::string& program, const std::filesystem::path& data,
                                        const std::filesystem::path& run) {
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    ::setenv("SUNDERMERE_DATA", data.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    return launch({program});
}

int measure(int idle_seconds, int play_rounds, int idle_rounds) {
    bench::no_proxies();
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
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
    const char* before = std::getenv("SM_IDLE_BEFORE");
    const bool with_before = before && *before;

    // 1. Idle: every contender at once over each window.
    {
        write_data(dir / "idle", url, false, 0);
        if (with_before) write_data(dir / "idle-before", url, false, 0);
        const double load_before = load_average();
        bench::announce("idle for " + std::to_string(idle_seconds) + " s, " + std::to_string(idle_rounds) +
                        " rounds: the program with nothing playing and an empty library, mpv --idle and a wx "
                        "window with the same controls beside it" +
                        (with_before ? ", and the program before" : "") + "; load average " +
                        bench::number(load_before));
        std::vector<std::vector<Window>> rounds;
        for (int r = 0; r < idle_rounds; ++r) {
            auto ours = launch_ours(SM_PROGRAM, dir / "idle", dir / "run");
            auto mpv_args = mpv_base;
            mpv_args.push_back("--idle");
            auto mpv = launch(mpv_args);
            auto frame = launch({SM_MINIMAL_FRAME, "--controls"});
            std::optional<pulse::Child> old;
            if (with_before) old = launch_ours(before, dir / "idle-before", dir / "run-before");
            std::this_thread::sleep_for(idle_settle);
            std::vector<pid_t> pids{ours->pid(), mpv->pid(), frame->pid()};
            if (old) pids.push_back(old->pid());
            rounds.push_back(measure_all(pids, std::chrono::seconds(idle_seconds), "idle"));
            if (::kill(ours->pid(), 0) != 0) bench::fail("the program ended while idle");
            for (auto* c : {&ours, &mpv, &frame, &old})
                if (*c) (*c)->stop();
        }
        auto med = [&](std::size_t who, double Window::*field) {
            std::vector<double> v;
            for (const auto& w : rounds) v.push_back(w[who].*field);
            return bench::median(v);
        };
        for (const auto& [what, field, unit, goal] :
             {std::tuple{"CPU a minute", &Window::cpu_ms_per_min, "ms", idle_cpu_goal},
              std::tuple{"wake-ups a second", &Window::wakes_per_s, "/s", idle_wake_goal}}) {
            const std::vector<std::pair<std::string, double>> peers{
                {"mpv --idle --no-video", med(1, field)}, {"wx window with the same controls", med(2, field)}};
            print_absolute(std::string("idle, nothing playing, empty library: ") + what, med(0, field), peers, unit, goal);
            if (with_before)
                print_absolute(std::string("before: idle, nothing playing, empty library: ") + what, med(3, field), peers,
                               unit, std::nullopt);
        }
        std::printf("load average %s at the start of the idle rounds, %s at the end\n",
                    bench::number(load_before).c_str(), bench::number(load_average()).c_str());
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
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
    if (with_before) {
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
            const auto w = measure_all({ours->pid(), mpv->pid()}, std::chrono::seconds(play_seconds), "playing");
            p.ours.push_back(w[0].cpu_ms_per_min);
            p.mpv.push_back(w[1].cpu_ms_per_min);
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
    const int idle_rounds = std::max(1, argc >= 4 ? std::atoi(argv[3]) : 3);
    bench::under_xvfb(argc, argv);
    try {
        return measure(idle_seconds, play_rounds, idle_rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
