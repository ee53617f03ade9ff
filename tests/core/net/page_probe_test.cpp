// Probing one candidate: what an answer's head says, judged against a
// loopback server that answers with exactly the head lines we give it.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "core/net/page.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/run_task.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Takes the text between the first and second spaces of the request line: for "GET /charset
// HTTP/1.1" the spaces sit at 3 and 12, so it returns the 8 characters "/charset".
std::string path_of(const std::string& request) {
    auto sp = request.find(' ');
    auto end = request.find(' ', sp + 1);
    return request.substr(sp + 1, end - sp - 1);
}

// Body for every path but /page and /hls; 2000 bytes, matched by the Content-Length the handler
// writes.
const std::string audio(2000, 'a');

class Probe : public ::testing::Test {
protected:
    // Every test gets a client whose probe limit is 1500 ms; the silent-server check below
    // measures against that value, so the two must change together.
    void SetUp() override {
        net::ClientOptions o;
        o.timings.probe = 1500ms;
        auto c = net::build_client(o);
        // A failed build stops the test here, before client_ is ever used.
        ASSERT_TRUE(c);
        client_ = *c;
    }
    void TearDown() override { runtime_->shutdown(); }

    // Runs one probe to completion on the fixture's runtime; lenient is passed straight to
    // page::probe.
    std::optional<ProbeResult> probe(const std::string& url, bool lenient) {
        return test::run(runtime_, page::probe(client_, url, lenient));
    }

    rt::RuntimeHandle runtime_ = test::new_runtime();
    net::ClientHandle client_;
};

TEST_F(Probe, JudgedByTheAnswerHead) {
    // Path -> head lines after the status line; the body follows.
    std::map<std::string, std::string> heads = {
        {"/charset", "Content-Type: audio/mpeg; charset=utf-8\r\n"},
        {"/upper", "Content-Type: AUDIO/AAC\r\n"},
        {"/html-br", "Content-Type: text/html\r\nicy-br: 128\r\n"},
        {"/untyped", ""},
        {"/octet", "Content-Type: application/octet-stream\r\n"},
        {"/ts", "Content-Type: video/mp2t\r\n"},
        {"/ogg", "Content-Type: application/ogg\r\n"},
        {"/flac", "Content-Type: audio/x-flac\r\n"},
        {"/other-audio", "Content-Type: audio/wav\r\n"},
        {"/named", "Content-Type: audio/mpeg\r\nicy-name:   Jazz Lounge  \r\nicy-br: 128,64\r\n"},
        {"/no-name", "Content-Type: audio/mpeg\r\nicy-name: No Name\r\nicy-br: +96\r\n"},
        {"/blank-name", "Content-Type: audio/mpeg\r\nicy-name:    \r\nicy-br: 128k\r\n"},
        {"/zero", "Content-Type: audio/mpeg\r\nicy-br: 0\r\n"},
        {"/overflow", "Content-Type: audio/mpeg\r\nicy-br: 4294967296\r\n"},
        {"/latin1-name", "Content-Type: audio/mpeg\r\nicy-name: Caf\xE9\r\n"},
        {"/high-byte-type", "Content-Type: audio/mpeg\x80\r\n"},
        {"/high-byte-type-icy", "Content-Type: audio/mpeg\x80\r\nicy-metaint: 16000\r\n"},
        {"/page", "Content-Type: text/html\r\n"},
        {"/hls", "Content-Type: application/vnd.apple.mpegurl\r\n"},
    };
    // Each probe opens its own connection and the handler answers it once; an empty read returns
    // without writing, and any path other than /missing must be in heads, since at() throws
    // otherwise.
    test::RawServer server([&heads](test::RawConnection& c) {
        auto req = c.read_request();
        if (req.empty()) return;
        std::string path = path_of(req);
        if (path == "/missing") {
            c.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // The HTML and playlist bodies are what a full read would see, yet the expected results
        // follow the head alone: /page is text/html and is refused in both modes.
        std::string body = path == "/page"  ? std::string("<html><body>no player</body></html>")
                           : path == "/hls" ? std::string("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\na.ts\n")
                                            : audio;
        c.write("HTTP/1.1 200 OK\r\n" + heads.at(path) + "Content-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
    });
    auto found = [](std::optional<std::string> name, std::optional<std::string> format,
                    std::optional<std::uint32_t> br) {
        return std::optional<ProbeResult>(ProbeResult{name, format, br});
    };
    const std::optional<ProbeResult> none;
    // strict is the result with lenient false. An untyped or octet-stream answer passes only when
    // lenient; text/html passes once icy-br is present; icy-name is trimmed and dropped when blank
    // or "No Name"; icy-br takes a leading number ("128,64" gives 128, "+96" gives 96, "128k"
    // none), and 4294967296, one past the 32-bit range, gives none; icy-metaint lets a type with a
    // high byte pass in strict mode too.
    struct Case {
        std::string path;
        std::optional<ProbeResult> strict, lenient;
    } cases[] = {
        {"/charset", found({}, "MP3", {}), found({}, "MP3", {})},
        {"/upper", found({}, "AAC", {}), found({}, "AAC", {})},
        {"/html-br", found({}, {}, 128), found({}, {}, 128)},
        {"/untyped", none, found({}, {}, {})},
        {"/octet", none, found({}, {}, {})},
        {"/ts", found({}, "MPEG-TS", {}), found({}, "MPEG-TS", {})},
        {"/ogg", found({}, "Ogg", {}), found({}, "Ogg", {})},
        {"/flac", found({}, "FLAC", {}), found({}, "FLAC", {})},
        {"/other-audio", found({}, {}, {}), found({}, {}, {})},
        {"/named", found("Jazz Lounge", "MP3", 128), found("Jazz Lounge", "MP3", 128)},
        {"/no-name", found({}, "MP3", 96), found({}, "MP3", 96)},
        {"/blank-name", found({}, "MP3", {}), found({}, "MP3", {})},
        {"/zero", found({}, "MP3", 0), found({}, "MP3", 0)},
        {"/overflow", found({}, "MP3", {}), found({}, "MP3", {})},
        {"/latin1-name", found({}, "MP3", {}), found({}, "MP3", {})},
        {"/high-byte-type", none, found({}, {}, {})},
        {"/high-byte-type-icy", found({}, {}, {}), found({}, {}, {})},
        {"/page", none, none},
        {"/hls", found({}, "HLS", {}), found({}, "HLS", {})},
        {"/missing", none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe(server.url(c.path), false), c.strict) << c.path;
        EXPECT_EQ(probe(server.url(c.path), true), c.lenient) << c.path << " (lenient)";
    }
    // An ftp address to the live server and text that is no address both end with no result, even
    // when lenient.
    EXPECT_EQ(probe("ftp://127.0.0.1:" + std::to_string(server.port()) + "/charset", true), none);
    EXPECT_EQ(probe("not an address", true), none);
}

// The probe reads the head only: it closes the answer without waiting for
// a body byte, and a server that never answers costs the probe limit.
TEST_F(Probe, BodyIsNeverReadAndSilenceEndsAtTheLimit) {
    // Written by the server thread and read here, hence atomic.
    std::atomic<bool> closed_before_body{false};
    test::RawServer held([&](test::RawConnection& c) {
        if (c.read_request().empty()) return;
        // No Content-Length and no body follow; the handler then waits up to 5 s for the client to
        // hang up.
        c.write("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Held\r\n\r\n");
        closed_before_body = c.wait_for_close(5s);
    });
    auto t0 = Clock::now();
    EXPECT_EQ(probe(held.url("/"), false), (ProbeResult{"Held", "MP3", {}}));
    EXPECT_LT(Clock::now() - t0, 3s);  // the server holds the body back for 5 s
    // The flag is set on the server thread after the probe returns, so this polls up to 100 × 20
    // ms = 2 s before checking it.
    for (int i = 0; i < 100 && !closed_before_body; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(closed_before_body);

    test::RawServer silent([](test::RawConnection& c) {
        c.read_request();
        // The request is read, then nothing is sent for 10 s, so only the probe's own limit can
        // end the wait.
        c.pause(10s);
    });
    t0 = Clock::now();
    // Even the lenient probe gives no result when no head arrives.
    EXPECT_EQ(probe(silent.url("/"), true), std::nullopt);
    auto took = Clock::now() - t0;
    // The floor is the 1500 ms limit set in SetUp.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 8s);  // far from the server's 10 s
}

}  // namespace
}  // namespace sm
