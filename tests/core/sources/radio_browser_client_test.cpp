// The Radio Browser client against a loopback Radio Browser that answers by
// raw target, with answers written by hand from the service's record shapes
// (keys the client does not read hold nulls, floats, booleans and objects).
// Browse goes through the dispatcher, so the "rb" branch's registration is
// tested too.

#include <gtest/gtest.h>

#include <thread>

#include "core/sources/client_helpers.hpp"
#include "core/sources/radio_browser.hpp"
#include "tests/support/directory_client.hpp"
#include "tests/support/result.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::Ids;
using test::row_ids;
using test::run;
namespace rb = radio_browser;

// Query suffix the client appends to the country, state and language listings; each expected
// target below is built from it.
const std::string name_order = "?order=name&hidebroken=true";

// n station records "<prefix><k>" in `state`, with keys the client skips.
std::string filler(const std::string& prefix, int n, const std::string& state = "Elsewhere",
                   bool with_id = true) {
    std::string out = "[";
    for (int k = 0; k < n; ++k) {
        if (k) out += ",";
        // A null under a key the client never reads must not spoil the record.
        out += R"({"changeuuid":null,)";
        // With with_id false the records lack an identifier, which the client refuses, so a full
        // page of them yields no station rows.
        if (with_id)
            out += R"("stationuuid":")" + test::numbered_id(prefix, static_cast<std::uint64_t>(k)) + R"(",)";
        // The float votes, boolean hls and nested geo object test that unread keys of any JSON
        // type are skipped; the state value is what the state search compares against.
        out += R"("name":"Station","url_resolved":"http://s.example/)" + std::to_string(k) +
               R"(","votes":12.5,"hls":false,"geo":{"lat":1.5,"long":[2,null]},"state":")" + state +
               R"(","bitrate":128})";
    }
    return out + "]";
}

// The hand-made page: references in names, addresses missing or blank, an
// identifier that is no UUID, a record in array form.
const std::string hand_page = R"([
 {"stationuuid":"u1","name":"Rock &amp; Roll","url":"http://old/1","url_resolved":"http://new/1",
  "tags":"pop,rock","country":"Germany","codec":"MP3","bitrate":128,"favicon":null,"clicktrend":-3.5,
  "hls":false,"extra":{"a":[true,1.5,null]}},
 {"stationuuid":"u2","name":"&amp;amp;","url":"http://old/2"},
 {"stationuuid":"u3","name":"&#x1F600;","url":"http://old/3","url_resolved":" "},
 {"stationuuid":"u4","name":"R&B","url_resolved":"http://r/4"},
 {"stationuuid":"u5","name":"&nbsp;","url_resolved":"http://r/5"},
 {"name":"No identifier","url_resolved":"http://r/6"},
 {"stationuuid":"a/../b c","name":"","url_resolved":"http://Stream.Example.com:8000/x"},
 ["u8","Array Form","http://r/8"]
])";

// The record without an identifier is dropped, the identifier that is no UUID is kept as served,
// and the array-form record is read by position, so seven of the eight records survive.
const Ids hand_ids = {"rb:u1", "rb:u2", "rb:u3", "rb:u4", "rb:u5", "rb:a/../b c", "rb:u8"};
// Character references are decoded once ("&amp;amp;" becomes "&amp;", "&#x1F600;" the emoji),
// "&nbsp;" is left as written, and an empty name falls back to the lowercased host of the stream
// address without its port.
const Ids hand_names = {"Rock & Roll",        "&amp;",     "\U0001F600", "R&B", "&nbsp;",
                        "stream.example.com", "Array Form"};

// Tests the client through a loopback server; asked() returns the targets requested since its last
// call and clears them, which is why each test reads it right after the browses it checks.
class RbClient : public test::DirectoryClientTest {
protected:
    void SetUp() override {
        test::DirectoryClientTest::SetUp();

        // The country list every test shares: Germany at 999 stations, Côte d'Ivoire at 1500, a
        // blank code, a name with spaces around it, and an array-form record at exactly 1000.
        server.answer("/json/countries" + name_order, R"([
 {"name":"Germany","iso_3166_1":"DE","stationcount":999,"lat":51.5,"ok":true,"meta":{"x":null}},
 {"name":"C\u00f4te d'Ivoire","iso_3166_1":"CI","stationcount":1500,"iso_639":null},
 {"name":"Nowhere","iso_3166_1":"","stationcount":3},
 {"name":" Failland ","iso_3166_1":"FA","stationcount":10},
 ["Exactly","EX",1000]
])");
        // The country name is percent-encoded as UTF-8, apostrophe included, and the states target
        // ends in a slash; the padded duplicate and the blank name test trimming and
        // deduplication.
        server.answer("/json/states/C%C3%B4te%20d%27Ivoire/" + name_order, R"([
 {"name":"Abidjan","country":"C\u00f4te d'Ivoire","stationcount":40},
 {"name":" Abidjan ","country":"C\u00f4te d'Ivoire","share":2.5},
 {"name":"   ","stationcount":1},
 {"name":"Yamoussoukro","capital":true,"region":{"id":null}}
])");
        // No states, so Exactly's folder holds the All stations row alone.
        server.answer("/json/states/Exactly/" + name_order, "[]");
        server.answer("/json/stations/bycountrycodeexact/DE?hidebroken=true&limit=100&offset=0",
                      filler("de", 100));
        // Failland's stations fail with 503 although the country list answered, for the failure
        // test.
        server.answer("/json/stations/bycountrycodeexact/FA?hidebroken=true&limit=100&offset=0", "", 503);
    }
};

// The ids "<prefix>0" .. "<prefix>n-1", then a More row when given.
Ids numbered(const std::string& prefix, int n, const std::string& more = "") {
    Ids out;
    for (int k = 0; k < n; ++k)
        out.push_back("rb:" + test::numbered_id(prefix, static_cast<std::uint64_t>(k)));
    if (!more.empty()) out.push_back("more " + more);
    return out;
}

// The five top folders come from the client itself at any offset, and malformed or unknown nodes
// list nothing, so the request log stays empty.
TEST_F(RbClient, FixedFoldersAskNobody) {
    const Ids five = {"rb/genres | By Genre", "rb/countries | By Country", "rb/languages | By Language",
                      "rb/states | By State", "rb/top | Top Stations"};
    EXPECT_EQ(row_ids(browse("rb")), five);
    EXPECT_EQ(row_ids(browse("rb@300")), five);
    for (const char* node : {"rb/genre", "rb/foo", "rb/country/DE/x", "rb/a/b/c/d/e", "rb/genres/x",
                             "rb/country/DE/state", "rb/country/DE/all/x", "rb/", "rb//top"})
        EXPECT_TRUE(browse(node).empty()) << node;
    EXPECT_EQ(asked(), Ids{});
}

// A full page of 100 ends with a More row at offset plus 100, while the page of 99 at offset 300
// ends the listing.
TEST_F(RbClient, StationPagesAndTheirTargets) {
    server.answer("/json/stations/topvote?hidebroken=true&limit=100&offset=200", filler("t", 100));
    server.answer("/json/stations/topvote?hidebroken=true&limit=100&offset=300", filler("t", 99));
    // Votes order with reverse adds order=votes&reverse=true; the default order adds neither
    // parameter.
    server.answer(
        "/json/stations/bytagexact/Jazz?order=votes&reverse=true&hidebroken=true&limit=100&offset=0",
        hand_page);
    server.answer("/json/stations/bytagexact/hip%20hop?hidebroken=true&limit=100&offset=0", filler("h", 1));
    // Random order sends reverse=false, and the @100 in the node becomes offset=100.
    server.answer(
        "/json/stations/bylanguageexact/swiss%20german?order=random&reverse=false&hidebroken=true&limit="
        "100&offset=100",
        filler("l", 2));
    server.answer("/json/stations/bytagexact/rejected?hidebroken=true&limit=100&offset=0",
                  filler("r", 100, "x", false));

    EXPECT_EQ(row_ids(browse("rb/top@200")), numbered("t", 100, "rb/top@300"));
    EXPECT_EQ(row_ids(browse("rb/top@300")), numbered("t", 99));
    EXPECT_EQ(asked(), (Ids{"/json/stations/topvote?hidebroken=true&limit=100&offset=200",
                            "/json/stations/topvote?hidebroken=true&limit=100&offset=300"}));

    Rows jazz = browse("rb/genre/Jazz", StationOrder::Votes, true);
    EXPECT_EQ(row_ids(jazz), hand_ids);
    Ids names;
    for (const auto& r : jazz) names.push_back(r.as_station()->name);
    EXPECT_EQ(names, hand_names);
    // Without url_resolved the plain url is used, while a blank url_resolved of one space is kept
    // as served.
    EXPECT_EQ(jazz[1].as_station()->url, "http://old/2");
    EXPECT_EQ(jazz[2].as_station()->url, " ");

    EXPECT_EQ(row_ids(browse("rb/genre/hip%20hop")), numbered("h", 1));
    EXPECT_EQ(row_ids(browse("rb/language/swiss%20german@100", StationOrder::Random)), numbered("l", 2));
    // A full page whose every record is refused: the More row alone.
    EXPECT_EQ(row_ids(browse("rb/genre/rejected")), (Ids{"more rb/genre/rejected@100"}));
    // Four station pages asked in all, one for each browse after the topvote pages.
    EXPECT_EQ(asked().size(), 4u);
}

TEST_F(RbClient, Listings) {
    // States are labelled "Name (Country)" only when the country is not blank; the padded Georgia
    // duplicates the trimmed one and is dropped whatever its country, and the empty name is
    // dropped.
    server.answer("/json/states/" + name_order, R"([
 {"name":"Bayern","country":"Germany","stationcount":3},
 {"name":"Georgia","country":"United States"},
 {"name":" Georgia ","country":"Georgia"},
 {"name":"","country":"Nowhere"},
 {"name":"Solo","country":" "}
])");
    // Tag nodes keep the untrimmed name percent-encoded while the label is trimmed, so the blank
    // tag survives with an empty label; the array-form tag has its & encoded as %26.
    server.answer("/json/tags?limit=200&order=stationcount&reverse=true&hidebroken=true",
                  R"([{"name":" Jazz ","stationcount":900},{"name":" ","stationcount":5},["R&B"]])");
    // The padded duplicate and the empty language are dropped.
    server.answer("/json/languages" + name_order,
                  R"([{"name":"german"},{"name":" german "},{"name":""},{"name":"swiss german"}])");

    EXPECT_EQ(row_ids(browse("rb/states@100")),
              (Ids{"rb/state/Bayern | Bayern (Germany)", "rb/state/Georgia | Georgia (United States)",
                   "rb/state/Solo | Solo"}));
    EXPECT_EQ(row_ids(browse("rb/genres")),
              (Ids{"rb/genre/%20Jazz%20 | Jazz", "rb/genre/%20 | ", "rb/genre/R%26B | R&B"}));
    EXPECT_EQ(row_ids(browse("rb/languages")),
              (Ids{"rb/language/german | german", "rb/language/swiss%20german | swiss german"}));
    // The country with an empty code is left out and the padded name is trimmed, in the order
    // served.
    EXPECT_EQ(row_ids(browse("rb/countries")),
              (Ids{"rb/country/DE | Germany", "rb/country/CI | C\u00F4te d'Ivoire",
                   "rb/country/FA | Failland", "rb/country/EX | Exactly"}));
    EXPECT_EQ(asked(), (Ids{"/json/states/" + name_order,
                            "/json/tags?limit=200&order=stationcount&reverse=true&hidebroken=true",
                            "/json/languages" + name_order, "/json/countries" + name_order}));
}

// Every country browse first asks for the country list to learn the station count.
TEST_F(RbClient, Countries) {
    // 999 stations: a page of them.
    EXPECT_EQ(row_ids(browse("rb/country/DE")), numbered("de", 100, "rb/country/DE@100"));
    EXPECT_EQ(asked(), (Ids{"/json/countries" + name_order,
                            "/json/stations/bycountrycodeexact/DE?hidebroken=true&limit=100&offset=0"}));

    // 1500: "All stations" and each trimmed state once; the offset plays no part.
    const Ids ci = {"rb/country/CI/all | All stations", "rb/country/CI/state/Abidjan | Abidjan",
                    "rb/country/CI/state/Yamoussoukro | Yamoussoukro"};
    EXPECT_EQ(row_ids(browse("rb/country/CI")), ci);
    // At 1500 stations the country opens onto its states, so @100 gives the same rows and asks the
    // same two targets again.
    EXPECT_EQ(row_ids(browse("rb/country/CI@100")), ci);
    EXPECT_EQ(asked(),
              (Ids{"/json/countries" + name_order, "/json/states/C%C3%B4te%20d%27Ivoire/" + name_order,
                   "/json/countries" + name_order, "/json/states/C%C3%B4te%20d%27Ivoire/" + name_order}));
    // Exactly 1000 opens onto its states too.
    EXPECT_EQ(row_ids(browse("rb/country/EX")), (Ids{"rb/country/EX/all | All stations"}));
    // Discards the requests of the Exactly browse.
    asked();

    // Codes are compared exactly: "de" is not "DE", and an unknown code lists nothing.
    EXPECT_TRUE(browse("rb/country/de").empty());
    EXPECT_TRUE(browse("rb/country/XX").empty());
    EXPECT_EQ(asked(), (Ids{"/json/countries" + name_order, "/json/countries" + name_order}));

    // The All stations folder pages through the country's stations; three records make a short
    // page with no More row.
    server.answer("/json/stations/bycountrycodeexact/CI?hidebroken=true&limit=100&offset=100",
                  filler("c", 3));
    // A state inside a country searches by state and country code; the records' state carries
    // spaces around it, yet all of them are listed.
    server.answer(
        "/json/stations/"
        "search?state=Abidjan&countrycode=CI&order=name&reverse=true&hidebroken=true&limit=100&"
        "offset=0",
        filler("a", 2, " Abidjan "));
    EXPECT_EQ(row_ids(browse("rb/country/CI/all@100")), numbered("c", 3));
    EXPECT_EQ(row_ids(browse("rb/country/CI/state/Abidjan", StationOrder::Name, true)), numbered("a", 2));
}

// A state search skips pages whose records name another state, reading five pages from the start
// offset before giving up with a More row at the next offset, which it does not ask.
TEST_F(RbClient, StatesReadOnPastPagesWithoutThem) {
    const std::string search = "/json/stations/search?state=X&hidebroken=true&limit=100&offset=";
    for (int offset : {0, 100, 200, 300, 400, 500})
        server.answer(search + std::to_string(offset), filler("o", 100));
    EXPECT_EQ(row_ids(browse("rb/state/X")), (Ids{"more rb/state/X@500"}));
    EXPECT_EQ(asked(), (Ids{search + "0", search + "100", search + "200", search + "300", search + "400"}));

    // Stops at the first page that holds the state, or that is short.
    server.answer(search + "200", filler("x", 100, "X"));
    EXPECT_EQ(row_ids(browse("rb/state/X@100")), numbered("x", 100, "rb/state/X@300"));
    EXPECT_EQ(asked(), (Ids{search + "100", search + "200"}));
    // A short page without the state ends the search with no rows and no More row.
    server.answer(search + "100", filler("o", 99));
    EXPECT_EQ(row_ids(browse("rb/state/X")), Ids{});
    EXPECT_EQ(asked(), (Ids{search + "0", search + "100"}));

    // The name is decoded, then encoded again for the query.
    server.answer("/json/stations/search?state=New%20York&hidebroken=true&limit=100&offset=0",
                  filler("n", 2, "New York"));
    EXPECT_EQ(row_ids(browse("rb/state/New%20York")), numbered("n", 2));
}

// A non-200 status becomes a network error naming it; an object instead of an array, trailing
// text, a null in a field the client reads or a repeated key all give Bad reply, and an unanswered
// target gives the loopback 404.
TEST_F(RbClient, FailuresGiveNoRows) {
    const std::string tail = "?hidebroken=true&limit=100&offset=0";
    server.answer("/json/stations/bytagexact/down" + tail, "", 503);
    server.answer("/json/stations/bytagexact/object" + tail, R"({"stationuuid":"u","url":"http://x/"})");
    server.answer("/json/stations/bytagexact/trailing" + tail, filler("t", 2) + " x");
    server.answer(
        "/json/stations/bytagexact/spoiled" + tail,
        R"([{"stationuuid":"a","url":"http://x/a"},{"stationuuid":"b","url":"http://x/b","bitrate":null}])");
    server.answer("/json/stations/bytagexact/twice" + tail,
                  R"([{"stationuuid":"a","url":"http://x/a","name":"A","name":"A"}])");
    struct Case {
        const char* node;
        std::string error;
    } cases[] = {
        {"rb/genre/down", "HTTP 503"},      {"rb/genre/object", "Bad reply"},
        {"rb/genre/trailing", "Bad reply"}, {"rb/genre/spoiled", "Bad reply"},
        {"rb/genre/twice", "Bad reply"},    {"rb/country/FA", "HTTP 503"},  // after the country list answered
        {"rb/genre/unrouted", "HTTP 404"},
    };
    for (const auto& c : cases) {
        auto r = run(runtime, sources::browse(sources, c.node, StationOrder::Default, false));
        EXPECT_EQ(test::error_of(r), Error::network(c.error)) << c.node;
    }
}

// ---------------------------------------------------------------- search, facets, report

TEST_F(RbClient, SearchTargets) {
    // The name is trimmed and left out when blank; a tag keeps its spaces and is left out only
    // when empty; the default order sends no order or reverse even when reverse is set.
    struct Case {
        const char* name;
        std::optional<std::string> tag, country, language;
        StationOrder order;
        bool reverse;
        std::string target;
    } cases[] = {
        {" jazz ",
         "smooth jazz",
         {},
         {},
         StationOrder::Default,
         true,
         "/json/stations/search?name=jazz&tag=smooth%20jazz&limit=100&hidebroken=true"},
        {" jazz ",
         "smooth jazz",
         {},
         {},
         StationOrder::Votes,
         true,
         "/json/stations/"
         "search?name=jazz&tag=smooth%20jazz&order=votes&reverse=true&limit=100&hidebroken=true"},
        {"", {}, {}, {}, StationOrder::Default, false, "/json/stations/search?limit=100&hidebroken=true"},
        {"   ",
         " rock",
         {},
         {},
         StationOrder::Default,
         false,
         "/json/stations/search?tag=%20rock&limit=100&hidebroken=true"},
        {"", "", "C\u00F4te d'Ivoire", "french", StationOrder::Random, false,
         "/json/stations/"
         "search?country=C%C3%B4te%20d%27Ivoire&language=french&order=random&reverse=false&limit="
         "100&hidebroken=true"},
    };
    for (const auto& c : cases) {
        server.answer(c.target, hand_page);
        sources::SearchQuery q{c.name, c.tag, c.country, c.language, c.reverse, c.order};
        auto found = run(runtime, rb::search(sources->rb_base, sources->client, q));
        ASSERT_TRUE(found) << c.target;
        EXPECT_EQ(test::ids(*found), hand_ids);
        EXPECT_EQ(asked(), Ids{c.target});
    }
    // An object where the array of stations belongs fails the search as a bad reply.
    server.answer("/json/stations/search?name=x&limit=100&hidebroken=true", "{}");
    sources::SearchQuery q;
    q.name = "x";
    EXPECT_EQ(test::error_of(run(runtime, rb::search(sources->rb_base, sources->client, q))),
              sources::bad_reply());
}

// The three facet lists are fetched separately, so the failed country list leaves tags and
// languages intact.
TEST_F(RbClient, FacetsFailAlone) {
    const std::string top = "?limit=200&order=stationcount&reverse=true&hidebroken=true";
    server.answer(
        "/json/tags" + top,
        R"([{"name":" Jazz","stationcount":9},{"name":"jazz"},{"name":""},{"name":"Blues","x":1.5}])");
    server.answer("/json/countries" + top, "", 503);
    server.answer("/json/languages" + top, R"([["german"],["English"],["\u00e9we"],["Zulu"]])");
    sources::SearchFacets f = run(runtime, sources::search_facets(sources));
    ASSERT_TRUE(f.tags);
    // The padded Jazz is trimmed and the empty tag dropped, while "jazz" differs in case and
    // stays.
    EXPECT_EQ(*f.tags, (Ids{"Blues", "Jazz", "jazz"}));
    EXPECT_EQ(test::error_of(f.countries), Error::network("HTTP 503"));
    ASSERT_TRUE(f.languages);
    // Languages come ordered without regard to case, with the accented name after Zulu.
    EXPECT_EQ(*f.languages, (Ids{"English", "german", "Zulu", "\u00E9we"}));
    // The test does not fix the order of the three requests, so they are sorted before comparing.
    Ids seen = asked();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Ids{"/json/countries" + top, "/json/languages" + top, "/json/tags" + top}));
}

// Only ids that begin exactly with "rb:" send a report, the rest percent-encoded with '/' and '.'
// included; an empty id still asks, and neither a bad reply, a 404 nor silence is retried.
TEST_F(RbClient, PlayReports) {
    server.answer("/json/url/abc", R"([{"ok":true}])");
    server.answer("/json/url/", "not json");
    server.answer("/json/url/a%2F%2E%2E%2Fb%20c", "", 404);
    // This target is held unanswered, so its report ends at the client's fetch limit.
    server.hold("/json/url/silent");
    struct Case {
        const char* id;
        Ids asked;
    } cases[] = {
        {"tunein:s123", {}},
        {"rb", {}},
        {"RB:abc", {}},
        {"rb:abc", {"/json/url/abc"}},
        {"rb:", {"/json/url/"}},
        {"rb:a/../b c", {"/json/url/a%2F%2E%2E%2Fb%20c"}},  // answered 404: nothing shown, not retried
        {"rb:silent", {"/json/url/silent"}},                // never answered: ends at the fetch limit
    };
    for (const auto& c : cases) {
        run(runtime, rb::report_play(sources, c.id));
        EXPECT_EQ(asked(), c.asked) << c.id;
    }
}

// With the source switched off, browsing lists nothing, search gives one empty list, the facets
// give empty successes and no play is reported, so not one request is sent.
TEST_F(RbClient, SwitchedOffAsksNothing) {
    sources->set_disabled({"rb"});
    for (const char* node : {"rb", "rb/top", "rb/country/DE", "rb/genre/Jazz@100"})
        EXPECT_TRUE(browse(node).empty()) << node;
    sources::SearchQuery q;
    q.name = "jazz";
    q.tag = "jazz";
    // The registry's Radio Browser slot alone: other clients have their own tests.
    const auto lists = run(runtime, sources::search_all_in(sources::search_slots().first(1), sources, q));
    EXPECT_EQ(lists, sources::SearchLists(1));
    sources::SearchFacets f = run(runtime, sources::search_facets(sources));
    EXPECT_EQ(f.tags, Result<std::vector<std::string>>(std::vector<std::string>{}));
    EXPECT_EQ(f.countries, f.tags);
    EXPECT_EQ(f.languages, f.tags);
    run(runtime, rb::report_play(sources, "rb:abc"));
    EXPECT_EQ(asked(), Ids{});
}

}  // namespace
}  // namespace sm
