// The Radio Browser client without a network: its wire records, the station
// mapping, request addresses and the row builders.

#include "core/sources/radio_browser.hpp"

#include <gtest/gtest.h>

#include "tests/support/stations.hpp"

namespace sm {
namespace {

namespace rb = radio_browser;
using Names = std::vector<std::string>;

// ---------------------------------------------------------------- wire records

// One station answer holding `record` between two good records.
std::string answer_with(const std::string& record) {
    // The record under test sits between two readable records, so a readable answer must come back
    // with exactly three entries and a refused one cannot be blamed on the first or last position.
    return R"([{"stationuuid":"a","url":"http://x/a"},)" + record +
           R"(,{"stationuuid":"b","url":"http://x/b"}])";
}

// The whole answer fails when any one record is unreadable, rather than that record being skipped.
// bitrate must be a non-negative integer literal within 32 bits: 4294967296 is refused and
// 4294967295 read. Nulls for known fields, wrong types and repeated keys are refused. Unknown keys
// may hold any value, and the positional array form may be shorter than the record but not longer.
TEST(RbRecords, OneBadRecordSpoilsTheStationAnswer) {
    // readable tells whether the three-record answer built by answer_with parses at all, not
    // whether the one record does.
    struct Case {
        const char* record;
        bool readable;
    } cases[] = {
        {R"({"bitrate":null})", false},
        {R"({"bitrate":"128"})", false},
        {R"({"bitrate":128.0})", false},
        {R"({"bitrate":1e2})", false},
        {R"({"bitrate":-1})", false},
        {R"({"bitrate":-0})", false},
        {R"({"bitrate":4294967296})", false},
        {R"({"bitrate":4294967295})", true},
        {R"({"state":null})", false},
        {R"({"name":5})", false},
        {R"({"tags":["a"]})", false},
        {R"({"name":"x","name":"x"})", false},  // equal values too
        {R"({"zz":1,"zz":2})", false},          // any key given twice
        {R"({"favicon":null,"votes":1.5,"hls":false,"geo":{"lat":[1,{}]},"lastcheckok":-1})", true},
        {R"(["u","n","http://x/u"])", true},                   // array form, shorter
        {R"(["u","n","","","","","","",0,"","",""])", false},  // one value too many
        {R"("u")", false},
        {R"(null)", false},
        {R"(7)", false},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<std::vector<rb::RbStation>>(answer_with(c.record));
        EXPECT_EQ(r.has_value(), c.readable) << c.record;
        // Three entries shows that a readable record is neither dropped nor merged with its
        // neighbours.
        if (r) {
            EXPECT_EQ(r->size(), 3u) << c.record;
        }
    }
    // The bound is checked by value as well as by readability; index 1 is the record placed in the
    // middle by answer_with.
    auto max = json::from_text<std::vector<rb::RbStation>>(answer_with(R"({"bitrate":4294967295})"));
    ASSERT_TRUE(max);
    EXPECT_EQ((*max)[1].bitrate, 4294967295u);

    // Only a uuid and an address: every other field at its default.
    auto bare = json::from_text<std::vector<rb::RbStation>>(R"([{"stationuuid":"u","url":"http://x/"}])");
    ASSERT_TRUE(bare);
    const rb::RbStation& s = bare->front();
    EXPECT_EQ(s.url, "http://x/");
    // Each string field left out of the record reads as an empty string.
    for (const std::string* t :
         {&s.name, &s.url_resolved, &s.tags, &s.country, &s.state, &s.codec, &s.language, &s.homepage})
        EXPECT_EQ(*t, "");
    EXPECT_EQ(s.bitrate, 0u);

    // The answer as a whole.
    for (const char* text : {R"({"stationuuid":"u"})", "[] x", "[]]", R"([{"a":1}] [])", ""})
        EXPECT_FALSE(json::from_text<std::vector<rb::RbStation>>(text)) << text;
    // Surrounding whitespace is accepted and an empty array gives an empty list, while the texts
    // above (an object, trailing text, a second value, an empty input) are refused as whole
    // answers.
    auto empty = json::from_text<std::vector<rb::RbStation>>(" \n[ ]\t");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// A Named entry must carry a string name, in either object or array form. The array form is
// positional and takes at most four values, so a fifth is refused. stationcount has the same
// 32-bit integer range as bitrate, and nested values under unknown keys are ignored.
TEST(RbRecords, NamedEntriesNeedAName) {
    struct Case {
        const char* entry;
        bool readable;
    } cases[] = {
        {R"({"iso_3166_1":"DE"})", false},
        {R"([])", false},
        {R"({"name":"Jazz"})", true},
        {R"(["Jazz"])", true},
        {R"(["Jazz","DE",3,"Germany"])", true},
        {R"(["Jazz","DE",3,"Germany",1])", false},
        {R"({"name":"Jazz","stationcount":4294967295})", true},
        {R"({"name":"Jazz","stationcount":4294967296})", false},
        {R"({"name":"Jazz","stationcount":null})", false},
        {R"({"name":null})", false},
        {R"({"name":"A","name":"A"})", false},
        {R"({"name":"A","extra":{"x":[null,true,2.5]}})", true},
    };
    for (const auto& c : cases) {
        // Each entry is wrapped in a one-element array, because only the list form is read.
        const std::string text = std::string("[") + c.entry + "]";
        EXPECT_EQ(json::from_text<std::vector<rb::Named>>(text).has_value(), c.readable) << c.entry;
    }
    // The four positional values land in name, iso_3166_1, stationcount and country, in that
    // order.
    auto full = json::from_text<std::vector<rb::Named>>(R"([["Bayern","DE",4294967295,"Germany"]])");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->front().name, "Bayern");
    EXPECT_EQ(full->front().iso_3166_1, "DE");
    EXPECT_EQ(full->front().stationcount, 4294967295u);
    EXPECT_EQ(full->front().country, "Germany");
}

// ---------------------------------------------------------------- station mapping

rb::RbStation record(std::string uuid, std::string name, std::string url_resolved, std::string url = "") {
    // This builds a record holding only the identity and both addresses, with every other field at
    // its default, so each test sets just the fields it checks.
    rb::RbStation r;
    r.stationuuid = std::move(uuid);
    r.name = std::move(name);
    r.url_resolved = std::move(url_resolved);
    r.url = std::move(url);
    return r;
}

// The id gets an "rb:" prefix, and the name is trimmed with "&amp;" decoded. url_resolved wins
// over url. info joins the capitalised first tag, the country, and the codec with the bitrate plus
// "k". genre rewrites the comma list as ", ". language and homepage are trimmed.
TEST(RbMapping, AFullRecord) {
    rb::RbStation r = record("9617a958-0601-11e8-ae97-52543be04c81", " Radio &amp; More ",
                             "http://s/resolved", "http://s/registered");
    r.tags = "pop,rock";
    r.country = "Germany";
    r.state = "Bavaria";
    r.codec = "MP3";
    r.bitrate = 128;
    r.language = " german ";
    r.homepage = " https://radio.example/ ";
    auto s = rb::to_station(r);
    ASSERT_TRUE(s);
    Station expected;
    expected.id = "rb:9617a958-0601-11e8-ae97-52543be04c81";
    expected.name = "Radio & More";
    expected.url = "http://s/resolved";
    expected.source = SourceKind::Tag::RadioBrowser;
    expected.info = "Pop, Germany, MP3 128k";
    expected.details.edit().genre = "pop, rock";
    expected.details.edit().country = "Germany";
    expected.details.edit().language = "german";
    expected.details.edit().codec = "MP3";
    expected.details.edit().homepage = "https://radio.example/";
    expected.details.edit().bitrate_kbps = 128;
    EXPECT_EQ(*s, expected);

    // Nothing but the identifier and the address.
    auto bare = rb::to_station(record("u", "Name", "http://s/"));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->info);
    EXPECT_TRUE(bare->details->is_empty());
}

// An empty uuid, or two empty addresses, gives no station. An empty url_resolved falls back to
// url, but " " is not empty and is kept as received. The uuid is never trimmed. A name that is
// blank after decoding ("&#32;" is a space) is replaced by the lower-cased host without its port,
// or by the whole address when no host can be read.
TEST(RbMapping, IdentityAddressAndName) {
    struct Case {
        rb::RbStation in;
        std::optional<std::string> id;
        std::string name;
        std::string url;
    } cases[] = {
        {record("", "A", "http://s/"), std::nullopt, "", ""},
        {record("u", "A", "", ""), std::nullopt, "", ""},
        {record("u", "A", "", "http://s/old"), "rb:u", "A", "http://s/old"},
        {record("u", "A", " ", "http://s/old"), "rb:u", "A", " "},  // taken as received
        {record("a/../b c", "A", "http://s/"), "rb:a/../b c", "A", "http://s/"},
        {record(" u ", "A", "http://s/"), "rb: u ", "A", "http://s/"},
        // A blank name gives the address's host, lower case, without port.
        {record("u", "", "http://Stream.Example.com:8000/x"), "rb:u", "stream.example.com",
         "http://Stream.Example.com:8000/x"},
        {record("u", " \t", "https://EXAMPLE.org/"), "rb:u", "example.org", "https://EXAMPLE.org/"},
        {record("u", "&#32;", "http://h.example/"), "rb:u", "h.example", "http://h.example/"},
        {record("u", "", "not an address"), "rb:u", "not an address", "not an address"},
        {record("u", "", " "), "rb:u", " ", " "},
    };
    for (const auto& c : cases) {
        auto s = rb::to_station(c.in);
        // ASSERT rather than EXPECT, because the lines after it dereference c.id.
        ASSERT_EQ(s.has_value(), c.id.has_value()) << c.in.stationuuid << " " << c.in.url_resolved;
        if (!s) continue;
        EXPECT_EQ(s->id, *c.id);
        EXPECT_EQ(s->name, c.name) << c.in.url_resolved;
        EXPECT_EQ(s->url, c.url);
    }
}

// Only the five lower-case named references are decoded. Numeric ones may be decimal or hex (x or
// X), have at most seven characters between "&" and ";", allow one leading plus, and must name a
// scalar value, so surrogates and values above 0x10FFFF are kept as text. Decoding is a single
// pass: "&amp;amp;" gives "&amp;". A refused "&" consumes nothing after it.
TEST(RbMapping, CharacterReferences) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Rock &amp; Roll", "Rock & Roll"},
        {"&amp;amp;", "&amp;"},
        {"&lt;b&gt;", "<b>"},
        {"&quot;&apos;", "\"'"},
        {"Caf&#233;", "Caf\u00E9"},
        {"Caf&#xE9;", "Caf\u00E9"},
        {"Caf&#XE9;", "Caf\u00E9"},
        {"&#x1F600;", "\U0001F600"},   // seven characters between "&" and ";"
        {"&#x01F600;", "&#x01F600;"},  // eight
        {"&#000065;", "A"},
        {"&#0000065;", "&#0000065;"},
        {"&#+65;", "A"},
        {"&#x+41;", "A"},
        {"&#++65;", "&#++65;"},
        {"&#-65;", "&#-65;"},
        {"&#+;", "&#+;"},
        {"&#x;", "&#x;"},
        {"&#;", "&#;"},
        {"&#x41G;", "&#x41G;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#x10FFF;", "\U00010FFF"},
        {"R&B", "R&B"},
        {"A & B; C", "A & B; C"},
        {"&nbsp;", "&nbsp;"},
        {"&AMP;", "&AMP;"},
        {"&&amp;", "&&"},
        {"&x&amp;;", "&x&;"},  // a refused "&" lets the next one be found
        {"&", "&"},
        {"&;", "&;"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rb::decode_references(c.in), c.out) << c.in;
    // "&#0;" decodes to one NUL byte, which a const char* case in the table cannot express.
    EXPECT_EQ(rb::decode_references("&#0;"), std::string(1, '\0'));
}

// The optional second argument counts the decoder's steps. Each unit repeats a hard shape: lone
// ampersands, an unfinished hex reference, whole entities, runs of ampersands, and plain text.
// Each fills at least 200,000 characters, so quadratic rescanning would far exceed the bound.
TEST(RbMapping, ReferencesAreReadInLinearTime) {
    for (const std::string unit : {"&", "&#x1F60", "&amp;", "&&&&&&&;", "a"}) {
        std::string text;
        while (text.size() < 200'000) text += unit;
        std::size_t work = 0;
        rb::decode_references(text, &work);
        // Nine steps per input character is the allowed linear bound; for example, 200,000
        // characters may cost at most 1,800,000 steps.
        EXPECT_LE(work, 9 * text.size()) << unit;
    }
}

// info takes only the first comma-separated tag, trimmed and upper-cased in its first letter, so
// ",rock" puts no tag in info even though genre is "rock". Upper-casing may lengthen the text: "ß"
// becomes "SS". genre keeps every non-blank tag, trimmed and joined by ", ". A blank country is
// left out everywhere. A codec or a bitrate may appear alone, as "AAC" or "64k".
TEST(RbMapping, InfoAndGenreLines) {
    struct Case {
        const char* tags;
        const char* country;
        const char* codec;
        std::uint32_t bitrate;
        std::optional<std::string> info;
        std::optional<std::string> genre;
        std::optional<std::string> country_detail;
    } cases[] = {
        {"pop,rock", "Germany", "MP3", 128, "Pop, Germany, MP3 128k", "pop, rock", "Germany"},
        {" jazz ", "", "", 0, "Jazz", "jazz", std::nullopt},
        {"", "", "", 64, "64k", std::nullopt, std::nullopt},
        {"", "", "AAC", 0, "AAC", std::nullopt, std::nullopt},
        {",rock", "", "", 0, std::nullopt, "rock", std::nullopt},
        {"rock", " \t", "", 0, "Rock", "rock", std::nullopt},
        {"pop, rock,, jazz ", " France ", " ogg ", 0, "Pop, France, ogg", "pop, rock, jazz", "France"},
        {"\u00DFtation", "", "", 0, "SStation", "\u00DFtation", std::nullopt},
        {"\u00E9lectro,x", "", "", 0, "\u00C9lectro", "\u00E9lectro, x", std::nullopt},
        {" , ,", "", "", 0, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        rb::RbStation r = record("u", "N", "http://s/");
        r.tags = c.tags;
        r.country = c.country;
        r.codec = c.codec;
        r.bitrate = c.bitrate;
        auto s = rb::to_station(r);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->info, c.info) << c.tags;
        EXPECT_EQ(s->details->genre, c.genre) << c.tags;
        EXPECT_EQ(s->details->country, c.country_detail) << c.tags;
        // bitrate_kbps is set only when the record's bitrate is non-zero.
        EXPECT_EQ(s->details->bitrate_kbps.has_value(), c.bitrate != 0);
    }
}

// to_stations drops records that yield no station and keeps the rest in order. stations_in_state
// trims each record's state and then compares it exactly, so " Bavaria " matches but "bavaria"
// does not. The last record is in the state but has no uuid, so it gives no row.
TEST(RbMapping, ListsKeepTheirOrder) {
    std::vector<rb::RbStation> three = {record("1", "One", "http://s/1"), record("", "No id", "http://s/2"),
                                        record("3", "Three", "http://s/3")};
    std::vector<std::string> ids;
    for (const Station& s : rb::to_stations(three)) ids.push_back(s.id);
    EXPECT_EQ(ids, (Names{"rb:1", "rb:3"}));
    EXPECT_TRUE(rb::to_stations({}).empty());

    std::vector<rb::RbStation> states;
    for (const char* state : {" Bavaria ", "bavaria", "", "Bavaria", "Bavaria"}) {
        // The id is taken from the list size before the push, so the records are numbered 0 to 4
        // in order.
        states.push_back(record(test::numbered_id("", states.size()), "S", "http://s/"));
        states.back().state = state;
    }
    states.back().stationuuid = "";  // in the state, but no station
    ids.clear();
    for (const Station& s : rb::stations_in_state(states, "Bavaria")) ids.push_back(s.id);
    EXPECT_EQ(ids, (Names{"rb:0", "rb:3"}));
    EXPECT_TRUE(rb::stations_in_state(states, " Bavaria ").empty());  // the wanted name is not trimmed
}

// ---------------------------------------------------------------- requests and rows

TEST(RbRequests, Addresses) {
    // The expected strings pin every slash. Segments follow "json/" and are percent-encoded from
    // their UTF-8 bytes (space as %20, apostrophe as %27). The query follows "?" only when it is
    // non-empty, and no segments at all gives a bare "json".
    const std::string base = "http://rb.example/";
    EXPECT_EQ(rb::api_url(base, {"countries"}, "order=name&hidebroken=true"),
              "http://rb.example/json/countries?order=name&hidebroken=true");
    EXPECT_EQ(rb::api_url(base + "//", {"states"}, "order=name&hidebroken=true"),
              "http://rb.example/json/states/?order=name&hidebroken=true");
    EXPECT_EQ(rb::api_url(base, {"states", "C\u00F4te d'Ivoire"}, "order=name&hidebroken=true"),
              "http://rb.example/json/states/C%C3%B4te%20d%27Ivoire/?order=name&hidebroken=true");
    EXPECT_EQ(rb::api_url(base, {"stations", "bytagexact", "hip hop"}, "q"),
              "http://rb.example/json/stations/bytagexact/hip%20hop?q");
    EXPECT_EQ(rb::api_url(base, {"url", ""}, ""), "http://rb.example/json/url/");
    EXPECT_EQ(rb::api_url(base, {"stations", "states"}, ""), "http://rb.example/json/stations/states");
    EXPECT_EQ(rb::api_url(base, {}, ""), "http://rb.example/json");
}

// Index 0 maps to no parameter in either direction. Every other order gives its field name with
// reverse set from the first argument. The size check makes any order added to
// station_order_labels fail here until its field is listed.
TEST(RbRequests, OrderFields) {
    const Names fields = {
        "",         "name",    "votes",       "clickcount",    "clicktrend",     "bitrate",
        "codec",    "country", "state",       "language",      "tags",           "url",
        "homepage", "favicon", "lastcheckok", "lastchecktime", "clicktimestamp", "changetimestamp",
        "random"};
    ASSERT_EQ(fields.size(), station_order_labels.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The cast relies on the enumerators running from 0 in the same order as
        // station_order_labels.
        const auto order = static_cast<StationOrder>(i);
        if (fields[i].empty()) {
            EXPECT_EQ(rb::order_param(true, order), "");
            continue;
        }
        EXPECT_EQ(rb::order_param(true, order), "order=" + fields[i] + "&reverse=true");
        EXPECT_EQ(rb::order_param(false, order), "order=" + fields[i] + "&reverse=false");
    }
}

// An absent row prints as "-", and every present row is assumed to be a folder, printed as "id |
// name".
Names row_text(const std::vector<std::optional<BrowseItem>>& rows) {
    Names out;
    for (const auto& r : rows) out.push_back(r ? r->as_folder()->id + " | " + r->as_folder()->name : "-");
    return out;
}

// stationcount is always 0 here, because no builder under test reads it.
rb::Named named(std::string name, std::string code = "", std::string country = "") {
    return rb::Named{std::move(name), std::move(code), 0, std::move(country)};
}

// genre_item percent-encodes the untrimmed name into the id, trims the label, and still makes a
// row for a blank name. country_item needs a code and puts it into the id unencoded, so "d/e"
// stays as is. language_item refuses blank names and trimmed names already in used, comparing
// case-sensitively. state_item adds a non-blank country in parentheses, refuses a repeated trimmed
// name even with another country, and treats U+3000 as blank.
TEST(RbRows, Builders) {
    EXPECT_EQ(
        row_text({rb::genre_item(named(" Jazz ")), rb::genre_item(named(" ")), rb::genre_item(named("R&B"))}),
        (Names{"rb/genre/%20Jazz%20 | Jazz", "rb/genre/%20 | ", "rb/genre/R%26B | R&B"}));
    EXPECT_EQ(row_text({rb::country_item(named(" Germany ", "DE")), rb::country_item(named("Nowhere")),
                        rb::country_item(named("x", "d/e"))}),
              (Names{"rb/country/DE | Germany", "-", "rb/country/d/e | x"}));

    // The shared set carries names from one call to the next, which is how the second "german" and
    // " Georgia " are refused; std::less<> lets it be searched without building a std::string.
    std::set<std::string, std::less<>> used;
    EXPECT_EQ(row_text({rb::language_item(named(" german "), used), rb::language_item(named("german"), used),
                        rb::language_item(named(" "), used), rb::language_item(named("German"), used),
                        rb::language_item(named("swiss german"), used)}),
              (Names{"rb/language/german | german", "-", "-", "rb/language/German | German",
                     "rb/language/swiss%20german | swiss german"}));

    // Cleared so that language names cannot block state names.
    used.clear();
    EXPECT_EQ(
        row_text({rb::state_item(named("Bayern", "", " Germany "), used), rb::state_item(named("Solo"), used),
                  rb::state_item(named("Georgia", "", "United States"), used),
                  rb::state_item(named(" Georgia ", "", "Georgia"), used),
                  rb::state_item(named("\u3000", "", "X"), used)}),
        (Names{"rb/state/Bayern | Bayern (Germany)", "rb/state/Solo | Solo",
               "rb/state/Georgia | Georgia (United States)", "-", "-"}));
}

// A page with at least 100 records earns a More row at offset + 100, counted before records
// without a station are dropped. With 150 records the More row still points at offset + 100. When
// offset + 100 would pass UINT64_MAX, for example UINT64_MAX - 99 + 100, no More row is written at
// all.
TEST(RbRows, PagesAndTheirMoreRow) {
    auto page = [](std::size_t n, bool with_id) {
        std::vector<rb::RbStation> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(record(with_id ? test::numbered_id("u", i) : "", "N", "http://s/"));
        return out;
    };
    struct Case {
        std::size_t records;
        bool with_id;
        std::uint64_t offset;
        std::size_t stations;
        std::string more;
    } cases[] = {
        {100, true, 200, 100, "rb/top@300"},
        {99, true, 200, 99, ""},
        {100, false, 0, 0, "rb/top@100"},
        {0, true, 0, 0, ""},
        {150, true, 0, 150, "rb/top@100"},
        {100, true, UINT64_MAX - 100, 100, "rb/top@18446744073709551615"},
        {100, true, UINT64_MAX - 99, 100, ""},  // the next offset cannot be written
    };
    for (const auto& c : cases) {
        Rows rows = rb::page_rows(page(c.records, c.with_id), "rb/top", c.offset);
        // A More row, when present, is always the last row.
        const bool more = !rows.empty() && rows.back().as_more();
        EXPECT_EQ(rows.size() - (more ? 1 : 0), c.stations) << c.records;
        EXPECT_EQ(more ? rows.back().as_more()->id : "", c.more) << c.records;
    }
    // The state page counts every record for its More row, kept or not.
    std::vector<rb::RbStation> mixed = page(100, true);
    mixed[7].state = " Texas ";
    Rows rows = rb::state_rows(mixed, "rb/state/Texas", 100, "Texas");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].as_station()->id, "rb:u7");
    EXPECT_EQ(rows[1].as_more()->id, "rb/state/Texas@200");
}

// facet_names trims names and drops blank ones, but keeps duplicates and the original order.
TEST(RbFacets, UsableNames) {
    std::vector<rb::Named> entries = {named(" Jazz"), named("jazz"), named(""),
                                      named("Blues"), named(" \t"),  named("jazz")};
    EXPECT_EQ(rb::facet_names(entries), (Names{"Jazz", "jazz", "Blues", "jazz"}));
}

}  // namespace
}  // namespace sm
