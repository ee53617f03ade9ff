// The Online Radio Box client against loopback pages: the node forms and
// their requests, the station list's rules, genre and country folders,
// pagination, the search, and hostile pages read in bounded work.

#include <gtest/gtest.h>

#include "core/sources/orb.hpp"
#include "core/sources/search.hpp"
#include "tests/support/page_server.hpp"

namespace sm {
namespace {

using test::run;
using Ids = std::vector<std::string>;
using test::row_lines;

// One station list item as the site writes it.
std::string item(std::string_view id, std::string_view name, std::string_view stream, std::string_view extra = "",
                 std::string_view tags = "", std::string_view flag = "") {
    // Tests the Online Radio Box browsing client against loopback pages built from item and
    // list_page. The Orb fixture browses a node through browse_with, turns the rows into lines
    // with row_lines, and compares the server's logged targets. The tests cover node forms that
    // need no request, page numbers and "more" rows, the rules that keep or drop list items, genre
    // and country folders, and the search both alone and through search_all_sources. A separate
    // test counts html matching steps so that hostile pages are checked to cost about as much as
    // an ordinary one.
    std::string out = R"(<li class="stations__station"><div><button class="b station_play big" stream=")";
    out += stream;
    out += R"(" radioid=")";
    out += id;
    out += R"(" radioname=")";
    out += name;
    out += "\" ";
    out += extra;
    out += "></button></div>";
    // The flag link, whose title gives the country, is written only when a flag is given.
    if (!flag.empty()) out += std::string(R"(<a class="i-flag x" title=")") + std::string(flag) + "\"></a>";
    out += R"(<ul class="stations__station__tags">)";
    out += tags;
    out += "</ul></li>";
    return out;
}

std::string list_page(const std::string& items, std::string_view pagination = "") {
    return "<html><body><ul class=stations>" + items + "</ul><ul class=pagination>" + std::string(pagination) +
           "</ul></body></html>";
}

class Orb : public test::PageClientTest {
protected:
    // Browses one node, for example "orb/genre/pop@2", through the shared helper with orb::browse.
    Result<Rows> browse(std::string node) { return browse_with(&orb::browse, std::move(node)); }
};

TEST_F(Orb, NodesWithoutARequest) {
    EXPECT_EQ(row_lines(*browse("orb")),
              (Ids{"folder orb/genres By Genre", "folder orb/region/Africa Africa", "folder orb/region/Asia Asia",
                   "folder orb/region/Europe Europe", "folder orb/region/North-America North America",
                   "folder orb/region/Oceania Oceania", "folder orb/region/South-America South America"}));
    // Malformed or unknown nodes give no rows.
    for (std::string node : {"orb/genres@1", "orb@1", "orb/genre/a b", "orb/country/x:y", "orb/other", "orb/genre/"})
        EXPECT_EQ(row_lines(*browse(node)), Ids{}) << node;
    // A region node with a page number is an error, "Bad reply".
    auto region = browse("orb/region/Europe@2");
    ASSERT_FALSE(region);
    EXPECT_EQ(region.error().fmt(), "Bad reply");
    // None of the nodes above asked the server anything.
    EXPECT_TRUE(server.targets().empty());
}

TEST_F(Orb, PagesAndMoreRows) {
    // The links name pages 1 and 3. The "p" after "&" counts, "x=p=9" does not, and "?p=x" and a
    // link without an href give none.
    const std::string page = list_page(item("a1", "A", "http://s/a"), R"(<a href="/genre/pop/?p=1">2</a>
        <a href="/genre/pop/?x=p=9&p=3">4</a><a href="?p=x">bad</a><a>none</a>)");
    for (std::string target : {"/genre/pop/", "/genre/pop/?p=2", "/genre/pop/?p=3", "/de/?p=1"})
        server.page(target, page);
    struct Case {
        std::string node;
        Ids rows;
    };
    // Page n asks "?p=n", and an unnumbered or unreadable number asks the bare path. A "more" row
    // for n+1 appears when a link names a later page. So @1 gets @2 because page 3 exists, while
    // @3 gets none.
    const Case cases[] = {
        {"orb/genre/pop", {"station orb:a1", "more orb/genre/pop@1"}},
        {"orb/genre/pop@x", {"station orb:a1", "more orb/genre/pop@1"}},
        {"orb/genre/pop@2", {"station orb:a1", "more orb/genre/pop@3"}},
        {"orb/genre/pop@3", {"station orb:a1"}},
        // the number is all that follows the first "@": "2@7" reads as no number
        {"orb/genre/pop@2@7", {"station orb:a1", "more orb/genre/pop@1"}},
        {"orb/country/de@1", {"station orb:a1", "more orb/country/de@2"}},
    };
    for (const auto& c : cases) {
        auto rows = browse(c.node);
        ASSERT_TRUE(rows) << c.node << ": " << rows.error().fmt();
        EXPECT_EQ(row_lines(*rows), c.rows) << c.node;
    }
    // The targets are logged in call order: pop, @x and @2@7 all ask the bare path.
    EXPECT_EQ(server.targets(), (Ids{"/genre/pop/", "/genre/pop/", "/genre/pop/?p=2", "/genre/pop/?p=3",
                                     "/genre/pop/", "/de/?p=1"}));

    server.page("/genre/rock/", list_page(item("a1", "A", "http://s/a")));
    EXPECT_EQ(row_lines(*browse("orb/genre/rock")), Ids{"station orb:a1"});
    // jazz is not served, so the loopback server's 404 comes back as the error.
    auto missing = browse("orb/genre/jazz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().fmt(), "HTTP 404");
}

// Only "good" and "plain" survive. Dropped are the ftp scheme, an mpd stream type, an ".mpd" path,
// an id with a space, a blank name, a too-short stream, a button without a stream, and an item
// without a button. ".mpd" in the query does not drop "plain".
TEST_F(Orb, StationListRules) {
    const std::string tags = R"(<li><a href="/genre/rock/">Rock</a></li><li><a>  Pop
        </a></li><li><a> </a></li><li><a>Jazz</a></li><li><a>Blues</a></li>)";
    server.page("/search?q=rock%20fm",
                list_page(item("good", " Good ", " https://s/good ", "", tags, " Germany ") +
                          item("ftp", "F", "ftp://s/x") + item("mpd", "M", "http://s/x", "streamtype=mpd") +
                          item("mpd2", "M", "http://s/x.mpd?y=1") + item("bad id", "B", "http://s/b") +
                          item("blank", "  ", "http://s/b") + item("short", "S", "htt") +
                          R"(<li class="stations__station"><button class="station_play" radioid=x radioname=y></button></li>)" +
                          "<li class=stations__station>no button</li>" + item("plain", "Plain", "http://s/p?q=.mpd")));
    auto found = run(runtime, orb::search(sources->orb_base, sources->client, "  rock fm \n"));
    ASSERT_TRUE(found) << found.error().fmt();
    ASSERT_EQ(found->size(), 2u);
    const Station& good = (*found)[0];
    EXPECT_EQ(good.id, "orb:good");
    EXPECT_EQ(good.name, "Good");
    EXPECT_EQ(good.url, "https://s/good");
    EXPECT_EQ(good.source, SourceKind(SourceKind::Tag::OnlineRadioBox));
    // info holds the first three non-blank tags; details genre holds all of them.
    EXPECT_EQ(good.info, "Rock, Pop, Jazz");
    EXPECT_EQ(good.details->genre, "Rock, Pop, Jazz, Blues");
    EXPECT_EQ(good.details->country, "Germany");
    const Station& plain = (*found)[1];
    EXPECT_EQ(plain.id, "orb:plain");
    EXPECT_EQ(plain.info, std::nullopt);
    EXPECT_EQ(plain.details->genre, std::nullopt);
    EXPECT_EQ(plain.details->country, std::nullopt);

    // A blank query gives an empty list without a request, as the single logged target shows.
    EXPECT_TRUE(run(runtime, orb::search(sources->orb_base, sources->client, " \t "))->empty());
    EXPECT_EQ(server.targets(), Ids{"/search?q=rock%20fm"});
}

TEST_F(Orb, GenreAndCountryFolders) {
    // Only links inside #tags of the form /genre/<slug>/ become folders. The second pop, the
    // dashed, spaced and empty slugs, and the other paths are dropped.
    server.page("/genres/", R"(<div id=tags><a href="/genre/pop/">pop</a><a href="/genre/pop">Pop again</a>
        <a href="/genre/-pop-/">dash</a><a href="/genre/Zed/">Zed</a><a href="/genre/alt/">alt</a>
        <a href="/genre/a b/">space</a><a href="/genre//">empty</a><a href="/other/x/">other</a>
        <a href="/genre/Beat">Beat</a></div><a href="/genre/outside/">outside</a>)");
    // The expected order (alt, Beat, pop, Zed) ignores letter case.
    EXPECT_EQ(row_lines(*browse("orb/genres")),
              (Ids{"folder orb/genre/alt alt", "folder orb/genre/Beat Beat", "folder orb/genre/pop pop",
                   "folder orb/genre/Zed Zed"}));

    // Only relative single-segment paths such as "/de/" become countries, and the name's inner
    // whitespace collapses to one space.
    server.page("/Europe/", R"(<ul class="countries__countries-list"><li><a href="/de/">Germany</a></li>
        <li><a href="de">Again</a></li><li><a href="http://x.example/fr/">Full</a></li>
        <li><a href="/de/berlin/">Berlin</a></li><li><a href="/at/"> Aus  tria </a></li></ul>)");
    EXPECT_EQ(row_lines(*browse("orb/region/Europe")),
              (Ids{"folder orb/country/de Germany", "folder orb/country/at Aus tria"}));
}

TEST(OrbPages, HostilePagesCostLikeOrdinaryOnes) {
    // An ordinary 2 MiB list, and pages of the same size made to hurt: deep
    // nesting just under and over the pre-pass cap, and masses of candidates.
    auto ordinary = [] {
        std::string items;
        for (int i = 0; items.size() < (2u << 20); ++i)
            items += item("s" + std::to_string(i), "Name", "http://s/x", "",
                          R"(<li><a href="/genre/rock/">Rock</a></li>)", "Flag");
        return list_page(items);
    };
    auto nested = [](std::size_t depth) {
        std::string page;
        for (std::size_t i = 0; i < depth; ++i) page += "<ul class=stations__station__tags><li class=stations__station>";
        page += R"(<button class=station_play stream="http://s" radioid=x radioname=y></button>)";
        while (page.size() < (2u << 20)) page += "<a class=i-flag title=t>x</a>";
        return page;
    };
    auto candidates = [] {
        std::string page;
        while (page.size() < (2u << 20)) page += "<li class=stations__station><a class=i-flag></a></li>";
        return page;
    };
    // The document is parsed before the counter is reset, so only the four readers' matching is
    // counted.
    auto steps = [](const std::string& text) {
        auto doc = html::Document::parse(text);
        html::detail::match_steps() = 0;
        orb::parse_stations(doc);
        orb::parse_tags(doc);
        orb::parse_countries(doc);
        orb::parse_pagination(doc);
        return html::detail::match_steps();
    };
    const std::size_t base = steps(ordinary());
    // Each hostile page must take fewer than four times the ordinary page's steps.
    for (const std::string& page : {nested(html::detail::max_depth - 1), nested(html::detail::max_depth + 1),
                                    candidates()})
        EXPECT_LT(steps(page), base * 4);
}

TEST_F(Orb, SearchedFromTheDirectoriesSearch) {
    server.page("/search?q=rock", list_page(item("r", "Rock", "http://s/r")));
    sources::SearchQuery query;
    query.name = "rock";
    auto lists = run(runtime, sources::search_all_sources(sources, query));
    // The result has one list per search slot.
    ASSERT_EQ(lists.size(), sources::search_slots().size());
    // Slot 9 is asserted to be orb before its list is read by that index.
    ASSERT_EQ(sources::search_slots()[9].key, "orb");
    ASSERT_EQ(lists[9].size(), 1u);
    EXPECT_EQ(lists[9][0].id, "orb:r");
}

}  // namespace
}  // namespace sm
