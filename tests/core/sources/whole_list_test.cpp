// The download and cache of the directories fetched whole (the IPRD
// catalogue and the Icecast directory), against loopback servers: the size
// caps, one download for every caller waiting meanwhile, the reuse window on
// an injected clock, and callers dropped mid-way; and their paging.

#include "core/sources/whole_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>

#include "core/sources/icecast.hpp"
#include "core/sources/iprd.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/memory.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/result.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run;

// Tests the loading of the two directories fetched whole, the IPRD JSON catalogue and the Icecast
// XML directory, through a Sources handle whose bases point at loopback servers. A raw server
// streams padded bodies in chosen framings to check the byte caps and how far the heap grows, and
// an httplib server checks HTTP errors, request paths and the User-Agent. The Counted fixture
// counts hits, can delay or fail chosen hits, and swaps each cache's clock for a settable offset,
// so tests can check shared downloads, failure handoff and the reuse window without sleeping.
// Cancelled callers are checked through the cache lock and the cache contents, and whole_list_page
// is checked for paging, sorting and offset wrap-around.
constexpr std::string_view catalog_path = "/site_data/metadata/catalog.json";
constexpr std::string_view directory_path = "/yp.xml";

// Both the IPRD and Icecast bases go to the same server, so one loopback server answers both
// loaders; every other endpoint keeps its default, and a client that fails to build throws and
// fails the test.
SourcesHandle sources_at(const std::string& base) {
    SourceEndpoints e = SourceEndpoints::defaults();
    e.iprd_base = base;
    e.icecast_base = base;
    auto client = net::build_client();
    if (!client) throw std::runtime_error("client");
    return Sources::create(*client, e);
}

// On a successful result the text is "<succeeded>", which the reuse-window test compares against.
std::string error_text(const auto& result) { return test::error_of(result).fmt(); }

// One station, "Rock One", with one MP3 stream: the catalogue that Counted serves on the catalogue
// path and that the request test loads.
const std::string small_catalog =
    R"({"stations":[{"id":"a","name":"Rock One","country":"US","genres":["Rock"],)"
    R"("streams":[{"url":"http://one.example/","format":"MP3","bitrate":128}]}]})";
// One entry, "Jazz One": the cap test pads this and checks that the single entry still comes
// through parsing.
const std::string small_directory =
    "<directory><entry><server_name>Jazz "
    "One</server_name><listen_url>http://jazz.example:8000/live</listen_url>"
    "<server_type>audio/mpeg</server_type><genre>Jazz</genre><bitrate>128</bitrate></entry></directory>";

// ---------------------------------------------------------------- the caps

// A body of `size` bytes: the document, then spaces (white space may follow
// both a JSON value and an XML document).
struct Padded {
    // Written first; every later piece is spaces.
    std::string document;
    // The total bytes sent, document included; a size below the document's length cuts the
    // document short.
    std::size_t size;
};

// Length sends a Content-Length, NoLength ends the body by closing the connection, and
// ChunkedClaimingLess sends chunks under a contradicting Content-Length of 1024, so the cap must
// be kept by counting what arrives rather than trusting the header.
enum class Framing { Length, NoLength, ChunkedClaimingLess };

// Sends the padded body in 64 KiB writes, never holding it whole.
void serve(test::RawConnection& c, const Padded& body, Framing framing) {
    // An empty read means the client went away before sending a request, so there is nothing to
    // answer.
    if (c.read_request().empty()) return;
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (framing == Framing::Length) head += "Content-Length: " + std::to_string(body.size) + "\r\n";
    if (framing == Framing::NoLength) head += "Connection: close\r\n";
    if (framing == Framing::ChunkedClaimingLess)
        head += "Transfer-Encoding: chunked\r\nContent-Length: 1024\r\n";
    head += "\r\n";
    if (!c.write(head)) return;
    // One 64 KiB buffer is reused for every piece after the first, so the server never builds the
    // whole body.
    const std::string spaces(65536, ' ');
    std::size_t left = body.size;
    bool first = true;
    while (left > 0) {
        // Worked example: a 15-byte document and a size of 67108864 give a 15-byte first write,
        // then 1023 full 65536-byte pieces, then a last piece of 65521 bytes.
        std::string_view piece = first ? std::string_view(body.document) : std::string_view(spaces);
        first = false;
        // The min keeps the total at exactly body.size, trimming the last piece.
        piece = piece.substr(0, std::min(piece.size(), left));
        left -= piece.size();
        bool ok = true;
        if (framing == Framing::ChunkedClaimingLess) {
            char size_line[32];
            // A chunk's size line is hexadecimal, so a full 65536-byte piece is announced as
            // "10000".
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
            ok = c.write(size_line) && c.write(piece) && c.write("\r\n");
        } else {
            ok = c.write(piece);
        }
        if (!ok) return;  // the client stopped reading
    }
    // The zero-length chunk ends a chunked body; its write result does not matter, since nothing
    // follows.
    if (framing == Framing::ChunkedClaimingLess) c.write("0\r\n\r\n");
}

// what labels the failure output; loads says whether the load must succeed at this size and
// framing.
struct CapCase {
    const char* what;
    std::size_t size;
    Framing framing;
    bool loads;
};

// The catalogue cap is 64 MiB, so the cases sit exactly at it and one byte past it in each
// framing.
TEST(Caps, CatalogueOf64MiB) {
    test::clear_proxy_env();
    const std::size_t cap = iprd::max_catalog_bytes;
    // Pins the constant so that the case sizes, derived from cap, mean what their labels say.
    ASSERT_EQ(cap, 67'108'864u);
    const CapCase cases[] = {
        {"exactly the cap with a length", cap, Framing::Length, true},
        {"one byte more with a length", cap + 1, Framing::Length, false},
        {"exactly the cap without a length", cap, Framing::NoLength, true},
        {"one byte more without a length", cap + 1, Framing::NoLength, false},
        {"one byte more, chunked, claiming 1 KiB", cap + 1, Framing::ChunkedClaimingLess, false},
    };
    // One runtime serves every case; each case gets its own server and Sources, so no cached
    // catalogue carries over.
    auto runtime = test::new_runtime();
    for (const CapCase& c : cases) {
        // An empty station list, so a catalogue that loads must come out empty however much
        // padding follows it.
        const Padded body{R"({"stations":[]})", c.size};
        // The handler captures body and c by reference; both outlive the server, which is
        // destroyed at the end of the iteration.
        test::RawServer server([&](test::RawConnection& conn) { serve(conn, body, c.framing); });
        auto sources = sources_at(server.url(""));
        // The heap is watched only around the load and stopped right after it, so growth()
        // measures the download and the parse.
        test::HeapWatch heap(1ms);
        auto catalog = run(runtime, iprd::load_catalog(sources));
        heap.stop();
        if (c.loads) {
            ASSERT_TRUE(catalog) << c.what << ": " << error_text(catalog);
            EXPECT_TRUE((*catalog)->empty()) << c.what;
        } else {
            // Over the cap, with a length, without one, or chunked, every case must give the same
            // network error.
            EXPECT_EQ(test::error_of(catalog), Error::network("Directory too large")) << c.what;
        }
        // Held as it came, never more than the cap and a piece.
        EXPECT_LT(heap.growth(), cap + 8 * 1024 * 1024) << c.what;
    }
}

// The directory cap is 16 MiB; the first block checks the rejection driven by the header, and the
// cases then check the body count.
TEST(Caps, DirectoryOf16MiB) {
    test::clear_proxy_env();
    const std::size_t cap = icecast::max_directory_bytes;
    ASSERT_EQ(cap, 16'777'216u);
    auto runtime = test::new_runtime();

    // A declared length past the cap fails at once, though the body never comes.
    {
        // Announces 16777217 bytes, one past the cap, sends only "<directory>", then keeps the
        // connection open for up to 20 s.
        test::RawServer server([&](test::RawConnection& conn) {
            if (conn.read_request().empty()) return;
            conn.write("HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\n<directory>");
            conn.wait_for_close(20s);
        });
        auto sources = sources_at(server.url(""));
        const auto t0 = std::chrono::steady_clock::now();
        auto entries = run(runtime, icecast::load_directory(sources));
        EXPECT_EQ(test::error_of(entries), Error::network("Directory too large"));
        // Finishing in under half the time limit shows that the declared length alone caused the
        // rejection, not the timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, icecast::directory_time_limit / 2);
    }
    // The chunked case is 17 MiB (17825792 bytes), a whole MiB past the cap, with a header
    // claiming 1 KiB.
    const CapCase cases[] = {
        {"exactly the cap without a length", cap, Framing::NoLength, true},
        {"exactly the cap with a length", cap, Framing::Length, true},
        {"one byte more without a length", cap + 1, Framing::NoLength, false},
        {"17 MiB chunked, claiming 1 KiB", 17 * 1024 * 1024, Framing::ChunkedClaimingLess, false},
    };
    for (const CapCase& c : cases) {
        const Padded body{small_directory, c.size};
        test::RawServer server([&](test::RawConnection& conn) { serve(conn, body, c.framing); });
        auto sources = sources_at(server.url(""));
        test::HeapWatch heap(1ms);
        auto entries = run(runtime, icecast::load_directory(sources));
        heap.stop();
        if (c.loads) {
            ASSERT_TRUE(entries) << c.what << ": " << error_text(entries);
            // Trailing spaces add no entries: exactly one entry, and its name must survive.
            ASSERT_EQ((*entries)->size(), 1u) << c.what;
            EXPECT_EQ((*entries)->front().station.name, "Jazz One");
        } else {
            EXPECT_EQ(test::error_of(entries), Error::network("Directory too large")) << c.what;
        }
        // The body once and the parser's own copy at most: never many times it.
        EXPECT_LT(heap.growth(), 2 * cap + 8 * 1024 * 1024) << c.what;
    }
}

// ---------------------------------------------------------------- failures

TEST(Download, FailuresAndTheRequests) {
    test::clear_proxy_env();
    test::HttpServer http;
    // Atomic because the handler reads it on the server's thread; body is changed only between
    // blocking runs, while no request is in flight.
    std::atomic<int> status{404};
    std::string body;
    // Every path gets the same answer, so the catalogue and the directory see the same status and
    // body.
    http.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "text/plain");
    });
    http.start();
    auto runtime = test::new_runtime();

    // Each case gives the expected error for both loaders: non-2xx statuses become network errors,
    // and 204, HTML or a station with a null name become decode errors.
    struct Case {
        int status;
        std::string body;
        Error iprd;
        Error icecast;
    } cases[] = {
        {404, "", Error::network("HTTP 404"), Error::network("HTTP 404")},
        {500, "", Error::network("HTTP 500"), Error::network("HTTP 500")},
        {204, "", Error::decode("Invalid directory"), Error::decode("Invalid directory")},
        {200, "<html>", Error::decode("Invalid directory"), Error::decode("Invalid directory")},
        {200, R"({"stations":[{"name":null}]})", Error::decode("Invalid directory"),
         Error::decode("Invalid directory")},
    };
    for (const Case& c : cases) {
        status = c.status;
        body = c.body;
        // A fresh Sources for each call, so no list cached by an earlier call can answer instead
        // of the server.
        EXPECT_EQ(test::error_of(run(runtime, iprd::load_catalog(sources_at(http.url(""))))), c.iprd)
            << c.status << " " << c.body;
        EXPECT_EQ(test::error_of(run(runtime, icecast::load_directory(sources_at(http.url(""))))), c.icecast)
            << c.status << " " << c.body;
    }
    // The addresses, and the IPRD catalogue's own User-Agent (the base's
    // trailing "/" characters go).
    http.clear_log();
    // Bases of "//" and "/" still give the exact paths below, which shows that trailing slashes
    // are stripped before the path is appended.
    status = 200;
    body = small_catalog;
    ASSERT_TRUE(run(runtime, iprd::load_catalog(sources_at(http.url("//")))));
    body = small_directory;
    ASSERT_TRUE(run(runtime, icecast::load_directory(sources_at(http.url("/")))));
    auto log = http.log();
    // Exactly two requests: each load asked once, with no retry.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, catalog_path);
    EXPECT_EQ(log[1].target, directory_path);
    EXPECT_EQ(log[0].headers.find("User-Agent")->second, net::user_agent_for(http.url(catalog_path)));

    // A port with nothing listening; both loaders must report "Unreachable" rather than an HTTP or
    // decode error.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(test::closed_port());
    EXPECT_EQ(test::error_of(run(runtime, iprd::load_catalog(sources_at(nobody)))),
              Error::network("Unreachable"));
    EXPECT_EQ(test::error_of(run(runtime, icecast::load_directory(sources_at(nobody)))),
              Error::network("Unreachable"));
}

// ---------------------------------------------------------------- the cache

// A server of one catalogue and one directory that counts its hits and
// can hold its answers back or fail.
class Counted : public ::testing::Test {
protected:
    // Proxy variables are cleared once for the whole suite, before any fixture builds its client.
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    void SetUp() override {
        http.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // The hit number is taken before the delay, so numbers follow the order of arrival;
            // failing_hits refers to these numbers.
            const int n = ++hits;
            if (delay.count()) std::this_thread::sleep_for(delay);
            // A listed hit returns 500 with no body; any other hit gets the list for its path.
            if (failing_hits.contains(n)) {
                res.status = 500;
                return;
            }
            res.set_content(req.path == catalog_path ? small_catalog : small_directory, "text/plain");
        });
        http.start();
        sources = sources_at(http.url(""));
        // Both caches read time through these lambdas, so a test moves time by storing into
        // elapsed.
        for (auto* clock : {&sources->iprd_catalog.clock, &sources->icecast_list.clock})
            *clock = [this] {
                // Elapsed seconds as a double are converted to the clock's duration; 3599.999
                // gives start plus 3599.999 s.
                return start + std::chrono::duration_cast<rt::Clock::duration>(elapsed.load());
            };
    }

    std::atomic<int> hits{0};
    // Read by handler threads without a lock, so tests set it before they issue any request.
    std::chrono::milliseconds delay{0};
    std::set<int> failing_hits;  // set before the requests
    // Fixed when the fixture is built; every reading of the injected clock is an offset from it.
    const rt::Clock::time_point start = rt::Clock::now();
    // Atomic because the caches may read it from runtime threads while the test thread stores it.
    std::atomic<std::chrono::duration<double>> elapsed{std::chrono::duration<double>(0)};
    test::HttpServer http;
    rt::RuntimeHandle runtime = test::new_runtime();
    SourcesHandle sources;
};

// Ten callers at once on an empty cache, half browsing and half loading as
// a search does; each gives its error text or "".
std::vector<std::string> ten_at_once(const rt::RuntimeHandle& runtime, const SourcesHandle& sources,
                                     bool catalogue) {
    // Even indexes browse and odd ones call the loader directly, so both routes must share one
    // download.
    std::vector<rt::JoinHandle<std::string>> tasks;
    for (int i = 0; i < 10; ++i) {
        if (i % 2 == 0) {
            auto browse = [](SourcesHandle s, std::string node) -> rt::Async<std::string> {
                auto rows = co_await sources::browse(s, node, StationOrder::Default, false);
                co_return rows ? std::string() : rows.error().fmt();
            };
            tasks.push_back(
                rt::spawn(runtime, browse(sources, catalogue ? "iprd/countries" : "icecast/all")));
        } else if (catalogue) {
            auto load = [](SourcesHandle s) -> rt::Async<std::string> {
                auto list = co_await iprd::load_catalog(s);
                co_return list ? std::string() : list.error().fmt();
            };
            tasks.push_back(rt::spawn(runtime, load(sources)));
        } else {
            auto load = [](SourcesHandle s) -> rt::Async<std::string> {
                auto list = co_await icecast::load_directory(s);
                co_return list ? std::string() : list.error().fmt();
            };
            tasks.push_back(rt::spawn(runtime, load(sources)));
        }
    }
    std::vector<std::string> out;
    // Each task gets up to 30 s; a task that yields no value shows as "no answer" and fails the
    // count of "".
    for (auto& t : tasks) out.push_back(t.join_blocking(rt::Clock::now() + 30s).value_or("no answer"));
    return out;
}

TEST_F(Counted, TenCallersOneDownload) {
    // The 200 ms delay holds the first download open long enough for all ten callers to queue
    // behind it.
    delay = 200ms;  // every caller queues up behind the first
    for (bool catalogue : {true, false}) {
        // Sources persists across both passes, but the catalogue and the directory have separate
        // caches, so the second pass also starts empty.
        hits = 0;
        const auto results = ten_at_once(runtime, sources, catalogue);
        EXPECT_EQ(std::count(results.begin(), results.end(), ""), 10)
            << catalogue << testing::PrintToString(results);
        EXPECT_EQ(hits, 1) << catalogue;
    }
}

TEST_F(Counted, AFailedDownloadIsTheFirstCallersAndTheNextWaiterTriesAgain) {
    delay = 200ms;
    // Worked trace: in the catalogue pass hit 1 fails, so one caller gets HTTP 500, and the next
    // waiter makes hit 2, which the other nine share; the directory pass repeats this with hit 3
    // failing and hit 4 succeeding, so before is 2 and the difference is 2 again.
    failing_hits = {1, 3};
    for (bool catalogue : {true, false}) {
        const int before = hits;
        const auto results = ten_at_once(runtime, sources, catalogue);
        EXPECT_EQ(std::count(results.begin(), results.end(), "HTTP 500"), 1) << catalogue;
        EXPECT_EQ(std::count(results.begin(), results.end(), ""), 9) << catalogue;
        EXPECT_EQ(hits - before, 2) << catalogue;
    }
}

TEST_F(Counted, ReuseWindowOnTheCachesClock) {
    struct Case {
        bool catalogue;
        double reused;   // the last age that reuses
        double renewed;  // the first that downloads again
    } cases[] = {{true, 3599.999, 3600}, {false, 899.999, 900}};
    for (const Case& c : cases) {
        auto load = [&] {
            return c.catalogue ? error_text(run(runtime, iprd::load_catalog(sources)))
                               : error_text(run(runtime, icecast::load_directory(sources)));
        };
        hits = 0;
        elapsed = std::chrono::duration<double>(0);
        // The other directory's cache may be filled already: start from a
        // download at the current time.
        elapsed = std::chrono::duration<double>(c.catalogue ? 100000 : 200000);
        // The first load at this time fills the cache, or refills it, and records how many hits
        // that took.
        ASSERT_EQ(load(), "<succeeded>");
        const int first = hits;
        const double filled = elapsed.load().count();
        // An age just under the window must be served from the cache, with no new hit.
        elapsed = std::chrono::duration<double>(filled + c.reused);
        ASSERT_EQ(load(), "<succeeded>");
        EXPECT_EQ(hits, first) << c.catalogue;
        // An age of exactly the window must download again.
        elapsed = std::chrono::duration<double>(filled + c.renewed);
        ASSERT_EQ(load(), "<succeeded>");
        EXPECT_EQ(hits, first + 1) << c.catalogue;

        // Expired and the refetch fails: the error, never the old list, and
        // every later call tries again.
        failing_hits = {hits + 1, hits + 2};
        // Counted from the refill made at filled plus renewed, this age again sits exactly on the
        // window, so the cache has expired.
        elapsed = std::chrono::duration<double>(filled + 2 * c.renewed);
        EXPECT_EQ(load(), "HTTP 500");
        EXPECT_EQ(load(), "HTTP 500");
        EXPECT_EQ(load(), "<succeeded>");
        // Four hits past first: the renewal, the two failed refetches, and the refetch that
        // succeeds.
        EXPECT_EQ(hits, first + 4) << c.catalogue;
    }
}

// ---------------------------------------------------------------- dropped callers

TEST(Dropped, ACallerDroppedMidDownloadLeavesTheLockFreeAndTheCacheAsItWas) {
    test::clear_proxy_env();
    // While set, the server sends half of a body with a correct length and then stalls, so the
    // download stays in flight.
    std::atomic<bool> hold{true};
    // Atomic because the server thread increments it while the test thread polls it.
    std::atomic<int> requests{0};
    test::RawServer server([&](test::RawConnection& c) {
        const std::string request = c.read_request();
        if (request.empty()) return;
        ++requests;
        // The request line's path chooses which list to answer with, since both bases point at
        // this server.
        const bool catalogue = request.find(catalog_path) != std::string::npos;
        const std::string& body = catalogue ? small_catalog : small_directory;
        if (hold) {
            // Half the body, then nothing.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
            c.write(body.substr(0, body.size() / 2));
            c.wait_for_close(20s);
            return;
        }
        // Once hold is cleared, the full body goes out in a single write.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    auto sources = sources_at(server.url(""));
    auto runtime = test::new_runtime();

    for (bool catalogue : {true, false}) {
        hold = true;
        requests = 0;
        // Yields only whether the load succeeded, so one lambda serves both directories.
        auto load = [](SourcesHandle s, bool iprd) -> rt::Async<bool> {
            if (iprd) co_return static_cast<bool>(co_await iprd::load_catalog(s));
            co_return static_cast<bool>(co_await icecast::load_directory(s));
        };
        auto task = rt::spawn(runtime, load(sources, catalogue));
        // Waits up to 5 s (500 times 10 ms) for the request to arrive before the lock is checked.
        for (int i = 0; i < 500 && requests == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(requests, 1);
        auto& lock = catalogue ? sources->iprd_catalog.lock : sources->icecast_list.lock;
        // The lock stays taken for the whole download, which is what makes later callers wait.
        EXPECT_FALSE(lock.try_lock());  // held across the download
        task.cancel();
        // A cancelled task gives no value when joined.
        EXPECT_FALSE(task.join_blocking(rt::Clock::now() + 5s));  // ended without a value
        {
            // Cancellation released the lock; the guard sits in its own block, so it is released
            // again before the next load takes the lock.
            auto held = lock.try_lock();
            ASSERT_TRUE(held);
            const bool cached =
                catalogue ? sources->iprd_catalog.cache.has_value() : sources->icecast_list.cache.has_value();
            // The half body was never cached, so the next load must download again.
            EXPECT_FALSE(cached);
        }
        hold = false;
        EXPECT_TRUE(run(runtime, load(sources, catalogue)));
        // The second request shows that the cancelled download left nothing behind that would make
        // the next load skip the network.
        EXPECT_EQ(requests, 2);
    }
}

// ---------------------------------------------------------------- whole-list paging

std::vector<SortableStation> numbered(int n) {
    std::vector<SortableStation> out;
    for (int i = 0; i < n; ++i) {
        SortableStation s;
        s.station = test::st(test::numbered_id("s", i));
        s.name = test::numbered_id("Name ", 2000 - i);  // names sort in reverse of the ids
        s.popularity = static_cast<std::uint64_t>(i % 7);
        out.push_back(std::move(s));
    }
    return out;
}

TEST(WholeList, PagesOfAHundred) {
    struct Case {
        std::uint64_t offset;
        std::size_t stations;
        std::string more;
    } cases[] = {
        {0, 100, "iprd/genre/x@100"},
        {100, 100, "iprd/genre/x@200"},
        {200, 50, ""},
        {150, 100, ""},  // exactly the last hundred
        {249, 1, ""},
        {250, 0, ""},
        {1000, 0, ""},
        {UINT64_MAX - 50, 0, ""},  // offset + 100 would wrap
        {UINT64_MAX, 0, ""},
    };
    for (const auto& c : cases) {
        Rows rows = sources::whole_list_page("iprd/genre/x", c.offset, numbered(250), StationOrder::Default,
                                             false, false);
        // A trailing "more" row means a further page exists; its id is the node, "@", and the next
        // offset.
        const bool has_more = !rows.empty() && rows.back().as_more();
        EXPECT_EQ(rows.size() - (has_more ? 1 : 0), c.stations) << c.offset;
        EXPECT_EQ(has_more ? rows.back().as_more()->id : "", c.more) << c.offset;
        if (c.stations > 0) {
            // With the default order and no pre-sort the input order holds, so a page starting at
            // offset k begins with station s<k>.
            EXPECT_EQ(rows.front().as_station()->id, test::numbered_id("s", c.offset)) << c.offset;
        }
    }
    // An empty list gives no rows at all, not even a "more" row.
    EXPECT_TRUE(sources::whole_list_page("x", 0, {}, StationOrder::Name, true, true).empty());
}

TEST(WholeList, SortsBeforeCutting) {
    // The name pre-sort first, then the order, then the page.
    Rows by_name =
        sources::whole_list_page("icecast/all", 100, numbered(250), StationOrder::Default, false, true);
    // Names run backwards, so sorting by name makes s249 first, and offset 100 lands on s149.
    EXPECT_EQ(by_name.front().as_station()->id, "s149");  // names run backwards
    Rows reversed = sources::whole_list_page("icecast/all", 0, numbered(250), StationOrder::Name, true, true);
    // Sorting by name with the first flag set puts s0, whose name sorts last, first.
    EXPECT_EQ(reversed.front().as_station()->id, "s0");
    // Votes with ties: the name pre-sort decides between equal counts.
    Rows votes = sources::whole_list_page("icecast/all", 0, numbered(250), StationOrder::Votes, false, true);
    // Popularity 0 belongs to the multiples of 7, up to 245; among them s245 has the smallest
    // name, so the name pre-sort puts it first.
    EXPECT_EQ(votes.front().as_station()->id, "s245");  // count 0, first by name
    Rows random =
        sources::whole_list_page("icecast/all", 0, numbered(250), StationOrder::Random, false, false);
    // A random order still cuts a page of 100 and adds a "more" row, since 150 stations remain.
    EXPECT_EQ(random.size(), 101u);
}

}  // namespace
}  // namespace sm
