// The resolver against a real icecast2 server fed by ffmpeg.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/stream/engine.hpp"
#include "core/net/resolve.hpp"
#include "core/net/resolve_cache.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/result.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The audio of a body that carries ICY metadata every `metaint` bytes.
std::string strip_icy(std::string_view body, std::size_t metaint) {
    // The body alternates metaint bytes of audio and one metadata block: a length byte L followed
    // by 16*L bytes. Each pass copies up to metaint audio bytes, then skips the block. A final
    // audio run shorter than metaint is kept as it is.
    std::string audio;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t n = std::min(metaint, body.size() - pos);
        audio.append(body.substr(pos, n));
        pos += n;
        // A body that ends right after an audio run has no length byte to read here.
        if (pos >= body.size()) break;
        // Worked example: metaint 16000 and byte 16000 equal to 2 skip 1 + 32 bytes, so the next
        // audio run starts at 16033. A block cut off at the end leaves pos beyond the size, and
        // the loop stops.
        pos += 1 + 16 * static_cast<unsigned char>(body[pos]);
    }
    return audio;
}

// True when the two captures of one live stream agree wherever they overlap
// (two listeners may start a block apart), over at least `min_overlap` bytes.
testing::AssertionResult same_stream(const std::string& a, const std::string& b, std::size_t min_overlap) {
    // Either capture may have started earlier, so each order is tried. The first 2048 bytes of y
    // (all of y if shorter) are searched for in x.
    for (int swap = 0; swap < 2; ++swap) {
        const std::string& x = swap ? b : a;
        const std::string& y = swap ? a : b;
        auto at = x.find(y.substr(0, 2048));
        if (at == std::string::npos) continue;
        // The overlap runs from the match to the end of x, capped by y's length. Example: x of
        // 100000 bytes, a match at 3000 and y of 98000 bytes give n = 97000.
        std::size_t n = std::min(x.size() - at, y.size());
        if (n < min_overlap) return testing::AssertionFailure() << "overlap of only " << n << " bytes";
        if (x.compare(at, n, y, 0, n) != 0) return testing::AssertionFailure() << "bytes differ in the overlap";
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no common start";
}

class ResolveIcecast : public ::testing::Test {
protected:
    // One icecast server serves the whole suite. If it fails to start, the pointer is reset to
    // null so that each test's SetUp fails on it instead of using a dead server.
    static void SetUpTestSuite() {
        ice_ = new test::Icecast;
        auto started = ice_->start({.tones = {test::Tone::Mp3}, .wait_for_audio = true});
        if (!started) {
            delete ice_;
            ice_ = nullptr;
            FAIL() << started.message();
        }
    }
    static void TearDownTestSuite() {
        delete ice_;
        ice_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(ice_, nullptr);
        runtime_ = test::new_runtime();
        auto c = net::build_client();
        ASSERT_TRUE(c);
        client_ = *c;
    }
    // Each test gets its own runtime, created in SetUp and shut down here.
    void TearDown() override { runtime_->shutdown(); }

    Result<Resolved> resolve(const std::string& address) {
        return test::run(runtime_, net::resolve(client_, address, 0), 30s);
    }
    // prefix, then the rest of the body until `n` bytes are there.
    std::string take(Resolved& r, std::size_t n) {
        // The resolver may already have read bytes to sniff the body, so those come first. Reads
        // of up to 5 s each are appended until n bytes are there, or until a read fails or returns
        // nothing. The result can exceed n by part of the last piece.
        std::string got = r.stream()->prefix;
        while (got.size() < n) {
            auto piece = test::run(runtime_, r.stream()->response.read(5s));
            if (!piece || piece->empty()) break;
            got += *piece;
        }
        return got;
    }

    static test::Icecast* ice_;
    rt::RuntimeHandle runtime_;
    net::ClientHandle client_;
};

test::Icecast* ResolveIcecast::ice_ = nullptr;

TEST_F(ResolveIcecast, MountIsHandedOnOpenWithEveryByte) {
    const std::string mount = ice_->url(test::Tone::Mp3);
    // A plain listener without titles reads the mount at the same time, so the two captures of the
    // live stream overlap.
    auto plain = std::async(std::launch::async, [&] { return ice_->read_mount("/tone.mp3", 100000, 10s); });
    auto r = resolve(mount);
    ASSERT_TRUE(r) << r.error().fmt();
    ASSERT_TRUE(r->stream());
    EXPECT_EQ(r->url(), mount);
    // The resolver asks for titles, so icecast puts a metadata block after every 16000 audio
    // bytes. The strip below must use that same interval.
    EXPECT_EQ(r->stream()->response.header("icy-metaint"), "16000");  // asked for titles
    std::string ours = strip_icy(take(*r, 100000), 16000);
    EXPECT_TRUE(same_stream(ours, plain.get(), 60000));
}

TEST_F(ResolveIcecast, DeadFirstEntryCostsHalfASecond) {
    // Time to the first byte of a new listener, for the bound below.
    auto t0 = Clock::now();
    // A baseline: how long a fresh listener waits for the first byte of this mount.
    ASSERT_EQ(ice_->read_mount("/tone.mp3", 1, 5s).size(), 1u);
    auto first_byte = Clock::now() - t0;

    // Accepts, reads the request and then stays silent for 30 s.
    test::RawServer silent([](test::RawConnection& c) {
        c.read_request();
        c.pause(30s);
    });
    test::HttpServer http;
    std::string list = "#EXTM3U\n#EXTINF:-1,Dead\n" + silent.url("/dead") + "\n#EXTINF:-1,Tone\n" +
                       ice_->url(test::Tone::Mp3) + "\n";
    http.server().Get("/list.m3u", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(list, "audio/x-mpegurl");
    });
    http.start();

    t0 = Clock::now();
    auto r = resolve(http.url("/list.m3u"));
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->url(), ice_->url(test::Tone::Mp3));
    ASSERT_FALSE(take(*r, 1).empty());
    auto to_audio = Clock::now() - t0;
    // The dead entry comes first, so the tone entry is started only after the race step of 500 ms.
    EXPECT_GE(to_audio, 500ms);
    // Far from the 30 s the silent entry would hold a resolver that waited for it.
    EXPECT_LT(to_audio, 500ms + first_byte + 5s) << "first byte alone took "
                                                    << std::chrono::duration_cast<std::chrono::milliseconds>(first_byte).count()
                                                    << " ms";
}

TEST_F(ResolveIcecast, ServerPlaylistsNestToTheLimit) {
    // icecast publishes "<mount>.m3u" pointing at the mount.
    const std::string server_list = ice_->url("/tone.mp3.m3u");
    auto direct = resolve(server_list);
    ASSERT_TRUE(direct) << direct.error().fmt();
    EXPECT_EQ(direct->url(), ice_->url(test::Tone::Mp3));

    test::HttpServer http;
    http.server().Get("/one.m3u", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(server_list + "\n", "audio/x-mpegurl");
    });
    http.server().Get("/two.m3u", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(http.url("/one.m3u") + "\n", "audio/x-mpegurl");
    });
    http.start();
    // /one.m3u leads to the server playlist, which leads to the mount: depth 2 is accepted.
    // /two.m3u adds one more level, and depth 3 fails as not a stream.
    auto two_deep = resolve(http.url("/one.m3u"));  // the mount at depth 2
    ASSERT_TRUE(two_deep) << two_deep.error().fmt();
    EXPECT_EQ(test::error_of(resolve(http.url("/two.m3u"))), Error::not_a_stream());  // the mount at depth 3
}

TEST_F(ResolveIcecast, SameHostResultsAreRememberedAndSavedWhenTheEngineGoes) {
    test::TempDir dir;
    auto json = dir / "resolve.json";
    const std::string mount = ice_->url(test::Tone::Mp3);
    const std::string same_host = ice_->url("/tone.mp3.m3u");

    test::HttpServer http;  // reached as "localhost": another host than the mount's 127.0.0.1
    http.server().Get("/list.m3u", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(mount + "\n", "audio/x-mpegurl");
    });
    http.start();
    std::string other_host = "http://localhost:" + std::to_string(http.port()) + "/list.m3u";
    {
        // The engine owns the resolve cache and its file at json. The braces end the engine before
        // the file is checked.
        auto engine = Engine::create(json, 48000, client_);
        ASSERT_TRUE(engine);
        auto cache = (*engine)->context().resolve_cache;
        // A stale entry for the cross-host playlist shows that resolving it again removes the
        // entry rather than keeping it.
        cache->with([&](ResolveCache& c) { c.map[other_host] = "http://stale.example/old"; });
        for (const auto& station : {same_host, other_host}) {
            auto r = test::run((*engine)->runtime(), net::resolve_station(client_, cache, station), 30s);
            ASSERT_TRUE(r) << station << ": " << r.error().fmt();
            EXPECT_EQ(r->url(), mount);
        }
        EXPECT_EQ(cache->get(same_host), mount);
        EXPECT_EQ(cache->get(other_host), std::nullopt);  // not kept, and the old entry is gone
        EXPECT_FALSE(std::filesystem::exists(json));      // nothing written while running
    }
    // Once the engine is gone, the file holds only the same-host entry, as a JSON object indented
    // by two spaces.
    EXPECT_EQ(test::read_file(json), "{\n  \"" + same_host + "\": \"" + mount + "\"\n}");

    // The next start opens the remembered stream directly.
    auto engine = Engine::create(json, 48000, client_);
    ASSERT_TRUE(engine);
    // A new engine over the same file starts with the saved entry.
    EXPECT_EQ((*engine)->context().resolve_cache->get(same_host), mount);
}

}  // namespace
}  // namespace sm
