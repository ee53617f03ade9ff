// The TuneIn client: its records, the outline walk, and browse, search,
// describe and the subtree walk against a loopback OPML service that answers
// by raw target. Answers are written by hand from the record tables; keys
// the client does not read hold nulls, numbers and objects. Browse goes
// through the dispatcher and search through the search registry's slot, so
// both registrations are tested too.

#include "core/sources/tunein.hpp"

#include <gtest/gtest.h>

#include "core/sources/client_helpers.hpp"
#include "core/sources/station_order.hpp"
#include "core/sources/subtree_walk.hpp"
#include "tests/support/directory_client.hpp"
#include "tests/support/result.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using test::Ids;
using test::reads;
using test::row_ids;
using test::run;

// An outline object of a station.
std::string station_outline(const std::string& guide_id, const std::string& more = "") {
    // Builds one station outline with fixed text and bitrate. `more` is spliced in before the
    // closing brace to add keys. nested relies on the result ending in "}".
    return R"({"type":"audio","item":"station","text":"T","bitrate":128,"image":null,"guide_id":")" +
           guide_id + "\"" + more + "}";
}

// ---------------------------------------------------------------- records

TEST(TuneInRecords, Strictness) {
    // Each row names a reader, a text and whether it parses. The cases show several rules.
    // Trailing text after the value, bad UTF-8 and a null body fail. A key the reader uses fails
    // when repeated, while repeated unread keys such as "x" or "head" pass. A positional
    // Description takes exactly five slots.
    struct Case {
        bool (*read)(std::string_view);
        const char* text;
        bool readable;
    } cases[] = {
        {reads<tunein::Reply>, "{}", true},
        {reads<tunein::Reply>, "[]", true},
        {reads<tunein::Reply>, " [[]] ", true},
        {reads<tunein::Reply>, "[[],[]]", false},
        {reads<tunein::Reply>, R"({"body":null})", false},
        {reads<tunein::Reply>, R"("body")", false},
        {reads<tunein::Reply>, "5", false},
        {reads<tunein::Reply>, "null", false},
        {reads<tunein::Reply>, R"({"body":[]} x)", false},
        {reads<tunein::Reply>, R"({"body":[{"guide_id":123}]})", false},
        {reads<tunein::Reply>, R"({"body":[{"text":null}]})", false},
        {reads<tunein::Reply>, R"({"body":[{"children":null}]})", false},
        {reads<tunein::Reply>, R"({"body":[{"bitrate":null},{"bitrate":5},{"bitrate":{"a":[1]}}]})", true},
        {reads<tunein::Reply>, R"({"body":[{}]})", true},
        {reads<tunein::Reply>, R"({"body":[{"children":[],"children":[]}]})", false},
        {reads<tunein::Reply>, R"({"body":[{"guide_id":"s1","guide_id":"s1"}]})", false},
        {reads<tunein::Reply>, R"({"body":[{"x":1,"x":2}],"head":{},"head":null})", true},
        {reads<tunein::Reply>, R"({"body":[],"body":[]})", false},
        {reads<tunein::Reply>, R"({"body":[[]]})", true},
        {reads<tunein::Reply>, R"({"body":[["link","","t","","r1","","",[],"extra"]]})", false},
        {reads<tunein::Reply>, R"({"body":[5]})", false},
        {reads<tunein::Reply>, "{\"body\":[{\"text\":\"\xC3\"}]}", false},
        {reads<tunein::Described>, "{}", true},
        {reads<tunein::Described>, "[]", true},
        {reads<tunein::Described>, R"({"body":null})", false},
        {reads<tunein::Described>, R"({"body":[{"slogan":null}]})", true},
        {reads<tunein::Described>, R"({"body":[{"slogan":5}]})", false},
        {reads<tunein::Described>, R"({"body":[["a","b","c","d"]]})", false},
        {reads<tunein::Described>, R"({"body":[["a",null,"c",null,"e"]]})", true},
        {reads<tunein::Described>, R"({"body":[["a",null,"c",null,"e",null]]})", false},
        {reads<tunein::Described>, R"({"body":[{"url":"a","url":"a"}]})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.readable) << c.text;

    // In a Reply the url field comes from the "URL" key. The lower-case "url" beside it is
    // ignored.
    auto lower =
        json::from_text<tunein::Reply>(R"({"body":[{"url":"http://x/Browse.ashx?id=1","URL":"u"}]})");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->body[0].url, "u");
    // A bare top-level array stands for the body. The five slots are read by position: null leaves
    // genre_name empty. The reader keeps the spaces around the url.
    auto positional = json::from_text<tunein::Described>(R"([[[null,"Here",null,"en"," s "]]])");
    ASSERT_TRUE(positional);
    const tunein::Description& d = positional->body[0];
    EXPECT_EQ(d.genre_name, std::nullopt);
    EXPECT_EQ(d.location, "Here");
    EXPECT_EQ(d.url, " s ");
}

// ---------------------------------------------------------------- the outline walk

Rows walk(const std::string& body) {
    auto reply = json::from_text<tunein::Reply>(body);
    EXPECT_TRUE(reply) << body;
    Rows rows;
    if (reply) tunein::outline_items("http://opml.example/", std::move(reply->body), rows);
    return rows;
}

// Row ids read "tunein/<node> | <name>" for a folder, "more tunein/<query>" for a More row and
// "tunein:<id>" for a station. A Browse.ashx address gives its query as the node, with any
// fragment dropped, and that query beats guide_id. The links dropped here are: podcast and
// nextShows keys, c=podcast, filters beginning with p, other pages, the lower-case page name, an
// empty address and the type "Link". An audio outline needs item "station"; p123 and an empty id
// give no row.
TEST(TuneInWalk, RowRules) {
    const std::string browse = "http://o.example/Browse.ashx?";
    struct Case {
        std::string outline;
        Ids rows;
    } cases[] = {
        // Location links by their identifier, whatever the key and address.
        {R"({"type":"link","guide_id":"r101","key":"nextStations","URL":"junk","text":" Loc "})",
         {"tunein/r101 | Loc"}},
        {R"({"type":"link","guide_id":"r102","key":"podcast"})", {"tunein/r102 | "}},
        {R"({"type":"link","key":"nextStations","URL":")" + browse + R"(id=c57943&offset=26"})",
         {"more tunein/id=c57943&offset=26"}},
        {R"({"type":"link","text":" Jazz ","URL":")" + browse + R"(id=c57943&offset=26#top"})",
         {"tunein/id=c57943&offset=26 | Jazz"}},
        {R"({"type":"link","guide_id":"s5","text":"S","URL":")" + browse + R"(id=y"})", {"tunein/id=y | S"}},
        {R"({"type":"link","text":"P","URL":")" + browse + R"(c=podcasts"})", {"tunein/c=podcasts | P"}},
        {R"({"type":"link","URL":")" + browse + R"(c=podcast"})", {}},
        {R"({"type":"link","URL":")" + browse + R"(id=x&filter=p:topic"})", {}},
        {R"({"type":"link","URL":")" + browse + R"(id=x&filter=pp"})", {}},
        {R"({"type":"link","key":"podcast","URL":")" + browse + R"(id=x"})", {}},
        {R"({"type":"link","key":"nextShows","URL":")" + browse + R"(id=x"})", {}},
        {R"({"type":"link","URL":"http://o.example/Browse.ashx"})", {}},
        {R"({"type":"link","URL":"http://o.example/Tune.ashx?id=s1"})", {}},
        {R"({"type":"link","URL":"http://o.example/browse.ashx?id=s1"})", {}},
        {R"({"type":"link","URL":""})", {}},
        {R"({"type":"Link","URL":")" + browse + R"(id=x"})", {}},
        // Rowless outlines still give their children's rows, in order.
        {R"({"type":"link","URL":"/Browse.ashx?id=x","children":[)" + station_outline("s1") + "]}",
         {"tunein:s1"}},
        {R"({"text":"group","children":[)" + station_outline("s2") + "," + station_outline("s3") + "," +
             station_outline("s4") + "]}",
         {"tunein:s2", "tunein:s3", "tunein:s4"}},
        {R"({"type":"link","guide_id":"r1","text":"R","children":[)" + station_outline("s1") + "]}",
         {"tunein/r1 | R", "tunein:s1"}},
        {station_outline("p123"), {}},
        {station_outline(""), {}},
        {R"({"type":"audio","item":"topic","guide_id":"s1"})", {}},
        {R"({"type":"audio","guide_id":"s1"})", {}},
        {"{}", {}},
    };
    // Each outline is wrapped in a one-element body before the walk.
    for (const auto& c : cases)
        EXPECT_EQ(row_ids(walk(R"({"body":[)" + c.outline + "]}")), c.rows) << c.outline;
}

// The name is trimmed first. Then one trailing " - Not Supported" is cut, but only when the key is
// "unavailable", and the match is case-sensitive. The trimmed subtext becomes info, and it also
// becomes the unavailable text when that key is present. A blank subtext gives neither.
TEST(TuneInWalk, Stations) {
    struct Case {
        std::string extra;
        std::string name;
        std::optional<std::string> info;
        std::optional<std::string> unavailable;
    } cases[] = {
        {R"(,"text":" Foo - Not Supported ","key":"unavailable","subtext":" Not available in your region ")",
         "Foo", "Not available in your region", "Not available in your region"},
        {R"(,"text":"Foo - Not Supported","subtext":"Jazz")", "Foo - Not Supported", "Jazz", {}},
        {R"(,"text":"Foo - not supported","key":"unavailable")", "Foo - not supported", {}, {}},
        // Trimmed first: the ending's space is gone, so nothing is cut.
        {R"(,"text":" - Not Supported","key":"unavailable","subtext":"  ")", "- Not Supported", {}, {}},
        {R"(,"text":"x - Not Supported","key":"unavailable")", "x", {}, {}},
        {R"(,"text":"A - Not Supported - Not Supported","key":"unavailable")", "A - Not Supported", {}, {}},
    };
    for (const auto& c : cases) {
        Rows rows = walk(R"({"body":[{"type":"audio","item":"station","guide_id":"s1")" + c.extra + "}]}");
        ASSERT_EQ(rows.size(), 1u) << c.extra;
        const Station& s = *rows[0].as_station();
        EXPECT_EQ(s.name, c.name) << c.extra;
        EXPECT_EQ(s.info, c.info) << c.extra;
        EXPECT_EQ(s.details->unavailable, c.unavailable) << c.extra;
        EXPECT_EQ(s.source, SourceKind::Tag::TuneIn);
    }
    // The stream address ignores the outline's own URL. It is built from the walk's base with the
    // guide id percent-encoded, while the station id keeps the raw guide id.
    Rows rows = walk(R"({"body":[)" + station_outline("s a/b", R"(,"URL":"http://elsewhere/")") + "]}");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].as_station()->id, "tunein:s a/b");
    EXPECT_EQ(rows[0].as_station()->url,
              "http://opml.example/Tune.ashx?id=s%20a%2Fb&formats=mp3,aac,ogg,hls");
    // Trailing slashes on the base are dropped, so both bases give a single slash before
    // Tune.ashx.
    for (const char* base : {"http://opml.example", "http://opml.example//"})
        EXPECT_EQ(tunein::opml_url(base, "Tune", "id=s24939&formats=mp3,aac,ogg,hls"),
                  "http://opml.example/Tune.ashx?id=s24939&formats=mp3,aac,ogg,hls");
}

// ---------------------------------------------------------------- the client

class TuneInClient : public test::DirectoryClientTest {
protected:
    // Search goes through the registry's "tunein" slot rather than a direct call.
    sources::SearchResult search(const std::string& name) { return search_slot("tunein", name); }
};

// The query suffix the client appends to Browse and Search targets.
const std::string tail = "&formats=mp3,aac,ogg,hls&render=json";

// The root lists five fixed folders. Like the malformed nodes after it, the root sends no request.
TEST_F(TuneInClient, BrowseTargets) {
    EXPECT_EQ(row_ids(browse("tunein")),
              (Ids{"tunein/c=local | Local Radio", "tunein/c=music | Music", "tunein/c=talk | Talk",
                   "tunein/c=sports | Sports", "tunein/r0 | By Location"}));
    for (const char* node : {"tunein@100", "tunein@", "tuneinx"}) EXPECT_TRUE(browse(node).empty()) << node;
    EXPECT_EQ(asked(), Ids{});

    // What follows "tunein/" becomes the target's query. A node with "=" is used as it stands; any
    // other node becomes id=<node> with "@" and spaces encoded. A query that already holds formats
    // gets only render=json. Any other query gets the whole tail, even when render=json is already
    // there.
    struct Case {
        const char* node;
        std::string target;
    } cases[] = {
        {"tunein/c=local", "/Browse.ashx?c=local" + tail},
        {"tunein/r0", "/Browse.ashx?id=r0" + tail},
        {"tunein/", "/Browse.ashx?id=" + tail},
        {"tunein/a b", "/Browse.ashx?id=a%20b" + tail},
        {"tunein/s1@100", "/Browse.ashx?id=s1%40100" + tail},
        {"tunein/id=c57943&formats=aac", "/Browse.ashx?id=c57943&formats=aac&render=json"},
        {"tunein/id=x&render=json", "/Browse.ashx?id=x&render=json" + tail},
    };
    for (const auto& c : cases) {
        // Each target is answered with one station and a head object, so the id check shows the
        // request reached that exact target.
        server.answer(c.target,
                      R"({"head":{"title":"T","status":"200"},"body":[)" + station_outline("s7") + "]}");
        EXPECT_EQ(row_ids(browse(c.node)), Ids{"tunein:s7"}) << c.node;
        EXPECT_EQ(asked(), Ids{c.target});
    }
}

TEST_F(TuneInClient, RepeatedStationsOnceInBrowseTwiceInSearch) {
    // The same body is served to both browse and search. Browse keeps the first s1 only, but both
    // r9 folder rows survive. Search keeps all three stations and no folders.
    const std::string body = R"({"body":[
 {"text":"Popular","children":[)" +
                             station_outline("s1") + "," + station_outline("s2") + R"(]},
 {"text":"Nearby","children":[)" +
                             station_outline("s1") + R"(,{"type":"link","guide_id":"r9","text":"R"},
   {"type":"link","guide_id":"r9","text":"R"}]}]})";
    server.answer("/Browse.ashx?c=music" + tail, body);
    server.answer("/Search.ashx?query=jazz%20fm&types=station" + tail, body);
    EXPECT_EQ(row_ids(browse("tunein/c=music", StationOrder::Name, true)),
              (Ids{"tunein:s1", "tunein:s2", "tunein/r9 | R", "tunein/r9 | R"}));
    // The search text is trimmed and its inner space is encoded as %20 before the request.
    auto found = search("  jazz fm ");
    ASSERT_TRUE(found);
    EXPECT_EQ(test::ids(*found), (Ids{"tunein:s1", "tunein:s2", "tunein:s1"}));
    EXPECT_EQ(asked(),
              (Ids{"/Browse.ashx?c=music" + tail, "/Search.ashx?query=jazz%20fm&types=station" + tail}));
}

// Outlines nested `levels` deep, a station on each level; the deepest given
// an empty children array when `one_more` (one nesting level more).
std::string nested(int levels, bool one_more) {
    // Each level's station outline loses its closing brace (pop_back) so that a children array can
    // be opened inside it. The loop on the next lines closes every level again.
    std::string out = R"({"body":[)";
    for (int k = 1; k <= levels; ++k) {
        out += station_outline(test::numbered_id("s", static_cast<std::uint64_t>(k)));
        out.pop_back();
        out += k < levels ? R"(,"children":[)" : (one_more ? R"(,"children":[]})" : "}");
    }
    for (int k = 1; k < levels; ++k) out += "]}";
    return out + "]}";
}

TEST_F(TuneInClient, DeepestAnswers) {
    // Both bodies hold 63 nested outlines. The second adds an empty children array on the deepest
    // one, which is one nesting level more.
    server.answer("/Browse.ashx?id=deep" + tail, nested(63, false));
    server.answer("/Browse.ashx?id=deeper" + tail, nested(63, true));
    Rows rows = browse("tunein/deep");
    ASSERT_EQ(rows.size(), 63u);
    EXPECT_EQ(rows.back().as_station()->id, "tunein:s63");
    // That one extra empty level turns the whole reply into bad_reply. The 63-level reply, by
    // contrast, gives all 63 stations.
    EXPECT_EQ(test::error_of(browse_result("tunein/deeper")), sources::bad_reply());
}

TEST_F(TuneInClient, Failures) {
    // An error status becomes Error::network with its code. A target the server was never given
    // answers 404.
    server.answer("/Browse.ashx?id=down" + tail, "", 503);
    // One link with null text spoils the whole reply, including the valid station before it.
    server.answer("/Browse.ashx?id=spoiled" + tail,
                  R"({"body":[)" + station_outline("s1") + R"(,{"type":"link","text":null}]})");
    server.answer("/Browse.ashx?id=null" + tail, R"({"body":null})");
    server.answer("/Search.ashx?query=x&types=station" + tail, R"({"body":[{"guide_id":5}]})");
    struct Case {
        const char* node;
        Error error;
    } cases[] = {
        {"tunein/down", Error::network("HTTP 503")},
        {"tunein/spoiled", sources::bad_reply()},
        {"tunein/null", sources::bad_reply()},
        {"tunein/unrouted", Error::network("HTTP 404")},
    };
    for (const auto& c : cases) EXPECT_EQ(test::error_of(browse_result(c.node)), c.error) << c.node;
    // Search shares the same failure rules: a numeric guide_id is a bad reply, and an unrouted
    // query gives a 404.
    EXPECT_EQ(test::error_of(search("x")), sources::bad_reply());
    EXPECT_EQ(test::error_of(search("y")), Error::network("HTTP 404"));
}

TEST_F(TuneInClient, Describe) {
    // Only the first description is used. Its genre is trimmed, and the null slogan, empty
    // language and blank url leave no details. The second entry's genre is not used.
    server.answer("/Describe.ashx?id=s1&render=json", R"({"head":{"status":"200"},"body":[
 {"guide_id":"s1","genre_name":" Jazz ","location":"Boston","slogan":null,"language":"","url":"   ",
  "logo":null,"is_available":true},
 {"genre_name":"Other"}]})");
    // An empty id is still requested and gives empty Details. Ids are percent-encoded, and
    // Describe targets carry render=json without the formats list.
    server.answer("/Describe.ashx?id=&render=json", "{}");
    server.answer("/Describe.ashx?id=s%202&render=json", R"({"body":[["a","b","c","d"]]})");
    server.answer("/Describe.ashx?id=s3&render=json", "", 500);

    auto d = run(runtime, tunein::describe(sources, "s1"));
    ASSERT_TRUE(d);
    Details expected;
    expected.genre = "Jazz";
    expected.location = "Boston";
    EXPECT_EQ(*d, expected);
    d = run(runtime, tunein::describe(sources, ""));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->is_empty());
    EXPECT_EQ(test::error_of(run(runtime, tunein::describe(sources, "s 2"))), sources::bad_reply());
    EXPECT_EQ(test::error_of(run(runtime, tunein::describe(sources, "s3"))), Error::network("HTTP 500"));
    EXPECT_EQ(asked(), (Ids{"/Describe.ashx?id=s1&render=json", "/Describe.ashx?id=&render=json",
                            "/Describe.ashx?id=s%202&render=json", "/Describe.ashx?id=s3&render=json"}));
}

// The music page links to itself, to offset=2 and, through a keyless link, back to itself as a
// folder. Offset=2 links to itself and back, and r5 links back to music. The walk keeps s1 and s2
// at the top and r5 as a folder holding s3.
TEST_F(TuneInClient, SubtreeWalkEndsOnSelfLinks) {
    const std::string base = server.base();
    auto link = [&](const std::string& key, const std::string& query) {
        return R"({"type":"link","text":"L","key":")" + key + R"(","URL":")" + base + "/Browse.ashx?" +
               query + R"("})";
    };
    server.answer("/Browse.ashx?c=music" + tail,
                  R"({"body":[)" + station_outline("s1") + "," + link("nextStations", "c=music") + "," +
                      link("nextStations", "c=music&offset=2") + "," + link("", "c=music") +
                      R"(,{"type":"link","guide_id":"r5"}]})");
    server.answer("/Browse.ashx?c=music&offset=2" + tail, R"({"body":[)" + station_outline("s2") + "," +
                                                              link("nextStations", "c=music&offset=2") + "," +
                                                              link("nextStations", "c=music") + "]}");
    server.answer("/Browse.ashx?id=r5" + tail,
                  R"({"body":[)" + station_outline("s3") + "," + link("", "c=music") + "]}");
    auto collected = run(runtime, sources::collect_stations(sources, "tunein/c=music", StationOrder::Default,
                                                            false, sources::no_limit));
    ASSERT_TRUE(collected);
    EXPECT_EQ(test::ids(collected->stations), (Ids{"tunein:s1", "tunein:s2"}));
    ASSERT_EQ(collected->folders.size(), 1u);
    EXPECT_EQ(test::ids(collected->folders[0].stations), Ids{"tunein:s3"});
    // The request order is not checked, only that these three targets were each asked for once.
    Ids seen = asked();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Ids{"/Browse.ashx?c=music" + tail, "/Browse.ashx?c=music&offset=2" + tail,
                         "/Browse.ashx?id=r5" + tail}));
}

}  // namespace
}  // namespace sm
