// The resolver against loopback servers: answers by type and headers, sniffed bodies, playlist
// nesting and its limit, the race of candidates, the plain-http retry and TuneIn pages.

#include "core/net/resolve.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_server.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/result.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An MPEG audio frame header followed by filler: no playlist, no text.
std::string mp3_bytes(std::size_t n) {
    std::string s = "\xFF\xFB\x90\x64";
    for (std::size_t i = 4; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// Answers with exactly the given head lines (no Content-Type unless given)
// and body; an absent body leaves the connection open and silent.
test::RawServer::Handler raw(std::string head_lines, std::optional<std::string> body,
                             std::chrono::milliseconds stall = 0ms) {
    return [=](test::RawConnection& c) {
        if (c.read_request().empty()) return;
        std::string head = "HTTP/1.1 200 OK\r\n" + head_lines;
        if (body && stall == 0ms) head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
        c.write(head + "\r\n");
        if (body) c.write(*body);
        if (stall > 0ms) c.pause(stall);
        else if (!body) c.pause(30s);
    };
}

class Resolve : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = test::new_runtime();
        auto c = net::build_client();
        ASSERT_TRUE(c);
        client_ = *c;
    }
    void TearDown() override { runtime_->shutdown(); }

    Result<Resolved> resolve(const std::string& address, std::uint8_t depth = 0) {
        return test::run(runtime_, net::resolve(client_, address, depth), 30s);
    }
    // Serves text at a path with a content type; "{base}" in the body stands
    // for this server's address, known only once it runs.
    void serve(const std::string& path, std::string body, const std::string& type, int status = 200,
               httplib::Headers extra = {}) {
        http_.server().Get(path, [=, this](const httplib::Request&, httplib::Response& res) {
            std::string text = body;
            std::string base = http_.url("");
            if (base.ends_with("/")) base.pop_back();
            for (auto p = text.find("{base}"); p != std::string::npos; p = text.find("{base}"))
                text.replace(p, 6, base);
            res.status = status;
            for (const auto& [k, v] : extra) res.set_header(k, v);
            res.set_content(text, type);
        });
    }
    // Reads the rest of a resolved stream's body.
    std::string rest_of(Resolved& r) {
        auto* s = r.stream();
        if (!s) return {};
        auto body = test::run(runtime_, s->response.read_all());
        return body ? *body : std::string("<read failed>");
    }

    rt::RuntimeHandle runtime_;
    net::ClientHandle client_;
    test::HttpServer http_;
};

TEST_F(Resolve, AnswersByContentTypeAndHeaders) {
    std::string audio = mp3_bytes(20000);
    serve("/mpeg", audio, "audio/mpeg");
    serve("/ogg", audio, "application/ogg");
    serve("/icy-html", audio, "text/html", 200, {{"icy-metaint", "16000"}});
    serve("/icy-png", audio, "image/png", 200, {{"Icy-Name", "x"}});
    serve("/mixed-case", audio, " Audio/AAC ; charset=x");
    http_.start();
    for (const char* path : {"/mpeg", "/ogg", "/icy-html", "/icy-png", "/mixed-case"}) {
        auto r = resolve(http_.url(path));
        ASSERT_TRUE(r) << path << ": " << r.error().fmt();
        ASSERT_TRUE(r->stream()) << path;
        EXPECT_EQ(r->url(), http_.url(path));
        EXPECT_TRUE(r->stream()->prefix.empty()) << path;
        EXPECT_EQ(rest_of(*r), audio) << path;  // nothing of the body was taken
    }
}

TEST_F(Resolve, RefusalsAndErrors) {
    serve("/json", "{}", "application/json");
    serve("/xml", "<a/>", "text/xml");
    serve("/png", "\x89PNG", "image/png");
    serve("/missing", "gone", "text/plain", 404);
    serve("/plain-text", "just some words", "text/plain");
    serve("/html-nothing", "<html><body>no player</body></html>", "text/html");
    serve("/empty-playlist", "#EXTM3U\n", "audio/x-mpegurl");
    http_.start();
    test::RawServer empty(raw("", std::string()));
    struct Case {
        std::string url;
        Error want;
    } cases[] = {
        {http_.url("/json"), Error::not_a_stream()},
        {http_.url("/xml"), Error::not_a_stream()},
        {http_.url("/png"), Error::not_a_stream()},
        {http_.url("/missing"), Error::network("HTTP 404")},
        {http_.url("/plain-text"), Error::not_a_stream()},
        {http_.url("/html-nothing"), Error::not_a_stream()},
        {http_.url("/empty-playlist"), Error::not_a_stream()},
        {empty.url("/nothing"), Error::not_a_stream()},
        {"http://127.0.0.1:" + std::to_string(test::closed_port()) + "/", Error::network("Unreachable")},
        {"not an address", Error::network("Unreachable")},
    };
    for (const auto& c : cases) {
        auto r = resolve(c.url);
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error(), c.want) << c.url;
    }
    EXPECT_EQ(test::error_of(resolve(http_.url("/mpeg"), 3)), Error::not_a_stream());  // depth above the limit
}

TEST_F(Resolve, UntypedBodiesAreSniffed) {
    serve("/a.mp3", mp3_bytes(5000), "audio/mpeg");
    http_.start();
    std::string audio = mp3_bytes(50000);
    test::RawServer untyped_audio(raw("", audio));
    test::RawServer m3u(raw("", "#EXTM3U\n#EXTINF:-1,A\n" + http_.url("/a.mp3") + "\n"));
    test::RawServer pls(raw("Content-Type: application/octet-stream\r\n",
                            "[playlist]\nNumberOfEntries=1\nFile1=" + http_.url("/a.mp3") + "\n"));
    std::string hls_text = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts\n";
    test::RawServer hls(raw("", hls_text));

    auto a = resolve(untyped_audio.url("/x"));
    ASSERT_TRUE(a) << a.error().fmt();
    ASSERT_TRUE(a->stream());
    EXPECT_GE(a->stream()->prefix.size(), 1u);
    EXPECT_EQ(a->stream()->prefix + rest_of(*a), audio);  // no byte lost or doubled

    for (auto* server : {&m3u, &pls}) {
        auto r = resolve(server->url("/list"));
        ASSERT_TRUE(r) << r.error().fmt();
        EXPECT_EQ(r->url(), http_.url("/a.mp3"));
    }
    auto h = resolve(hls.url("/live.m3u8"));
    ASSERT_TRUE(h) << h.error().fmt();
    ASSERT_TRUE(h->hls());
    EXPECT_EQ(h->hls()->playlist, hls_text);
    EXPECT_EQ(h->url(), hls.url("/live.m3u8"));
}

TEST_F(Resolve, PlaylistTypesAndPagesInPlaylistClothes) {
    serve("/a.mp3", mp3_bytes(5000), "audio/mpeg");
    // A playlist type always means a full read, even with icy headers.
    serve("/typed.m3u", "#EXTM3U\n{base}/a.mp3\n", "audio/x-mpegurl", 200, {{"icy-name", "x"}});
    serve("/master.m3u8",
          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\nlow/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=256000\nhi.m3u8\n",
          "application/vnd.apple.mpegurl");
    // A playlist type whose text looks like a page: a page with no embedded
    // data is still read as a playlist.
    serve("/page.pls", "<html>\n[playlist]\nFile1={base}/a.mp3\n", "audio/x-scpls");
    http_.start();
    auto t = resolve(http_.url("/typed.m3u"));
    ASSERT_TRUE(t) << t.error().fmt();
    EXPECT_EQ(t->url(), http_.url("/a.mp3"));
    auto m = resolve(http_.url("/master.m3u8"));
    ASSERT_TRUE(m) << m.error().fmt();
    EXPECT_TRUE(m->hls());
    auto p = resolve(http_.url("/page.pls"));
    ASSERT_TRUE(p) << p.error().fmt();
    EXPECT_EQ(p->url(), http_.url("/a.mp3"));
}

TEST_F(Resolve, NestingStopsBelowTheDepthLimit) {
    serve("/a.mp3", mp3_bytes(5000), "audio/mpeg");
    serve("/two.m3u", "#EXTM3U\n{base}/a.mp3\n", "audio/x-mpegurl");
    serve("/one.m3u", "{base}/two.m3u\n", "audio/x-mpegurl");
    serve("/zero.pls", "[playlist]\nFile1={base}/one.m3u\n", "audio/x-scpls");
    http_.start();
    auto ok = resolve(http_.url("/one.m3u"));  // the stream sits at depth 2
    ASSERT_TRUE(ok) << ok.error().fmt();
    EXPECT_EQ(ok->url(), http_.url("/a.mp3"));
    EXPECT_EQ(test::error_of(resolve(http_.url("/zero.pls"))), Error::not_a_stream());  // at depth 3
}

// The step is lengthened to 3 s here, so that moving on at once and moving
// on after the step lie far apart on a loaded machine.
TEST_F(Resolve, RaceStartsTheNextCandidateAfterItsStep) {
    serve("/a.mp3", mp3_bytes(5000), "audio/mpeg");
    serve("/gone", "x", "text/plain", 404);
    http_.start();
    test::RawServer silent(raw("", std::nullopt));  // accepts, never answers
    std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/";
    ASSERT_EQ(net::timings(client_).race_step, 500ms);
    net::ClientOptions options;
    options.timings.race_step = 3s;
    auto client = net::build_client(options);
    ASSERT_TRUE(client);

    auto timed = [&](std::vector<std::string> list) {
        auto t0 = Clock::now();
        auto r = test::run(runtime_, net::race(*client, std::move(list), 1));
        return std::make_pair(std::move(r), Clock::now() - t0);
    };
    auto [hung, t_hung] = timed({silent.url("/stall"), http_.url("/a.mp3")});
    ASSERT_TRUE(hung) << hung.error().fmt();
    EXPECT_EQ(hung->url(), http_.url("/a.mp3"));
    EXPECT_GE(t_hung, 3s);
    EXPECT_LT(t_hung, 8s);  // the silent server would hold it for good

    auto [fast, t_fast] = timed({dead, http_.url("/a.mp3")});  // a quick failure moves on at once
    ASSERT_TRUE(fast);
    EXPECT_LT(t_fast, 2s);  // well before the step

    auto [all_bad, t_bad] = timed({dead, http_.url("/gone")});
    EXPECT_EQ(test::error_of(all_bad), Error::network("HTTP 404"));  // the last failure
    EXPECT_EQ(test::error_of(test::run(runtime_, net::race(client_, {}, 1))), Error::not_a_stream());
}

TEST_F(Resolve, SlowPlaylistIsUsedAfterThreeSeconds) {
    serve("/a.mp3", mp3_bytes(5000), "audio/mpeg");
    http_.start();
    test::RawServer slow(raw("Content-Type: audio/x-mpegurl\r\n", "#EXTM3U\n" + http_.url("/a.mp3") + "\n", 20s));
    auto t0 = Clock::now();
    auto r = resolve(slow.url("/list.m3u"));
    auto took = Clock::now() - t0;
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->url(), http_.url("/a.mp3"));
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 12s);  // far from the server's 20 s
}

TEST_F(Resolve, SecureAddressFallsBackToPlainHttpOnce) {
    std::string audio = mp3_bytes(3000);
    serve("/s.mp3", audio, "audio/mpeg");
    http_.start();
    std::string plain = http_.url("/s.mp3");
    std::string secure = "https://" + plain.substr(7);
    auto r = resolve(secure);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->url(), plain);
    // Only the exact lower-case scheme is retried.
    EXPECT_EQ(test::error_of(resolve("HTTPS://" + plain.substr(7))), Error::network("Unreachable"));
}

// The retry over http is for a server that does not speak TLS at all. Once
// it has (a certificate the client refuses, a handshake alert) the address
// fails with "Unreachable" and nothing is asked in the clear. The host's
// ports 443 and 80 are two loopback servers here, as for a real station; the
// plain one logs every request it gets.
TEST_F(Resolve, PlainHttpRetryOnlyWhenTheServerSpeaksNoTls) {
    test::TempDir dir;
    const auto pki = test::make_test_pki(dir.path());
    const std::string audio = mp3_bytes(3000);
    serve("/s.mp3", audio, "audio/mpeg");  // port 80
    http_.start();
    const auto tls_server = [&](const std::filesystem::path& cert) {
        auto s = std::make_unique<test::HttpServer>(cert, pki.key_file);
        s->server().Get("/s.mp3", [audio](const httplib::Request&, httplib::Response& res) {
            res.set_content(audio, "audio/mpeg");
        });
        s->start();
        return s;
    };
    auto good = tls_server(pki.cert_file);
    auto wrong_host = tls_server(pki.wrong_host_cert_file);
    auto expired = tls_server(pki.expired_cert_file);
    auto self_signed = tls_server(pki.self_signed_cert_file);
    // A server that answers the client's hello with a fatal handshake_failure alert.
    test::RawServer alert([](test::RawConnection& c) {
        c.write(std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
        c.wait_for_close(5s);
    });
    test::HttpServer plain_on_443;
    plain_on_443.server().Get("/s.mp3", [audio](const httplib::Request&, httplib::Response& res) {
        res.set_content(audio, "audio/mpeg");
    });
    plain_on_443.start();

    struct Case {
        const char* name;
        int port_443;
        bool plays;
        bool retried;  // the plain server on port 80 was asked
    } cases[] = {
        {"a certificate the client trusts", good->port(), true, false},
        {"a certificate for another host", wrong_host->port(), false, false},
        {"an expired certificate", expired->port(), false, false},
        {"a self-signed certificate", self_signed->port(), false, false},
        {"a handshake alert", alert.port(), false, false},
        {"plain http on the https port", plain_on_443.port(), true, true},
        {"nothing on the https port", test::closed_port(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = net::build_client(
            {.ca_file = pki.ca_file.string(),
             .connect_to = {"localhost:443:127.0.0.1:" + std::to_string(c.port_443),
                            "localhost:80:127.0.0.1:" + std::to_string(http_.port())}});
        ASSERT_TRUE(client);
        http_.clear_log();
        auto r = test::run(runtime_, net::resolve(*client, "https://localhost/s.mp3", 0), 30s);
        if (c.plays) {
            ASSERT_TRUE(r) << r.error().fmt();
            EXPECT_EQ(r->url(), c.retried ? "http://localhost/s.mp3" : "https://localhost/s.mp3");
        } else {
            EXPECT_EQ(test::error_of(r), Error::network("Unreachable"));
        }
        const std::vector<std::string> asked_in_clear = c.retried ? std::vector<std::string>{"/s.mp3"}
                                                                  : std::vector<std::string>{};
        EXPECT_EQ(http_.targets(), asked_in_clear);
    }
}

TEST_F(Resolve, TuneInPageIsReplacedByItsTuneRequest) {
    // The tune request leaves through a loopback proxy, which records where
    // it was asked to go; nothing reaches the internet.
    std::mutex mutex;
    std::vector<std::string> asked;
    test::RawServer proxy([&](test::RawConnection& c) {
        std::string req = c.read_request();
        std::lock_guard lock(mutex);
        asked.push_back(req.substr(0, req.find("\r\n")));
    });
    std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    ::setenv("https_proxy", proxy_url.c_str(), 1);
    ::setenv("http_proxy", proxy_url.c_str(), 1);
    auto r = resolve("https://tunein.com/radio/Some-Station-s24939/");
    ::unsetenv("https_proxy");
    ::unsetenv("http_proxy");
    ASSERT_FALSE(r);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], "CONNECT opml.radiotime.com:443 HTTP/1.1");
    for (const auto& line : asked) EXPECT_EQ(line.find("tunein.com"), std::string::npos) << line;
}

}  // namespace
}  // namespace sm
