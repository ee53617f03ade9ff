// Our HTTP client against the curl command line, on one loopback server in
// the same run. Both sides are whole processes, measured alike by wait4
// (wall time and CPU time), ours and curl's runs interleaved, medians:
//   fresh: a new process fetches one 256 KiB body: ours against `curl URL`;
//   many: one process fetches 200 or 1000 bodies, eight at once, against
//         `curl --parallel --parallel-max 8 URL URL ...`, on the machine as it
//         is and again with `stress-ng --cpu 8` running beside both;
//   one after another: 1000 bodies in turn against `curl URL URL ...`;
//   ours eight at once against ours one after another, 200 bodies, with the
//         CPU load beside: eight at once must not be the slower.
// Ours keeps each body in memory, as the program does; curl writes it to
// /dev/null.
//
//   net_bench                          the bench
//   net_bench --against OTHER          the same lines with another build's net_bench as the peer
//                                      in place of curl (a change measured against its base)
//   net_bench --fetch URL N AT_ONCE    our client alone: N GETs, AT_ONCE at a time (used by the bench)
//   net_bench --serve                  the server alone, its URL printed, until standard input ends

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

rt::Async<bool> fetch_one(net::ClientHandle client, std::string url, rt::Semaphore limit) {
    auto permit = co_await limit.acquire();
    auto body = co_await net::get_text(client, url);
    co_return body && body->size() == body_size;
}

rt::Async<bool> fetch_all(rt::RuntimeHandle runtime, net::ClientHandle client, std::string url, int n, int width) {
    if (width <= 1) {
        for (int i = 0; i < n; ++i) {
            auto body = co_await net::get_text(client, url);
            if (!body || body->size() != body_size) co_return false;
        }
        co_return true;
    }
    rt::Semaphore limit(static_cast<std::size_t>(width));
    std::vector<rt::JoinHandle<bool>> tasks;
    for (int i = 0; i < n; ++i) tasks.push_back(rt::spawn(runtime, fetch_one(client, url, limit)));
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

// Against curl the line says where each side puts the bodies: both read every
// byte, over the same number of kept-alive connections.
void report(const std::string& what, double ours_ms, double curl_ms, const char* unit_what, std::optional<double> goal,
            const std::string& peer = "curl") {
    const std::string where = peer == "curl" ? " (bodies: ours in memory, curl to /dev/null)" : "";
    bench::print({what + where + ", " + unit_what, ours_ms, peer, curl_ms, "ms", bench::Better::Lower, goal});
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

    // Another build's client as the peer: same work on both sides, no goal verdict.
    std::string other;
    if (argc == 3 && std::string(argv[1]) == "--against") other = argv[2];
    else if (argc != 1) bench::fail("usage: net_bench [--against OTHER_NET_BENCH]");
    const std::string peer_name = other.empty() ? "curl" : "the other build";
    auto verdict = [&](double goal) { return other.empty() ? std::optional<double>(goal) : std::nullopt; };

    Server server(body_size);
    const std::string url = server.url();
    const std::string self = bench::self_path();
    auto fetcher = [&](const std::string& program, int n, int width) {
        return std::vector<std::string>{program, "--fetch", url, std::to_string(n), std::to_string(width)};
    };
    auto ours = [&](int n, int width) { return fetcher(self, n, width); };
    auto curl = [&](int n, int width) {
        if (!other.empty()) return fetcher(other, n, width);
        std::vector<std::string> args{"curl", "-s", "--no-progress-meter", "-f", "--http1.1"};
        if (width > 1) args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(width)});
        for (int i = 0; i < n; ++i) args.push_back(url);
        return args;
    };

    // Both sides once, so that neither pays for loading its files from disk.
    if (!bench::run(ours(1, 1)).ok || !bench::run(curl(1, 1)).ok) bench::fail("a first fetch failed");

    // A fresh process for one body: start-up, connection and transfer.
    const std::string one = "one GET of 256 KiB by a fresh process";
    bench::announce(one);
    auto [ours_one, curl_one] = bench::compare_runs(rounds_fresh, ours(1, 1), curl(1, 1));
    report(one, ours_one.wall_s * 1e3, curl_one.wall_s * 1e3, "wall", verdict(1.2), peer_name);
    report(one, ours_one.cpu_s * 1e3, curl_one.cpu_s * 1e3, "CPU", verdict(1.2), peer_name);

    // Many bodies, eight at once, whole process against whole process.
    auto many = [&](int n, const std::string& load) {
        const std::string what = std::to_string(n) + " GETs of 256 KiB, eight at once, whole process" + load;
        bench::announce(what);
        auto [o, c] = bench::compare_runs(rounds_many, ours(n, at_once), curl(n, at_once));
        report(what, o.wall_s * 1e3, c.wall_s * 1e3, "wall", verdict(1.2), peer_name);
        report(what, o.cpu_s * 1e3, c.cpu_s * 1e3, "CPU", verdict(1.2), peer_name);
    };
    many(200, "");
    many(1000, "");

    const std::string seq = "1000 GETs of 256 KiB, one after another, whole process";
    bench::announce(seq);
    auto [o_seq, c_seq] = bench::compare_runs(rounds_many, ours(1000, 1), curl(1000, 1));
    report(seq, o_seq.wall_s * 1e3, c_seq.wall_s * 1e3, "wall", verdict(1.2), peer_name);
    report(seq, o_seq.cpu_s * 1e3, c_seq.cpu_s * 1e3, "CPU", verdict(1.2), peer_name);

    {
        CpuLoad load;
        const std::string busy = ", stress-ng --cpu 8 beside";
        many(200, busy);
        many(1000, busy);
        // Ours against ours: the same 200 bodies eight at once and one after another.
        const std::string what = "200 GETs of 256 KiB by ours, eight at once against one after another" + busy;
        bench::announce(what);
        auto [par, one_by_one] = bench::compare_runs(rounds_many, ours(200, at_once), ours(200, 1));
        report(what, par.wall_s * 1e3, one_by_one.wall_s * 1e3, "wall", 1.0, "ours one after another");
    }
    return 0;
}
