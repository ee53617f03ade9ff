// The tuner's recognition and scrobbling port at the real time limits: the
// calls return at once, a silent AudD gives the empty reply after 30 s, and a
// stalled ListenBrainz holds Last.fm back for 20 s and no longer.
#include "core/nowplaying/now_playing_link.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/tuner/tuner.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/token_services.hpp"

using namespace std::chrono_literals;
using namespace sm;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> short_wav() {
    std::vector<float> pcm(2 * 8000, 0.1f);
    return *recognition_wav(pcm, 8000);
}

}  // namespace

TEST(NowPlayingLink, RealTimeLimits) {
    test::TokenServices services;
    auto audd = services.https();
    auto listenbrainz = services.https();
    test::HttpServer lastfm;
    std::mutex mutex;
    std::optional<Clock::time_point> lastfm_at;
    std::atomic<bool> silent{false};
    test::Stall stall;  // after the servers: held handlers are let go first
    audd->server().Post("/", [&](const httplib::Request&, httplib::Response& res) {
        if (silent) stall.hold();
        res.set_content(R"({"status":"success","result":{"artist":"Low","title":"Words"}})", "application/json");
    });
    listenbrainz->server().Post("/1/submit-listens", [&](const httplib::Request&, httplib::Response&) { stall.hold(); });
    lastfm.server().Post("/2.0/", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        lastfm_at = Clock::now();
        res.set_content("{}", "application/json");
    });
    audd->start();
    listenbrainz->start();
    lastfm.start();

    auto runtime = test::new_runtime();
    OutboundRoots roots;
    roots.audd = audd->url("");
    roots.listenbrainz = listenbrainz->url("");
    NowPlayingLink link(runtime, services.client(), roots);  // the program's own limits
    auto [tx, rx] = chan::unbounded<RecognitionReply>();

    // A plain exchange through the link first.
    link.recognize("audd-token", short_wav(), "rb:a", tx);
    auto first = rx.recv_blocking(rt::Clock::now() + 20s);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (RecognitionReply{"rb:a", RecognizedSong{"Low", "Words", {}}}));

    silent = true;
    ScrobbleSettings s;
    s.listenbrainz_token = "lb-token";
    s.lastfm_api_key = "key";
    s.lastfm_secret = "secret";
    s.lastfm_session_key = "session";
    s.lastfm_base = lastfm.url("");
    const auto start = Clock::now();
    link.recognize("audd-token", short_wav(), "rb:b", tx);
    link.scrobble(s, "Artist", "Track", 1700000000);
    tx.reset();
    // Neither call waits on the network (the answers take 20 and 30 s).
    EXPECT_LT(Clock::now() - start, 5s);

    auto second = rx.recv_blocking(rt::Clock::now() + 60s);
    const auto replied = Clock::now() - start;
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (RecognitionReply{"rb:b", std::nullopt}));
    EXPECT_GE(replied, 29500ms);
    EXPECT_LT(replied, 40s);
    // Nothing more, and the sender goes with its task: the wait ends when it has gone.
    EXPECT_FALSE(rx.recv_blocking(rt::Clock::now() + 30s));
    EXPECT_TRUE(rx.is_closed());

    std::lock_guard lock(mutex);
    ASSERT_TRUE(lastfm_at);
    EXPECT_GE(*lastfm_at - start, 19500ms);
    EXPECT_LT(*lastfm_at - start, 30s);
}
