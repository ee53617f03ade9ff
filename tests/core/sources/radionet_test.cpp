// The radio.net client: its records, its station mapping, and browse and
// search against a loopback radio.net that answers by raw target. Answers
// are written by hand from the record tables; keys the client does not read
// hold nulls, numbers and objects. Browse goes through the dispatcher and
// search through the search registry's slot, so both registrations are
// tested too.

#include "core/sources/radionet.hpp"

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

TEST(RadioNetRecords, Strictness) {
    // Each case carries its own reader, so one table covers both Listing and Tags. Known fields
    // refuse nulls and wrong types, unknown keys take anything, and totalCount must be a
    // non-negative integer literal within 64 bits. Repeated keys, arrays longer than the record,
    // and trailing values are refused. A Tags genre in array form is [name, slug].
    struct Case {
        bool (*read)(std::string_view);
        const char* text;
        bool readable;
    } cases[] = {
        {reads<radionet::Listing>, "{}", true},
        {reads<radionet::Listing>, R"({"playables":[{"id":5}]})", false},
        {reads<radionet::Listing>, R"({"playables":[{"id":"a"},{"id":"b","genres":null}]})", false},
        {reads<radionet::Listing>, R"({"playables":[{"streams":null}]})", false},
        {reads<radionet::Listing>, R"({"playables":[{"name":null}]})", false},
        {reads<radionet::Listing>, R"({"playables":[{"streams":[{"url":null}]}]})", false},
        {reads<radionet::Listing>, R"({"playables":[{"genres":["a",null]}]})", false},
        {reads<radionet::Listing>,
         R"({"playables":[{"id":"a","logo":"http://l/","rank":1.5,"figures":{"a":[null,{}]}}],"x":null})",
         true},
        {reads<radionet::Listing>, R"({"totalCount":-1})", false},
        {reads<radionet::Listing>, R"({"totalCount":2.5})", false},
        {reads<radionet::Listing>, R"({"totalCount":1e3})", false},
        {reads<radionet::Listing>, R"({"totalCount":18446744073709551616})", false},
        {reads<radionet::Listing>, R"({"totalCount":18446744073709551615})", true},
        {reads<radionet::Listing>, R"({"totalCount":null})", false},
        {reads<radionet::Listing>, R"({"totalCount":1,"totalCount":1})", false},
        {reads<radionet::Listing>, R"({"playables":[{"logo":1,"logo":1}]})", false},
        {reads<radionet::Listing>, R"([[["a","A",[],"","",[["u","VALID"]]]],3])", true},
        {reads<radionet::Listing>, R"([[],3,4])", false},
        {reads<radionet::Listing>, R"({} {})", false},
        {reads<radionet::Tags>, "{}", true},
        {reads<radionet::Tags>, R"({"genres":[["a","b"]]})", true},
        {reads<radionet::Tags>, R"({"genres":[["a","b","c"]]})", false},
        {reads<radionet::Tags>, R"({"topics":[{"name":"a","count":3,"slug":null}]})", false},
        {reads<radionet::Tags>, R"({"topics":null})", false},
    };
    // The text is printed on failure to name the case.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.readable) << c.text;

    // A stream without a status, a genre without a slug, and a Tags answer without topics all read
    // as empty.
    auto listing =
        json::from_text<radionet::Listing>(R"({"playables":[{"streams":[{"status":"VALID"},{}]}]})");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->playables[0].streams[0].status, "VALID");
    EXPECT_EQ(listing->playables[0].streams[1].status, "");
    auto tags = json::from_text<radionet::Tags>(R"({"genres":[["Rock","rock"],{"name":"x"}]})");
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->genres[0].name, "Rock");
    EXPECT_EQ(tags->genres[0].slug, "rock");
    EXPECT_EQ(tags->genres[1].slug, "");
    EXPECT_EQ(tags->topics.size(), 0u);
}

// ---------------------------------------------------------------- mapping

radionet::Playable playable(std::string_view text) {
    // A fixture that fails to parse fails the test here, yet a default Playable is still returned,
    // so the caller's own checks keep running.
    auto p = json::from_text<radionet::Playable>(text);
    EXPECT_TRUE(p) << text;
    return p ? std::move(*p) : radionet::Playable{};
}

// Streams with a blank address are skipped, and the first stream whose status is "valid" in any
// case (untrimmed) is chosen, otherwise the first stream. If the chosen address is not absolute
// http or https, or carries a user or password, no station is made; there is no fallback to a
// later stream. An empty ":@" user part is dropped. The scheme and host are lower-cased, default
// ports removed, an empty path becomes "/", and spaces in the path are encoded.
TEST(RadioNetMapping, StreamChoiceAndAddress) {
    struct Case {
        std::string streams;
        std::optional<std::string> url;
    } cases[] = {
        {"[]", {}},
        {R"([{"url":"http://a/","status":"invalid"},{"url":"http://b/","status":"VaLiD"}])", "http://b/"},
        {R"([{"url":"http://a/","status":"invalid"}])", "http://a/"},
        {R"([{"url":"http://a/","status":" valid"},{"url":"http://b/","status":"valid "}])", "http://a/"},
        {R"([{"url":"http://a/","status":" valid"},{"url":"http://b/","status":"valid"}])", "http://b/"},
        {R"([{"url":"  ","status":"valid"},{"url":" http://b/x "}])", "http://b/x"},
        {R"([{"url":"","status":"valid"},{"status":"valid"}])", {}},
        {R"([{"url":"rtsp://a/live","status":"valid"},{"url":"http://b/","status":"valid"}])", {}},
        {R"([{"url":"ftp://a/live"},{"url":"http://b/"}])", {}},
        {R"([{"url":"http://user@a/"},{"url":"http://b/"}])", {}},
        {R"([{"url":"http://:secret@a/"}])", {}},
        {R"([{"url":"http://:@a/"}])", "http://a/"},
        {R"([{"url":"/relative"}])", {}},
        {R"([{"url":"HTTP://EXAMPLE.com:80"}])", "http://example.com/"},
        {R"([{"url":"https://Example.com:443/a b?q=1"}])", "https://example.com/a%20b?q=1"},
        {R"([{"url":"https://example.com:8443/"}])", "https://example.com:8443/"},
    };
    for (const auto& c : cases) {
        std::optional<Station> s =
            radionet::to_station(playable(R"({"id":"1","name":"N","streams":)" + c.streams + "}"));
        // A station is compared by its address only, and no station compares as nullopt.
        EXPECT_EQ(s ? std::optional<std::string>(s->url) : std::nullopt, c.url) << c.streams;
    }
}

// The id and name are trimmed and must both be non-blank. info is the first three non-blank
// trimmed genres, or when there are none, the city and the country joined by ", ". genre takes the
// same three genres. The country detail is trimmed, and location is never set.
TEST(RadioNetMapping, Fields) {
    const std::string stream = R"("streams":[{"url":"http://a/"}])";
    struct Case {
        std::string fields;
        bool made;
        std::optional<std::string> info = {};
        std::optional<std::string> genre = {};
        std::optional<std::string> country = {};
    } cases[] = {
        {R"("id":"1","name":"   ")", false},
        {R"("name":"N")", false},
        {R"("id":" ","name":"N")", false},
        {R"("id":"1","name":"N","genres":[" ","Pop",""," Rock ","Jazz","Blues"],"country":"Germany")", true,
         "Pop, Rock, Jazz", "Pop, Rock, Jazz", "Germany"},
        {R"("id":"1","name":"N","genres":[" "],"city":"","country":" Germany ")",
         true,
         "Germany",
         {},
         "Germany"},
        {R"("id":"1","name":"N","city":" Berlin ","country":"Germany")",
         true,
         "Berlin, Germany",
         {},
         "Germany"},
        {R"("id":"1","name":"N","city":"Berlin")", true, "Berlin"},
        {R"("id":"1","name":"N")", true},
    };
    for (const auto& c : cases) {
        std::optional<Station> s = radionet::to_station(playable("{" + c.fields + "," + stream + "}"));
        ASSERT_EQ(s.has_value(), c.made) << c.fields;
        if (!s) continue;
        EXPECT_EQ(s->id, "radionet:1");
        EXPECT_EQ(s->name, "N");
        EXPECT_EQ(s->info, c.info) << c.fields;
        EXPECT_EQ(s->details->genre, c.genre) << c.fields;
        EXPECT_EQ(s->details->country, c.country) << c.fields;
        EXPECT_EQ(s->details->location, std::nullopt);
        EXPECT_EQ(s->source, SourceKind::Tag::RadioNet);
    }
    // Trimming only touches the ends, so the inner space stays in the id after the "radionet:"
    // prefix.
    std::optional<Station> s =
        radionet::to_station(playable(R"({"id":" a b ","name":" N ",)" + stream + "}"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "radionet:a b");
    EXPECT_EQ(s->name, "N");
}

// Records without a usable stream are dropped, and a station whose normalised address was already
// seen is dropped too. B and D normalise to A's address, but "A again" has a new address and is
// kept despite repeating id 1, so ids are not unique here.
TEST(RadioNetMapping, EachAddressOnce) {
    auto listing = json::from_text<radionet::Listing>(R"({"playables":[
 {"id":"1","name":"A","streams":[{"url":"http://example.com"}]},
 {"id":"2","name":"B","streams":[{"url":"http://example.com/"}]},
 {"id":"3","name":"C"},
 {"id":"1","name":"A again","streams":[{"url":"http://example.com/2"}]},
 {"id":"4","name":"D","streams":[{"url":"HTTP://EXAMPLE.COM:80/"}]}
]})");
    ASSERT_TRUE(listing);
    const std::vector<Station> stations = radionet::to_stations(std::move(listing->playables));
    EXPECT_EQ(test::ids(stations), (Ids{"radionet:1", "radionet:1"}));
    EXPECT_EQ(stations[1].name, "A again");
    EXPECT_TRUE(radionet::to_stations({}).empty());
}

// ---------------------------------------------------------------- the client

class RadioNetClient : public test::DirectoryClientTest {
protected:
    // Search goes through the registry's "radionet" slot, so that registration is exercised as
    // well.
    sources::SearchResult search(const std::string& name) { return search_slot("radionet", name); }
};

// A listing of n records numbered from `first`; every fourth is refused
// (its only address is rtsp).
std::string listing(int first, int n, std::uint64_t total) {
    // The total is set apart from the number of records. The rank, pageInfo and contentFormat
    // values are never read and are there to prove they are ignored.
    std::string out = R"({"totalCount":)" + std::to_string(total) + R"(,"pageInfo":{"x":null},"playables":[)";
    for (int k = first; k < first + n; ++k) {
        if (k != first) out += ",";
        // Every fourth record (3, 7, 11, …) gets only an rtsp address, which to_station refuses.
        const std::string scheme = k % 4 == 3 ? "rtsp" : "http";
        out += R"({"id":")" + std::to_string(k) + R"(","name":"S","rank":2.5,"streams":[{"url":")" + scheme +
               "://s/" + std::to_string(k) + R"(","status":"VALID","contentFormat":null}]})";
    }
    return out + "]}";
}

// The expected ids follow the same every-fourth refusal rule. The More row is appended in
// row_ids's "more <id>" form.
Ids listing_ids(int first, int n, const std::string& more = "") {
    Ids out;
    for (int k = first; k < first + n; ++k)
        if (k % 4 != 3) out.push_back(test::numbered_id("radionet:", static_cast<std::uint64_t>(k)));
    if (!more.empty()) out.push_back("more " + more);
    return out;
}

// Local pages always ask for 50 records, and the offset is appended to this prefix.
const std::string local = "/stations/local?count=50&offset=";

// The root lists six fixed folders without any request. Every other form shown is refused before
// fetching: top with an offset, an offset on the root, a tag without a slug segment, unknown
// names, a trailing slash, and wrong case. asked() staying empty proves it.
TEST_F(RadioNetClient, FixedFoldersAndUnknownFormsAskNobody) {
    EXPECT_EQ(row_ids(browse("radionet")),
              (Ids{"radionet/top | Top Stations", "radionet/local | Local Stations",
                   "radionet/tags/genres | By Genre", "radionet/tags/countries | By Country",
                   "radionet/tags/languages | By Language", "radionet/tags/topics | By Topic"}));
    for (const char* node :
         {"radionet/top@100", "radionet@5", "radionet/tag/genres", "radionet/tag/genres@50", "radionet/foo",
          "radionet/", "radionet/tags", "radionet/Local"})
        EXPECT_TRUE(browse(node).empty()) << node;
    EXPECT_EQ(asked(), Ids{});
}

// A More row appears when offset plus received records is below the total, and it points at that
// sum; refused records count too. Top never pages, and a page of zero records gets no More row.
// Offsets that are not numbers, or negative, fall back to 0, while "+50" reads as 50.
TEST_F(RadioNetClient, PagesByReceivedCount) {
    server.answer("/stations/list-by-system-name?systemName=STATIONS_TOP&count=100", listing(0, 8, 999));
    server.answer(local + "0", listing(0, 50, 120));
    server.answer(local + "50", listing(50, 30, 100));
    server.answer(local + "100", listing(100, 20, 120));
    server.answer("/stations/by-tag?tagType=genres&slug=r%26b&count=50&offset=0", listing(0, 0, 500));
    server.answer("/stations/by-tag?tagType=genres&slug=&count=50&offset=0", listing(0, 4, 5));
    server.answer("/stations/by-tag?tagType=to%20pics&slug=a%2Fb%20%C3%A9&count=50&offset=7",
                  listing(0, 4, 8));

    // Top is asked for 100 records and shows no More row, even though the total is 999.
    EXPECT_EQ(row_ids(browse("radionet/top")), listing_ids(0, 8));
    // The user's order plays no part: rows come in the answer's order.
    EXPECT_EQ(row_ids(browse("radionet/local", StationOrder::Name, true)),
              listing_ids(0, 50, "radionet/local@50"));
    EXPECT_EQ(row_ids(browse("radionet/local@50")), listing_ids(50, 30, "radionet/local@80"));
    EXPECT_EQ(row_ids(browse("radionet/local@+50")), listing_ids(50, 30, "radionet/local@80"));
    EXPECT_EQ(row_ids(browse("radionet/local@100")), listing_ids(100, 20));
    for (const char* node : {"radionet/local@x", "radionet/local@-5", "radionet/local@"})
        EXPECT_EQ(row_ids(browse(node)), listing_ids(0, 50, "radionet/local@50")) << node;
    // No records against a total of 500 gives no rows and no More row.
    EXPECT_EQ(row_ids(browse("radionet/tag/genres/r&b")), Ids{});
    // The last record refused: its count still moves the next page on.
    EXPECT_EQ(row_ids(browse("radionet/tag/genres/")), listing_ids(0, 4, "radionet/tag/genres/@4"));
    // The tag type is the first segment and the slug is the rest, slash included, so "a/b é" is
    // sent as a%2Fb%20%C3%A9.
    EXPECT_EQ(row_ids(browse("radionet/tag/to pics/a/b \u00E9@7")), listing_ids(0, 4));
    // Each browse above sent exactly one request, and the fallback offsets asked for offset 0.
    EXPECT_EQ(asked(), (Ids{"/stations/list-by-system-name?systemName=STATIONS_TOP&count=100", local + "0",
                            local + "50", local + "50", local + "100", local + "0", local + "0", local + "0",
                            "/stations/by-tag?tagType=genres&slug=r%26b&count=50&offset=0",
                            "/stations/by-tag?tagType=genres&slug=&count=50&offset=0",
                            "/stations/by-tag?tagType=to%20pics&slug=a%2Fb%20%C3%A9&count=50&offset=7"}));

    // A total at the top of the range: the sum is written without wrapping.
    server.answer(local + "18446744073709551614", listing(0, 1, 18446744073709551615u));
    // 18446744073709551614 + 1 reaches UINT64_MAX, which equals the total, so no More row is
    // written.
    EXPECT_EQ(row_ids(browse("radionet/local@18446744073709551614")), listing_ids(0, 1));
}

// Each browse fetches the whole tag list and then takes one kind. Entries with a blank name or an
// empty or missing slug are dropped. Names are trimmed and sorted by bytes, so "Alpha" comes
// before "alpha" and "Zambia" before "Égypte". The slug goes into the node id unencoded, as "r&b".
TEST_F(RadioNetClient, TagLists) {
    server.answer("/stations/tags", R"({"genres":[
 {"name":"beta","slug":"beta","count":3},
 {"name":"Alpha","slug":"Alpha"},
 {"name":"  ","slug":"blank"},
 {"name":"No slug","slug":""},
 {"name":"NoSlugAtAll"},
 ["alpha","r&b"]
],"countries":[{"name":"\u00C9gypte","slug":"eg"},{"name":" Zambia ","slug":"zm"}],"systemTags":null})");
    EXPECT_EQ(row_ids(browse("radionet/tags/genres")),
              (Ids{"radionet/tag/genres/Alpha | Alpha", "radionet/tag/genres/r&b | alpha",
                   "radionet/tag/genres/beta | beta"}));
    EXPECT_EQ(row_ids(browse("radionet/tags/countries")),
              (Ids{"radionet/tag/countries/zm | Zambia", "radionet/tag/countries/eg | \u00C9gypte"}));
    EXPECT_EQ(row_ids(browse("radionet/tags/topics")), Ids{});
    // The kind is taken whole and exactly, after the fetch.
    for (const char* node : {"radionet/tags/genres@0", "radionet/tags/Genres", "radionet/tags/"})
        EXPECT_EQ(row_ids(browse(node)), Ids{}) << node;
    // Six fetches: the three kinds above plus the three refused forms, because the kind is checked
    // only after the answer arrives.
    EXPECT_EQ(asked(), Ids(6, "/stations/tags"));

    // topics set to null makes the whole answer unreadable, so even a kind that matches nothing
    // reports bad_reply.
    server.answer("/stations/tags", R"({"genres":[{"name":"x","slug":"x"}],"topics":null})");
    EXPECT_EQ(test::error_of(browse_result("radionet/tags/nothing")), sources::bad_reply());
    // An error status with an empty body is reported as a network error carrying the status.
    server.answer("/stations/tags", "", 502);
    EXPECT_EQ(test::error_of(browse_result("radionet/tags/nothing")), Error::network("HTTP 502"));
}

// The query is trimmed and percent-encoded, one page of 50 is asked for, and refused records such
// as 3 are left out.
TEST_F(RadioNetClient, Search) {
    server.answer("/stations/search?query=drum%20%26%20bass&count=50&offset=0", listing(0, 6, 900));
    auto found = search(" drum & bass ");
    ASSERT_TRUE(found);
    EXPECT_EQ(test::ids(*found), (Ids{"radionet:0", "radionet:1", "radionet:2", "radionet:4", "radionet:5"}));
    EXPECT_EQ(asked(), Ids{"/stations/search?query=drum%20%26%20bass&count=50&offset=0"});

    // Called directly with a blank query, search returns an empty result without asking the
    // server.
    found =
        run(runtime, radionet::search(sources->radionet_base, sources->client, sources::SearchQuery{"  "}));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(asked(), Ids{});

    server.answer("/stations/search?query=bad&count=50&offset=0", R"({"playables":[{"id":1}]})");
    EXPECT_EQ(test::error_of(search("bad")), sources::bad_reply());
    // The loopback server answers 404 to any target it was not given, which surfaces as a network
    // error.
    EXPECT_EQ(test::error_of(search("unrouted")), Error::network("HTTP 404"));
}

// Each failure gives an error and no rows: an error status, trailing text after the answer, a
// fractional totalCount beside a good record, and an unanswered target.
TEST_F(RadioNetClient, FailuresGiveNoRows) {
    server.answer(local + "0", "", 503);
    server.answer("/stations/list-by-system-name?systemName=STATIONS_TOP&count=100", listing(0, 3, 3) + "x");
    server.answer(
        "/stations/by-tag?tagType=genres&slug=rock&count=50&offset=0",
        R"({"totalCount":2.5,"playables":[{"id":"1","name":"N","streams":[{"url":"http://a/"}]}]})");
    struct Case {
        const char* node;
        Error error;
    } cases[] = {
        {"radionet/local", Error::network("HTTP 503")},
        {"radionet/top", sources::bad_reply()},
        {"radionet/tag/genres/rock", sources::bad_reply()},
        {"radionet/tag/genres/jazz", Error::network("HTTP 404")},
    };
    for (const auto& c : cases) EXPECT_EQ(test::error_of(browse_result(c.node)), c.error) << c.node;
}

}  // namespace
}  // namespace sm
