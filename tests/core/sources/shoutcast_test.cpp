// The SHOUTcast client against a loopback directory: the form POSTs, the
// row reading, the stations made of rows, paging and the home page's genres.

#include <gtest/gtest.h>

#include "core/sources/search.hpp"
#include "core/sources/shoutcast.hpp"
#include "tests/support/page_server.hpp"

namespace sm {
namespace {

using test::run;
using Ids = std::vector<std::string>;
using test::row_lines;

// Bitrate and Genre are fixed at 128 and "Pop"; only the id, name, format and listener count vary.
std::string row_json(std::uint64_t id, std::string_view name, std::string_view format = "audio/mpeg",
                     std::uint64_t listeners = 1) {
    return "{\"ID\":" + std::to_string(id) + ",\"Name\":\"" + std::string(name) + "\",\"Format\":\"" +
           std::string(format) + "\",\"Bitrate\":128,\"Genre\":\"Pop\",\"Listeners\":" + std::to_string(listeners) +
           "}";
}

// count rows with IDs 1..count and names from S1001 up; for example, count 2 gives IDs 1 and 2,
// named S1001 and S1002.
std::string rows_json(std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 1; i <= count; ++i) {
        if (i > 1) out += ',';
        out += row_json(i, "S" + std::to_string(1000 + i));
    }
    return out + "]";
}

class Shoutcast : public test::PageClientTest {
protected:
    Result<Rows> browse(std::string node, StationOrder order = StationOrder::Default, bool reverse = false) {
        return browse_with(&shoutcast::browse, std::move(node), order, reverse);
    }
};

// The root node, the root with an offset, and an unknown node are all answered without a request.
// A genre whose percent escape does not decode is rejected as "Invalid genre" before any request.
TEST_F(Shoutcast, RootAndUnknownNodesAskNothing) {
    const Ids root = {"folder shoutcast/top Top Stations", "folder shoutcast/genres By Genre"};
    EXPECT_EQ(row_lines(*browse("shoutcast")), root);
    EXPECT_EQ(row_lines(*browse("shoutcast@100")), root);
    EXPECT_EQ(row_lines(*browse("shoutcast/other")), Ids{});
    auto bad = browse("shoutcast/genre/%FF");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().fmt(), "Invalid genre");
    // None of the four browses reached the server.
    EXPECT_TRUE(server.targets().empty());
}

TEST_F(Shoutcast, FormPostsCarryTheirBodyAndType) {
    server.page("/Home/Top", "[" + row_json(7, "Seven") + "]");
    server.page("/Home/BrowseByGenre", "[]");
    EXPECT_EQ(row_lines(*browse("shoutcast/top")), Ids{"station shoutcast:7"});
    EXPECT_EQ(row_lines(*browse("shoutcast/genre/Classic%20Rock")), Ids{});
    // The genre id is percent-decoded, then form-encoded: %20 becomes "+", and a literal "+"
    // becomes %2B.
    EXPECT_EQ(row_lines(*browse("shoutcast/genre/A+B")), Ids{});  // "+" in the id stays a plus
    EXPECT_EQ(row_lines(*browse("shoutcast/genre/")), Ids{});
    const auto log = server.http().log();
    // One POST for the top list and three for the genres, in this order.
    ASSERT_EQ(log.size(), 4u);
    // The top list posts an empty body; each genre sends genrename, even when it is empty.
    const std::string bodies[] = {"", "genrename=Classic+Rock", "genrename=A%2BB", "genrename="};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].method, "POST");
        EXPECT_EQ(log[i].body, bodies[i]);
        EXPECT_EQ(log[i].headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
    }
}

TEST_F(Shoutcast, FailuresOfTheDirectory) {
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // HTTP error statuses read as Unreachable. Any body that is not a JSON array of complete,
    // well-typed rows is invalid: a null genre, a string or fractional ID, a missing field, a
    // negative bitrate, a repeated key, and a five-element array row are all rejected.
    const Case cases[] = {
        {"[]", 404, "Unreachable"},
        {"[]", 503, "Unreachable"},
        {"", 200, "Invalid directory response"},
        {"{}", 200, "Invalid directory response"},
        {"[] x", 200, "Invalid directory response"},
        {R"([{"ID":1,"Name":"a","Format":"audio/mpeg","Bitrate":1,"Genre":null,"Listeners":1}])", 200,
         "Invalid directory response"},
        {R"([{"ID":"1","Name":"a","Format":"audio/mpeg","Bitrate":1,"Genre":"","Listeners":1}])", 200,
         "Invalid directory response"},
        {R"([{"ID":1,"Name":"a","Format":"audio/mpeg","Bitrate":1,"Genre":""}])", 200,
         "Invalid directory response"},
        {R"([{"ID":1,"Name":"a","Format":"audio/mpeg","Bitrate":-1,"Genre":"","Listeners":1}])", 200,
         "Invalid directory response"},
        {R"([{"ID":1,"ID":2,"Name":"a","Format":"audio/mpeg","Bitrate":1,"Genre":"","Listeners":1}])", 200,
         "Invalid directory response"},
        {R"([{"ID":1.0,"Name":"a","Format":"audio/mpeg","Bitrate":1,"Genre":"","Listeners":1}])", 200,
         "Invalid directory response"},
        {R"([[1,"a","audio/mpeg",1,""]])", 200, "Invalid directory response"},
        // one good row does not save the answer
        {"[" + row_json(1, "a") + R"(,{"ID":2}])", 200, "Invalid directory response"},
    };
    for (const auto& c : cases) {
        // Each case replaces the page served at /Home/Top, with its own status.
        server.page("/Home/Top", c.body, c.status, "application/json");
        auto r = browse("shoutcast/top");
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().fmt(), c.error) << c.body;
    }
}

TEST_F(Shoutcast, RowsBecomeStations) {
    server.page("/Home/Top", R"([
        {"ID":1,"Name":" Pop One ","Format":"audio/mpeg","Bitrate":128,"Genre":"Pop","Listeners":523,"Extra":[null]},
        [2,"Array Row","audio/aacp",0,"  ",9],
        {"ID":3,"Name":"Huge","Format":"audio/aac","Bitrate":4294967296,"Genre":"Jazz","Listeners":0},
        {"ID":0,"Name":"No id","Format":"audio/mpeg","Bitrate":1,"Genre":"","Listeners":1},
        {"ID":4,"Name":"   ","Format":"audio/mpeg","Bitrate":1,"Genre":"","Listeners":1},
        {"ID":5,"Name":"Ogg","Format":"application/ogg","Bitrate":1,"Genre":"","Listeners":1},
        {"ID":6,"Name":"Caps","Format":"AUDIO/MPEG","Bitrate":1,"Genre":"","Listeners":1},
        {"ID":1,"Name":"Pop Again","Format":"audio/mpeg","Bitrate":64,"Genre":"Pop","Listeners":1}
    ])");
    auto rows = browse("shoutcast/top");
    ASSERT_TRUE(rows) << rows.error().fmt();
    // Rows with ID 0, a blank name, an Ogg format, or an upper-case format are dropped. The
    // repeated ID 1 is kept, and the six-element array row and the unknown "Extra" field are
    // accepted, leaving four stations.
    ASSERT_EQ(row_lines(*rows), (Ids{"station shoutcast:1", "station shoutcast:2", "station shoutcast:3",
                                   "station shoutcast:1"}));
    const Station& pop = *(*rows)[0].as_station();
    EXPECT_EQ(pop.name, "Pop One");
    // The play address is the directory base with the station id in a .pls query.
    EXPECT_EQ(pop.url, server.base() + "/sbin/tunein-station.pls?id=1");
    EXPECT_EQ(pop.source, SourceKind(SourceKind::Tag::Shoutcast));
    EXPECT_EQ(pop.info, "Pop, MP3 128k, 523 listeners");
    EXPECT_EQ(pop.details->genre, "Pop");
    EXPECT_EQ(pop.details->codec, "MP3");
    EXPECT_EQ(pop.details->bitrate_kbps, 128u);

    const Station& array_row = *(*rows)[1].as_station();
    // A blank genre is left out of both info and details. A zero bitrate leaves bitrate_kbps
    // empty, but info still shows "0k".
    EXPECT_EQ(array_row.info, "AAC 0k, 9 listeners");
    EXPECT_EQ(array_row.details->genre, std::nullopt);
    EXPECT_EQ(array_row.details->bitrate_kbps, std::nullopt);

    const Station& huge = *(*rows)[2].as_station();
    // A bitrate of 2^32 leaves bitrate_kbps empty, while info shows the number as sent.
    EXPECT_EQ(huge.details->bitrate_kbps, std::nullopt);
    EXPECT_EQ(huge.info, "Jazz, AAC 4294967296k, 0 listeners");

    // Sorted by listeners (Votes) then reversed: the biggest audience first.
    rows = browse("shoutcast/top", StationOrder::Votes, true);
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0].as_station()->name, "Pop One");
    EXPECT_EQ((*rows)[1].as_station()->name, "Array Row");
}

// The directory sends names and genres HTML-escaped: they are shown, listed
// and saved decoded, once.
TEST_F(Shoutcast, EntitiesInNamesAndGenresAreDecoded) {
    server.page("/Home/Top", R"([
        {"ID":1,"Name":"PIANO &amp; RELAXATION","Format":"audio/mpeg","Bitrate":128,"Genre":"R&amp;B","Listeners":1},
        {"ID":2,"Name":"Rock &#39;n&#39; Roll &lt;24/7&gt;","Format":"audio/mpeg","Bitrate":128,"Genre":"","Listeners":1},
        {"ID":3,"Name":"&#32;&amp;&#32;","Format":"audio/mpeg","Bitrate":128,"Genre":"&#x20;","Listeners":1}
    ])");
    auto rows = browse("shoutcast/top");
    ASSERT_TRUE(rows) << rows.error().fmt();
    ASSERT_EQ(rows->size(), 3u);
    const Station& piano = *(*rows)[0].as_station();
    EXPECT_EQ(piano.name, "PIANO & RELAXATION");
    EXPECT_EQ(piano.details->genre, "R&B");
    EXPECT_EQ(piano.info, "R&B, MP3 128k, 1 listeners");
    EXPECT_EQ((*rows)[1].as_station()->name, "Rock 'n' Roll <24/7>");
    // Decoded, then trimmed: a blank genre is no genre.
    EXPECT_EQ((*rows)[2].as_station()->name, "&");
    EXPECT_EQ((*rows)[2].as_station()->details->genre, std::nullopt);

    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"&amp;amp;", "&amp;"},         // decoded once
        {"&quot;&apos;&gt;", "\"'>"},
        {"&#x26;&#X3C;&#0065;", "&<A"},
        {"&nbsp;&copy;", "&nbsp;&copy;"},  // not XML entities: kept
        {"& &amp &#; &#x; &#12a; &", "& &amp &#; &#x; &#12a; &"},
        {"&#0;&#xD800;&#x110000;&#99999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"&#1234567890;", "&#1234567890;"},  // too many digits to be a character
        {"&#x1F600;", "\U0001F600"},
    };
    for (const auto& c : cases) EXPECT_EQ(shoutcast::decode_entities(c.in), c.out) << c.in;
}

TEST(ShoutcastRows, EntityDecodingIsLinear) {
    // Every "&" is looked at for a dozen bytes at most, and nothing grows.
    for (std::string unit : {"&", "&#", "&#x1", "&amp", "&#00000000", "&amp;"}) {
        std::string text;
        while (text.size() < 1u << 20) text += unit;
        // The counter is reset so that it measures this one call.
        shoutcast::detail::work() = 0;
        const std::string out = shoutcast::decode_entities(text);
        // The limit is 14 steps per input byte for each repeated unit, including the long
        // zero-padded reference.
        EXPECT_LE(shoutcast::detail::work(), 14 * text.size()) << unit;
        EXPECT_LE(out.size(), text.size()) << unit;
    }
}

TEST_F(Shoutcast, PagesOfAHundred) {
    struct Case {
        std::size_t count;
        std::string node;
        std::size_t stations;
        std::optional<std::string> more;
    };
    const Case cases[] = {
        {0, "shoutcast/top", 0, std::nullopt},
        {100, "shoutcast/top", 100, std::nullopt},
        {101, "shoutcast/top", 100, "shoutcast/top@100"},
        {101, "shoutcast/top@100", 1, std::nullopt},
        {101, "shoutcast/top@101", 0, std::nullopt},
        {101, "shoutcast/genre/Pop@+0", 100, "shoutcast/genre/Pop@100"},
    };
    for (const auto& c : cases) {
        // Both endpoints serve the same rows, so top and genre nodes page alike.
        server.page("/Home/Top", rows_json(c.count));
        server.page("/Home/BrowseByGenre", rows_json(c.count));
        auto rows = browse(c.node);
        ASSERT_TRUE(rows) << c.node;
        std::size_t stations = 0;
        std::optional<std::string> more;
        for (const auto& r : *rows) {
            if (r.as_station()) ++stations;
            if (r.as_more()) more = r.as_more()->id;
        }
        EXPECT_EQ(stations, c.stations) << c.count << " " << c.node;
        EXPECT_EQ(more, c.more) << c.count << " " << c.node;
    }
}

TEST_F(Shoutcast, GenresOfTheHomePage) {
    const std::string port = std::to_string(server.http().port());
    // Only same-host links to /genre count, with any letter case in the path. The first "name"
    // parameter gives the genre, which is decoded, with "+" read as a space, then trimmed. A
    // repeated genre and a blank one are dropped. Another host, user info, a trailing slash, a
    // deeper path, a missing name pair and mailto links are ignored.
    server.page("/", R"(<html><body>
        <a href="/GENRE?name=Jazz">first jazz</a>
        <a href="/genre?name=Jazz&amp;x=1">second jazz</a>
        <a href="http://other.example/genre?name=Other">other host</a>
        <a href="http://user@127.0.0.1:)" + port + R"(/genre?name=User">user</a>
        <a href="/genre/?name=Slash">slash</a>
        <a href="/genre/rock?name=Deeper">deeper</a>
        <a href="/genre?genre=NoName">no name pair</a>
        <a href="/genre?name=%20Blues%20">blues</a>
        <a href="/genre?name=Classic+Rock">classic</a>
        <a href="/genre?name=+">blank</a>
        <a href="mailto:x@example.org">mail</a>
        <a href="/genre?nameX=1&name=Soul&name=Funk">soul</a>
    </body></html>)");
    // The offset does not trim the genre list: all four genres come back.
    auto rows = browse("shoutcast/genres@100");
    ASSERT_TRUE(rows) << rows.error().fmt();
    EXPECT_EQ(row_lines(*rows), (Ids{"folder shoutcast/genre/Jazz Jazz", "folder shoutcast/genre/Blues Blues",
                                   "folder shoutcast/genre/Classic%20Rock Classic Rock",
                                   "folder shoutcast/genre/Soul Soul"}));
    // The home page is fetched with GET, unlike the directory's form POSTs.
    EXPECT_EQ(server.http().log().at(0).method, "GET");

    server.page("/", "gone", 404);
    auto gone = browse("shoutcast/genres");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().fmt(), "Unreachable");
}

TEST_F(Shoutcast, SearchSendsTheTrimmedNameAndSorts) {
    // A name of only white space finds nothing and sends no request.
    EXPECT_EQ(run(runtime, shoutcast::search(sources->shoutcast_base, sources->client, "  \t", StationOrder::Name,
                                            false))
                  ->size(),
              0u);
    EXPECT_TRUE(server.targets().empty());

    // The directory answers "b" before "a"; the client sorts them by name.
    server.page("/Search/UpdateSearch", "[" + row_json(1, "b") + "," + row_json(2, "a") + "]");
    auto found = run(runtime, shoutcast::search(sources->shoutcast_base, sources->client, " rock fm ",
                                                StationOrder::Name, false));
    ASSERT_TRUE(found) << found.error().fmt();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].name, "a");
    // The trimmed name is form-encoded, with its space sent as "+".
    EXPECT_EQ(server.http().log().at(0).body, "query=rock+fm");
}

TEST(ShoutcastRows, HostileAnswersReadInBoundedWork) {
    // Many rows, each checked once: a 2 MiB answer reads whole.
    std::string text = "[";
    while (text.size() < 2u << 20) text += row_json(1, "x") + ",";
    text.back() = ']';
    auto rows = shoutcast::parse_rows(text);
    ASSERT_TRUE(rows);
    // More than ten thousand rows in a 2 MiB answer are all read.
    EXPECT_GT(rows->size(), 10000u);
    // Nesting past the reader's depth fails instead of recursing.
    EXPECT_FALSE(shoutcast::parse_rows(std::string(100000, '[') + std::string(100000, ']')));
}

// Through the full registry, shoutcast's list lands at slot 4.
TEST_F(Shoutcast, SearchedFromTheDirectoriesSearch) {
    server.page("/Search/UpdateSearch", "[" + row_json(3, "Rock") + "]");
    sources::SearchQuery query;
    query.name = "rock";
    auto lists = run(runtime, sources::search_all_sources(sources, query));
    ASSERT_EQ(lists.size(), sources::search_slots().size());
    ASSERT_EQ(sources::search_slots()[4].key, "shoutcast");
    ASSERT_EQ(lists[4].size(), 1u);
    EXPECT_EQ(lists[4][0].id, "shoutcast:3");
}

}  // namespace
}  // namespace sm
