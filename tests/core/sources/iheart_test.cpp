// The iHeartRadio client: its records, its station mapping, the song
// history helpers, and browse and search against a loopback iHeartRadio that
// answers by raw target. Answers are written by hand from the record tables;
// keys the client does not read hold nulls, numbers and objects. Browse goes
// through the dispatcher and search through the search registry's slot, so
// both registrations are tested too.

#include "core/sources/iheart.hpp"

#include <gtest/gtest.h>

#include "core/sources/client_helpers.hpp"
#include "tests/support/directory_client.hpp"
#include "tests/support/result.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using test::Ids;
using test::reads;
using test::row_ids;
using test::run;

// ---------------------------------------------------------------- records

TEST(IHeartRecords, Strictness) {
    // Each row pairs a reader with a text and whether it must parse. Read together, the rows show
    // these rules. A wrong type, a null where a value is required, a duplicate key, or any text
    // after the document refuses. So does an integer one past its 64-bit range. A missing list is
    // fine. An array may stand in for an object, filling fields by position, but too few required
    // or too many elements refuse. Market numbers accept an unsigned decimal string with no sign,
    // space or point.
    struct Case {
        // Points at one instantiation of reads<T>, which reports only whether the text parses as
        // T, so one table can mix record types.
        bool (*read)(std::string_view);
        const char* text;
        bool readable;
    } cases[] = {
        {reads<iheart::Genres>, R"({"hits":[]})", true},
        {reads<iheart::Genres>, "{}", true},
        {reads<iheart::Genres>, R"({"hits":null})", false},
        {reads<iheart::Genres>, R"({"hits":[{"id":7,"name":"Rock"}]})", true},
        {reads<iheart::Genres>, R"({"hits":[{"id":"7","name":"Rock"}]})", false},
        {reads<iheart::Genres>, R"({"hits":[{"id":7}]})", false},
        {reads<iheart::Genres>, R"({"hits":[[7]]})", false},
        {reads<iheart::Genres>, R"({"hits":[[7,"Rock",-3]]})", true},
        {reads<iheart::Genres>, R"({"hits":[[7,"Rock",1,2]]})", false},
        {reads<iheart::Genres>, R"({"hits":[{"id":7,"name":"Rock","sort":9223372036854775808}]})", false},
        {reads<iheart::Genres>, R"({"hits":[{"id":7,"name":"Rock","sort":9223372036854775807}]})", true},
        {reads<iheart::Genres>, R"({"hits":[{"id":7,"name":"Rock","sort":-9223372036854775808}]})", true},
        {reads<iheart::Genres>, R"({"hits":[{"id":7,"name":"Rock","sort":1.0}]})", false},
        {reads<iheart::Genres>, R"({"hits":[{"id":7,"name":"Rock","x":{"y":null},"x":1}]})", false},
        {reads<iheart::Genres>, R"({"hits":[],"hits":[]})", false},
        {reads<iheart::Genres>, R"({"hits":[]} {})", false},
        {reads<iheart::Genres>, R"({"hits":[]}x)", false},
        {reads<iheart::Markets>, R"({"hits":[{"marketId":1}]})", true},
        {reads<iheart::Markets>, R"({"hits":[{"marketId":1,"city":null}]})", false},
        {reads<iheart::Markets>, R"({"hits":[{"city":"Boston"}]})", false},
        {reads<iheart::Markets>, R"({"hits":[["Boston"]]})", false},
        // Real answers give the market number as a decimal string too.
        {reads<iheart::Markets>, R"({"hits":[{"marketId":"87","city":"Boston"}]})", true},
        {reads<iheart::Markets>, R"({"hits":[["87","Boston"]]})", true},
        {reads<iheart::Markets>, R"({"hits":[{"marketId":"18446744073709551615"}]})", true},
        {reads<iheart::Markets>, R"({"hits":[{"marketId":"18446744073709551616"}]})", false},
        {reads<iheart::Markets>, R"({"hits":[{"marketId":""}]})", false},
        {reads<iheart::Markets>, R"({"hits":[{"marketId":"-1"}]})", false},
        {reads<iheart::Markets>, R"({"hits":[{"marketId":" 87"}]})", false},
        {reads<iheart::Markets>, R"({"hits":[{"marketId":"8.7"}]})", false},
        {reads<iheart::Markets>, R"({"hits":[{"marketId":null}]})", false},
        {reads<iheart::Markets>, R"({"hits":[{"marketId":8.7}]})", false},
        {reads<iheart::Live>, R"({"hits":[]})", true},
        {reads<iheart::Live>, R"({"total":-1})", false},
        {reads<iheart::Live>, R"({"total":12.0})", false},
        {reads<iheart::Live>, R"({"total":18446744073709551615})", true},
        {reads<iheart::Live>, R"({"total":18446744073709551616})", false},
        {reads<iheart::Live>, "[12,[]]", true},
        {reads<iheart::Live>, "[]", true},
        {reads<iheart::Live>, "[12,[],3]", false},
        {reads<iheart::Live>, R"({"hits":[{"name":"No id"}]})", false},
        {reads<iheart::Live>, R"({"hits":[[5]]})", true},
        {reads<iheart::Live>, R"({"hits":[[]]})", false},
        {reads<iheart::Live>, R"({"hits":[{"id":5,"name":null}]})", false},
        {reads<iheart::Live>, R"({"hits":[{"id":"5"}]})", false},
        {reads<iheart::Live>, R"({"hits":[{"id":5,"streams":{"hls_stream":null}}]})", true},
        {reads<iheart::Live>, R"({"hits":[{"id":5,"streams":{"hls_stream":1}}]})", false},
        {reads<iheart::Live>, R"({"hits":[{"id":5,"markets":[{"city":null}]}]})", false},
        {reads<iheart::Live>, R"({"hits":[{"id":5,"genres":null}]})", false},
        {reads<iheart::Live>, R"({"hits":[{"id":5,"streams":{"x":1,"x":2}}]})", false},
        {reads<iheart::Found>, R"({"results":{}})", true},
        {reads<iheart::Found>, "{}", false},
        {reads<iheart::Found>, R"({"results":null})", false},
        {reads<iheart::Found>, R"({"results":{"stations":[{"id":5},{"id":5}],"artists":[1]},"x":null})",
         true},
        {reads<iheart::Found>, R"({"results":{"stations":[{"name":"x"}]}})", false},
        {reads<iheart::Found>, "[]", false},
        {reads<iheart::Found>, "[[[[5]]]]", true},
    };
    // Streaming the text names the failing row, since every row shares one line.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.readable) << c.text;

    // The reader keeps names exactly as sent, spaces included, and keeps negative sorts. Any
    // trimming happens later, in mapping.
    auto genre = json::from_text<iheart::Genres>(R"({"hits":[{"id":7,"name":" Rock ","sort":-3}]})");
    ASSERT_TRUE(genre);
    EXPECT_EQ(genre->hits[0].name, " Rock ");
    EXPECT_EQ(genre->hits[0].sort, -3);
    // Duplicate station numbers survive reading. Dropping the repeat is left to search.
    auto found = json::from_text<iheart::Found>(R"({"results":{"stations":[{"id":5},{"id":5}]}})");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->results.stations.size(), 2u);
    // In the array form the first element fills total, so [12,[]] reads as 12 with no hits.
    auto live = json::from_text<iheart::Live>("[12,[]]");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->total, 12u);
}

// ---------------------------------------------------------------- mapping

iheart::Hit hit_from(std::string_view text) {
    // EXPECT_TRUE does not stop the test, so a bad hit text is reported and an empty Hit returned.
    // The caller's loop then goes on to the next row.
    auto h = json::from_text<iheart::Hit>(text);
    EXPECT_TRUE(h) << text;
    return h ? std::move(*h) : iheart::Hit{};
}

// The rows show how to_station picks its stream. Secure shoutcast beats shoutcast, which beats
// hls. An empty string is skipped as if absent, but a blank one like "  " is kept. The name and
// call letters are trimmed. Info joins trimmed frequency and band, then only the first market's
// city, dropping blank parts: "  98.7 ","FM", Chicago and Gary give "98.7 FM, Chicago".
TEST(IHeartMapping, Stations) {
    // An absent url means to_station must refuse the hit. The other fields default to the plain
    // id-5 station with an empty name and nothing else.
    struct Case {
        const char* hit;
        std::optional<std::string> url;
        std::string id = "iheart:5";
        std::string name = "";
        std::optional<std::string> info = {};
        std::optional<std::string> genre = {};
        std::optional<std::string> call_sign = {};
    } cases[] = {
        {R"({"id":5})", {}},
        {R"({"id":5,"streams":{}})", {}},
        {R"({"id":5,"streams":{"secure_shoutcast_stream":"","hls_stream":null}})", {}},
        {R"({"id":5,"streams":{"secure_shoutcast_stream":"","shoutcast_stream":"s1","hls_stream":"h"}})",
         "s1"},
        {R"({"id":5,"streams":{"hls_stream":"http://h/","secure_hls_stream":null}})", "http://h/"},
        {R"({"id":5,"streams":{"shoutcast_stream":"http://s","secure_shoutcast_stream":"https://s"}})",
         "https://s"},
        {R"({"id":5,"streams":{"secure_hls_stream":"  "}})", "  "},
        {R"({"id":0,"name":" Kiss FM ","streams":{"hls_stream":"h"}})", "h", "iheart:0", "Kiss FM"},
        {R"({"id":5,"freq":"  98.7 ","band":"FM","streams":{"hls_stream":"h"}})", "h", "iheart:5", "",
         "98.7 FM"},
        {R"({"id":5,"freq":"98.7","band":"FM","markets":[{"city":"Chicago"},{"city":"Gary"}],
             "streams":{"hls_stream":"h"}})",
         "h", "iheart:5", "", "98.7 FM, Chicago"},
        {R"({"id":5,"band":" AM ","markets":[{"city":" "}],"streams":{"hls_stream":"h"}})", "h", "iheart:5",
         "", "AM"},
        {R"({"id":5,"markets":[{"city":"Chicago"}],"streams":{"hls_stream":"h"}})", "h", "iheart:5", "",
         "Chicago"},
        {R"({"id":5,"freq":"","band":"","markets":[{}],"streams":{"hls_stream":"h"}})", "h"},
        {R"({"id":5,"genres":[{"name":" Rock "},{"name":"Pop"}],"streams":{"hls_stream":"h"}})",
         "h",
         "iheart:5",
         "",
         {},
         "Rock, Pop"},
        {R"({"id":5,"genres":[{"name":""},{"name":"Pop"}],"streams":{"hls_stream":"h"}})",
         "h",
         "iheart:5",
         "",
         {},
         ", Pop"},
        {R"({"id":5,"genres":[{"name":" "}],"callLetters":"  WXYZ-FM ","streams":{"hls_stream":"h"}})",
         "h",
         "iheart:5",
         "",
         {},
         {},
         "WXYZ-FM"},
        {R"([18446744073709551615,"N","","",[],{"hls_stream":"h"},"",[]])", "h",
         "iheart:18446744073709551615", "N"},
    };
    // ASSERT_EQ ends the test when presence differs, so the checks below run only on a returned
    // station. Every row that gives one expects details to be set.
    for (const auto& c : cases) {
        std::optional<Station> s = iheart::to_station(hit_from(c.hit));
        ASSERT_EQ(s.has_value(), c.url.has_value()) << c.hit;
        if (!s) continue;
        EXPECT_EQ(s->url, *c.url) << c.hit;
        EXPECT_EQ(s->id, c.id) << c.hit;
        EXPECT_EQ(s->name, c.name) << c.hit;
        EXPECT_EQ(s->info, c.info) << c.hit;
        // Genre names are trimmed one by one, then joined with ", ". An empty name still leaves
        // its separator, as in ", Pop". Only an all-blank result gives no genre at all.
        EXPECT_EQ(s->details->genre, c.genre) << c.hit;
        EXPECT_EQ(s->details->call_sign, c.call_sign) << c.hit;
        // No row sets a bitrate, since the hit records carry none.
        EXPECT_EQ(s->details->bitrate_kbps, std::nullopt);
        EXPECT_EQ(s->source, SourceKind::Tag::IHeart);
    }
}

// The rows require the host to be hls_domain or one of its subdomains. A dot must sit at the
// boundary, so "x" glued to the domain or a domain with more after it refuse. The host matches in
// any case, but the path must begin with lower-case "zc" and then only digits. Query and fragment
// are ignored.
TEST(IHeartMapping, StreamStationId) {
    const std::string d(iheart::hls_domain);
    struct Case {
        std::string address;
        std::optional<std::string> number;
    } cases[] = {
        {"https://" + d + "/zc1469/hls.m3u8", "1469"},
        {"https://live." + d + "/zc1469/hls.m3u8", "1469"},
        {"http://STREAM." + d + "/zc7?x=1#y", "7"},
        {"https://" + d + "/zc1469", "1469"},
        {"https://" + d + "/zc", {}},
        {"https://" + d + "/zc12a/x", {}},
        {"https://" + d + "/hls/zc1469", {}},
        {"https://" + d + "/ZC1469", {}},
        {"https://x" + d + "/zc1469", {}},
        {"https://" + d + ".example.com/zc1469", {}},
        {"https://example.com/zc1469", {}},
        {"not a url", {}},
        {"", {}},
    };
    // The empty and non-URL rows check that unparsable input gives no number rather than an error.
    for (const auto& c : cases) EXPECT_EQ(iheart::stream_station_id(c.address), c.number) << c.address;
}

// played_lines drops a track whose trimmed title is blank. It prefixes "artist - " only when the
// trimmed artist is non-empty. A start time becomes sys_seconds unless it is null, absent, or too
// large, like the top of the 64-bit range. The other tracks keep their order.
TEST(IHeartMapping, PlayedLines) {
    auto tracks = json::from_text<std::vector<iheart::Track>>(R"([
 {"title":"  ","artist":"Band","startTime":5},
 {"title":"Song","artist":""},
 {"title":" Song ","artist":" Band ","startTime":0},
 {"title":"Late","startTime":18446744073709551615},
 {"title":"Null time","startTime":null},
 {"title":"Now","startTime":1700000000,"extra":{"a":null}}
])");
    ASSERT_TRUE(tracks);
    // played_lines takes the vector by value, so the parsed tracks are moved in.
    const std::vector<PlayedSong> lines = iheart::played_lines(std::move(*tracks));
    using std::chrono::seconds;
    using std::chrono::sys_seconds;
    const std::vector<PlayedSong> expected = {
        {"Song", std::nullopt},      {"Band - Song", sys_seconds(seconds(0))},  {"Late", std::nullopt},
        {"Null time", std::nullopt}, {"Now", sys_seconds(seconds(1700000000))},
    };
    EXPECT_EQ(lines, expected);
}

// ---------------------------------------------------------------- the client

class IHeartClient : public test::DirectoryClientTest {
protected:
    // Search goes through the registry's slot named "iheart" rather than the client itself, so the
    // registration is tested with it.
    sources::SearchResult search(const std::string& name) { return search_slot("iheart", name); }
};

// A live page of hits numbered from `first`; every fifth has no stream or a
// null one, so it gives no row.
std::string live_page(int first, int n, std::optional<int> total) {
    std::string out = "{";
    // With total left out, the page carries no count, which lets a test check that no More row is
    // offered.
    if (total) out += R"("total":)" + std::to_string(*total) + ",";
    // duration, logo, score and extra are keys the client does not read. They check that unread
    // keys of any type are ignored.
    out += R"("duration":1.5,"hits":[)";
    for (int k = first; k < first + n; ++k) {
        if (k != first) out += ",";
        out += R"({"id":)" + std::to_string(k) + R"(,"name":"S","logo":null,"score":0.5,)";
        // Residue 3 gives only an unused pls stream beside a null hls, and residue 4 has no
        // streams key. From 0 with n = 10, the rows are 0, 1, 2, 5, 6 and 7.
        if (k % 5 == 3)
            out += R"("streams":{"hls_stream":null,"pls_stream":"http://x/"}})";
        else if (k % 5 == 4)
            out += R"("responseType":"LIVE"})";
        else
            out += R"("streams":{"shoutcast_stream":"http://s/)" + std::to_string(k) + R"(","extra":{}}})";
    }
    return out + "]}";
}

// Mirrors live_page's filter to build the expected row ids. It appends a "more" row when a next
// node is given. For example, live_ids(7, 3) keeps only iheart:7, since 8 and 9 fall on residues 3
// and 4.
Ids live_ids(int first, int n, const std::string& more = "") {
    Ids out;
    for (int k = first; k < first + n; ++k)
        if (k % 5 != 3 && k % 5 != 4)
            out.push_back(test::numbered_id("iheart:", static_cast<std::uint64_t>(k)));
    if (!more.empty()) out.push_back("more " + more);
    return out;
}

// The page size is fixed at 100. The offset comes from the node's @ suffix, or 0 when there is
// none.
const std::string live = "/api/v2/content/liveStations?limit=100&offset=";

// The root, with or without a suffix, lists three folders without a request. Every malformed node
// gives no rows, and none of them reaches the server.
TEST_F(IHeartClient, FixedFoldersAndUnknownFormsAskNobody) {
    const Ids three = {"iheart/all | All Stations", "iheart/genres | Genres", "iheart/markets | By City"};
    EXPECT_EQ(row_ids(browse("iheart")), three);
    EXPECT_EQ(row_ids(browse("iheart@200")), three);
    for (const char* node : {"iheart/", "iheart/top", "iheart/genre", "iheart/genre/7/x", "iheart/Genres",
                             "iheart@a@5", "iheart//all", "iheart/market"})
        EXPECT_TRUE(browse(node).empty()) << node;
    EXPECT_EQ(asked(), Ids{});
}

// A More row appears only while offset + 100 is below total. With 250, offset 0 offers @100, 100
// offers @200, and 200 offers nothing since 300 is not below 250. The genre-17 answers reuse hits
// 0–9, because rows follow the answer and not the offset.
TEST_F(IHeartClient, StationPagesAndMoreRowsByTotal) {
    server.answer(live + "0", live_page(0, 100, 250));
    server.answer(live + "100", live_page(100, 100, 250));
    server.answer(live + "200", live_page(200, 50, 250));
    server.answer(live + "0&genreId=17", live_page(0, 10, 300));
    server.answer(live + "100&genreId=17", live_page(0, 10, 300));
    server.answer(live + "200&genreId=17", live_page(0, 10, 300));
    server.answer(live + "100&marketId=159", live_page(7, 3, {}));
    // The genre number is sent escaped, so "a b" goes out as a%20b.
    server.answer(live + "0&genreId=a%20b", live_page(0, 1, 1));
    // An empty genre number is still sent as "genreId=", with nothing after it.
    server.answer(live + "0&genreId=", R"({"total":500,"hits":[{"id":3},{"id":4,"streams":{}}]})");

    // The user's order plays no part: rows come in the answer's order.
    EXPECT_EQ(row_ids(browse("iheart/all", StationOrder::Name, true)), live_ids(0, 100, "iheart/all@100"));
    EXPECT_EQ(row_ids(browse("iheart/all@100")), live_ids(100, 100, "iheart/all@200"));
    EXPECT_EQ(row_ids(browse("iheart/all@200")), live_ids(200, 50));
    EXPECT_EQ(row_ids(browse("iheart/genre/17")), live_ids(0, 10, "iheart/genre/17@100"));
    // The old suffix is replaced; 300 is not less than 300.
    EXPECT_EQ(row_ids(browse("iheart/genre/17@100")), live_ids(0, 10, "iheart/genre/17@200"));
    EXPECT_EQ(row_ids(browse("iheart/genre/17@200")), live_ids(0, 10));
    // No total: no More row.
    EXPECT_EQ(row_ids(browse("iheart/market/159@100")), live_ids(7, 3));
    EXPECT_EQ(row_ids(browse("iheart/genre/a b")), live_ids(0, 1));
    // Every hit refused, yet the total offers the next page.
    EXPECT_EQ(row_ids(browse("iheart/genre/")), (Ids{"more iheart/genre/@100"}));
    // Each browse above makes exactly one request, in call order.
    EXPECT_EQ(asked(), (Ids{live + "0", live + "100", live + "200", live + "0&genreId=17",
                            live + "100&genreId=17", live + "200&genreId=17", live + "100&marketId=159",
                            live + "0&genreId=a%20b", live + "0&genreId="}));

    // An offset near the top of the range offers no page past it.
    server.answer(live + "18446744073709551615", live_page(0, 1, {}));
    server.answer(live + "18446744073709551600", R"({"total":18446744073709551615,"hits":[]})");
    EXPECT_EQ(row_ids(browse("iheart/all@18446744073709551615")), live_ids(0, 1));
    EXPECT_EQ(row_ids(browse("iheart/all@18446744073709551600")), Ids{});
}

// Genres sort by sort, with a missing sort counted as 0, so Unsorted falls between -4 and 1. Ties
// here come out in id order, which is also answer order. Names stay untrimmed, an empty name still
// gives a row, and the suffix is ignored.
TEST_F(IHeartClient, GenresAndMarketsInOrder) {
    server.answer("/api/v2/content/genre?limit=100", R"({"hits":[
 {"id":3,"name":"Three","sort":3,"logo":null},
 {"id":1,"name":" Jazz ","sort":1,"extra":{"a":[1,2.5]}},
 {"id":20,"name":"Two a","sort":2},
 [21,"Two b",2],
 {"id":0,"name":"Unsorted"},
 {"id":9,"name":"Negative","sort":-4},
 {"id":10,"name":"","sort":1}
]})");
    // The markets are requested with limit 1000, read whole, then sorted as the expectations below
    // show.
    server.answer("/api/v2/content/markets?limit=1000", R"({"total":6,"hits":[
 {"marketId":1,"city":"boston","stateAbbreviation":"MA","lat":42.1},
 {"marketId":2,"city":"Austin","stateAbbreviation":"TX","origin":null},
 {"marketId":159,"city":" Boston ","stateAbbreviation":"MA"},
 {"marketId":4,"city":"  ","stateAbbreviation":"NV"},
 {"marketId":5,"city":"Zurich","stateAbbreviation":""},
 [6,"\u00c9cija","AN"],
 {"marketId":"87","city":"Quoted","stateAbbreviation":"QC"},
 {"marketId":7}
]})");
    const Ids genres = {"iheart/genre/9 | Negative", "iheart/genre/0 | Unsorted", "iheart/genre/1 |  Jazz ",
                        "iheart/genre/10 | ",        "iheart/genre/20 | Two a",   "iheart/genre/21 | Two b",
                        "iheart/genre/3 | Three"};
    EXPECT_EQ(row_ids(browse("iheart/genres")), genres);
    EXPECT_EQ(row_ids(browse("iheart/genres@100")), genres);
    // Cities are trimmed and a blank or missing city drops the market. Rows read "city, state"
    // even when state is empty. Sorting ignores ASCII case, so boston and Boston sit before
    // Quoted. The UTF-8 bytes of É are above ASCII, so Écija comes after Zurich.
    const Ids markets = {"iheart/market/2 | Austin, TX", "iheart/market/1 | boston, MA",
                         "iheart/market/159 | Boston, MA", "iheart/market/87 | Quoted, QC",
                         "iheart/market/5 | Zurich, ", "iheart/market/6 | \u00C9cija, AN"};
    EXPECT_EQ(row_ids(browse("iheart/markets")), markets);
    EXPECT_EQ(row_ids(browse("iheart/markets@100")), markets);
    // Neither list is kept between calls: each browse asks again.
    EXPECT_EQ(asked(), (Ids{"/api/v2/content/genre?limit=100", "/api/v2/content/genre?limit=100",
                            "/api/v2/content/markets?limit=1000", "/api/v2/content/markets?limit=1000"}));
}

// A status of 503 becomes a network error naming the status, and non-JSON text becomes bad_reply.
// One hit lacking an id spoils the whole page rather than being skipped, and so does trailing
// text. Market 404 has no answer set, so the server's 404 passes through as a network error.
TEST_F(IHeartClient, FailuresPassThroughAndSpoiledAnswersGiveNoRows) {
    server.answer("/api/v2/content/genre?limit=100", "", 503);
    server.answer("/api/v2/content/markets?limit=1000", "<html>");
    server.answer(live + "0", R"({"total":300,"hits":[{"id":1,"streams":{"hls_stream":"h"}},{"name":"x"}]})");
    server.answer(live + "0&genreId=1", R"({"total":3,"hits":[{"id":1,"streams":{"hls_stream":"h"}}]} [])");
    struct Case {
        const char* node;
        Error error;
    } cases[] = {
        {"iheart/genres", Error::network("HTTP 503")},
        {"iheart/markets", sources::bad_reply()},
        {"iheart/all", sources::bad_reply()},
        {"iheart/genre/1", sources::bad_reply()},
        {"iheart/market/404", Error::network("HTTP 404")},
    };
    for (const auto& c : cases) EXPECT_EQ(test::error_of(browse_result(c.node)), c.error) << c.node;
}

const std::string keywords = "/api/v3/search/all?keywords=";
// Search asks for at most 50 matches and for stations only.
const std::string only_stations =
    "&maxRows=50&station=true&artist=false&album=false&track=false&playlist=false"
    "&podcast=false";

// The query is trimmed and its space escaped. The found numbers are then fetched in one
// liveStations request, with limit set to their count. Rows follow the found order. A fetched hit
// that was not found, like 40, comes after them, and a hit with no stream, like 11, gives no row.
TEST_F(IHeartClient, SearchKeepsTheFoundOrder) {
    server.answer(keywords + "rock%20fm" + only_stations,
                  R"({"results":{"stations":[{"id":30,"score":1.5},{"id":10},{"id":20}],"artists":null},
                      "bestMatches":[{"x":1}]})");
    server.answer("/api/v2/content/liveStations?id=30,10,20&limit=3", R"({"total":4,"hits":[
 {"id":40,"streams":{"hls_stream":"http://h/40"}},
 {"id":20,"streams":{"hls_stream":"http://h/20"}},
 {"id":10,"streams":{"hls_stream":"http://h/10"}},
 {"id":11},
 {"id":30,"streams":{"hls_stream":"http://h/30"}}
]})");
    auto found = search("  rock fm ");
    ASSERT_TRUE(found);
    EXPECT_EQ(test::ids(*found), (Ids{"iheart:30", "iheart:10", "iheart:20", "iheart:40"}));
    EXPECT_EQ(asked(), (Ids{keywords + "rock%20fm" + only_stations,
                            "/api/v2/content/liveStations?id=30,10,20&limit=3"}));

    // A number found twice keeps its first place, and counts twice in the limit.
    server.answer(keywords + "twice" + only_stations,
                  R"({"results":{"stations":[{"id":5},{"id":7},{"id":5}]}})");
    server.answer("/api/v2/content/liveStations?id=5,7,5&limit=3", R"({"hits":[
 {"id":7,"streams":{"hls_stream":"http://h/7"}},{"id":5,"streams":{"hls_stream":"http://h/5"}}]})");
    found = search("twice");
    ASSERT_TRUE(found);
    EXPECT_EQ(test::ids(*found), (Ids{"iheart:5", "iheart:7"}));
    // asked() drains the record of requests, so this call clears it before the next case.
    asked();

    // Nothing found: one request.
    server.answer(keywords + "none" + only_stations, R"({"results":{"stations":[]}})");
    found = search("none");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(asked(), Ids{keywords + "none" + only_stations});

    // Outside ASCII: one escape per byte.
    server.answer(keywords + "%C3%A9t%C3%A9" + only_stations, R"({"results":{}})");
    EXPECT_TRUE(search("\u00E9t\u00E9"));
    asked();
}

// A failure at either step ends the search: 503 from the search itself, results null, a null name
// in the second answer, or a second request with no answer set, which gives 404.
TEST_F(IHeartClient, SearchFailures) {
    server.answer(keywords + "down" + only_stations, "", 503);
    server.answer(keywords + "spoiled" + only_stations, R"({"results":null})");
    server.answer(keywords + "second" + only_stations, R"({"results":{"stations":[{"id":1}]}})");
    server.answer("/api/v2/content/liveStations?id=1&limit=1", R"({"hits":[{"id":1,"name":null}]})");
    server.answer(keywords + "gone" + only_stations, R"({"results":{"stations":[{"id":2}]}})");
    EXPECT_EQ(test::error_of(search("down")), Error::network("HTTP 503"));
    EXPECT_EQ(test::error_of(search("spoiled")), sources::bad_reply());
    EXPECT_EQ(test::error_of(search("second")), sources::bad_reply());
    EXPECT_EQ(test::error_of(search("gone")), Error::network("HTTP 404"));
}

// A blank query asks nobody. Index 2 is read as the iHeart slot's list.
TEST_F(IHeartClient, SwitchedOffOrBlankAsksNobody) {
    sources::SearchQuery q;
    q.name = "  ";
    auto lists = run(runtime, sources::search_all_sources(sources, q));
    EXPECT_TRUE(lists[2].empty());
    // Once "iheart" is disabled, neither search nor browse reaches it. Every iHeart target begins
    // with /api/, so none may appear in the requests.
    sources->set_disabled({"iheart"});
    q.name = "rock";
    lists = run(runtime, sources::search_all_sources(sources, q));
    EXPECT_TRUE(lists[2].empty());
    EXPECT_TRUE(browse("iheart/all").empty());
    // Radio Browser was asked; iHeartRadio never.
    for (const std::string& target : asked()) EXPECT_EQ(target.find("/api/"), std::string::npos) << target;
}

}  // namespace
}  // namespace sm
