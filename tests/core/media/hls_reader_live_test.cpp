// The HLS reader on live playlists that stop giving audio: reload pacing
// (a target duration apart after new segments, half of one after none, never
// faster), the end after three target durations and its text. Counted in the
// servers' request logs.

#include "core/media/hls_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/hls_server.hpp"
#include "tests/support/run_task.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::HlsServer;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> make_segments(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("segment " + std::to_string(i) + std::string(500, 's'));
    return out;
}

// The times between consecutive requests for the playlist.
std::vector<double> playlist_gaps(const std::vector<HlsServer::Hit>& hits) {
    std::vector<double> gaps;
    std::optional<Clock::time_point> last;
    for (const auto& h : hits) {
        if (h.target != "/live.m3u8") continue;
        if (last) gaps.push_back(std::chrono::duration<double>(h.at - *last).count());
        last = h.at;
    }
    return gaps;
}

}  // namespace

// A window that stops moving, or whose key answers 404: the segments of the
// first pass (or their key) once, then only reloads half a target apart,
// and "No data" once three target durations passed without audio.
TEST(HlsReaderLive, FrozenWindowOrMissingKeyEndsWithNoData) {
    auto runtime = test::new_runtime();
    for (bool key_missing : {false, true}) {
        HlsServer::Options o{.first_sequence = 100};
        if (key_missing) o.key = "0123456789abcdef";
        HlsServer server(make_segments(6), o);
        server.key_missing(key_missing);
        const auto t0 = Clock::now();
        auto got = test::read_hls(runtime, server.url());
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_EQ(got.end_text, "No data");
        EXPECT_EQ(got.chunks.size(), key_missing ? 0u : 2u);
        if (key_missing) {
            EXPECT_EQ(server.count("/key.bin"), 2u);  // once for each segment of the first pass
            EXPECT_EQ(server.count("/seg"), 0u);
        } else {
            EXPECT_EQ(server.targets("/seg"), (std::vector<std::string>{"/seg104.ts", "/seg105.ts"}));
        }
        const auto gaps = playlist_gaps(server.hits());
        // About six in the three seconds; fewer when the machine lags, never more than eight.
        EXPECT_GE(gaps.size(), 2u) << key_missing;
        EXPECT_LE(gaps.size(), 8u) << key_missing;
        for (double g : gaps) EXPECT_GE(g, 0.45) << key_missing;
        EXPECT_GE(took, 3.0);
    }
}

// Each reload brings one new segment: reloads a whole target apart, each
// segment fetched once, in order.
TEST(HlsReaderLive, ReloadsATargetApartWhileSegmentsArrive) {
    auto runtime = test::new_runtime();
    HlsServer server(make_segments(20), {.advance = HlsServer::Advance::PerRequest});
    auto got = test::read_hls(runtime, server.url(), std::nullopt, 5);
    EXPECT_EQ(server.targets("/seg"),
              (std::vector<std::string>{"/seg4.ts", "/seg5.ts", "/seg6.ts", "/seg7.ts", "/seg8.ts"}));
    const auto gaps = playlist_gaps(server.hits());
    ASSERT_EQ(gaps.size(), 3u);
    for (double g : gaps) EXPECT_GE(g, 0.95);
}

// Reloads that fail keep their error, which ends the task after three target
// durations; a reload that brings a master playlist or SAMPLE-AES ends it at once.
TEST(HlsReaderLive, ReloadFailures) {
    auto runtime = test::new_runtime();
    const std::string first = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1,\nseg0.ts\n";
    struct Case {
        int status;
        std::string second;
        const char* end;
        double earliest;
    } cases[] = {
        {404, "", "HTTP 404", 3.0},
        {200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", "Not a stream", 0},
        {200, "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:1,\nseg1.ts\n", "Unsupported format", 0},
    };
    for (const auto& c : cases) {
        test::HttpServer http;
        std::atomic<int> asked{0};
        http.server().Get("/live.m3u8", [&](const httplib::Request&, httplib::Response& res) {
            if (asked++ == 0) {
                res.set_content(first, "application/vnd.apple.mpegurl");
            } else if (c.status != 200) {
                res.status = c.status;
            } else {
                res.set_content(c.second, "application/vnd.apple.mpegurl");
            }
        });
        http.server().Get("/seg0.ts", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("audio", "video/mp2t");
        });
        http.start();
        const auto t0 = Clock::now();
        auto got = test::read_hls(runtime, http.url("/live.m3u8"));
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_EQ(got.end_text, c.end);
        EXPECT_EQ(got.chunks, std::vector<std::string>{"audio"});
        EXPECT_GE(took, c.earliest) << c.end;
        if (c.earliest == 0) {
            EXPECT_EQ(asked.load(), 2) << c.end;
        }
    }
}

// A target duration too large for the clock saturates: the first pass plays,
// and the reader then waits without waking.
TEST(HlsReaderLive, HugeTargetDurationSaturates) {
    auto runtime = test::new_runtime();
    test::HttpServer http;
    http.server().Get("/live.m3u8", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("#EXTM3U\n#EXT-X-TARGETDURATION:18446744073709551615\n#EXTINF:1,\nseg0.ts\n"
                        "#EXTINF:1,\nseg1.ts\n",
                        "application/vnd.apple.mpegurl");
    });
    http.server().Get(R"(/seg\d\.ts)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.target, "video/mp2t");
    });
    http.start();
    auto reader = hls::open_reader(net::client(), http.url("/live.m3u8"), std::nullopt);
    auto chunks = test::run(runtime, [](hls::HlsReader* r) -> rt::Async<int> {
        r->start(co_await asio::this_coro::executor);
        int n = 0;
        for (; n < 2; ++n) {
            auto chunk = co_await r->next_chunk();
            if (!chunk) break;
        }
        co_return n;
    }(&reader), 20s);
    EXPECT_EQ(chunks, 2);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(http.targets(), (std::vector<std::string>{"/live.m3u8", "/seg0.ts", "/seg1.ts"}));
}
