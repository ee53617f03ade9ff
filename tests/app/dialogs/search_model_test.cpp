// The Search dialog's session without its window, against a loopback Radio Browser (every
// other directory asks the same server and gets 404). A small stand-in for the shell's bridge
// runs the work on the runtime and hands the replies to this thread's tick, dropping those
// whose owner flag was cleared.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/dialogs/search_model.hpp"
#include "tests/support/directory_client.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::Ids;
namespace search = dialogs::search;

// ---------------------------------------------------------------- the query from the fields

TEST(SearchQueryFromFields, BlanksAndAnyAreNoValue) {
    struct Case {
        search::Fields fields;
        std::string name;
        std::optional<std::string> tag, country, language;
    } cases[] = {
        {{"", "", "", ""}, "", {}, {}, {}},
        {{"  jazz fm \t", "Any", " Any ", "   "}, "jazz fm", {}, {}, {}},
        {{"\u00A0jazz\u3000", "any", "ANY", "Any"}, "jazz", "any", "ANY", {}},  // only "Any" itself is no value
        {{"x", " Smooth Jazz ", "C\u00F4te d'Ivoire", "french"}, "x", "Smooth Jazz", "C\u00F4te d'Ivoire", "french"},
        {{"", "Anything", "Any Country", "\tAny\n"}, "", "Anything", "Any Country", {}},
    };
    for (const auto& c : cases) {
        const sources::SearchQuery q = search::query_from_fields(c.fields);
        EXPECT_EQ(q.name, c.name) << c.fields.name;
        EXPECT_EQ(q.tag, c.tag) << c.fields.genre;
        EXPECT_EQ(q.country, c.country) << c.fields.country;
        EXPECT_EQ(q.language, c.language) << c.fields.language;
        // Most-clicked first, whatever was typed.
        EXPECT_TRUE(q.reverse);
        EXPECT_EQ(q.order, StationOrder::Clicks);
    }
    EXPECT_EQ(search::choice_entries({"jazz", "Any"}), (Ids{"Any", "jazz", "Any"}));
    EXPECT_EQ(search::choice_entries({}), Ids{"Any"});
}

// ---------------------------------------------------------------- the session

// The shell's bridge as far as the session sees it.
class TestBridge {
public:
    explicit TestBridge(rt::RuntimeHandle runtime) : runtime_(std::move(runtime)) {}

    void request(AliveFlag alive, rt::Async<search::Reply> work) {
        ++sent;
        rt::spawn(runtime_, deliver(arrived_, std::move(alive), std::move(work))).detach();
    }

    // The tick: the replies that came back, each called only while its flag holds.
    void tick() {
        std::vector<std::pair<AliveFlag, search::Reply>> now;
        {
            std::lock_guard lock(arrived_->mutex);
            now.swap(arrived_->replies);
        }
        for (auto& [alive, reply] : now) {
            ++handled;
            if (alive.alive()) reply();
        }
    }

    // Ticks until `done` holds or the limit passes; returns done().
    bool tick_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = rt::Clock::now() + limit;
        for (;;) {
            tick();
            if (done()) return true;
            if (rt::Clock::now() >= end) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    int sent = 0;     // requests made
    int handled = 0;  // replies taken by the tick, called or dropped

private:
    struct Arrived {
        std::mutex mutex;
        std::vector<std::pair<AliveFlag, search::Reply>> replies;
    };

    static rt::Async<void> deliver(std::shared_ptr<Arrived> arrived, AliveFlag alive,
                                   rt::Async<search::Reply> work) {
        search::Reply reply = co_await std::move(work);
        std::lock_guard lock(arrived->mutex);
        arrived->replies.emplace_back(std::move(alive), std::move(reply));
    }

    rt::RuntimeHandle runtime_;
    std::shared_ptr<Arrived> arrived_ = std::make_shared<Arrived>();
};

const std::string top = "?limit=200&order=stationcount&reverse=true&hidebroken=true";
const std::string tags = "/json/tags" + top;
const std::string countries = "/json/countries" + top;
const std::string languages = "/json/languages" + top;

// Radio Browser's search for a name, most-clicked first.
std::string search_target(const std::string& name) {
    return "/json/stations/search?name=" + name + "&order=clickcount&reverse=true&limit=100&hidebroken=true";
}

// Three stations, the last one on the first one's stream address.
const std::string loopback_stations = R"([
 {"stationuuid":"u1","name":"Loopback One","url_resolved":"http://127.0.0.1:9/one"},
 {"stationuuid":"u2","name":"Loopback Two","url_resolved":"http://127.0.0.1:9/two"},
 {"stationuuid":"u3","name":"Loopback One Again","url_resolved":"http://127.0.0.1:9/one"}
])";

class SearchSession : public test::DirectoryClientTest {
protected:
    void SetUp() override {
        test::DirectoryClientTest::SetUp();
        server.answer(tags, R"([{"name":"jazz","stationcount":9},{"name":" rock "}])");
        server.answer(countries, "", 503);
        server.answer(languages, R"([{"name":"english"}])");
        server.answer(search_target("loopback"), loopback_stations);
        server.answer(search_target("nothing"), "[]");
    }

    // Long enough for every loopback answer on a busy machine; a search ends as soon as all
    // its directories have answered.
    std::shared_ptr<search::Session> open(sources::SearchTimings timings = {3s}) {
        search::Ports ports;
        ports.request = [this](AliveFlag alive, rt::Async<search::Reply> work) {
            bridge.request(std::move(alive), std::move(work));
        };
        ports.announce = [this](std::string_view text) { events.push_back("announce " + std::string(text)); };
        ports.clear_status = [this] { events.emplace_back("clear status"); };
        ports.fill_choices = [this](const search::FacetLists& f) {
            filled.push_back(f);
            events.emplace_back("choices");
        };
        ports.show_results = [this](std::vector<Station> found) {
            events.push_back("results " + join(test::ids(found)));
        };
        ports.clear_results = [this] { events.emplace_back("clear results"); };
        auto session = search::Session::open(sources, facet_cache, std::move(ports), timings);
        if (facet_cache) events.clear();  // the choices filled at once
        return session;
    }

    static std::string join(const Ids& ids) {
        std::string out;
        for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
        return out;
    }

    static search::Fields named(std::string name) { return {std::move(name), "Any", "", "Any"}; }

    // The facet requests seen since the last call, sorted.
    Ids facet_requests() {
        Ids out;
        for (auto& t : asked())
            if (t.rfind("/json/stations", 0) != 0) out.push_back(t);
        std::sort(out.begin(), out.end());
        return out;
    }

    TestBridge bridge{runtime};
    std::optional<search::FacetLists> facet_cache;  // the application's, for the program's run
    std::vector<search::FacetLists> filled;
    Ids events;
};

const search::FacetLists fixture_facets{{"jazz", "rock"}, {}, {"english"}};

TEST_F(SearchSession, FacetsAreFetchedOncePerRun) {
    auto first = open();
    ASSERT_TRUE(bridge.tick_until([&] { return !filled.empty(); }, 10s));
    // A failed list is empty; the others are kept.
    EXPECT_EQ(filled, std::vector{fixture_facets});
    EXPECT_EQ(facet_cache, fixture_facets);
    EXPECT_EQ(facet_requests(), (Ids{countries, languages, tags}));
    first->alive().clear();  // closed

    // The next opening fills the choices at once and asks nobody.
    filled.clear();
    auto second = open();
    EXPECT_EQ(filled, std::vector{fixture_facets});
    EXPECT_EQ(bridge.sent, 1);
    bridge.tick_until([] { return false; }, 200ms);
    EXPECT_EQ(facet_requests(), Ids{});
}

TEST_F(SearchSession, EmptyFacetsAreAskedForAgain) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Ids requests;
    } cases[] = {
        {"every fetch fails",
         [&] {
             for (const auto& t : {tags, countries, languages}) server.answer(t, "", 404);
         },
         {countries, languages, tags}},
        {"Radio Browser switched off", [&] { sources->set_disabled({"rb"}); }, {}},
    };
    for (const auto& c : cases) {
        c.arrange();
        for (int opening = 0; opening < 2; ++opening) {
            filled.clear();
            auto session = open();
            ASSERT_TRUE(bridge.tick_until([&] { return !filled.empty(); }, 10s)) << c.what;
            EXPECT_EQ(filled, std::vector{search::FacetLists{}}) << c.what;
            EXPECT_FALSE(facet_cache) << c.what;
            EXPECT_EQ(facet_requests(), c.requests) << c.what;
            session->alive().clear();
        }
    }
    EXPECT_EQ(bridge.sent, 4);
}

TEST_F(SearchSession, FacetsArrivingAfterCloseAreDropped) {
    server.delay(tags, 300ms);
    auto session = open();
    session->alive().clear();
    ASSERT_TRUE(bridge.tick_until([&] { return bridge.handled == 1; }, 10s));
    EXPECT_TRUE(filled.empty());
    EXPECT_FALSE(facet_cache);  // so the next opening asks again
}

TEST_F(SearchSession, ShowsTheMergedStations) {
    facet_cache = fixture_facets;
    auto session = open();
    struct Case {
        search::Fields fields;
        std::string target;
        Ids events;
    } cases[] = {
        {{" loopback ", " Any ", "   ", "Any"},
         search_target("loopback"),
         // One station per stream address, in Radio Browser's order.
         {"announce Searching", "clear status", "results rb:u1,rb:u2"}},
        {named("nothing"), search_target("nothing"), {"announce Searching", "clear results", "announce No results"}},
        {{"", "any", "", ""},
         "/json/stations/search?tag=any&order=clickcount&reverse=true&limit=100&hidebroken=true",
         // Radio Browser alone is asked, and it has no such route: the search failed.
         {"announce Searching", "clear results", "announce Search failed: HTTP 404"}},
    };
    for (const auto& c : cases) {
        events.clear();
        asked();
        session->search(c.fields);
        const int handled = bridge.handled;
        ASSERT_TRUE(bridge.tick_until([&] { return bridge.handled > handled; }, 10s)) << c.target;
        EXPECT_EQ(events, c.events) << c.target;
        // Radio Browser got the query as read from the fields.
        const Ids seen = asked();
        EXPECT_NE(std::find(seen.begin(), seen.end(), c.target), seen.end()) << c.target;
        if (c.fields.name.find_first_not_of(' ') == std::string::npos) {
            EXPECT_EQ(seen, Ids{c.target}) << "a blank name asks Radio Browser alone";
        }
    }
    EXPECT_EQ(session->generation(), 3u);
}

TEST_F(SearchSession, OnlyTheNewestSearchCounts) {
    facet_cache = fixture_facets;
    server.answer(search_target("tardy"), R"([{"stationuuid":"s1","name":"Tardy","url_resolved":"http://s/1"}])");
    server.delay(search_target("tardy"), 700ms);
    auto session = open();
    // The slow one pressed first answers last; pressed second, it answers after the quick one
    // that it replaced.
    for (const auto& [first, second, shown] :
         {std::tuple{"tardy", "loopback", "results rb:u1,rb:u2"}, std::tuple{"loopback", "tardy", "results rb:s1"}}) {
        events.clear();
        const int handled = bridge.handled;
        session->search(named(first));
        session->search(named(second));
        ASSERT_TRUE(bridge.tick_until([&] { return bridge.handled == handled + 2; }, 10s)) << first;
        EXPECT_EQ(events, (Ids{"announce Searching", "announce Searching", "clear status", shown})) << first;
    }
}

TEST_F(SearchSession, ALateReplyAfterCloseSaysNothing) {
    facet_cache = fixture_facets;
    server.delay(search_target("loopback"), 300ms);
    auto session = open();
    session->search(named("loopback"));
    session->alive().clear();  // Escape while searching
    ASSERT_TRUE(bridge.tick_until([&] { return bridge.handled == 1; }, 10s));
    EXPECT_EQ(events, (Ids{"announce Searching"}));
}

// "No results" only when a directory answered: with none answering the search failed, and the
// first directory's failure says why.
TEST_F(SearchSession, NoDirectoryAnsweringIsAFailedSearch) {
    facet_cache = fixture_facets;
    auto client = net::build_client();
    ASSERT_TRUE(client);
    sources = test::sources_at("http://127.0.0.1:9/", *client);  // every directory refused
    auto session = open();
    session->search(named("loopback"));
    ASSERT_TRUE(bridge.tick_until([&] { return bridge.handled == 1; }, 10s));
    EXPECT_EQ(events, (Ids{"announce Searching", "clear results", "announce Search failed: Unreachable"}));
}

TEST_F(SearchSession, AStalledSourceEndsTheSearchAtTheDeadline) {
    facet_cache = fixture_facets;
    server.hold(search_target("loopback"));
    auto session = open({1s});
    const auto start = rt::Clock::now();
    session->search(named("loopback"));
    ASSERT_TRUE(bridge.tick_until([&] { return bridge.handled == 1; }, 10s));
    EXPECT_GE(rt::Clock::now() - start, 1s);
    // Radio Browser, the first directory, ran out of time; the others failed before it.
    EXPECT_EQ(events, (Ids{"announce Searching", "clear results", "announce Search failed: Timed out"}));
}

// The one test at the real deadline: the search ends once its 8 s have passed, far sooner than
// the held request would let it.
TEST_F(SearchSession, RealDeadlineEndsTheSearchAfterEightSeconds) {
    // The client's own limits stay out of the way: its whole-request limit is also 8 s, and on a
    // loaded machine it could end the held request ("Unreachable") before the search's deadline.
    net::ClientOptions options;
    options.timings.fetch = std::chrono::seconds(60);
    auto client = net::build_client(options);
    ASSERT_TRUE(client);
    sources = test::sources_at(server.base() + "/", *client);
    facet_cache = fixture_facets;
    server.hold(search_target("loopback"));
    auto session = open(sources::SearchTimings{});
    const auto start = rt::Clock::now();
    session->search(named("loopback"));
    ASSERT_TRUE(bridge.tick_until([&] { return bridge.handled == 1; }, 40s));
    const auto took = rt::Clock::now() - start;
    EXPECT_GE(took, 8s);
    EXPECT_LT(took, 30s);  // far from a busy machine's delay, and from the client's 60 s
    EXPECT_EQ(events, (Ids{"announce Searching", "clear results", "announce Search failed: Timed out"}));
}

}  // namespace
}  // namespace sm
