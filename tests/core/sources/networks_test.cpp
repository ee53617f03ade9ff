// The built-in broadcaster networks: the compiled-in document against its
// published counts, the strict reader, the browse nodes, the search and the
// tie between a station and an entry.

#include "core/sources/networks.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/sources/browse.hpp"
#include "core/sources/search.hpp"
#include "core/sources/station_order.hpp"
#include "core/sources/subtree_walk.hpp"
#include "core/sources/whole_list.hpp"
#include "tests/support/result.hpp"
#include "tests/support/run_task.hpp"

namespace sm {
namespace {

using test::run;
using Lines = std::vector<std::string>;

// One expected network: its slug, its display name and how many stations the compiled-in document
// holds for it.
struct Published {
    const char* slug;
    const char* name;
    std::size_t stations;
};

// The networks in document order, as published.
constexpr Published published[] = {
    {"bbc", "BBC", 66},
    {"npr", "NPR", 76},
    {"cbc", "CBC", 42},
    {"abc", "ABC Australia", 49},
    {"rte", "RTÉ", 5},
    {"rnz", "RNZ", 4},
    {"kcrw", "KCRW", 3},
    {"wnyc", "WNYC", 3},
    {"mpr", "Minnesota Public Radio", 16},
    {"somafm", "SomaFM", 51},
    {"stream-madness", "Stream Madness", 5},
    {"radio-paradise", "Radio Paradise", 9},
    {"nts", "NTS", 18},
    {"wfmu", "WFMU", 5},
    {"181fm", "181.fm", 83},
    {"977", ".977", 9},
    {"bigr", "Big R Radio", 51},
    {"kexp", "KEXP", 1},
    {"wfuv", "WFUV", 1},
    {"capital", "Capital", 10},
    {"heart", "Heart", 10},
    {"smooth", "Smooth", 8},
    {"classic-fm", "Classic FM", 3},
    {"gold", "Gold", 1},
    {"lbc", "LBC", 2},
    {"radio-x", "Radio X", 5},
    {"powerhitz", "Power Hitz", 15},
    {"whff", "WHFF", 19},
    {"nightride-fm", "Nightride FM", 7},
    {"frisky", "FRISKY", 4},
    {"xltrax", "XLtrax", 1},
    {"1fm", "1.FM", 73},
    {"acb-media", "ACB Media", 10},
    {"mushroom-fm", "Mushroom FM", 3},
    {"vision-australia-radio", "Vision Australia Radio", 7},
    {"nfbrn", "NFBRN", 1},
    {"wrbh", "WRBH", 1},
    {"ami-audio", "AMI Audio", 1},
    {"rnib-connect-radio", "RNIB Connect Radio", 1},
    {"double-tap-live", "Double Tap Live", 1},
    {"virgin-radio-uk", "Virgin Radio UK", 3},
    {"talksport", "talkSPORT", 2},
    {"times-radio", "Times Radio", 1},
    {"rainwave", "Rainwave", 4},
    {"radio-caroline", "Radio Caroline", 3},
    {"party-vibe", "Party Vibe", 5},
    {"linn-radio", "Linn Radio", 1},
    {"k-love", "K-LOVE", 9},
    {"air1", "Air1", 2},
    {"pacifica", "Pacifica", 7},
    {"triple-m", "Triple M", 39},
    {"arn-australia", "ARN Australia", 12},
    {"nzme", "NZME", 53},
    {"rova", "Rova", 11},
    {"sabc", "SABC", 5},
    {"american-family-radio", "American Family Radio", 2},
    {"moody-radio", "Moody Radio", 3},
    {"dkfm", "DKFM", 3},
    {"soho-radio", "Soho Radio", 1},
    {"rinse-fm", "Rinse FM", 1},
    {"worldwide-fm", "Worldwide FM", 1},
    {"dublab", "dublab", 1},
    {"amazing-radio", "Amazing Radio", 1},
    {"boom-radio", "Boom Radio", 1},
    {"8radio", "8Radio", 1},
    {"bloomberg-radio", "Bloomberg Radio", 1},
    {"c-span-radio", "C-SPAN Radio", 1},
    {"fox-news-radio", "Fox News Radio", 1},
    {"espn-radio", "ESPN Radio", 1},
    {"al-jazeera-english", "Al Jazeera English", 1},
    {"nhk-world-radio", "NHK World Radio", 1},
};

// Each network is compared with the table row at the same index, so the table must follow the
// document's order. The checks cover slug, display name, station count, the listed flag,
// visibility, station ids, addresses, info and the SomaFM-only history key.
TEST(Document, HoldsThePublishedNetworks) {
    const auto& all = networks::all();
    ASSERT_EQ(all.size(), std::size(published));
    ASSERT_EQ(all.size(), 71u);
    // These totals are summed across all networks and checked against fixed figures after the
    // loop. For example, the 24 listed networks are exactly the 24 rows in the table with a count
    // of 1.
    std::size_t stations = 0, listed = 0, histories = 0;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const networks::Network& n = all[i];
        EXPECT_EQ(n.slug, published[i].slug) << i;
        EXPECT_EQ(n.name, published[i].name) << i;
        EXPECT_EQ(n.stations.size(), published[i].stations) << n.slug;
        EXPECT_EQ(n.listed, n.stations.size() == 1) << n.slug;  // every single station listed, no other
        EXPECT_TRUE(n.shown()) << n.slug;
        stations += n.stations.size();
        listed += n.listed;
        for (const networks::NetStation& s : n.stations) {
            EXPECT_FALSE(s.slug.empty() || s.name.empty()) << n.slug;
            // Station ids are built from both the network slug and the station slug, so a repeat
            // anywhere across the 858 stations fails here.
            EXPECT_TRUE(ids.insert(networks::to_station(n, s).id).second) << n.slug << " " << s.slug;
            // The addresses cannot be checked offline; their form can.
            EXPECT_EQ(sources::stream_address(s.url), s.url) << s.url;
            // A missing description must read as nullopt; an empty string is never used for it.
            EXPECT_NE(s.info, std::optional<std::string>("")) << s.slug;
            // Only SomaFM stations carry a history key, formed as "somafm:" followed by the
            // station slug; its 51 stations account for the 51 histories counted below.
            if (n.slug == "somafm") {
                EXPECT_EQ(s.history, "somafm:" + s.slug);
                ++histories;
            } else {
                EXPECT_EQ(s.history, std::nullopt) << n.slug << " " << s.slug;
            }
        }
    }
    EXPECT_EQ(stations, 858u);
    EXPECT_EQ(listed, 24u);
    EXPECT_EQ(histories, 51u);
}

// Eight threads call all() at once, and each must get the address of the same vector that a later
// call returns, so the document is built a single time.
TEST(Document, ParsedOnceWhateverTheThreads) {
    std::vector<const std::vector<networks::Network>*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &networks::all(); });
    for (auto& t : threads) t.join();
    for (const auto* list : seen) EXPECT_EQ(list, &networks::all());
}

TEST(Parse, TheDocumentRules) {
    // The single station that every generated network holds.
    const std::string station = R"({"slug":"s","name":"S","url":"http://s/"})";
    // Builds a one-network document whose extra text lands after the stations array, inside the
    // network object. For example, network(",\"listed\":true") gives a network that carries
    // listed:true.
    auto network = [&](const std::string& extra) {
        return R"([{"name":"N","slug":"n","stations":[)" + station + "]" + extra + "}]";
    };
    struct Case {
        const char* what;
        std::string text;
        bool reads;
    } cases[] = {
        {"a network", network(""), true},
        {"unknown keys skipped", network(R"(,"x":[1,{"y":null}])"), true},
        {"listed given", network(R"(,"listed":true)"), true},
        {"null info and history",
         R"([{"name":"N","slug":"n","stations":[{"slug":"s","name":"S","url":"u",)"
         R"("info":null,"history":null}]}])",
         true},
        {"empty", "[]", true},
        {"not an array", R"({"name":"N"})", false},
        {"not JSON", "[", false},
        {"text after", "[] x", false},
        {"no name", R"([{"slug":"n","stations":[]}])", false},
        {"no slug", R"([{"name":"N","stations":[]}])", false},
        {"no stations", R"([{"name":"N","slug":"n"}])", false},
        {"a station without url", R"([{"name":"N","slug":"n","stations":[{"slug":"s","name":"S"}]}])", false},
        {"a key twice", network(R"(,"slug":"m")"), false},
        {"an unknown key twice", network(R"(,"x":1,"x":2)"), false},
        {"listed not a boolean", network(R"(,"listed":1)"), false},
        {"listed null", network(R"(,"listed":null)"), false},
        {"a name not a string", R"([{"name":1,"slug":"n","stations":[]}])", false},
        {"stations null", R"([{"name":"N","slug":"n","stations":null}])", false},
        {"a network not an object", "[1]", false},
    };
    // parse must either read the whole text or fail. Unknown keys are skipped at any depth, but
    // any key repeated in one object fails, even an unknown one. listed must be a real boolean,
    // and null is refused for it. A station may give null info or history but must give a url.
    for (const Case& c : cases) EXPECT_EQ(networks::parse(c.text).has_value(), c.reads) << c.what;

    auto read = networks::parse(network(R"(,"listed":true)"));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_TRUE(read->front().listed);
    EXPECT_EQ(read->front().stations.front().url, "http://s/");
    // A station with no info key reads as nullopt.
    EXPECT_EQ(read->front().stations.front().info, std::nullopt);
}

// ---------------------------------------------------------------- browse and search

Lines labels(const Rows& rows) {
    Lines out;
    // A folder row contributes its folder name and a station row its station name, so the list
    // follows the row order.
    for (const auto& r : rows) {
        if (const auto* f = r.as_folder()) out.push_back(f->name);
        if (const auto* s = r.as_station()) out.push_back(s->name);
    }
    return out;
}

TEST(Browse, NetworksAndTheirStations) {
    const Rows net = networks::browse("net");
    // All 71 networks pass shown(), which the first test checks, so the root node has one folder
    // per network.
    ASSERT_EQ(net.size(), 71u);
    const Lines all = labels(net);
    // Names sort without regard to case. That is why "Worldwide FM" comes before "WRBH" here, and
    // "alpha" before "Solo" below, although a byte-wise sort would put them the other way round.
    EXPECT_EQ(Lines(all.begin(), all.begin() + 5),
              (Lines{".977", "1.FM", "181.fm", "8Radio", "ABC Australia"}));
    EXPECT_EQ(Lines(all.end() - 4, all.end()), (Lines{"WNYC", "Worldwide FM", "WRBH", "XLtrax"}));
    // A folder id is "net/" followed by the network slug, not its name: ".977" has the slug "977".
    EXPECT_EQ(net.front().as_folder()->id, "net/977");

    const Rows soma = networks::browse("net/somafm");
    ASSERT_EQ(soma.size(), 51u);
    const Lines names = labels(soma);
    EXPECT_EQ(Lines(names.begin(), names.begin() + 3),
              (Lines{"Beat Blender", "Black Rock FM", "Boot Liquor"}));
    for (const auto& row : soma) {
        const Station* s = row.as_station();
        ASSERT_TRUE(s);
        // A station id is "net:" plus the network slug plus ":" plus the station slug. Every
        // station in a network node has its source set to the network's display name and has empty
        // details.
        EXPECT_TRUE(s->id.starts_with("net:somafm:")) << s->id;
        EXPECT_EQ(s->source, SourceKind::network("SomaFM"));
        EXPECT_EQ(s->details, Details{});
    }
    // A node matches only in lower case and only when it is exactly "net" or "net/<slug>". Other
    // case, an empty or unknown slug, a deeper path or a near-miss prefix all give no rows.
    for (const char* node : {"net/SOMAFM", "net/", "net/nothing", "nets", "Net", "net/somafm/x", ""})
        EXPECT_TRUE(networks::browse(node).empty()) << node;
}

// The tests run on a small parsed document, so that visibility, sorting and search can be checked
// apart from the built-in data.
TEST(Browse, ShownNetworksAndTheSearch) {
    auto parsed = networks::parse(R"([
        {"name":"Zed","slug":"z","stations":[{"slug":"a","name":"Jazz Alone","url":"http://z/a"}]},
        {"name":"Solo","slug":"solo","listed":true,"stations":[{"slug":"s","name":"jazz solo","url":"http://s/"}]},
        {"name":"alpha","slug":"al","stations":[
            {"slug":"b","name":"Bebop JAZZ","url":"http://al/b","info":"MP3 128k"},
            {"slug":"r","name":"Rock","url":"http://al/r"},
            {"slug":"c","name":"Cool Jazz","url":"http://al/c"}]}])");
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& list = *parsed;
    // One station and not listed: not shown, yet its node lists it.
    EXPECT_EQ(labels(networks::browse_in(list, "net")), (Lines{"alpha", "Solo"}));
    EXPECT_EQ(labels(networks::browse_in(list, "net/z")), (Lines{"Jazz Alone"}));
    // Stations inside a network node are sorted by name, not kept in document order (b, r, c).
    EXPECT_EQ(labels(networks::browse_in(list, "net/al")), (Lines{"Bebop JAZZ", "Cool Jazz", "Rock"}));

    // Collects the ids of the search hits in the order search_in returns them.
    auto found = [&](std::string_view query) {
        Lines out;
        for (const Station& s : networks::search_in(list, query)) out.push_back(s.id);
        return out;
    };
    // Document order, not sorted; the hidden network is not searched.
    EXPECT_EQ(found(" JaZz "), (Lines{"net:solo:s", "net:al:b", "net:al:c"}));
    // Matching ignores case on both sides and trims the query, so " JaZz " finds the same stations
    // as "jazz".
    EXPECT_EQ(found("jazz"), found("JAZZ"));
    // A query of whitespace alone matches nothing, not everything.
    EXPECT_TRUE(found(" \t ").empty());
    EXPECT_TRUE(found("128k").empty());   // descriptions are not searched
    EXPECT_TRUE(found("alpha").empty());  // nor network names

    // A search hit carries the station's info and url, and its source is the owning network's
    // display name.
    const Station bebop = networks::search_in(list, "bebop").front();
    EXPECT_EQ(bebop.info, "MP3 128k");
    EXPECT_EQ(bebop.url, "http://al/b");
    EXPECT_EQ(bebop.source, SourceKind::network("alpha"));
}

// A saved station counts as an entry either when its id equals the entry's id from to_station or
// when its address equals the entry's url.
TEST(StationMatches, ByIdOrByAddress) {
    const auto& all = networks::all();
    const networks::Network& soma =
        *std::find_if(all.begin(), all.end(), [](auto& n) { return n.slug == "somafm"; });
    const networks::NetStation& entry = soma.stations.front();
    const networks::NetStation& other = soma.stations.back();

    Station saved = networks::to_station(soma, entry);
    EXPECT_TRUE(networks::station_matches(saved, soma, entry));
    // The saved copy of the first entry has a different id and address from the last entry, so
    // neither rule matches.
    EXPECT_FALSE(networks::station_matches(saved, soma, other));

    Station favourite;  // from another directory, the same address
    favourite.id = "rb:1234";
    favourite.url = entry.url;
    // The foreign id cannot match, so only the identical address does. One extra character in the
    // url breaks the match.
    EXPECT_TRUE(networks::station_matches(favourite, soma, entry));
    favourite.url += "x";
    EXPECT_FALSE(networks::station_matches(favourite, soma, entry));

    Station ghost;  // a "net:" id of a station that does not exist
    ghost.id = "net:somafm:no-such-station";
    ghost.url = "http://elsewhere.example/";
    // A "net:" id that names no real station matches nothing by id; with an unrelated address no
    // entry matches at all.
    for (const auto& s : soma.stations) EXPECT_FALSE(networks::station_matches(ghost, soma, s)) << s.slug;
    ghost.url = other.url;
    // With a bad id, the address alone still makes the match.
    EXPECT_TRUE(networks::station_matches(ghost, soma, other));
    // The id must be the whole "net:<network>:<station>", not a look-alike.
    Station lookalike;
    // The id starts with "net:somafm:" and ends with the entry's slug, yet it is not that id, and
    // the address is left empty, so no match.
    lookalike.id = "net:somafm:x" + entry.slug;
    EXPECT_FALSE(networks::station_matches(lookalike, soma, entry));
}

// These tests go through the real dispatcher, built with the default endpoints, to check page
// suffixes on network nodes and the effect of switching nodes off.
TEST(Dispatcher, SwitchedOffNetworks) {
    auto client = net::build_client();
    ASSERT_TRUE(client);
    auto sources = Sources::create(*client, SourceEndpoints::defaults());
    auto runtime = test::new_runtime();
    auto browse = [&](std::string node) {
        auto r = run(runtime, sources::browse(sources, std::move(node), StationOrder::Default, false));
        EXPECT_TRUE(r);
        return r ? labels(*r) : Lines{};
    };
    // Networks have no pages: an id with a page suffix lists nothing, so it
    // cannot list a switched-off network either.
    const char* suffixed[] = {"net/somafm@0", "net/somafm@", "net/somafm@100", "net@0"};
    // Before anything is switched off, the root lists all 71 networks and SomaFM its 51 stations,
    // while every suffixed id is already empty.
    EXPECT_EQ(browse("net").size(), 71u);
    EXPECT_EQ(browse("net/somafm").size(), 51u);
    for (const char* node : suffixed) EXPECT_TRUE(browse(node).empty()) << node;
    // Switching off "net/somafm" drops its folder from the root (70 left), empties its node and
    // any suffixed form, and leaves its walk with no stations. Other networks are untouched, as
    // BBC's 66 show.
    sources->set_disabled({"net/somafm"});
    const Lines shown = browse("net");
    EXPECT_EQ(shown.size(), 70u);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "SomaFM"), 0);
    EXPECT_TRUE(browse("net/somafm").empty());
    for (const char* node : suffixed) EXPECT_TRUE(browse(node).empty()) << node;
    // The subtree walk must respect the switch too, including the page-suffixed forms, not just
    // the single-level browse.
    for (const char* node : {"net/somafm", "net/somafm@0", "net/somafm@"}) {
        auto walked =
            run(runtime, sources::collect_stations(sources, node, StationOrder::Name, false, sources::library_limit));
        ASSERT_TRUE(walked) << node;
        EXPECT_TRUE(walked->stations.empty()) << node;
    }
    EXPECT_EQ(browse("net/bbc").size(), 66u);
    // Switching off "net" hides the root and also the node of a network that was never switched
    // off itself.
    sources->set_disabled({"net"});
    EXPECT_TRUE(browse("net").empty());
    EXPECT_TRUE(browse("net/bbc").empty());
}

// merge_search_results is given only network hits, with no other results. Once "net/somafm" is
// switched off, exactly the SomaFM group must disappear from the merge.
TEST(Dispatcher, TheMergedSearchDropsSwitchedOffNetworks) {
    auto client = net::build_client();
    ASSERT_TRUE(client);
    auto sources = Sources::create(*client, SourceEndpoints::defaults());
    sources::SearchQuery query;
    query.name = "groove";
    auto merged = [&] {
        std::set<std::string> networks;
        for (const Station& s :
             sources::merge_search_results(*sources, query, {}, networks::search(query.name)))
            networks.insert(s.id.substr(0, s.id.find(':', 4)));
        return networks;
    };
    const std::set<std::string> before = merged();
    // Without a SomaFM hit for "groove", the comparison below would pass without proving anything.
    ASSERT_TRUE(before.contains("net:somafm")) << testing::PrintToString(before);
    sources->set_disabled({"net/somafm"});
    std::set<std::string> after = before;
    after.erase("net:somafm");
    EXPECT_EQ(merged(), after);
}

}  // namespace
}  // namespace sm
