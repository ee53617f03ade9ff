// The shared HTTP client against loopback servers: user agent, failure texts, bodies and time
// limits, headers sent, streaming reads, schemes and redirects, TLS trust, and proxies.

#include "core/net/net.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "tests/support/http_server.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::run;

namespace {

class Net : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loopback only: a proxy from the environment must not step in.
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(v);
    }

    net::ClientHandle client(net::Timings timings = {}, std::optional<std::string> ca = std::nullopt) {
        net::ClientOptions o;
        o.timings = timings;
        o.ca_file = std::move(ca);
        auto c = net::build_client(o);
        EXPECT_TRUE(c.has_value());
        return *c;
    }

    Result<std::string> get_text(net::ClientHandle c, std::string url) {
        return run(runtime, net::get_text(std::move(c), std::move(url)));
    }

    rt::RuntimeHandle runtime = test::new_runtime();
};

struct Reply {
    std::string name;
};

}  // namespace

template <>
struct json::Record<Reply> {
    static constexpr auto fields = std::make_tuple(json::field("name", &Reply::name));
};

TEST_F(Net, UserAgentRule) {
    struct Case {
        const char* address;
        std::string_view want;
    } cases[] = {
        {"http://ice1.somafm.com/groovesalad-128-mp3", net::user_agent_hyphenated},
        {"https://ICE24.SomaFM.com/x", net::user_agent_hyphenated},
        {"http://ice6.somafm.com:8080/", net::user_agent_hyphenated},
        {"https://somafm.com/", net::user_agent},
        {"http://ice.somafm.com/", net::user_agent},
        {"http://ice1a.somafm.com/", net::user_agent},
        {"http://a.ice1.somafm.com/", net::user_agent},
        {"http://ice1.somafm.com.example/", net::user_agent},
        // Hosts the parser spells out of escapes, tabs and wide letters.
        {"http://ice2.soma%66m.com/", net::user_agent_hyphenated},
        {"http://ice3.soma\tfm.com/", net::user_agent_hyphenated},
        {"http://ice4.\xef\xbd\x93omafm.com/", net::user_agent_hyphenated},
        {"http://radio.example/ice1", net::user_agent},
        {"not an address", net::user_agent},
    };
    for (const auto& c : cases) EXPECT_EQ(net::user_agent_for(c.address), c.want) << c.address;
}

TEST_F(Net, FailuresMapToTheirTexts) {
    test::HttpServer http;
    auto& s = http.server();
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("fine", "text/plain"); });
    s.Get("/status399", [](const httplib::Request&, httplib::Response& res) {
        res.status = 399;
        res.set_content("still a body", "text/plain");
    });
    s.Get("/status400", [](const httplib::Request&, httplib::Response& res) { res.status = 400; });
    s.Get("/status500", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(R"({"name":"x"})", "application/json");
    });
    s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int left = std::stoi(req.matches[1]);
        if (left == 0) return res.set_content("arrived", "text/plain");
        res.set_redirect("/redirect/" + std::to_string(left - 1));
    });
    http.start();
    // Accepts and never answers.
    test::RawServer silent([](test::RawConnection& c) {
        c.read_request();
        c.pause(10s);
    });
    auto c = client({.connect = 2s, .fetch = 1s});
    struct Case {
        std::string url;
        std::string want;  // body, or the error text after "!"
    } cases[] = {
        {http.url("/ok"), "fine"},
        {http.url("/status399"), "still a body"},
        {http.url("/status400"), "!HTTP 400"},
        {http.url("/status500"), "!HTTP 500"},
        {http.url("/redirect/10"), "arrived"},
        {http.url("/redirect/11"), "!Too many redirects"},
        {"http://127.0.0.1:" + std::to_string(test::closed_port()) + "/", "!Unreachable"},
        {silent.url("/"), "!Unreachable"},
        {"http://[::1", "!Unreachable"},
    };
    for (const auto& k : cases) {
        auto got = get_text(c, k.url);
        std::string shown = got ? *got : "!" + got.error().fmt();
        EXPECT_EQ(shown, k.want) << k.url;
        if (!got) {
            EXPECT_EQ(got.error().kind(), ErrorKind::Network);
        }
    }
}

TEST_F(Net, JsonFetchReadsRecordOrSaysBadReply) {
    test::HttpServer http;
    auto& s = http.server();
    s.Get("/good", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"name":"Radio"})", "application/json"); });
    s.Get("/html", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html></html>", "text/html"); });
    s.Get("/shape", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"name":5})", "application/json"); });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    http.start();
    auto c = client();
    auto get = [&](const char* path) { return run(runtime, net::get_json<Reply>(c, http.url(path))); };
    auto good = get("/good");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->name, "Radio");
    EXPECT_EQ(get("/html").error().fmt(), "Bad reply");
    EXPECT_EQ(get("/shape").error().fmt(), "Bad reply");
    EXPECT_EQ(get("/gone").error().fmt(), "HTTP 500");
}

TEST_F(Net, ErrorStatusFailsWithoutReadingTheBody) {
    auto sent = std::make_shared<std::atomic<long>>(0);
    test::RawServer server([sent](test::RawConnection& c) {
        c.read_request();
        constexpr long total = 256L << 20;
        if (!c.write("HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n")) return;
        std::string chunk(64 * 1024, 'x');
        for (long n = 0; n < total; n += static_cast<long>(chunk.size())) {
            if (!c.write(chunk)) return;
            *sent += static_cast<long>(chunk.size());
        }
    });
    auto t0 = rt::Clock::now();
    auto got = get_text(client(), server.url("/big"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().fmt(), "HTTP 404");
    EXPECT_LT(rt::Clock::now() - t0, 10s);
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(sent->load(), 16L << 20);  // of 256 MiB
}

TEST_F(Net, BodyBytesComeBackUnchanged) {
    std::string bytes("\xff\xfe\x00\x01 not utf-8 \xc3\x28", 17);
    test::HttpServer http;
    http.server().Get("/bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(bytes, "application/octet-stream");
    });
    http.start();
    EXPECT_EQ(get_text(client(), http.url("/bin")), bytes);
}

// Many fetches at once on one client, on connections and handles that ended
// transfers leave behind: each gets its own whole body, status or failure,
// and a request never carries anything of the one before it on its handle.
TEST_F(Net, ManyAtOnceEachGetTheirOwnAnswerAndNothingOfTheLast) {
    auto body_of = [](int n) {
        std::string b(static_cast<std::size_t>(1 + (n * 7919) % 300'000), '\0');
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + (n + i / 997) % 26);
        return b;
    };
    test::HttpServer http;
    http.server().Get(R"(/b/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        if (n % 4 == 3) {
            res.status = 404;
            res.set_content("missing", "text/plain");
            return;
        }
        res.set_content(body_of(n), "application/octet-stream");
    });
    http.server().Post("/form", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    http.start();

    // Every fifth is capped below its length and must fail, not come back cut.
    struct Outcome {
        bool ok = false;
        std::string body;  // or the error text
    };
    auto one = [](net::ClientHandle c, std::string url, std::optional<std::size_t> cap,
                  rt::Semaphore limit) -> rt::Async<Outcome> {
        auto permit = co_await limit.acquire();
        Outcome o;
        if (!cap) {
            auto got = co_await net::get_text(c, url);
            o.ok = got.has_value();
            o.body = got ? std::move(*got) : got.error().fmt();
            co_return o;
        }
        net::Request r;
        r.url = url;
        r.max_body = cap;
        auto got = co_await net::fetch(c, std::move(r));
        o.ok = got.has_value();
        o.body = got ? std::move(got->body) : got.error().fmt();
        co_return o;
    };
    constexpr int count = 64;
    auto all = [&](net::ClientHandle c) -> rt::Async<std::vector<Outcome>> {
        rt::Semaphore limit(8);
        std::vector<rt::JoinHandle<Outcome>> tasks;
        for (int n = 0; n < count; ++n) {
            std::optional<std::size_t> cap;
            if (n % 5 == 0) cap = body_of(n).size() - 1;
            tasks.push_back(rt::spawn(runtime, one(c, http.url("/b/" + std::to_string(n)), cap, limit)));
        }
        std::vector<Outcome> out;
        for (auto& t : tasks) {
            auto joined = co_await t.join();
            Outcome o;
            if (joined) o = std::move(*joined);
            out.push_back(std::move(o));
        }
        co_return out;
    };
    auto c = client();
    for (int pass = 0; pass < 2; ++pass) {
        auto out = run(runtime, all(c));
        ASSERT_EQ(out.size(), static_cast<std::size_t>(count));
        for (int n = 0; n < count; ++n) {
            SCOPED_TRACE("body " + std::to_string(n));
            if (n % 4 == 3) {  // fetch gives any status with its body, get_text only a success
                EXPECT_EQ(out[n].ok, n % 5 == 0);
                EXPECT_EQ(out[n].body, n % 5 == 0 ? "missing" : "HTTP 404");
            } else if (n % 5 == 0) {
                EXPECT_FALSE(out[n].ok);
                EXPECT_EQ(out[n].body, "Unreachable");
            } else {
                EXPECT_TRUE(out[n].ok);
                EXPECT_TRUE(out[n].body == body_of(n)) << "got " << out[n].body.size() << " bytes";
            }
        }
    }

    // A POST with its own header and a time limit, then plain GETs on the same client.
    http.clear_log();
    auto posted = run(runtime, net::fetch(c, [&] {
        auto r = net::post_request(http.url("/form"), "a=1", net::form_type);
        r.headers.emplace_back("X-Only-Once", "1");
        r.timeout = 5s;
        return r;
    }()));
    ASSERT_TRUE(posted);
    for (int n : {1, 2}) EXPECT_EQ(get_text(c, http.url("/b/" + std::to_string(n))), body_of(n));
    auto log = http.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "POST");
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(log[i].method, "GET");
        EXPECT_EQ(log[i].body, "");
        EXPECT_FALSE(log[i].headers.contains("X-Only-Once"));
        EXPECT_FALSE(log[i].headers.contains("Content-Type"));
    }
}

// Rounds of downloads eight at a time go on over the connections the first
// round opened, however few transfers run between the rounds.
TEST_F(Net, RoundsOfDownloadsKeepTheirConnections) {
    constexpr int at_once = 8;
    std::mutex m;
    std::condition_variable all_in;
    int arrived = 0;
    std::set<int> ports;  // one for each connection
    test::HttpServer http;
    http.server().set_keep_alive_max_count(100);
    http.server().Get("/body", [&](const httplib::Request& req, httplib::Response& res) {
        // Each round's answers wait until the whole round is in, so that it runs on eight
        // connections at once.
        std::unique_lock lock(m);
        const int round_end = (arrived / at_once + 1) * at_once;
        ++arrived;
        ports.insert(req.remote_port);
        all_in.notify_all();
        all_in.wait_for(lock, 20s, [&] { return arrived >= round_end; });
        res.set_content(std::string(64 * 1024, 'b'), "application/octet-stream");
    });
    http.start();
    auto round = [](net::ClientHandle c, std::string url, rt::RuntimeHandle runtime) -> rt::Async<int> {
        std::vector<rt::JoinHandle<Result<std::string>>> tasks;
        for (int i = 0; i < at_once; ++i) tasks.push_back(rt::spawn(runtime, net::get_text(c, url)));
        int whole = 0;
        for (auto& t : tasks) {
            auto body = co_await t.join();
            if (body && *body && (*body)->size() == 64 * 1024) ++whole;
        }
        co_return whole;
    };
    auto c = client();
    for (int r = 0; r < 3; ++r) EXPECT_EQ(run(runtime, round(c, http.url("/body"), runtime)), at_once) << "round " << r;
    std::lock_guard lock(m);
    EXPECT_EQ(arrived, 3 * at_once);
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(at_once));
}

// Connections that end between fetches, closed by the server's word, dropped while idle,
// or dropped after a few answers: each next fetch gets a connection that works, though
// its socket is likely to have the number of the one just closed.
TEST_F(Net, FetchesAfterConnectionsEndedOrWereDroppedGetFreshOnes) {
    std::atomic<int> next_connection{0};
    test::RawServer server([&](test::RawConnection& c) {
        const int number = next_connection++;
        for (int answered = 0;; ++answered) {
            if (c.read_request().empty()) return;
            const std::string body = std::to_string(number) + "/" + std::to_string(answered);
            const bool close = number % 3 == 0;
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                    (close ? "Connection: close\r\n" : "") + "\r\n" + body);
            // Every third connection is closed by its answer, every third dropped unannounced
            // after it, and the rest after three answers.
            if (close || number % 3 == 1 || answered == 2) return;
        }
    });
    net::Timings timings;
    timings.fetch = 10s;  // a socket left unwatched fails its fetch here
    auto c = client(timings);
    std::set<std::string> answers;
    for (int i = 0; i < 24; ++i) {
        auto body = get_text(c, server.url("/n"));
        ASSERT_TRUE(body.has_value()) << "fetch " << i << ": " << body.error().fmt();
        EXPECT_TRUE(answers.insert(*body).second) << *body;
    }
    EXPECT_GE(server.connections(), 10);
}

// A short limit set while a longer one runs on the same client still ends
// its request in time: the client's one timer follows the earliest deadline.
TEST_F(Net, AShortLimitBesideALongOneEndsInTime) {
    test::RawServer server([](test::RawConnection& c) {
        c.read_request();
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst bytes");
        c.wait_for_close(10s);  // silent: only the client's timer can end the wait
    });
    auto limited = [](net::ClientHandle c, std::string url, std::chrono::milliseconds limit) -> rt::Async<bool> {
        net::Request r;
        r.url = url;
        r.timeout = limit;
        auto got = co_await net::fetch(c, std::move(r));
        co_return !got && got.error().fmt() == "Unreachable";
    };
    auto both = [&](net::ClientHandle c) -> rt::Async<std::chrono::milliseconds> {
        auto long_one = rt::spawn(runtime, limited(c, server.url("/long"), 4s));
        co_await rt::sleep(300ms);  // the long one's deadline is armed first
        auto t0 = rt::Clock::now();
        bool failed = co_await limited(c, server.url("/short"), 400ms);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(rt::Clock::now() - t0);
        bool long_failed = (co_await long_one.join()).value_or(false);
        co_return failed && long_failed ? took : std::chrono::milliseconds(-1);
    };
    auto took = run(runtime, both(client()));
    EXPECT_GE(took, 390ms);
    EXPECT_LT(took, 2500ms);  // not at the long one's 4 s
}

// The real 8 s limit: headers come at once, then the body stalls.
TEST_F(Net, StalledBodyFailsAtTheWholeFetchLimit) {
    test::RawServer server([](test::RawConnection& c) {
        c.read_request();
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst bytes");
        for (int i = 0; i < 30 && c.pause(1s); ++i) c.write("x");
    });
    auto t0 = rt::Clock::now();
    auto got = get_text(client(), server.url("/slow"));
    auto took = rt::Clock::now() - t0;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().fmt(), "Unreachable");
    EXPECT_GE(took, 7900ms);
    EXPECT_LT(took, 20s);  // far from the 30 s the server trickles for
}

TEST_F(Net, ServerSeesExactlyTheNamedHeaders) {
    test::HttpServer http;
    http.server().Get("/stream", [](const httplib::Request&, httplib::Response& res) { res.set_content("a", "audio/mpeg"); });
    http.server().Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("b", "text/plain"); });
    http.start();
    auto c = client();
    auto status = run(runtime, [](net::ClientHandle c, std::string url) -> rt::Async<long> {
        auto r = co_await net::open_stream(c, url);
        co_return r ? r->status() : -1;
    }(c, http.url("/stream")));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(get_text(c, http.url("/text")), "b");
    // A User-Agent given with the request replaces the default one.
    auto own = run(runtime, [](net::ClientHandle c, std::string url) -> rt::Async<std::string> {
        net::Request r;
        r.url = url;
        r.headers = {{"User-Agent", "Mozilla/5.0 (compatible; Sundermere/0.2.70)"}};
        auto answer = co_await net::open(c, std::move(r));
        if (!answer) co_return "";
        auto body = co_await answer->read_all();
        co_return body.value_or("");
    }(c, http.url("/text")));
    EXPECT_EQ(own, "b");

    auto reqs = http.requests();
    ASSERT_EQ(reqs.size(), 3u);
    auto names = [](const httplib::Headers& h) {
        std::map<std::string, std::string> m;
        for (const auto& [k, v] : h) {
            std::string lower;
            for (char ch : k) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower != "remote_addr" && lower != "remote_port" && lower != "local_addr" && lower != "local_port")
                m[lower] = v;
        }
        return m;
    };
    std::string host = "127.0.0.1:" + std::to_string(http.port());
    EXPECT_EQ(names(reqs[0]), (std::map<std::string, std::string>{{"accept", "*/*"},
                                                                  {"accept-encoding", "identity"},
                                                                  {"host", host},
                                                                  {"icy-metadata", "1"},
                                                                  {"user-agent", "Sundermere/0.2.70"}}));
    EXPECT_EQ(names(reqs[1]), (std::map<std::string, std::string>{
                                  {"accept", "*/*"}, {"host", host}, {"user-agent", "Sundermere/0.2.70"}}));
    EXPECT_EQ(names(reqs[2]), (std::map<std::string, std::string>{
                                  {"accept", "*/*"},
                                  {"host", host},
                                  {"user-agent", "Mozilla/5.0 (compatible; Sundermere/0.2.70)"}}));
}

TEST_F(Net, StreamingReadsPiecesWithPerReadLimits) {
    test::HttpServer http;
    http.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/live"); });
    http.start();
    auto closed = std::make_shared<std::atomic<bool>>(false);
    // "two" follows once the client's short read has timed out, however late a busy machine
    // runs the client.
    auto quick_done = std::make_shared<std::atomic<bool>>(false);
    test::RawServer raw([closed, quick_done](test::RawConnection& c) {
        auto req = c.read_request();
        if (req.find("X-Extra: yes\r\n") == std::string::npos) return;
        c.write("ICY 200 OK\r\nicy-name: Test FM\r\nicy-metaint: 8192\r\n\r\n");
        c.write("one");
        while (!*quick_done && c.pause(5ms)) {
        }
        c.write("two");
        // Then a steady stream until the client goes away.
        std::string chunk(4096, 's');
        while (c.write(chunk) && c.pause(5ms)) {
        }
        *closed = true;
    });
    http.server().Get("/to-raw", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(raw.url("/icy")); });
    auto c = client();
    struct Seen {
        long status = 0;
        std::string name, url, first, late;
        bool timed_out = false;
        bool end_early = false;
    };
    auto seen = run(runtime, [](net::ClientHandle c, std::string url, auto quick_done) -> rt::Async<Seen> {
        Seen s;
        net::Headers extra{{"X-Extra", "yes"}};
        auto r = co_await net::open_stream(c, url, std::move(extra));
        if (!r) {
            s.name = r.error().detail;
            co_return s;
        }
        s.status = r->status();
        s.name = r->header("ICY-NAME").value_or("");
        s.url = r->url();
        auto first = co_await r->read(2s);
        s.first = first.value_or("?");
        auto quick = co_await r->read(100ms);
        s.timed_out = !quick && quick.error().timed_out();
        *quick_done = true;
        while (s.late.size() < 64 * 1024) {
            auto more = co_await r->read(2s);
            if (!more || more->empty()) {
                s.end_early = true;
                break;
            }
            s.late += *more;
        }
        co_return s;  // dropping the answer closes the connection
    }(c, http.url("/to-raw"), quick_done));
    EXPECT_EQ(seen.status, 200);  // "ICY 200 OK"
    EXPECT_EQ(seen.name, "Test FM");
    EXPECT_EQ(seen.url, raw.url("/icy"));
    EXPECT_EQ(seen.first, "one");
    EXPECT_TRUE(seen.timed_out);
    EXPECT_FALSE(seen.end_early);
    EXPECT_TRUE(seen.late.starts_with("twos"));
    EXPECT_TRUE(test::wait_until([&] { return closed->load(); }, 10s));
}

// A gathering read takes many small packets as one piece: at its byte count, or at the end of
// its time with what came; with nothing by then it ends at the first byte, and a limit shorter
// than the gathering gives what waits rather than a time-out.
TEST_F(Net, GatheringReadsTakeManyPacketsAsOnePiece) {
    // The packets the server has sent, and whether the client has made its plain read.
    struct Progress {
        std::atomic<int> sent{0};
        std::atomic<bool> plain_read{false};
    };
    auto progress = std::make_shared<Progress>();
    test::RawServer raw([progress](test::RawConnection& c) {
        c.read_request();
        c.write("HTTP/1.0 200 OK\r\n\r\n");
        std::string packet(100, 'p');
        // One packet until the client has read it, however late it reads; then a packet every
        // 20 ms until the client goes away.
        if (!c.write(packet)) return;
        ++progress->sent;
        while (!progress->plain_read && c.pause(5ms)) {
        }
        while (c.write(packet) && c.pause(20ms)) ++progress->sent;
    });
    auto c = client();
    struct Piece {
        std::size_t size = 0;
        double ms = 0;
        bool timed_out = false;
    };
    auto pieces = run(runtime, [](net::ClientHandle c, std::string url,
                                  std::shared_ptr<Progress> progress) -> rt::Async<std::vector<Piece>> {
        std::vector<Piece> out;
        auto r = co_await net::open_stream(c, url);
        if (!r) co_return out;
        auto take = [&](std::expected<std::string, net::Failure> got, rt::Clock::time_point t0) {
            Piece p;
            p.ms = std::chrono::duration<double, std::milli>(rt::Clock::now() - t0).count();
            if (got) p.size = got->size();
            p.timed_out = !got && got.error().timed_out();
            out.push_back(p);
        };
        auto t0 = rt::Clock::now();
        take(co_await r->read(2s), t0);  // plain: the one packet
        progress->plain_read = true;
        t0 = rt::Clock::now();
        take(co_await r->read(2s, {.bytes = 1000, .within = 2s}), t0);  // by bytes
        t0 = rt::Clock::now();
        take(co_await r->read(2s, {.bytes = 1'000'000, .within = 300ms}), t0);  // by time
        // Something waits before the last read, so that a short limit finds it.
        const int before = progress->sent;
        for (const auto end = rt::Clock::now() + 30s; progress->sent == before && rt::Clock::now() < end;)
            co_await rt::sleep(5ms);
        t0 = rt::Clock::now();
        take(co_await r->read(100ms, {.bytes = 1'000'000, .within = 2s}), t0);  // the limit first
        co_return out;
    }(c, raw.url("/"), progress));
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_LE(pieces[0].size, 100u);
    EXPECT_GE(pieces[1].size, 1000u);
    EXPECT_LT(pieces[1].ms, 1500);  // ten packets, not the two seconds
    // The whole 300 ms gathered (fifteen packets on an idle machine), not the first packet alone.
    EXPECT_GE(pieces[2].ms, 290);
    EXPECT_GE(pieces[2].size, 100u);
    EXPECT_LT(pieces[2].size, 1'000'000u);
    EXPECT_FALSE(pieces[3].timed_out);
    EXPECT_GT(pieces[3].size, 0u);
    EXPECT_LT(pieces[3].ms, 1000);
}

// Gathering with nothing at all: the first byte ends the wait, and with no byte in the limit
// the read times out as a plain one does.
TEST_F(Net, GatheringWithNothingWaitsForTheFirstByteOrTimesOut) {
    // "one" comes 400 ms after the client's short read timed out, however late that was.
    auto quick_done = std::make_shared<std::atomic<bool>>(false);
    test::RawServer raw([quick_done](test::RawConnection& c) {
        c.read_request();
        c.write("HTTP/1.0 200 OK\r\n\r\n");
        while (!*quick_done && c.pause(5ms)) {
        }
        if (!c.pause(400ms)) return;
        c.write("one");
        c.wait_for_close(30s);
    });
    auto c = client();
    struct Seen {
        bool quick_timed_out = false;
        std::string first;
        double first_ms = 0;
    };
    auto seen = run(runtime, [](net::ClientHandle c, std::string url, auto quick_done) -> rt::Async<Seen> {
        Seen s;
        auto r = co_await net::open_stream(c, url);
        if (!r) co_return s;
        auto quick = co_await r->read(100ms, {.bytes = 1000, .within = 50ms});
        s.quick_timed_out = !quick && quick.error().timed_out();
        *quick_done = true;
        const auto t0 = rt::Clock::now();
        auto first = co_await r->read(5s, {.bytes = 1000, .within = 50ms});
        s.first_ms = std::chrono::duration<double, std::milli>(rt::Clock::now() - t0).count();
        s.first = first.value_or("?");
        co_return s;
    }(c, raw.url("/"), quick_done));
    EXPECT_TRUE(seen.quick_timed_out);
    EXPECT_EQ(seen.first, "one");
    EXPECT_LT(seen.first_ms, 2000);  // at the byte (~400 ms on), not the five-second limit
}

TEST_F(Net, StreamOpenGivesErrorStatusAndRawConnectFailure) {
    test::HttpServer http;
    http.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    http.start();
    auto c = client();
    auto status = run(runtime, [](net::ClientHandle c, std::string url) -> rt::Async<long> {
        auto r = co_await net::open_stream(c, url);
        co_return r ? r->status() : -1;
    }(c, http.url("/missing")));
    EXPECT_EQ(status, 404);
    auto failure = run(runtime, [](net::ClientHandle c, std::string url) -> rt::Async<std::optional<net::Failure>> {
        auto r = co_await net::open_stream(c, url);
        if (r) co_return std::nullopt;
        co_return r.error();
    }(c, "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/"));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->connecting);
    EXPECT_FALSE(failure->tls_spoken);
    EXPECT_EQ(net::request_error(*failure).fmt(), "Unreachable");
}

TEST_F(Net, OnlyHttpAndHttpsDirectlyOrByRedirect) {
    test::TempDir dir;
    test::write_file(dir / "secret.txt", "local file");
    test::HttpServer http;
    std::string file_url = "file://" + (dir / "secret.txt").string();
    http.server().Get("/to-file", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(file_url); });
    http.server().Get("/to-ftp", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1:" + std::to_string(test::closed_port()) + "/x");
    });
    http.start();
    auto c = client();
    std::vector<std::string> refused{file_url, "ftp://127.0.0.1/x", http.url("/to-file"), http.url("/to-ftp")};
    for (const auto& u : refused) {
        auto got = get_text(c, u);
        ASSERT_FALSE(got) << u;
        EXPECT_EQ(got.error().fmt(), "Unreachable") << u;
    }
}

TEST_F(Net, TlsTrustsOnlyTheGivenAuthority) {
    test::TempDir dir;
    auto pki = test::make_test_pki(dir.path());
    test::HttpServer https(pki.cert_file, pki.key_file);
    https.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("over tls", "text/plain"); });
    https.start();
    auto without = get_text(client(), https.url("/hello"));
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().fmt(), "Unreachable");
    EXPECT_EQ(get_text(client({}, pki.ca_file.string()), https.url("/hello")), "over tls");
}

TEST_F(Net, SharedClientAndHostWarmUp) {
    auto a = net::client();
    auto b = net::client();
    EXPECT_EQ(a.get(), b.get());
    test::HttpServer http;
    http.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("shared", "text/plain"); });
    http.start();
    EXPECT_EQ(get_text(a, http.url("/x")), "shared");
    run(runtime, net::warm_hosts({}));
    run(runtime, net::warm_hosts({"localhost", ""}));
}

TEST_F(Net, TlsFailureCountsAsConnecting) {
    test::TempDir dir;
    auto pki = test::make_test_pki(dir.path());
    test::HttpServer https(pki.cert_file, pki.key_file);
    https.server().Get("/s", [](const httplib::Request&, httplib::Response& res) { res.set_content("s", "audio/mpeg"); });
    https.start();
    auto failure = run(runtime, [](net::ClientHandle c, std::string url) -> rt::Async<std::optional<net::Failure>> {
        auto r = co_await net::open_stream(c, url);
        if (r) co_return std::nullopt;
        co_return r.error();
    }(client(), https.url("/s")));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->connecting);
    EXPECT_TRUE(failure->tls_spoken);
}

// The usual proxy variables are honoured; the "proxy" here is a loopback
// server that answers for any address.
TEST_F(Net, ProxyFromTheEnvironment) {
    auto asked = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    test::RawServer proxy([asked, mutex](test::RawConnection& c) {
        auto req = c.read_request();
        {
            std::lock_guard lock(*mutex);
            *asked = req.substr(0, req.find("\r\n"));
        }
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
    });
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    auto got = get_text(client(), "http://radio.invalid/list.json");
    ::unsetenv("http_proxy");
    EXPECT_EQ(got, "proxied");
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*asked, "GET http://radio.invalid/list.json HTTP/1.1");
}
