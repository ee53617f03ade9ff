// The search across every directory against peers in the same run:
//   1. a search whose directory accepts the connection and never answers,
//      at the real 8 s deadline, against `curl --max-time 8` on the same
//      silent server (both wall times; goal <= 1.06x);
//   2. merging ten lists of 10,000 stations in all (repeated addresses, a
//      two-word query) and sorting the result by name, read from and written
//      as JSON, by a child run of this program against jq doing the same
//      (filter, each address once, sort by name), whole process against whole
//      process, CPU and wall time (goal <= 1.00x); both must keep the same
//      stations.
//
//   search_bench                 the bench
//   search_bench --merge FILE    one child run of ours

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
        if (n % 3 == 0) s.details.edit().genre = "jazz, blues";
        lists[static_cast<std::size_t>(n % 10)].push_back(std::move(s));
    }
    return lists;
}

// The same work in jq: the query's words each at the start or the end of a word of the
// name, genre and call sign, case aside (ours folds case and marks as well; these words are
// ASCII); each address once, the first met (jq's sort is stable); sorted by name, case aside.
constexpr const char* jq_merge =
    "[.[][] | select(((.name + \" \" + (.details.genre // \"\") + \" \" + (.details.call_sign // \"\"))"
    " | ascii_downcase) as $t | ($t | test(\"\\\\bradio|radio\\\\b\")) and ($t | test(\"\\\\bjazz|jazz\\\\b\")))]"
    " | unique_by(.url) | sort_by(.name | ascii_downcase)";

// One child run of ours: the lists from a file, merged, sorted by name, written out.
int merge_main(const char* path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto lists = json::from_text<sources::SearchLists>(text);
    if (!lists) {
        std::fprintf(stderr, "%s\n", lists.error().c_str());
        return 1;
    }
    auto sources = Sources::create(nullptr, SourceEndpoints::defaults());
    sources::SearchQuery query;
    query.name = "radio jazz";
    std::vector<Station> merged = sources::merge_search_results(*sources, query, std::move(*lists), {});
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
    const std::string out = json::to_text(sources::unwrap_sortable(std::move(sortable)));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// The ids of the stations a run wrote, in its order.
std::vector<std::string> stations_in(const std::string& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto list = json::from_text<std::vector<Station>>(text);
    if (!list) bench::fail("cannot read " + path + ": " + list.error());
    std::vector<std::string> ids;
    for (const Station& s : *list) ids.push_back(s.id);
    return ids;
}

// Both sides whole processes doing the same work: read the ten lists, keep the stations
// that hold both words, each address once (the first met), sort by name, write the list.
void merge_and_sort() {
    const sources::SearchLists lists = make_lists();
    char path[] = "/tmp/sm-search-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) bench::fail("temporary file");
    ::close(fd);
    std::ofstream(path) << json::to_text(lists);
    const std::string ours_out = std::string(path) + ".ours", jq_out = std::string(path) + ".jq";
    const std::vector<std::string> ours = {bench::self_path(), "--merge", path};
    const std::vector<std::string> jq = {"jq", jq_merge, path};
    // The same stations kept on both sides, or the figures compare unlike work.
    const bench::Run a = bench::run(ours, ours_out.c_str()), b = bench::run(jq, jq_out.c_str());
    if (!a.ok || !b.ok) bench::fail("the merge did not run: " + std::string(a.ok ? "jq" : "ours"));
    auto ours_ids = stations_in(ours_out), jq_ids = stations_in(jq_out);
    ::unlink(ours_out.c_str());
    ::unlink(jq_out.c_str());
    const std::size_t kept = ours_ids.size();
    if (kept == 0 || kept >= 10'000) bench::fail("the merge kept no stations, or every one");
    // Names can tie (case aside), so the two orders may differ there: compare the sets.
    std::ranges::sort(ours_ids);
    std::ranges::sort(jq_ids);
    if (ours_ids != jq_ids)
        bench::fail("ours and jq kept different stations (" + std::to_string(kept) + " and " +
                    std::to_string(jq_ids.size()) + ")");
    bench::announce("merge and sort, whole processes, " + std::to_string(rounds) + " rounds each");
    auto [o, j] = bench::compare_runs(rounds, ours, jq);
    ::unlink(path);
    const std::string what = "read 10 lists (10,000 stations), keep those with both words, each address once, sort "
                             "by name, write them (" + std::to_string(kept) + " kept)";
    bench::print({what + ", CPU", o.cpu_s * 1000, "jq", j.cpu_s * 1000, "ms", bench::Better::Lower, 1.0});
    bench::print({what + ", wall", o.wall_s * 1000, "jq", j.wall_s * 1000, "ms", bench::Better::Lower, 1.0});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--merge") return merge_main(argv[2]);
    bench::no_proxies();
    auto runtime = rt::Runtime::create();
    if (!runtime) bench::fail("runtime");
    merge_and_sort();
    silent_directory(*runtime);
    (*runtime)->shutdown();
    return 0;
}
