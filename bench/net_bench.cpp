// Our HTTP client against peers doing the same work, on one loopback server in
// the same run. Every side is a whole process, measured alike by wait4 (wall
// time and CPU time), the sides' runs taking turns, medians:
//   fresh: a new process fetches one 256 KiB body: ours against `curl URL`;
//   many: one process fetches 200 or 1000 bodies, eight at once, against
//         keeping_peer (libcurl's multi interface in C, each body kept in
//         memory and handed to a second thread, as ours are), on the machine
//         as it is and again with `stress-ng --cpu 8` running beside both;
//   one after another: 1000 bodies in turn against `curl URL URL ...`;
//   ours eight at once against ours one after another, 200 bodies, with the
//         CPU load beside.
// Ours keeps each body in memory, as the program does: eight tasks, each
// fetching the next address once its last body has come, as a caller with
// a list of addresses and eight at a time would.
//
// Verdicts: the eight-at-once lines on the machine as it is have a goal of 1.4x, a guard
// against regression; what is left of their gap is the hand-off of each finished body from
// the client's thread to the runtime's workers, accepted as it is. One after another keeps
// 1.2x curl. The lines beside the CPU load have none: there every side's rounds, the peer's
// too, spread too widely to decide one. The fresh process's GET has none either: past the
// transfer it is the fixed cost of loading the C++ runtime and libcurl's libraries.
//
//   net_bench                          the bench
//   net_bench --against OTHER          the same lines with another build's net_bench as a third
//                                      side in the same rounds (a change measured against its base)
//   net_bench --fetch URL N AT_ONCE    our client alone: N GETs, AT_ONCE at a time (used by the bench)
//   net_bench --serve                  the server alone, its URL printed, until standard input ends

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.hpp"
#include "core/base/runtime.hpp"
#include "core/net/net.hpp"

using namespace sm;
using namespace std::chrono_literals;

namespace {

constexpr int at_once = 8;
constexpr std::size_t body_size = 256 * 1024;
constexpr int rounds_fresh = 21;
constexpr int rounds_many = 15;  // the loaded lines swing by a third between runs at 9

// ---------------------------------------------------------------- our client

// One of the caller's tasks: the next address once its last body has come.
rt::Async<bool> fetch_in_turn(net::ClientHandle client, std::string url, std::shared_ptr<std::atomic<int>> left) {
    bool ok = true;
    while (left->fetch_sub(1) > 0) {
        auto body = co_await net::get_text(client, url);
        ok = body && body->size() == body_size && ok;
    }
    co_return ok;
}

rt::Async<bool> fetch_all(rt::RuntimeHandle runtime, net::ClientHandle client, std::string url, int n, int width) {
    auto left = std::make_shared<std::atomic<int>>(n);
    std::vector<rt::JoinHandle<bool>> tasks;
    for (int i = 0; i < std::max(width, 1); ++i) tasks.push_back(rt::spawn(runtime, fetch_in_turn(client, url, left)));
    bool ok = true;
    for (auto& t : tasks) ok = (co_await t.join()).value_or(false) && ok;
    co_return ok;
}

// The child process: exit status 0 when every body arrived whole. A client
// that stops making progress ends with status 3 instead of hanging the bench.
int fetch(const std::string& url, int n, int width) {
    auto runtime = rt::Runtime::create();
    if (!runtime) return 1;
    auto done = rt::spawn(*runtime, fetch_all(*runtime, net::client(), url, n, width));
    auto ok = done.join_blocking(rt::Clock::now() + 60s);
    if (!ok) {
        std::fprintf(stderr, "net_bench --fetch: no answer within 60 s\n");
        std::fflush(stderr);
        std::_Exit(3);
    }
    return *ok ? 0 : 1;
}

// ---------------------------------------------------------------- the server

// A minimal HTTP/1.1 server with a listen backlog larger than any burst of
// connections here, so that no side waits out a SYN retransmission. One
// thread per connection; every GET gets the same body, kept alive.
class Server {
public:
    explicit Server(std::size_t size) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(size) + "\r\n\r\n";
        answer_ = head + std::string(size, 'b');
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, SOMAXCONN) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            bench::fail("no loopback listening socket");
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~Server() {
        ::shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(fd_);
        // Every client process has ended, so every connection has seen its end.
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return open_ == 0; });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body"; }

private:
    void accept_loop() {
        for (;;) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            {
                std::lock_guard lock(mutex_);
                ++open_;
            }
            std::thread([this, c] { serve(c); }).detach();
        }
    }
    void serve(int c) {
        std::string in;
        char buf[4096];
        for (bool open = true; open;) {
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                in.append(buf, static_cast<std::size_t>(n));
            }
            if (!open) break;
            in.erase(0, end + 4);
            for (std::size_t sent = 0; sent < answer_.size();) {
                ssize_t n = ::send(c, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    open = false;
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
        }
        ::close(c);
        std::lock_guard lock(mutex_);
        if (--open_ == 0) idle_.notify_all();
    }

    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable idle_;
    int open_ = 0;
};

// The many-GET lines' peer, built beside this bench.
const char* const keeping_peer = SM_KEEPING_PEER;

// One line: ours against a peer, with the goal's verdict when it has one.
void report(const std::string& what, const char* unit_what, double ours_ms, const std::string& peer, double peer_ms,
            std::optional<double> goal) {
    bench::print({what + ", " + unit_what, ours_ms, peer, peer_ms, "ms", bench::Better::Lower, goal});
}

// `stress-ng --cpu 8` for as long as it lives.
class CpuLoad {
public:
    CpuLoad() {
        std::vector<char*> argv;
        for (const char* a : {"stress-ng", "--cpu", "8", "--timeout", "600", "--quiet"})
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its workers go with it
        posix_spawnattr_setpgroup(&attr, 0);
        const int rc = posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) bench::fail("cannot start stress-ng");
        std::this_thread::sleep_for(500ms);  // its workers are up
    }
    ~CpuLoad() {
        ::kill(-pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    bench::no_proxies();
    if (argc == 5 && std::string(argv[1]) == "--fetch") return fetch(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 2 && std::string(argv[1]) == "--serve") {
        // The bench's server alone, for profiling a client against it: until standard input ends.
        Server server(body_size);
        std::printf("%s\n", server.url().c_str());
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }

    // Another build's client as a third side in the same rounds, without a verdict.
    std::string other;
    if (argc == 3 && std::string(argv[1]) == "--against") other = argv[2];
    else if (argc != 1) bench::fail("usage: net_bench [--against OTHER_NET_BENCH]");

    Server server(body_size);
    const std::string url = server.url();
    const std::string self = bench::self_path();
    auto fetcher = [&](const std::string& program, int n, int width) {
        return std::vector<std::string>{program, "--fetch", url, std::to_string(n), std::to_string(width)};
    };
    auto ours = [&](int n, int width) { return fetcher(self, n, width); };
    auto curl = [&](int n) {
        std::vector<std::string> args{"curl", "-s", "--no-progress-meter", "-f", "--http1.1"};
        for (int i = 0; i < n; ++i) args.push_back(url);
        return args;
    };
    auto keeping = [&](int n, int width) {
        return std::vector<std::string>{keeping_peer, url, std::to_string(n), std::to_string(width)};
    };

    // Every side once, so that none pays for loading its files from disk.
    for (const auto& first : {ours(1, 1), curl(1), keeping(1, 1)})
        if (!bench::run(first).ok) bench::fail("a first fetch failed: " + bench::command_line(first));
    if (!other.empty() && !bench::run(fetcher(other, 1, 1)).ok) bench::fail("the other build's first fetch failed");

    // Ours, the peer and (with --against) the other build in turn; a line against the peer
    // with its goal, if it has one, and one against the other build.
    auto line = [&](const std::string& what, int rounds, const std::vector<std::string>& our_side,
                    const std::string& peer_name, const std::vector<std::string>& peer_side,
                    const std::vector<std::string>& other_side, std::optional<double> goal) {
        bench::announce(what);
        std::vector<std::vector<std::string>> sides{our_side, peer_side};
        if (!other.empty()) sides.push_back(other_side);
        const double load_before = bench::load_average();
        const auto m = bench::compare_commands(rounds, sides);
        std::printf("(medians of %d rounds in turn; load average %s before, %s after)\n", std::max(rounds, 7),
                    bench::number(load_before).c_str(), bench::number(bench::load_average()).c_str());
        report(what, "wall", m[0].wall_s * 1e3, peer_name, m[1].wall_s * 1e3, goal);
        report(what, "CPU", m[0].cpu_s * 1e3, peer_name, m[1].cpu_s * 1e3, goal);
        if (other.empty()) return;
        report(what, "wall", m[0].wall_s * 1e3, "the other build", m[2].wall_s * 1e3, std::nullopt);
        report(what, "CPU", m[0].cpu_s * 1e3, "the other build", m[2].cpu_s * 1e3, std::nullopt);
    };

    // A fresh process for one body: start-up, connection and transfer.
    line("one GET of 256 KiB by a fresh process (bodies: ours in memory, curl to /dev/null)", rounds_fresh,
         ours(1, 1), "curl", curl(1), fetcher(other, 1, 1), std::nullopt);

    // Many bodies, eight at once, whole process against whole process; both sides keep them.
    auto many = [&](int n, const std::string& load, std::optional<double> goal) {
        line(std::to_string(n) + " GETs of 256 KiB, eight at once, bodies kept, whole process" + load, rounds_many,
             ours(n, at_once), "keeping_peer", keeping(n, at_once), fetcher(other, n, at_once), goal);
    };
    many(200, "", 1.4);
    many(1000, "", 1.4);

    line("1000 GETs of 256 KiB, one after another, whole process (bodies: ours in memory, curl to /dev/null)",
         rounds_many, ours(1000, 1), "curl", curl(1000), fetcher(other, 1000, 1), 1.2);

    {
        CpuLoad load;
        const std::string busy = ", stress-ng --cpu 8 beside";
        many(200, busy, std::nullopt);
        many(1000, busy, std::nullopt);
        // Ours against ours: the same 200 bodies eight at once and one after another.
        const std::string what = "200 GETs of 256 KiB by ours, eight at once against one after another" + busy;
        bench::announce(what);
        auto [par, one_by_one] = bench::compare_runs(rounds_many, ours(200, at_once), ours(200, 1));
        report(what, "wall", par.wall_s * 1e3, "ours one after another", one_by_one.wall_s * 1e3, std::nullopt);
    }
    return 0;
}
