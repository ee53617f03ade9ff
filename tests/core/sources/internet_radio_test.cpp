// The Internet-Radio client against loopback pages: rows and their links,
// the same-origin rule, next links, the genre index, page nodes, the search
// over several pages, loops, and hostile pages read in bounded work.

#include <gtest/gtest.h>

#include "core/sources/internet_radio.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/search.hpp"
#include "core/sources/station_order.hpp"
#include "core/sources/subtree_walk.hpp"
#include "tests/support/page_server.hpp"

namespace sm {
namespace {

using test::run;
using Ids = std::vector<std::string>;
using test::row_lines;

// Builds the relative playlist-generator link that rows carry for their stream. The stream address
// is escaped with encode_segment and passed in the u parameter, and the parser reads the stream
// back out of that parameter.
std::string generator(std::string_view stream) {
    return "/servers/tools/playlistgenerator/?u=" + sources::encode_segment(stream) + "&t=.pls";
}

// One station row as the site writes it.
std::string row(std::string_view name, std::string_view stream, std::string_view station = "",
                std::string_view genres = "") {
    // The station-page link, when given, is written before the play link. The genres text is raw
    // markup appended inside the same cell, so tests can place genre links after the stream link.
    std::string out = "<tr><td><h4>";
    out += name;
    out += "</h4>";
    if (!station.empty()) out += "<a href=\"/station/" + std::string(station) + "/\">page</a>";
    out += "<a href=\"" + generator(stream) + "\">play</a>";
    out += genres;
    out += "</td></tr>";
    return out;
}

// Next-page markup goes after the closing table tag but still inside the body, so next links are
// looked for outside the station table.
std::string table(const std::string& rows, std::string_view next = "") {
    return "<html><body><table>" + rows + "</table>" + std::string(next) + "</body></html>";
}

// PageClientTest supplies the loopback page server, the runtime and the sources handle. base is
// the server's parsed address, which parse_listing and resolve_href use to resolve and check
// hrefs.
class InternetRadio : public test::PageClientTest {
protected:
    void SetUp() override {
        PageClientTest::SetUp();
        base = *url::parse(server.base());
    }

    // Page nodes reach internet_radio::browse through the shared browse_with helper, so the tests
    // cover node dispatch as well as parsing.
    Result<Rows> browse(std::string node) { return browse_with(&internet_radio::browse, std::move(node)); }

    Result<std::vector<Station>> search(std::string name) {
        // The search starts from the configured internet_radio_base endpoint and the shared
        // client, not from the fixture's base.
        return run(runtime, internet_radio::search(sources->internet_radio_base, sources->client, std::move(name)));
    }

    std::string origin() const { return server.base(); }

    url::Url base;
};

// Six rows go in and two stations come out. The row without an h4, the row whose name is only a
// space and the row without a link give nothing, and "Again" repeats the first stream, so it is
// dropped. The name has its tags stripped and its white space collapsed: "ABC  <b>FM</b>\n"
// becomes "ABC FM". The id uses the station slug when there is one and the stream address
// otherwise. The genre texts are trimmed, and only "Rock, Pop" survive.
TEST_F(InternetRadio, RowsGiveStations) {
    const std::string genres = R"(<a href="/stations/rock/">Rock</a><a href="/stations/pop/"> Pop </a>
        <a href="/stations/rock/?sort=name">Sorted</a><a href="/stations/other/">Rock</a>)";
    std::set<std::string> streams;
    auto page = internet_radio::parse_listing(
        base, origin() + "/",
        table(row("ABC  <b>FM</b>\n", "http://stream.example:8000/abc", "abc-fm", genres) +
              row("No page", "https://s.example/x") + "<tr><td>no h4<a href=\"" + generator("http://s/1") +
              "\">p</a></td></tr>" + row(" ", "http://s/2") + "<tr><td><h4>No link</h4></td></tr>" +
              row("Again", "http://stream.example:8000/abc")));
    ASSERT_TRUE(page) << page.error().fmt();
    ASSERT_EQ(page->stations.size(), 2u);
    const Station& abc = page->stations[0];
    EXPECT_EQ(abc.id, "internet-radio:abc-fm");
    EXPECT_EQ(abc.name, "ABC FM");
    EXPECT_EQ(abc.url, "http://stream.example:8000/abc");
    EXPECT_EQ(abc.source, SourceKind(SourceKind::Tag::InternetRadio));
    EXPECT_EQ(abc.info, "Rock, Pop");
    EXPECT_EQ(abc.details->genre, "Rock, Pop");
    EXPECT_EQ(page->stations[1].id, "internet-radio:https://s.example/x");
    EXPECT_EQ(page->stations[1].info, std::nullopt);
    EXPECT_EQ(page->next, std::nullopt);
}

// Each case puts the link under test first and a valid link second. When the first is refused, the
// station takes the later stream, which is why the expected value falls back to later.example.
TEST_F(InternetRadio, StreamValueChecks) {
    struct Case {
        std::string href;
        std::optional<std::string> stream;
    };
    const std::string gen = "/servers/tools/playlistgenerator/?u=";
    // Escaped values are decoded, and the scheme and host are lower-cased. The cases refused are:
    // no scheme, a non-http scheme, any user part (even an empty one), a missing "://", no u
    // parameter, a generator path without its trailing slash, another host, and the same host and
    // port reached over https.
    const Case cases[] = {
        {gen + "http%3A%2F%2Fs.example%2Fa", "http://s.example/a"},
        {gen + "HTTP://S.example/b", "http://s.example/b"},
        {gen + "/relative", std::nullopt},
        {gen + "ftp://s.example/c", std::nullopt},
        {gen + "http://user:pw@s.example/d", std::nullopt},
        {gen + "http://@s.example/e", std::nullopt},  // an empty user part
        {gen + "http:s.example/f", std::nullopt},     // no "://"
        {"/servers/tools/playlistgenerator/?x=1", std::nullopt},
        {"/servers/tools/playlistgenerator?u=http://s.example/g", std::nullopt},
        {"http://other.example/servers/tools/playlistgenerator/?u=http://s.example/h", std::nullopt},
        {"https://127.0.0.1:" + std::to_string(server.http().port()) +
             "/servers/tools/playlistgenerator/?u=http://s.example/i",
         std::nullopt},
    };
    for (const auto& c : cases) {
        std::set<std::string> streams;
        // A later link of the row may still give the stream.
        const std::string html = table("<tr><td><h4>N</h4><a href=\"" + c.href + "\">1</a><a href=\"" +
                                       generator("http://later.example/") + "\">2</a></td></tr>");
        auto page = internet_radio::parse_listing(base, origin() + "/", html);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->stations.size(), 1u) << c.href;
        EXPECT_EQ(page->stations[0].url, c.stream.value_or("http://later.example/")) << c.href;
    }
}

// Accepted listing addresses are /stations/ with exactly one segment and an optional page number
// that is not zero and is not followed by letters, or a /search/ query. The singular /station/,
// deeper paths, other hosts, another scheme and any user part are refused.
TEST_F(InternetRadio, PageAddressesAndNextLinks) {
    struct Case {
        std::string href;
        bool accepted;
    };
    const Case cases[] = {
        {"/stations/rock/", true},        {"/stations/rock/page2", true},  {"/stations/rock/page+1", true},
        {"/stations/rock/page1?x=1", true}, {"/search/?radio=x", true},     {"/stations/rock/page0", false},
        {"/stations/rock/page", false},   {"/stations/rock/page2x", false}, {"/stations/", false},
        {"/station/x/", false},           {"/stations/a/b/c", false},       {"http://other.example/stations/x/", false},
        {"https://127.0.0.1/stations/x/", false}, {"http://u@127.0.0.1/stations/x/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(internet_radio::resolve_href(base, c.href).has_value(), c.accepted) << c.href;

    // The first candidate that is not the page itself.
    const std::string self = origin() + "/stations/rock/page2";
    // The disabled item, the self link and page0 are all passed over, and the a[rel=next] to page3
    // wins, resolved against the origin.
    auto page = internet_radio::parse_listing(base, self, table("", R"(
        <ul><li class="next disabled"><a href="/stations/rock/page9">x</a></li>
        <li class=next><a href="/stations/rock/page2">self</a></li>
        <li class=next><a href="/stations/rock/page0">zero</a></li></ul>
        <a rel=next href="/stations/rock/page3">3</a>)"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->next, origin() + "/stations/rock/page3");

    // a[rel=next] without an address is no next page, and the next candidate is looked at.
    auto bare = internet_radio::parse_listing(base, self, table(row("A", "http://s/a"), R"(<a rel="next">Next</a>)"));
    ASSERT_TRUE(bare);
    ASSERT_EQ(bare->stations.size(), 1u);
    EXPECT_EQ(bare->stations[0].url, "http://s/a");
    EXPECT_FALSE(bare->next);
    auto later = internet_radio::parse_listing(
        base, self, table("", R"(<a rel="next">Next</a><a rel=next href="/stations/rock/page4">4</a>)"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->next, origin() + "/stations/rock/page4");

    // A document with no table is an error. An empty table is a valid page with no stations.
    EXPECT_FALSE(internet_radio::parse_listing(base, self, "<p>nothing</p>"));
    auto empty = internet_radio::parse_listing(base, self, "<table></table>");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->stations.empty());
}

// The root lists its two folders without any request, and an unknown child gives no rows. Page
// nodes with another origin, a bad escape (%FF) or a bare /stations/ address fail as "Bad reply"
// before anything is fetched, which the empty targets list confirms.
TEST_F(InternetRadio, BrowseNodes) {
    EXPECT_EQ(row_lines(*browse("internet-radio")),
              (Ids{"folder internet-radio/featured Featured Stations", "folder internet-radio/genres By Genre"}));
    EXPECT_EQ(row_lines(*browse("internet-radio/other")), Ids{});
    for (std::string node : {"internet-radio/page/" + sources::encode_segment("http://other.example/stations/x/"),
                             std::string("internet-radio/page/%FF"), "internet-radio/page/" + sources::encode_segment("/stations/")}) {
        auto r = browse(node);
        ASSERT_FALSE(r) << node;
        EXPECT_EQ(r.error().fmt(), "Bad reply");
    }
    EXPECT_TRUE(server.targets().empty());

    // Featured reads the site root. Its next link becomes a More row whose node carries the
    // absolute next address, escaped as one segment.
    server.page("/", table(row("A", "http://s/a"), R"(<a rel=next href="/stations/top/page2">n</a>)"));
    EXPECT_EQ(row_lines(*browse("internet-radio/featured")),
              (Ids{"station internet-radio:http://s/a",
                   "more internet-radio/page/" + sources::encode_segment(origin() + "/stations/top/page2")}));
    server.page("/stations/top/page2", table(row("B", "http://s/b")));
    EXPECT_EQ(row_lines(*browse("internet-radio/page/" + sources::encode_segment(origin() + "/stations/top/page2"))),
              Ids{"station internet-radio:http://s/b"});

    // In the genre index, the empty-text link gives no folder. The relative "stations/rock/"
    // resolves from the base to the same address, so Rock appears once. The link with a query is
    // left out, which leaves two folders.
    server.page("/stations/", R"(<h1>Genres</h1><a href="/stations/rock/"></a><a href="/stations/rock/">Rock</a>
        <a href="stations/rock/">Rock again</a><a href="/stations/pop/?x=1">Q</a><a href="/stations/jazz/">Jazz</a>)");
    const std::string rock = "internet-radio/page/" + sources::encode_segment(origin() + "/stations/rock/");
    EXPECT_EQ(row_lines(*browse("internet-radio/genres")),
              (Ids{"folder " + rock + " Rock", "folder internet-radio/page/" +
                                                   sources::encode_segment(origin() + "/stations/jazz/") + " Jazz"}));
    // The Genres heading with no links gives an empty list. A page without the heading is an error
    // rather than an empty index.
    server.page("/stations/", "<h1>Genres</h1>");
    EXPECT_EQ(row_lines(*browse("internet-radio/genres")), Ids{});
    server.page("/stations/", "<p>moved</p>");
    EXPECT_FALSE(browse("internet-radio/genres"));
}

// A blank query returns empty with no request. The query is trimmed and its inner space becomes
// '+', so "  rock fm " asks for radio=rock+fm.
TEST_F(InternetRadio, SearchReadsAtMostThreePages) {
    EXPECT_TRUE(search(" \t ")->empty());
    EXPECT_TRUE(server.targets().empty());

    // A four-page chain: the fourth is never read.
    server.page("/search/?radio=rock+fm", table(row("A", "http://s/a"), R"(<a rel=next href="/stations/r/page2">n</a>)"));
    server.page("/stations/r/page2",
                table(row("A again", "http://s/a") + row("B", "http://s/b"),
                      // relative links go from the base address, not from the page
                      R"(<a rel=next href="stations/r/page3">n</a>)"));
    server.page("/stations/r/page3", table(row("C", "http://s/c"), R"(<a rel=next href="/stations/r/page4">n</a>)"));
    server.page("/stations/r/page4", table(row("D", "http://s/d")));
    auto found = search("  rock fm ");
    ASSERT_TRUE(found) << found.error().fmt();
    Ids names;
    for (const auto& s : *found) names.push_back(s.name);
    EXPECT_EQ(names, (Ids{"A", "B", "C"}));
    EXPECT_EQ(server.targets(), (Ids{"/search/?radio=rock+fm", "/stations/r/page2", "/stations/r/page3"}));

    // A second page that fails fails the whole search.
    server.page("/stations/r/page2", "down", 500);
    auto failed = search("rock fm");
    ASSERT_FALSE(failed);
    // The error carries the HTTP status text, and the stations already read from page one are not
    // returned.
    EXPECT_EQ(failed.error().fmt(), "HTTP 500");
}

// Page2 links back to the search page. Each address is fetched once, and the search ends with the
// two stations.
TEST_F(InternetRadio, LoopsEndWithEachPageOnce) {
    server.page("/search/?radio=loop", table(row("A", "http://s/a"), R"(<a rel=next href="/stations/l/page2">n</a>)"));
    server.page("/stations/l/page2", table(row("B", "http://s/b"), R"(<a rel=next href="/search/?radio=loop">n</a>)"));
    auto found = search("loop");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 2u);
    EXPECT_EQ(server.targets(), (Ids{"/search/?radio=loop", "/stations/l/page2"}));

    // The subtree walk over a branch whose pages link each other.
    server.http().clear_log();
    server.page("/stations/l/", table(row("A", "http://s/a"), R"(<a rel=next href="/stations/l/page2">n</a>)"));
    server.page("/stations/l/page2", table(row("B", "http://s/b"), R"(<a rel=next href="/stations/l/">n</a>)"));
    const std::string node = "internet-radio/page/" + sources::encode_segment(origin() + "/stations/l/");
    // collect_stations walks the page node through its More rows, with a limit of 100 stations.
    // The two pages link to each other, and the walk still reads each of them only once.
    auto walked = run(runtime, sources::collect_stations(sources, node, StationOrder::Default, false, 100));
    ASSERT_TRUE(walked) << walked.error().fmt();
    EXPECT_EQ(walked->stations.size(), 2u);
    EXPECT_EQ(server.targets(), (Ids{"/stations/l/", "/stations/l/page2"}));
}

// In search_all_sources the internet-radio results sit in slot 5, and the station id comes from
// the station slug "r" rather than the stream.
TEST_F(InternetRadio, SearchedFromTheDirectoriesSearch) {
    server.page("/search/?radio=rock", table(row("R", "http://s/r", "r")));
    sources::SearchQuery query;
    query.name = "rock";
    auto lists = run(runtime, sources::search_all_sources(sources, query));
    ASSERT_EQ(sources::search_slots()[5].key, "internet-radio");
    ASSERT_EQ(lists[5].size(), 1u);
    EXPECT_EQ(lists[5][0].id, "internet-radio:r");
}

// match_steps counts the matcher's work across one parse_listing and one parse_genres call. An
// ordinary page of about 2 MiB (2u << 20 = 2,097,152 bytes) sets the baseline. Pages nested one
// level under and one over max_depth, and a page packed with row candidates, must each cost under
// four times that baseline.
TEST(InternetRadioPages, HostilePagesCostLikeOrdinaryOnes) {
    const url::Url base = *url::parse("http://site.example/");
    auto ordinary = [] {
        std::string rows;
        for (int i = 0; rows.size() < (2u << 20); ++i)
            rows += row("Name", "http://s/" + std::to_string(i), "st" + std::to_string(i),
                        R"(<a href="/stations/rock/">Rock</a>)");
        return table(rows, R"(<a rel=next href="/stations/x/page2">n</a>)");
    };
    auto nested = [](std::size_t depth) {
        std::string page;
        for (std::size_t i = 0; i < depth; ++i) page += "<table><tr><td><h4>n</h4>";
        while (page.size() < (2u << 20)) page += R"(<a href="/stations/rock/">Rock</a>)";
        return page;
    };
    auto candidates = [] {
        std::string page = "<table>";
        while (page.size() < (2u << 20)) page += "<tr><td><h4>x</h4><a href=/x>y</a></td></tr>";
        return page;
    };
    auto steps = [&](const std::string& text) {
        // The counter is reset before each measurement, so each value covers only the two parses
        // of that text.
        html::detail::match_steps() = 0;
        (void)internet_radio::parse_listing(base, "http://site.example/", text);
        (void)internet_radio::parse_genres(base, text);
        return html::detail::match_steps();
    };
    const std::size_t ordinary_steps = steps(ordinary());
    for (const std::string& page : {nested(html::detail::max_depth - 1), nested(html::detail::max_depth + 1),
                                    candidates()})
        EXPECT_LT(steps(page), ordinary_steps * 4);
}

}  // namespace
}  // namespace sm
