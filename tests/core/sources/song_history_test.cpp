// The song-history lookup: the merge of the service's list with Online
// Radio Box's, and the two roads run together against loopback services:
// Online Radio Box switched off, or slower than its deadline (shortened,
// and once at its real 8 s), leaves the service's list alone.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>

#include "core/sources/played.hpp"
#include "core/sources/song_history.hpp"
#include "tests/support/page_server.hpp"

namespace sm {
namespace {

using namespace std::chrono;
using test::run;
using Songs = std::vector<PlayedSong>;

played::Time t(int s) { return played::Time(seconds(s)); }

TEST(SongHistory, Merge) {
    const Songs service{{"S1", t(300)}, {"S2", t(200)}};
    const Songs orb{{"O1", t(400)}, {"O2", t(200)}, {"O3", std::nullopt},
                    {"O4", t(150)}, {"O5", t(100)}, {"O6", t(199)}};
    struct Case {
        const char* what;
        std::optional<Songs> service;
        std::optional<Songs> orb;
        std::optional<Songs> merged;
    } cases[] = {
        {"only strictly earlier Online Radio Box songs follow, in their order", service, orb,
         Songs{{"S1", t(300)}, {"S2", t(200)}, {"O4", t(150)}, {"O5", t(100)}, {"O6", t(199)}}},
        {"a last service song without a time takes nothing", Songs{{"S1", t(300)}, {"S2", std::nullopt}}, orb,
         Songs{{"S1", t(300)}, {"S2", std::nullopt}}},
        {"no Online Radio Box list", service, std::nullopt, service},
        {"no service list: Online Radio Box's as it is", std::nullopt, orb, orb},
        {"an empty service list counts as none", Songs{}, orb, orb},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"duplicates stay", Songs{{"A", t(10)}}, Songs{{"A", t(5)}, {"A", t(5)}},
         Songs{{"A", t(10)}, {"A", t(5)}, {"A", t(5)}}},
    };
    for (const Case& c : cases) EXPECT_EQ(sources::merge_history(c.service, c.orb), c.merged) << c.what;
}

// A KEXP station (its service answers from the loopback server) that Online
// Radio Box knows as "de.kexp", with one song an hour before the local time
// shown on each day page.
class Lookup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    void SetUp() override {
        http.server().new_task_queue = [] { return new httplib::ThreadPool(16); };
        http.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.target.starts_with("/de/kexp/playlist/") || req.target.starts_with("/search")) {
                std::unique_lock lock(mutex);
                ++orb_requests;
                if (orb_slow) released.wait(lock, [this] { return release; });
            }
            if (req.target == "/v2/plays/?limit=50&ordering=-airdate") {
                res.set_content(
                    R"({"results":[{"play_type":"trackplay","artist":"A","song":"Newest","airdate":")" +
                        iso(now_s - 600) +
                        R"("},{"play_type":"trackplay","artist":"A","song":"Last",)"
                        R"("airdate":")" +
                        iso(now_s - 5400) + R"("}]})",
                    "application/json");
            } else if (req.target == "/search?q=KEXP") {
                res.set_content(
                    R"(<ul><li class="stations__station"><button class="station_play" radioid="de.kexp")"
                    R"( radioname="KEXP" stream="https://kexp.streamguys1.com/kexp160.aac"></button></li></ul>)",
                    "text/html");
            } else if (auto page = day_page(req.target)) {
                res.set_content(*page, "text/html");
            } else {
                res.status = 404;
            }
        });
        http.start();
        auto client = net::build_client();
        ASSERT_TRUE(client);
        sources = test::sources_at(http.url(""), *client);
        kexp.id = "custom:kexp";
        kexp.name = "KEXP";
        kexp.url = "https://kexp.streamguys1.com/kexp160.aac";
    }

    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }

    static std::string utc_text(std::int64_t s, const char* format) {
        const std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, format, &tm);
        return buf;
    }
    static std::string iso(std::int64_t s) { return utc_text(s, "%Y-%m-%dT%H:%M:%SZ"); }
    static std::string clock(std::int64_t s) { return utc_text(s, "%H:%M"); }

    // The day pages, UTC shown as the station's local time: a song an hour
    // ago and one two hours ago, each on the page of its UTC day.
    std::optional<std::string> day_page(const std::string& target) const {
        std::string rows;
        for (const auto& [ago, title] : {std::pair{3600, "B - One hour"}, std::pair{7200, "B - Two hours"}}) {
            const std::int64_t at = now_s - ago;
            const std::int64_t day = now_s / 86400 - at / 86400;
            if (target != "/de/kexp/playlist/" + (day ? std::to_string(day) : "") + "?useStationLocation=1")
                continue;
            rows += "<tr><td class=tablelist-schedule__time>" + clock(at) +
                    "</td><td class=track_history_item>" + title + "</td></tr>";
        }
        if (rows.empty()) return std::nullopt;
        return "<span class=station-onair__localtime><nobr>" + clock(now_s) +
               "</nobr></span><table class=tablelist-schedule>" + rows + "</table>";
    }

    std::optional<Songs> lookup(sources::HistoryTimings timings = {}) {
        return run(runtime, sources::song_history(sources, kexp, timings));
    }

    static std::vector<std::string> titles(const Songs& songs) {
        std::vector<std::string> out;
        for (const PlayedSong& s : songs) out.push_back(s.title);
        return out;
    }

    const std::int64_t now_s = floor<seconds>(system_clock::now()).time_since_epoch().count();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    bool orb_slow = false;
    int orb_requests = 0;
    test::HttpServer http;  // after what its handler uses: stopped before those go
    rt::RuntimeHandle runtime = test::new_runtime();
    SourcesHandle sources;
    Station kexp;
};

TEST_F(Lookup, TheServiceListThenEarlierOnlineRadioBoxSongs) {
    const auto songs = lookup();
    ASSERT_TRUE(songs);
    // "B - One hour" is later than the service's last song (90 minutes ago): dropped.
    EXPECT_EQ(titles(*songs), (std::vector<std::string>{"A - Newest", "A - Last", "B - Two hours"}));
}

TEST_F(Lookup, OnlineRadioBoxSwitchedOffIsNeverAsked) {
    sources->set_disabled({"orb"});
    const auto songs = lookup();
    ASSERT_TRUE(songs);
    EXPECT_EQ(titles(*songs), (std::vector<std::string>{"A - Newest", "A - Last"}));
    EXPECT_EQ(orb_requests, 0);
}

TEST_F(Lookup, OnlineRadioBoxAloneWhenTheServiceHasNothing) {
    kexp.id = "orb:de.kexp";
    kexp.url = "https://radio.example/kexp160.aac";  // names no service
    const auto songs = lookup();
    ASSERT_TRUE(songs);
    EXPECT_EQ(titles(*songs), (std::vector<std::string>{"B - One hour", "B - Two hours"}));
}

TEST_F(Lookup, OnlineRadioBoxSlowerThanItsDeadlineLeavesTheServiceListAlone) {
    orb_slow = true;
    sources::HistoryTimings timings;
    timings.orb_deadline = milliseconds(300);
    const auto start = steady_clock::now();
    const auto songs = lookup(timings);
    const auto took = steady_clock::now() - start;
    ASSERT_TRUE(songs);
    EXPECT_EQ(titles(*songs), (std::vector<std::string>{"A - Newest", "A - Last"}));
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, seconds(6));  // the slow road would hold it until released
    // And with the service road empty too: no list at all.
    kexp.url = "https://radio.example/stream";
    EXPECT_EQ(lookup(timings), std::nullopt);
}

TEST_F(Lookup, TheRealDeadlineIsEightSeconds) {
    orb_slow = true;
    const auto start = steady_clock::now();
    const auto songs = lookup();
    const auto took = steady_clock::now() - start;
    ASSERT_TRUE(songs);
    EXPECT_EQ(titles(*songs), (std::vector<std::string>{"A - Newest", "A - Last"}));
    EXPECT_GE(took, milliseconds(7'900));
    EXPECT_LT(took, seconds(16));  // the slow road would hold it until released
}

}  // namespace
}  // namespace sm
