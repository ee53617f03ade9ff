#pragma once
// What every bench shares: runs of ours and the peer interleaved, medians,
// child processes measured by wait4, and one line format for every figure:
//
//   <what>: ours <value> <unit>, <peer> <value> <unit>, ratio <r>x (lower is better; goal <= 1.00x: met)
//
// A missed goal is printed, not fatal; a bench that cannot measure, or whose check of what ours
// made fails, exits non-zero. A line printed for information has no goal.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace sm::bench {

enum class Better { Lower, Higher };

struct Figure {
    std::string what;
    double ours = 0;
    std::string peer;  // the peer's name as printed ("jq", "curl", "ffmpeg")
    double theirs = 0;
    std::string unit;  // "ms", "MB", "ms/min"
    Better better = Better::Lower;
    std::optional<double> goal;  // the ratio to meet, in the better direction
    // Where each round measured both sides together: the median of the rounds' own ratios,
    // the ratio printed and judged, and how far they lie apart (their interquartile range over
    // that median).
    std::optional<double> round_ratio;
    std::optional<double> spread;
};

// Three significant digits, without an exponent for large values.
inline std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, v >= 1000 || v <= -1000 ? "%.0f" : "%.3g", v);
    return buf;
}

inline void print(const Figure& f) {
    double ratio = f.round_ratio ? *f.round_ratio : f.theirs > 0 ? f.ours / f.theirs : 0;
    std::string tail = f.better == Better::Lower ? "lower is better" : "higher is better";
    if (f.round_ratio) tail = "the median of the rounds' ratios; " + tail;
    if (f.spread) {
        char sp[64];
        std::snprintf(sp, sizeof sp, "; the middle half of the rounds' ratios within %.1f%%", *f.spread * 100);
        tail += sp;
    }
    if (f.goal) {
        bool met = f.better == Better::Lower ? ratio <= *f.goal : ratio >= *f.goal;
        char g[64];
        std::snprintf(g, sizeof g, "; goal %s %.2fx: %s", f.better == Better::Lower ? "<=" : ">=", *f.goal,
                      met ? "met" : "missed");
        tail += g;
    }
    std::printf("%s: ours %s %s, %s %s %s, ratio %.2fx (%s)\n", f.what.c_str(), number(f.ours).c_str(),
                f.unit.c_str(), f.peer.c_str(), number(f.theirs).c_str(), f.unit.c_str(), ratio, tail.c_str());
    std::fflush(stdout);
}

// Said before a measurement that takes more than a few seconds.
inline void announce(std::string_view what) {
    std::printf("... %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stdout);
}

// Ends the bench with a failure: the measurement could not be made.
[[noreturn]] inline void fail(std::string_view why) {
    std::fprintf(stderr, "bench failed: %.*s\n", static_cast<int>(why.size()), why.data());
    std::exit(1);
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The interquartile range of a series over its median: how far its middle half lies apart
// (a round that met a burst of the machine's load does not decide it).
inline double spread(std::vector<double> v) {
    const double m = median(v);
    if (v.size() < 2 || m == 0) return 0;
    std::sort(v.begin(), v.end());
    const auto quantile = [&](double q) {
        const double at = q * static_cast<double>(v.size() - 1);
        const auto i = static_cast<std::size_t>(at);
        const double frac = at - static_cast<double>(i);
        return i + 1 < v.size() ? v[i] + frac * (v[i + 1] - v[i]) : v[i];
    };
    return (quantile(0.75) - quantile(0.25)) / m;
}

// Runs ours and the peer alternately, `rounds` times each (at least seven),
// and gives the two medians. Each callable returns its figure for one run.
template <class Ours, class Peer>
std::pair<double, double> interleaved(int rounds, Ours&& ours, Peer&& peer) {
    std::vector<double> a, b;
    for (int i = 0; i < std::max(rounds, 7); ++i) {
        if (i % 2 == 0) {
            a.push_back(ours());
            b.push_back(peer());
        } else {
            b.push_back(peer());
            a.push_back(ours());
        }
    }
    return {median(a), median(b)};
}

// Contenders taking turns, one series each: in round r they start at r modulo their
// number. Gives each one's figures, in the contenders' order.
inline std::vector<std::vector<double>> in_turn(int rounds, const std::vector<std::function<double()>>& contenders) {
    std::vector<std::vector<double>> out(contenders.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t i = (static_cast<std::size_t>(r) + k) % contenders.size();
            out[i].push_back(contenders[i]());
        }
    return out;
}

// This program's own path, for running it again as the child that does our side.
inline std::string self_path() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// One child process, as measured by wait4.
struct Run {
    bool ok = false;  // started and exited with status 0
    double wall_s = 0;
    double cpu_s = 0;  // user + system
    long max_rss_kib = 0;
};

// With `stop_after`, a player that does not end by itself gets SIGTERM then
// (SIGKILL 5 s later); ending after the SIGTERM, however it exits, counts as ok.
inline Run run(const std::vector<std::string>& args, const char* stdout_path = "/dev/null",
               std::optional<std::chrono::milliseconds> stop_after = std::nullopt) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Run r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    rusage ru{};
    bool termed = false, killed = false;
    if (stop_after) {
        const auto term_at = t0 + *stop_after;
        for (;;) {
            const pid_t done = wait4(pid, &status, WNOHANG, &ru);
            if (done == pid) break;
            if (done < 0) return r;
            const auto now = std::chrono::steady_clock::now();
            if (!termed && now >= term_at) {
                kill(pid, SIGTERM);
                termed = true;
            } else if (termed && !killed && now >= term_at + std::chrono::seconds(5)) {
                kill(pid, SIGKILL);
                killed = true;
            }
            usleep(10000);
        }
    } else if (wait4(pid, &status, 0, &ru) < 0) {
        return r;
    }
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    r.max_rss_kib = ru.ru_maxrss;
    r.ok = (WIFEXITED(status) && WEXITSTATUS(status) == 0) || (termed && !killed);
    return r;
}

// The processors this process may run on.
inline std::vector<int> usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Several child processes started together and each measured by wait4, so that the load of
// the machine falls on all of them alike. With `cpu`, all of them share that one processor
// (its speed, its caches and what else runs there): a shared machine's load moves from one
// processor and one second to the next, and this makes it fall on each the same. A run that
// cannot start is not ok.
inline std::vector<Run> run_together(const std::vector<std::vector<std::string>>& commands,
                                     std::optional<int> cpu = std::nullopt) {
    std::vector<Run> runs(commands.size());
    std::vector<pid_t> pids(commands.size(), -1);
    cpu_set_t was;
    const bool pinned = cpu && sched_getaffinity(0, sizeof was, &was) == 0;
    if (pinned) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(*cpu, &one);
        sched_setaffinity(0, sizeof one, &one);  // the children inherit it
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::vector<char*> argv;
        for (const auto& a : commands[i]) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pids[i], argv[0], &fa, nullptr, argv.data(), environ) != 0) pids[i] = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    if (pinned) sched_setaffinity(0, sizeof was, &was);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (pids[i] < 0) continue;
        int status = 0;
        rusage ru{};
        if (wait4(pids[i], &status, 0, &ru) < 0) continue;
        Run& r = runs[i];
        r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
        r.max_rss_kib = ru.ru_maxrss;
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return runs;
}

// The medians of several runs of one command.
struct Medians {
    double wall_s = 0;
    double cpu_s = 0;
    double max_rss_mib = 0;
};

inline Medians medians(const std::vector<Run>& runs) {
    std::vector<double> wall, cpu, rss;
    for (const auto& r : runs) {
        wall.push_back(r.wall_s);
        cpu.push_back(r.cpu_s);
        rss.push_back(static_cast<double>(r.max_rss_kib) / 1024.0);
    }
    return {median(wall), median(cpu), median(rss)};
}

inline std::string command_line(const std::vector<std::string>& args, std::size_t shown = 6) {
    std::string s;
    for (std::size_t i = 0; i < args.size() && i < shown; ++i) s += (i ? " " : "") + args[i];
    if (args.size() > shown) s += " ...";
    return s;
}

// Runs several commands in turn (bench::in_turn), at least seven rounds, and gives the
// medians of each, in their order. A run that fails ends the bench: a figure made of failed
// runs would be worth nothing.
inline std::vector<Medians> compare_commands(int rounds, const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::vector<Run>> runs(commands.size());
    std::vector<std::function<double()>> contenders;
    for (std::size_t i = 0; i < commands.size(); ++i)
        contenders.push_back([&, i] {
            Run r = run(commands[i]);
            if (!r.ok) fail("this did not run to its end: " + command_line(commands[i]));
            runs[i].push_back(r);
            return r.wall_s;
        });
    in_turn(std::max(rounds, 7), contenders);
    std::vector<Medians> out;
    for (const auto& r : runs) out.push_back(medians(r));
    return out;
}

// Two commands alternately, as compare_commands.
inline std::pair<Medians, Medians> compare_runs(int rounds, const std::vector<std::string>& ours,
                                                const std::vector<std::string>& peer) {
    auto m = compare_commands(rounds, {ours, peer});
    return {m[0], m[1]};
}

// Loopback servers only: no proxy from the environment for us or the peers we start.
inline void no_proxies() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(v);
}

// CPU time (user + system) this process has used so far, in seconds.
inline double self_cpu_s() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// The machine's one-minute load average, for reading a line's figures against.
inline double load_average() {
    double l = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1) l = 0;
        std::fclose(f);
    }
    return l;
}

}  // namespace sm::bench
