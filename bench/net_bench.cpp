// Our HTTP client against the curl command line, same loopback server, same
// run: 200 sequential GETs and 200 GETs eight at a time of a 256 KiB body.
// One line per figure: what, ours, curl's, ratio (ours / curl, lower is better).

#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/net/net.hpp"
#include "core/base/runtime.hpp"

extern char** environ;

using namespace sm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int requests = 200;
constexpr int parallel = 8;
constexpr std::size_t body_size = 256 * 1024;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs curl with a config file of the URLs; the time of the whole run.
double run_curl(const std::string& url, bool concurrent) {
    char path[] = "/tmp/sm-net-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    {
        std::ofstream cfg(path);
        for (int i = 0; i < requests; ++i) cfg << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    std::vector<std::string> args{"curl", "-s", "--no-progress-meter", "--http1.1", "-K", path};
    if (concurrent) {
        args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        unlink(path);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double took = seconds_since(t0);
    unlink(path);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

rt::Async<bool> sequential(net::ClientHandle client, std::string url) {
    for (int i = 0; i < requests; ++i) {
        auto body = co_await net::get_text(client, url);
        if (!body || body->size() != body_size) co_return false;
    }
    co_return true;
}

rt::Async<bool> one(net::ClientHandle client, std::string url, rt::Semaphore limit) {
    auto permit = co_await limit.acquire();
    auto body = co_await net::get_text(client, url);
    co_return body && body->size() == body_size;
}

void report(const char* what, double ours, double curl) {
    if (ours < 0 || curl < 0) {
        std::printf("%s: failed (ours %.3f s, curl %.3f s)\n", what, ours, curl);
        return;
    }
    std::printf("%s: ours %.3f s, curl %.3f s, ratio %.2f\n", what, ours, curl, ours / curl);
}

}  // namespace

int main() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(v);
    std::string body(body_size, 'b');
    httplib::Server server;
    server.set_keep_alive_max_count(100000);
    // Enough server threads that neither side waits for an idle kept-alive connection.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.Get("/body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/body";

    auto runtime = rt::Runtime::create();
    auto client = net::build_client();
    if (!runtime || !client) {
        std::puts("net_bench: cannot start");
        return 1;
    }
    auto rt = *runtime;

    // Warm both sides once.
    rt::spawn(rt, net::get_text(*client, url)).join_blocking();
    run_curl(url, false);

    // Best of three rounds for each side, taken in turn, so that a busy
    // machine weighs on both alike.
    auto best = [](double a, double b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); };
    double ours_seq = -1, curl_seq = -1, ours_par = -1, curl_par = -1;
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        bool ok = rt::spawn(rt, sequential(*client, url)).join_blocking().value_or(false);
        ours_seq = best(ours_seq, ok ? seconds_since(t0) : -1);
        curl_seq = best(curl_seq, run_curl(url, false));

        rt::Semaphore limit(parallel);
        t0 = Clock::now();
        std::vector<rt::JoinHandle<bool>> tasks;
        for (int i = 0; i < requests; ++i) tasks.push_back(rt::spawn(rt, one(*client, url, limit)));
        ok = true;
        for (auto& t : tasks) ok = t.join_blocking().value_or(false) && ok;
        ours_par = best(ours_par, ok ? seconds_since(t0) : -1);
        curl_par = best(curl_par, run_curl(url, true));
    }
    report("200 sequential GETs of 256 KiB", ours_seq, curl_seq);
    report("200 GETs of 256 KiB, 8 at once", ours_par, curl_par);

    rt->shutdown();
    server.stop();
    serving.join();
    return 0;
}
