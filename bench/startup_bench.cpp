// Launch to the main window shown: the real program against the same window's controls made
// with wx alone (minimal_frame --controls: the menu titles, labels, filter, an empty station
// tree, buttons and slider in the same sizers), and, for information, a wxWidgets GTK program
// that shows one empty frame (bench/minimal_frame.cpp, linked with wx alone) and
// `mpv --force-window --idle` (a player's window with nothing in it).
// The program starts three ways: an empty library, 20,000 stations in the main list's root,
// and 20,000 in 100 folders. Play at start is off in all three, so each opens on its first row;
// the flat one also remembers a last station from the middle of the list, as a library that was
// played from does, which the program then only reads and keeps for Play: it selects no row by it.
//
// Every program is launched the same way: spawned from here with the same environment, on one
// Xvfb display with its own D-Bus session and accessibility bus, and the same PulseAudio
// daemon. "Shown" is the same for all: the first drawing on the screen inside a mapped
// top-level window of the launched process (the X server's DAMAGE report on the root window),
// so a window mapped but not yet painted does not count. Besides the time, the CPU the process
// spent until then (all its threads, ended ones too) is given, and the pages it touched for the
// first time (its minor page faults). Each start runs on the CPUs that are the fastest as it is
// launched (OnFastestCpus: on a virtual machine some may run at a third of the others' speed).
// Runs take turns, the figures are medians. Last, for information, how far apart the machine's
// CPUs ran in speed, before and after the runs, and how many each start was given.
//
// After the first drawing the program still works a while: the menus get their items, the icon
// goes into the notification area, a thread loads the network and decoding libraries. For
// information, the CPU the program spends in the 2 s after its first drawing is given, all its
// threads and its GUI thread alone (whose work a listener's first key waits behind), each beside
// the controls' whole program in the same 2 s.
//
// Verdicts: the empty library keeps a goal of 1.2x the controls. The two 20,000-station lines
// have a goal of 1.4x, a guard against regression: what is left of their gap is GTK's own node
// for each row, laying the rows out once and the library read beside the window's building,
// accepted as it is.
//
// The program needs a display: run outside one, the bench starts itself again under
// tests/packages/gui/run-in-xvfb.
//
//   startup_bench [ROUNDS]      default 9 (at least 7)
//   startup_bench --data DIR    writes the three data folders under DIR and ends (for profiling)
//   SM_BENCH_VERBOSE=1          each run's figures on stderr
//   SM_STARTUP_BEFORE=PROGRAM   another build of the program (say, before a change) runs the
//                               three ways too, in the same rounds, and is printed beside ours

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/report.hpp"
#include "bench/xvfb.hpp"
#include "core/model/library.hpp"
#include "core/model/settings.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

// After ours: X11's macros (None, Bool, Status) break other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

extern char** environ;

using namespace sm;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t station_count = 20000;
constexpr double goal = 1.2;
constexpr double guard = 1.4;  // the 20,000-station lines
// How long after the first drawing its CPU is counted.
constexpr auto after_drawing = std::chrono::seconds(2);
const bool verbose = std::getenv("SM_BENCH_VERBOSE") != nullptr;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Each live thread's CPU seconds, by its id.
using ThreadCpu = std::map<long, double>;

struct Shown {
    double ms = 0;      // launch to the first drawing in its mapped window
    double cpu_ms = 0;  // the process's CPU until then
    double faults = 0;  // its minor page faults until then: pages it touched for the first time
    double cpus = 0;    // the CPUs it was started on (OnFastestCpus)
    ThreadCpu threads;  // its threads' CPU then
    // The CPU it spent in the `after_drawing` after the first drawing, all its threads and its
    // first thread (the GUI's) alone; measured only for the runners that ask.
    double after_ms = 0;
    double after_gui_ms = 0;
};

ThreadCpu threads_cpu_of(pid_t pid) {
    ThreadCpu out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(base.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            out[std::strtol(e->d_name, nullptr, 10)] =
                static_cast<double>(std::strtoull(slurp(base + "/" + e->d_name + "/schedstat").c_str(), nullptr, 10)) /
                1e9;
        }
        ::closedir(d);
    }
    return out;
}

// CPU seconds of a process: its live threads' nanosecond counts, or, when more, the process's
// user and system time in clock ticks, which also holds threads that have ended (a thread that
// did its work and ended before the window showed would be missing from the first). Its minor
// faults, ended threads' too, go to `faults`.
double cpu_of(pid_t pid, double& faults) {
    double ticks = 0;
    {
        const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
        // Fields after the command's closing parenthesis; minflt is the 10th, utime and stime
        // the 14th and 15th.
        if (const auto close = stat.rfind(')'); close != std::string::npos) {
            unsigned long long minflt = 0, utime = 0, stime = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %llu %*u %*u %*u %llu %llu",
                            &minflt, &utime, &stime) == 3) {
                ticks = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
                faults = static_cast<double>(minflt);
            }
        }
    }
    double s = 0;
    for (const auto& [tid, seconds] : threads_cpu_of(pid)) s += seconds;
    return std::max(s, ticks);
}

// The CPU a process spends from `then` on for the span, all its threads and its first thread
// alone, in ms. Each thread is read every 10 ms, so one that ends meanwhile counts up to its last
// reading (clock ticks, which hold ended threads whole, are too coarse for so short a span).
std::pair<double, double> cpu_for(pid_t pid, const ThreadCpu& then, std::chrono::milliseconds span) {
    ThreadCpu last = then;
    for (const auto end = Clock::now() + span; Clock::now() < end; std::this_thread::sleep_for(10ms))
        for (const auto& [tid, seconds] : threads_cpu_of(pid)) last[tid] = seconds;
    double all = 0;
    for (const auto& [tid, seconds] : last) all += seconds - (then.contains(tid) ? then.at(tid) : 0.0);
    const double first = last.contains(pid) && then.contains(pid) ? last.at(pid) - then.at(pid) : 0.0;
    return {all * 1000.0, first * 1000.0};
}

// The time of one fixed loop on each CPU this bench may run on, pinned to each in turn.
std::vector<double> cpu_speeds(std::uint64_t loops) {
    std::vector<double> ms(CPU_SETSIZE, 0.0);  // none for a CPU not allowed
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return ms;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) continue;
        const auto t0 = Clock::now();
        volatile std::uint64_t sum = 0;
        for (std::uint64_t i = 0; i < loops; ++i) sum = sum + i;
        ms[static_cast<std::size_t>(cpu)] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    ::sched_setaffinity(0, sizeof allowed, &allowed);
    return ms;
}

// The fastest of those times; 0 when there is none.
double fastest_of(const std::vector<double>& ms) {
    double fastest = 0;
    for (double t : ms)
        if (t > 0 && (fastest == 0 || t < fastest)) fastest = t;
    return fastest;
}

// While it lives, what this bench starts runs on the CPUs that are the fastest now (within 1.25x
// of the fastest one's time). On a virtual machine some CPUs may run at a third of the others'
// speed for seconds at a time, and a start that lands there is slower by as much, whatever the
// program; so every runner is measured on the same kind of CPU, and a ratio compares the
// programs, not the CPUs they happened to get. On a machine whose CPUs run alike, that is all
// of them.
class OnFastestCpus {
public:
    OnFastestCpus() {
        CPU_ZERO(&was_);
        if (::sched_getaffinity(0, sizeof was_, &was_) != 0) return;
        const std::vector<double> ms = cpu_speeds(2'000'000);
        const double fastest = fastest_of(ms);
        cpu_set_t fast;
        CPU_ZERO(&fast);
        for (std::size_t cpu = 0; cpu < ms.size(); ++cpu)
            if (ms[cpu] > 0 && ms[cpu] <= 1.25 * fastest) {
                CPU_SET(cpu, &fast);
                ++count_;
            }
        if (count_ > 0 && ::sched_setaffinity(0, sizeof fast, &fast) == 0) pinned_ = true;
    }
    ~OnFastestCpus() {
        if (pinned_) ::sched_setaffinity(0, sizeof was_, &was_);
    }
    OnFastestCpus(const OnFastestCpus&) = delete;
    OnFastestCpus& operator=(const OnFastestCpus&) = delete;
    int count() const { return pinned_ ? count_ : 0; }

private:
    cpu_set_t was_;
    int count_ = 0;
    bool pinned_ = false;
};

// Watches the X server: windows created and mapped on the root, and every drawing on the
// screen (DAMAGE on the root covers its children).
class Screen {
public:
    Screen() {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) bench::fail("no X display");
        root_ = DefaultRootWindow(dpy_);
        int error_base = 0;
        if (!XDamageQueryExtension(dpy_, &damage_event_, &error_base)) bench::fail("the X server has no DAMAGE");
        pid_atom_ = XInternAtom(dpy_, "_NET_WM_PID", False);
        XSelectInput(dpy_, root_, SubstructureNotifyMask);
        damage_ = XDamageCreate(dpy_, root_, XDamageReportRawRectangles);
        XSync(dpy_, False);
    }
    ~Screen() {
        XDamageDestroy(dpy_, damage_);
        XCloseDisplay(dpy_);
    }

    // Launches the command and waits until a window of it is mapped and drawn in.
    std::pair<pid_t, Shown> launch(const std::vector<std::string>& args, const std::filesystem::path& log) {
        drain();
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::optional<OnFastestCpus> fastest(std::in_place);  // the child keeps them
        cpus_ = fastest->count();
        const auto t0 = Clock::now();
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        fastest.reset();
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) bench::fail("cannot start " + args[0]);

        std::set<::Window> mapped;  // top-level windows of this process, mapped, as rectangles below
        std::map<::Window, XRectangle> where;
        const auto end = t0 + 60s;
        for (;;) {
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == MapNotify && ev.xmap.event == root_ && !ev.xmap.override_redirect) {
                    const ::Window w = ev.xmap.window;
                    if (pid_of(w) != pid) continue;
                    XWindowAttributes at{};
                    if (!XGetWindowAttributes(dpy_, w, &at)) continue;
                    mapped.insert(w);
                    where[w] = XRectangle{static_cast<short>(at.x), static_cast<short>(at.y),
                                          static_cast<unsigned short>(at.width), static_cast<unsigned short>(at.height)};
                    if (verbose)
                        std::fprintf(stderr, "  mapped %dx%d at %.0f ms\n", at.width, at.height, ms_since(t0));
                } else if (ev.type == ConfigureNotify && ev.xconfigure.event == root_ &&
                           mapped.contains(ev.xconfigure.window)) {
                    const auto& c = ev.xconfigure;
                    where[c.window] = XRectangle{static_cast<short>(c.x), static_cast<short>(c.y),
                                                 static_cast<unsigned short>(c.width),
                                                 static_cast<unsigned short>(c.height)};
                } else if (ev.type == damage_event_ + XDamageNotify) {
                    const auto& d = *reinterpret_cast<XDamageNotifyEvent*>(&ev);
                    for (const auto& [w, r] : where) {
                        if (!inside(d.area, r)) continue;
                        Shown s{ms_since(t0), 0, 0, static_cast<double>(cpus_)};
                        s.cpu_ms = cpu_of(pid, s.faults) * 1000.0;
                        s.threads = threads_cpu_of(pid);
                        if (verbose)
                            std::fprintf(stderr, "  drawn %dx%d at %.0f ms, cpu %.0f ms\n", d.area.width,
                                         d.area.height, s.ms, s.cpu_ms);
                        return {pid, s};
                    }
                }
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                bench::fail(args[0] + " ended before showing a window (see " + log.string() + ")");
            if (Clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                bench::fail(args[0] + " showed no window in 60 s (see " + log.string() + ")");
            }
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&p, 1, 20);
        }
    }

private:
    static double ms_since(Clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    static bool inside(const XRectangle& a, const XRectangle& r) {
        return a.x < r.x + r.width && r.x < a.x + a.width && a.y < r.y + r.height && r.y < a.y + a.height;
    }
    pid_t pid_of(::Window w) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty(dpy_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
                Success &&
            data && n == 1 && format == 32)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }
    void drain() {
        XSync(dpy_, False);
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
        }
    }

    Display* dpy_ = nullptr;
    ::Window root_ = 0;
    int damage_event_ = 0;
    Atom pid_atom_ = None;
    Damage damage_ = 0;
    int cpus_ = 0;  // the CPUs the last start was given
};

// SIGTERM, then SIGKILL after 10 s; the next run starts only once this one is gone (our
// single-instance lock goes with the process).
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto end = Clock::now() + 10s;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

enum class Shape { Empty, Flat, Folders };

void write_data(const std::filesystem::path& data, Shape shape) {
    Library lib;
    Collection c;
    c.id = "fen";
    c.name = "Fenwarble";
    auto station = [](std::size_t n) {
        Station s;
        s.id = "bench:" + std::to_string(n);
        s.name = "Station " + std::to_string(n + 1);
        s.url = "http://127.0.0.1:9/" + std::to_string(n);
        return s;
    };
    if (shape == Shape::Flat) {
        for (std::size_t n = 0; n < station_count; ++n) c.stations.push_back(station(n));
    } else if (shape == Shape::Folders) {
        for (std::size_t f = 0; f < 100; ++f) {
            Folder folder;
            folder.name = "Folder " + std::to_string(f + 1);
            for (std::size_t i = 0; i < station_count / 100; ++i) folder.stations.push_back(station(f * 200 + i));
            c.folders.push_back(std::move(folder));
        }
    }
    Settings s;
    s.play_on_move = false;
    s.play_last_at_startup = false;
    s.check_updates = false;
    // Read at start and kept for Play; with play at start off it neither plays nor selects its row.
    if (shape == Shape::Flat) s.last_station = c.stations[station_count / 2];
    lib.collections.push_back(std::move(c));
    std::filesystem::create_directories(data);
    if (!lib.save(data) || !s.save(data)) bench::fail("cannot write a data folder");
}

struct Runner {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> data;  // SUNDERMERE_DATA
    bool after = false;  // its CPU after the first drawing is measured
    std::vector<Shown> runs;
};

void run_once(Screen& screen, Runner& r, const std::filesystem::path& log) {
    if (r.data)
        ::setenv("SUNDERMERE_DATA", r.data->c_str(), 1);
    else
        ::unsetenv("SUNDERMERE_DATA");
    auto [pid, shown] = screen.launch(r.args, log);
    if (r.after) {
        std::tie(shown.after_ms, shown.after_gui_ms) = cpu_for(pid, shown.threads, after_drawing);
    } else {
        // Left to finish its start, as a user's program is, before it is ended.
        std::this_thread::sleep_for(300ms);
    }
    if (verbose)
        std::fprintf(stderr, "%s: %.0f ms, cpu %.0f ms, %.0f faults, on %.0f CPUs; after it %.0f ms, GUI %.0f ms\n",
                     r.name.c_str(), shown.ms, shown.cpu_ms, shown.faults, shown.cpus, shown.after_ms,
                     shown.after_gui_ms);
    r.runs.push_back(shown);
    stop(pid);
}

double median_of(const Runner& r, double Shown::*field) {
    std::vector<double> v;
    for (const auto& s : r.runs) v.push_back(s.*field);
    return bench::median(v);
}

double load_average() {
    double l = 0;
    std::sscanf(slurp("/proc/loadavg").c_str(), "%lf", &l);
    return l;
}

int measure(int rounds) {
    bench::no_proxies();
    auto server = test::pulse::Server::start();
    if (!server) bench::fail("PulseAudio did not start");
    test::TempDir dir;
    const auto run = dir / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    std::filesystem::create_directories(dir / "home");
    const auto log = dir / "programs.log";

    std::vector<Runner> runners;
    runners.push_back({"minimal", {SM_MINIMAL_FRAME}, std::nullopt, false, {}});
    const std::pair<Shape, const char*> shapes[] = {
        {Shape::Empty, "empty"}, {Shape::Flat, "flat"}, {Shape::Folders, "folders"}};
    for (const auto& [shape, name] : shapes) {
        const auto data = dir / name;
        write_data(data, shape);
        runners.push_back({name, {SM_PROGRAM}, data, true, {}});
    }
    runners.push_back(
        {"mpv", {"mpv", "--no-config", "--force-window", "--idle", "--no-terminal"}, std::nullopt, false, {}});
    runners.push_back({"controls", {SM_MINIMAL_FRAME, "--controls"}, std::nullopt, true, {}});
    const char* before = std::getenv("SM_STARTUP_BEFORE");
    if (before && *before)
        for (const auto& [shape, name] : shapes)
            runners.push_back({std::string("before, ") + name, {before}, dir / name, true, {}});

    Screen screen;
    // One of each first, not counted: the disk cache, the accessibility bus, fonts.
    for (auto& r : runners) {
        run_once(screen, r, log);
        r.runs.clear();
    }
    const double load_before = load_average();
    const auto speeds_before = cpu_speeds(20'000'000);
    bench::announce("launch to the main window shown, " + std::to_string(rounds) +
                    " runs of each taken in turn; load average " + bench::number(load_before));
    // Each round takes the runners in another order. A start costs more after some programs than
    // after others (the X server, the buses and the sound server still tidying up after the one
    // before), so the same order every round, or the same order turned, would favour some runners.
    std::vector<std::size_t> order(runners.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::mt19937 shuffle_with(20261217);  // a fixed seed: a rerun takes the same orders
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle_with);
        for (std::size_t i : order) run_once(screen, runners[i], log);
    }

    // The goal is against the same window's controls made with wx alone; the one-frame floor and
    // mpv are given for information.
    const Runner& floor = runners[0];
    const Runner& controls = runners[5];
    const char* shown = "launch to the first drawing in its mapped window";
    const char* peer = "the window's controls, wx alone";
    for (std::size_t i = 1; i <= 3; ++i) {
        const Runner& r = runners[i];
        const std::string lib = i == 1 ? "an empty library"
                                : i == 2 ? "20,000 stations in the main list"
                                         : "20,000 stations in 100 folders";
        bench::print({std::string(shown) + ", " + lib, median_of(r, &Shown::ms), peer, median_of(controls, &Shown::ms),
                      "ms", bench::Better::Lower, i == 1 ? goal : guard});
        bench::print({"CPU until shown, " + lib + " (for information)", median_of(r, &Shown::cpu_ms), peer,
                      median_of(controls, &Shown::cpu_ms), "ms", bench::Better::Lower, std::nullopt});
        bench::print({"minor page faults until shown, " + lib + " (for information)", median_of(r, &Shown::faults),
                      peer, median_of(controls, &Shown::faults), "faults", bench::Better::Lower, std::nullopt});
        bench::print({"CPU in the 2 s after the first drawing, all threads, " + lib + " (for information)",
                      median_of(r, &Shown::after_ms), std::string(peer) + ", all threads",
                      median_of(controls, &Shown::after_ms), "ms", bench::Better::Lower, std::nullopt});
        bench::print({"CPU in the 2 s after the first drawing, the GUI thread alone, " + lib + " (for information)",
                      median_of(r, &Shown::after_gui_ms), std::string(peer) + ", all threads",
                      median_of(controls, &Shown::after_ms), "ms", bench::Better::Lower, std::nullopt});
    }
    bench::print({std::string(shown) + " (for information: the controls against an empty frame)",
                  median_of(controls, &Shown::ms), "one wx frame", median_of(floor, &Shown::ms), "ms",
                  bench::Better::Lower, std::nullopt});
    bench::print({std::string(shown) + ", an empty library (for information: against an empty frame)",
                  median_of(runners[1], &Shown::ms), "one wx frame", median_of(floor, &Shown::ms), "ms",
                  bench::Better::Lower, std::nullopt});
    const Runner& mpv = runners[4];
    bench::print({std::string(shown) + ", 20,000 stations in 100 folders (for information: a player's empty window)",
                  median_of(runners[3], &Shown::ms), "mpv --force-window --idle", median_of(mpv, &Shown::ms), "ms",
                  bench::Better::Lower, std::nullopt});
    for (std::size_t i = 6; i < runners.size(); ++i) {
        const Runner& r = runners[i];
        const Runner& now = runners[i - 5];
        bench::print({"launch to shown, " + now.name + ", this build against " + std::string(before),
                      median_of(now, &Shown::ms), r.name, median_of(r, &Shown::ms), "ms", bench::Better::Lower,
                      std::nullopt});
        bench::print({"CPU until shown, " + now.name + ", this build against " + std::string(before),
                      median_of(now, &Shown::cpu_ms), r.name, median_of(r, &Shown::cpu_ms), "ms",
                      bench::Better::Lower, std::nullopt});
        bench::print({"minor page faults until shown, " + now.name + ", this build against " + std::string(before),
                      median_of(now, &Shown::faults), r.name, median_of(r, &Shown::faults), "faults",
                      bench::Better::Lower, std::nullopt});
        bench::print({"CPU in the 2 s after shown, all threads, " + now.name + ", this build against " +
                          std::string(before),
                      median_of(now, &Shown::after_ms), r.name, median_of(r, &Shown::after_ms), "ms",
                      bench::Better::Lower, std::nullopt});
        bench::print({"CPU in the 2 s after shown, the GUI thread, " + now.name + ", this build against " +
                          std::string(before),
                      median_of(now, &Shown::after_gui_ms), r.name, median_of(r, &Shown::after_gui_ms), "ms",
                      bench::Better::Lower, std::nullopt});
    }
    const auto speeds_after = cpu_speeds(20'000'000);
    std::vector<double> given;
    for (const Runner& r : runners)
        for (const Shown& s : r.runs) given.push_back(s.cpus);
    std::printf("(the CPUs: one fixed loop took %s ms on the fastest and %s ms on the slowest before the runs, %s "
                "and %s ms after; each start ran on those within 1.25x of the fastest then, %s of them at the "
                "median)\n",
                bench::number(fastest_of(speeds_before)).c_str(), bench::number(std::ranges::max(speeds_before)).c_str(),
                bench::number(fastest_of(speeds_after)).c_str(), bench::number(std::ranges::max(speeds_after)).c_str(),
                bench::number(bench::median(given)).c_str());
    std::printf("(load average %s before, %s after)\n", bench::number(load_before).c_str(),
                bench::number(load_average()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--data") {
        const std::filesystem::path dir = argv[2];
        write_data(dir / "empty", Shape::Empty);
        write_data(dir / "flat", Shape::Flat);
        write_data(dir / "folders", Shape::Folders);
        return 0;
    }
    const int rounds = std::max(7, argc >= 2 ? std::atoi(argv[1]) : 9);
    bench::under_xvfb(argc, argv);
    try {
        return measure(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
