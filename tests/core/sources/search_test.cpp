// The search across every directory, with scripted searches in the
// registry's slots, and the merge of their lists.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "core/sources/client_helpers.hpp"
#include "core/sources/context.hpp"
#include "core/sources/search.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/routed_server.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run;
using Ids = std::vector<std::string>;

// The keys of the real search registry in slot order. Index i of scripts, of the registry and of
// every SearchLists maps to merge_order[i], and asked() and answered() use this to turn indexes
// back into keys.
const Ids merge_order = {"rb",   "tunein",   "iheart",  "icecast", "shoutcast", "internet-radio",
                         "iprd", "radionet", "live365", "orb"};

// Comparing the whole key list pins both the count of ten and the order, which every index-based
// test below depends on.
TEST(SearchRegistry, TenSlotsInMergeOrder) {
    Ids keys;
    for (const auto& slot : sources::search_slots()) {
        keys.emplace_back(slot.key);
        // Only Radio Browser searches by genre, country or language alone.
        EXPECT_EQ(slot.needs_name, slot.key != "rb") << slot.key;
    }
    EXPECT_EQ(keys, merge_order);
}

// What one scripted search answers, and what became of it.
struct Script {
    // What the scripted search answers when it neither fails nor times out; SetUp gives each slot
    // one station.
    std::vector<Station> stations;
    // Zero skips the sleep, so the search answers on its first resumption.
    std::chrono::milliseconds delay{0};
    bool fails = false;
    // These fields are atomic because the scripted coroutines write them on the runtime while the
    // test thread polls them.
    std::atomic<int> calls{0};
    std::atomic<bool> answered{false};  // got past its wait
    std::atomic<bool> ended{false};     // its frame is gone, answered or cancelled
};

// The scripted searches are plain function templates with no captures, so their state lives here
// at namespace scope. SetUp resets every entry before each test and before each table case.
std::array<Script, 10> scripts;

template <std::size_t I>
rt::Async<sources::SearchResult> scripted(SourcesHandle, sources::SearchQuery) {
    // The call is counted before any wait, so asked() reports a slot even if it is later
    // cancelled. End's destructor runs whenever the coroutine frame is destroyed, whether the
    // search returned or was dropped mid-sleep. answered is set only after the sleep, so a slot
    // cut off at its deadline keeps answered false and ended true.
    Script& s = scripts[I];
    ++s.calls;
    struct End {
        Script& s;
        ~End() { s.ended = true; }
    } end{s};
    if (s.delay > 0ms) co_await rt::sleep(s.delay);
    s.answered = true;
    // The bad_reply error is the "Bad reply" that the outcome test expects as a first failure.
    if (s.fails) co_return fail(sources::bad_reply());
    co_return s.stations;
}

// The real registry's keys and flags, each slot scripted.
template <std::size_t... I>
std::array<sources::SearchSlot, 10> scripted_registry(std::index_sequence<I...>) {
    const auto real = sources::search_slots();
    return {sources::SearchSlot{real[I].key, real[I].needs_name, &scripted<I>}...};
}

const auto registry = scripted_registry(std::make_index_sequence<10>{});

class SearchAll : public ::testing::Test {
protected:
    // Slot i gets one station from numbered_id("s", i); slot 0 yields "s0", as checked below.
    // Tests that loop over cases call this again by hand, because the runtime and sources members
    // persist between cases.
    void SetUp() override {
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            Script& s = scripts[i];
            s.stations = {test::st(test::numbered_id("s", i))};
            s.delay = 0ms;
            s.fails = false;
            s.calls = 0;
            s.answered = false;
            s.ended = false;
        }
    }

    // The default 300 ms timings are what let the 60 s delays in these tests end quickly as
    // timeouts.
    sources::SearchLists search(sources::SearchQuery query, sources::SearchTimings timings = {300ms}) {
        return run(runtime, sources::search_all_in(registry, sources, std::move(query), timings));
    }

    // Which slots were asked, and which gave stations.
    static Ids asked() {
        // A slot counts as asked if its script was called at least once, in slot order.
        Ids out;
        for (std::size_t i = 0; i < scripts.size(); ++i)
            if (scripts[i].calls > 0) out.push_back(merge_order[i]);
        return out;
    }
    // Each script returns one station, so an empty list means the slot was skipped, failed or ran
    // out of time.
    static Ids answered(const sources::SearchLists& lists) {
        Ids out;
        for (std::size_t i = 0; i < lists.size(); ++i)
            if (!lists[i].empty()) out.push_back(merge_order[i]);
        return out;
    }

    rt::RuntimeHandle runtime = test::new_runtime();
    SourcesHandle sources = Sources::create(nullptr, SourceEndpoints::defaults());
};

// A blank name with a tag, and a name that is only white space, reach Radio Browser alone. The
// second case mixes ASCII blanks with U+00A0 and U+3000 to show that Unicode white space also
// counts as blank. A name padded with spaces still asks all ten.
TEST_F(SearchAll, WithoutANameOnlyRadioBrowserIsAsked) {
    struct Case {
        const char* name;
        std::optional<std::string> tag;
        Ids asked;
    } cases[] = {
        {"", "jazz", {"rb"}},
        {" \t\u00A0\u3000", std::nullopt, {"rb"}},  // blank by Unicode white space
        {" x ", std::nullopt, merge_order},
    };
    for (const auto& c : cases) {
        SetUp();
        sources::SearchQuery q;
        q.name = c.name;
        q.tag = c.tag;
        const auto lists = search(q);
        ASSERT_EQ(lists.size(), 10u);
        EXPECT_EQ(asked(), c.asked) << c.name;
        // No script fails here, so every slot asked also answers.
        EXPECT_EQ(answered(lists), c.asked) << c.name;
        EXPECT_EQ(lists[0], (std::vector<Station>{test::st("s0")}));
    }
}

TEST_F(SearchAll, SwitchedOffAndEmptySlotsAskNobody) {
    // "net/rb" is not a slot key, so Radio Browser stays on; only tunein and orb are switched off.
    sources->set_disabled({"tunein", "orb", "net/rb"});
    sources::SearchQuery q;
    q.name = "x";
    const auto lists = search(q);
    const Ids on = {"rb", "iheart", "icecast", "shoutcast", "internet-radio", "iprd", "radionet", "live365"};
    EXPECT_EQ(asked(), on);
    EXPECT_EQ(answered(lists), on);

    // A slot whose client is not built yet.
    const sources::SearchSlot empty[] = {{"rb", false, nullptr}, {"tunein", true, &scripted<1>}};
    SetUp();
    const auto two = run(runtime, sources::search_all_in(empty, sources, q));
    // The result still has one list per slot, both empty.
    EXPECT_EQ(two, (sources::SearchLists{{}, {}}));  // tunein is off
    EXPECT_EQ(asked(), Ids{});
}

// iheart fails, icecast sleeps far past the 300 ms deadline, and internet-radio takes 50 ms, which
// is well inside it. Only the first two lose their lists.
TEST_F(SearchAll, AFailingOrSlowSourceLosesOnlyItsOwn) {
    scripts[2].fails = true;
    scripts[3].delay = 60s;
    scripts[5].delay = 50ms;  // slow, but well inside its time
    sources::SearchQuery q;
    q.name = "x";
    const auto lists = search(q, {300ms});
    Ids expected = merge_order;
    std::erase(expected, "iheart");
    std::erase(expected, "icecast");
    EXPECT_EQ(answered(lists), expected);
    EXPECT_EQ(asked(), merge_order);
    // The slow one was abandoned at its wait, not left running.
    for (int i = 0; i < 500 && !scripts[3].ended; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(scripts[3].ended);
    // The script was dropped during its sleep and never got past it.
    EXPECT_FALSE(scripts[3].answered);
}

// How the directories asked fared, so that nothing found can be told from no answer at all:
// the first failure in slot order, a directory out of time included.
TEST_F(SearchAll, TheOutcomeTellsWhetherAnyDirectoryAnswered) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::size_t asked, answered;
        std::optional<std::string> first_failure;
    } cases[] = {
        {"one answers, the others fail or stall",
         [] {
             // radionet (slot 6) alone answers, and tunein stalls. The first failure in slot order
             // is rb's "Bad reply" at slot 0, ahead of tunein's timeout at slot 1.
             for (auto& script : scripts) script.fails = true;
             scripts[6].fails = false;
             scripts[1].delay = 60s;
         },
         10, 1, "Bad reply"},
        {"none answers; the first runs out of time after the others failed",
         [] {
             // Every slot fails, and rb at slot 0 also outlasts the 300 ms deadline. Its timeout
             // is reported because it comes first in slot order, even though the others failed
             // earlier in time.
             for (auto& script : scripts) script.fails = true;
             scripts[0].delay = 60s;
         },
         10, 0, std::string(sources::search_timed_out)},
        {"none asked", [this] { sources->set_disabled({merge_order.begin(), merge_order.end()}); }, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SetUp();
        // The "none asked" case switches everything off, and SetUp does not touch sources, so each
        // case starts by switching all directories back on.
        sources->set_disabled({});
        c.arrange();
        sources::SearchQuery q;
        q.name = "x";
        const auto outcome = run(runtime, sources::search_every_source_in(registry, sources, q, {300ms}));
        EXPECT_EQ(outcome.asked, c.asked) << c.what;
        EXPECT_EQ(outcome.answered, c.answered) << c.what;
        EXPECT_EQ(outcome.first_failure, c.first_failure) << c.what;
    }
}

// The one test at the real deadline: 8 s from each source's start.
TEST_F(SearchAll, RealDeadlineCutsAtEightSeconds) {
    // With the default timings, tunein at 9 s misses the 8 s deadline and shoutcast at 7 s makes
    // it, so this test runs for about eight seconds.
    scripts[1].delay = 9s;
    scripts[4].delay = 7s;
    sources::SearchQuery q;
    q.name = "x";
    const auto lists = run(runtime, sources::search_all_in(registry, sources, q));
    Ids expected = merge_order;
    std::erase(expected, "tunein");
    EXPECT_EQ(answered(lists), expected);
    for (int i = 0; i < 500 && !scripts[1].ended; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(scripts[1].ended);
    EXPECT_FALSE(scripts[1].answered);
}

TEST_F(SearchAll, DroppingTheSearchCancelsEverySource) {
    for (auto& s : scripts) s.delay = 60s;
    sources::SearchQuery q;
    q.name = "x";
    auto task = rt::spawn(runtime, sources::search_all_in(registry, sources, q, {60s}));
    // Wait up to 5 s until every slot has started, so that the cancel lands while each one is
    // asleep.
    for (int i = 0; i < 500 && asked().size() < 10; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(asked(), merge_order);
    task.cancel();
    EXPECT_FALSE(task.join_blocking(rt::Clock::now() + 10s));
    for (const auto& s : scripts) {
        // Every source frame must end without passing its wait, so the cancel reached all ten.
        for (int i = 0; i < 500 && !s.ended; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(s.ended);
        EXPECT_FALSE(s.answered);
    }
}

// ---------------------------------------------------------------- with Radio Browser

// The real registry's Radio Browser slot, the other nine scripted, against a
// loopback Radio Browser.
template <std::size_t... I>
std::array<sources::SearchSlot, 10> with_radio_browser(std::index_sequence<I...>) {
    const auto real = sources::search_slots();
    // Slot 0 is copied whole, so it keeps the real Radio Browser search. Slots 1 to 9 are
    // scripted, shifted by one so that scripted<I + 1> serves slot I + 1.
    return {real[0], sources::SearchSlot{real[I + 1].key, real[I + 1].needs_name, &scripted<I + 1>}...};
}

const auto rb_registry = with_radio_browser(std::make_index_sequence<9>{});

class SearchWithRadioBrowser : public SearchAll {
protected:
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    void SetUp() override {
        SearchAll::SetUp();
        auto client = net::build_client();
        ASSERT_TRUE(client);
        sources = test::sources_at(server.base(), *client);
        server.answer("/json/stations/search?tag=jazz&limit=100&hidebroken=true",
                      R"([{"stationuuid":"u1","name":"Jazz One","url_resolved":"http://shared/"}])");
        server.answer("/json/stations/search?name=jazz&limit=100&hidebroken=true",
                      R"([{"stationuuid":"u1","name":"Jazz One","url_resolved":"http://shared/"},
                          {"stationuuid":"u2","name":"Rock","tags":"jazz,rock","url_resolved":"http://rb/2"}])");
    }

    test::RoutedServer server;
};

TEST_F(SearchWithRadioBrowser, AGenreAloneAsksRadioBrowserOnly) {
    sources::SearchQuery q;
    q.tag = "jazz";
    const auto lists = run(runtime, sources::search_all_in(rb_registry, sources, q));
    // The Radio Browser id is "rb:" followed by the stationuuid.
    EXPECT_EQ(test::ids(lists[0]), Ids{"rb:u1"});
    // The nine scripted slots all need a name, so a tag alone reaches none of them.
    EXPECT_EQ(asked(), Ids{});  // no scripted slot
    EXPECT_EQ(server.seen(), Ids{"/json/stations/search?tag=jazz&limit=100&hidebroken=true"});
}

TEST_F(SearchWithRadioBrowser, RadioBrowserKeepsASharedAddress) {
    Station copy = test::st("tunein:s1", "Jazz Copy");
    copy.url = "http://shared/";
    scripts[1].stations = {copy, test::st("tunein:s2", "Jazz Two")};
    sources::SearchQuery q;
    q.name = "jazz";
    auto lists = run(runtime, sources::search_all_in(rb_registry, sources, q));
    const auto merged = sources::merge_search_results(*sources, q, std::move(lists), {});
    // Jazz One is Radio Browser's; "Rock" holds the word in its genre. The
    // scripted slots' own stations (named after their ids) lack it.
    EXPECT_EQ(test::ids(merged), (Ids{"rb:u1", "rb:u2", "tunein:s2"}));
    EXPECT_EQ(merged[0].source, SourceKind(SourceKind::Tag::RadioBrowser));
}

// ---------------------------------------------------------------- merge

Station at(std::string id, std::string name, std::string url) {
    Station s = test::st(std::move(id), std::move(name));
    s.url = std::move(url);
    return s;
}

TEST(Merge, KeepsFirstAddressMatchingWordsAndSwitchedOnNetworks) {
    auto sources = Sources::create(nullptr, SourceEndpoints::defaults());
    // Switching a directory off after its list exists does not filter that list, as rb:a below
    // shows.
    sources->set_disabled({"net/bbc", "rb"});  // "rb" off says nothing about lists already made

    Station genre = at("tunein:s2", "Three", "http://u/3");
    genre.details.edit().genre = "Smooth Jazz";
    Station call = at("iheart:4", "Four", "http://u/4");
    call.details.edit().call_sign = "JAZZ-FM";

    sources::SearchLists lists(10);
    // rb:c repeats rb:a's address, so only the first is kept; rb:b lacks the word.
    lists[0] = {at("rb:a", "Jazz One", "http://u/1"), at("rb:b", "Rock Two", "http://u/2"),
                at("rb:c", "Jazz One again", "http://u/1")};
    // tunein:s1 repeats u/1 and is dropped. "Three" matches only through its genre, and matching
    // ignores case.
    lists[1] = {at("tunein:s1", "Jazz Copy", "http://u/1"), genre};
    // iheart:4 matches through its call sign. iheart:5 repeats tunein:s2's address u/3 and is
    // dropped.
    lists[2] = {call, at("iheart:5", "Jazz", "http://u/3")};
    // A directory station with a network-like id is never dropped by the network check.
    lists[9] = {at("net:bbc:dir", "Jazz Dir", "http://u/5")};
    // The network stations are merged after the directory lists. net:bbc:one and bare net:bbc fall
    // under the switched-off "net/bbc", but net:bbcx:two does not. net:ok:jazz repeats u/1 and is
    // dropped.
    std::vector<Station> networks = {
        at("net:bbc:one", "Jazz Net", "http://u/6"),       at("net:bbcx:two", "Jazz X", "http://u/7"),
        at("net:bbc", "Jazz Bare", "http://u/8"),          at("plain", "Jazz Plain", "http://u/9"),
        at("net::empty", "Jazz Empty Key", "http://u/10"), at("net:ok:jazz", "Jazz Dup", "http://u/1"),
    };

    sources::SearchQuery q;
    // Spaces around the name are ignored.
    q.name = " jazz ";
    EXPECT_EQ(test::ids(sources::merge_search_results(*sources, q, lists, networks)),
              (Ids{"rb:a", "tunein:s2", "iheart:4", "net:bbc:dir", "net:bbcx:two", "plain", "net::empty"}));

    // Every word must be there; no words keeps every station once per address.
    q.name = "jazz one";
    // rb:c also holds both words but was already dropped for its address.
    EXPECT_EQ(test::ids(sources::merge_search_results(*sources, q, lists, networks)), (Ids{"rb:a"}));
    // An empty name keeps rb:b, but still drops repeated addresses and the switched-off network's
    // stations.
    q.name = "";
    EXPECT_EQ(
        test::ids(sources::merge_search_results(*sources, q, lists, networks)),
        (Ids{"rb:a", "rb:b", "tunein:s2", "iheart:4", "net:bbc:dir", "net:bbcx:two", "plain", "net::empty"}));

    // With its network switched on again, the network station comes back.
    sources->set_disabled({});
    q.name = "jazz net";
    EXPECT_EQ(test::ids(sources::merge_search_results(*sources, q, lists, networks)), (Ids{"net:bbc:one"}));
    // No lists and no networks give an empty merge.
    EXPECT_TRUE(sources::merge_search_results(*sources, q, {}, {}).empty());
}

}  // namespace
}  // namespace sm
