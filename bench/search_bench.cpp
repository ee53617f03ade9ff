// The search across every directory against peers in the same run:
//   1. a search whose directory accepts the connection and never answers,
//      at the real 8 s deadline, against `curl --max-time 8` on the same
//      silent server (both wall times; goal <= 1.06x);
//   2. merging ten lists of 10,000 stations in all (repeated addresses, a
//      two-word query) and sorting the result by name, against
//      `jq 'sort_by(.name)'` on the same stations (our in-process time
//      against jq's whole run; goal < 1.00x).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.hpp"
#include "core/base/json.hpp"
#include "core/base/runtime.hpp"
#include "core/sources/context.hpp"
#include "core/sources/search.hpp"
#include "core/sources/station_order.hpp"
#include "tests/support/sources.hpp"

using namespace sm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rounds = 7;

// Accepts every connection and never answers; closes them when dropped.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            bench::fail("silent server: no socket");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0 || stopping_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                std::lock_guard lock(mutex_);
                held_.push_back(c);
            }
        });
    }
    ~SilentServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int c : held_) ::close(c);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread thread_;
};

void silent_directory(const rt::RuntimeHandle& runtime) {
    SilentServer server;
    auto client = net::build_client();
    if (!client) bench::fail("http client");
    SourcesHandle sources = test::sources_at(server.url(), *client);
    sources::SearchQuery query;
    query.name = "jazz";
    const std::string curl_url = server.url() + "/json/stations/search?name=jazz&limit=100&hidebroken=true";
    bench::announce("search with a silent directory, 7 rounds of 8 s each side");
    auto [ours, curl] = bench::interleaved(
        rounds,
        [&] {
            const auto t0 = Clock::now();
            auto lists = rt::spawn(runtime, sources::search_all_sources(sources, query)).join_blocking();
            if (!lists) bench::fail("search did not end");
            for (const auto& list : *lists)
                if (!list.empty()) bench::fail("a silent directory gave stations");
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        },
        [&] {
            bench::Run r = bench::run({"curl", "-s", "--max-time", "8", curl_url});
            if (r.wall_s < 7.5) bench::fail("curl ended before its time limit");
            return r.wall_s * 1000;
        });
    bench::print({"search, one directory silent (real 8 s deadline)", ours, "curl --max-time 8", curl, "ms",
                  bench::Better::Lower, 1.06});
}

// Ten lists of 1,000 stations: one address in five repeats an earlier one,
// and three stations in four hold both query words.
sources::SearchLists make_lists() {
    sources::SearchLists lists(10);
    const char* words[] = {"Jazz", "Smooth", "Radio", "Klassik", "Nachrichten", "Café", "Rock", "Ünïcode"};
    for (int n = 0; n < 10'000; ++n) {
        Station s;
        s.id = "rb:" + std::to_string(n);
        const int x = (n * 7919) % 10'000;
        s.name = std::string(words[x % 8]) + " " + words[(x / 8) % 8] + " Station " + std::to_string(x);
        if (n % 4 != 0) s.name += " Radio Jazz";
        s.url = "http://stream" + std::to_string(n % 5 == 0 ? n / 5 : n) + ".example.org/live";
        s.source = SourceKind::Tag::RadioBrowser;
        if (n % 3 == 0) s.details.genre = "jazz, blues";
        lists[static_cast<std::size_t>(n % 10)].push_back(std::move(s));
    }
    return lists;
}

void merge_and_sort(const rt::RuntimeHandle&) {
    const sources::SearchLists lists = make_lists();
    auto sources = Sources::create(nullptr, SourceEndpoints::defaults());
    sources::SearchQuery query;
    query.name = "radio jazz";

    // jq gets every station, as the Search dialog's stations would be written.
    char path[] = "/tmp/sm-search-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) bench::fail("temporary file");
    ::close(fd);
    {
        std::vector<Station> all;
        for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
        std::ofstream(path) << json::to_text(all);
    }
    std::size_t kept = 0;
    auto [ours, jq] = bench::interleaved(
        rounds,
        [&] {
            sources::SearchLists copy = lists;  // made outside the clock
            const auto t0 = Clock::now();
            std::vector<Station> merged = sources::merge_search_results(*sources, query, std::move(copy), {});
            std::vector<SortableStation> sortable;
            sortable.reserve(merged.size());
            for (Station& s : merged) {
                SortableStation w;
                w.name = s.name;
                w.url = s.url;
                w.station = std::move(s);
                sortable.push_back(std::move(w));
            }
            sources::sort_stations(sortable, StationOrder::Name, false);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            kept = sortable.size();
            return ms;
        },
        [&] {
            bench::Run r = bench::run({"jq", "sort_by(.name)", path});
            if (!r.ok) bench::fail("jq failed");
            return r.wall_s * 1000;
        });
    ::unlink(path);
    if (kept == 0 || kept >= 10'000) bench::fail("the merge kept no stations, or every one");
    bench::print({"merge 10 lists (10,000 stations) and sort by name", ours, "jq sort_by(.name)", jq, "ms",
                  bench::Better::Lower, 1.0});
}

}  // namespace

int main() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(v);
    auto runtime = rt::Runtime::create();
    if (!runtime) bench::fail("runtime");
    merge_and_sort(*runtime);
    silent_directory(*runtime);
    (*runtime)->shutdown();
    return 0;
}
