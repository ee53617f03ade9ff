// The IPRD catalogue client: the record rules, records to stations, the
// folders, the pages of a country or a genre, and the search.

#include "core/sources/iprd.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/sources/whole_list.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/result.hpp"
#include "tests/support/run_task.hpp"

namespace sm {
namespace {

using test::run;

// read_catalog takes the catalogue as a list of text chunks, and here the whole text is passed as
// one chunk.
Result<std::vector<iprd::CatalogEntry>> read(const std::string& text) {
    return iprd::read_catalog(std::vector<std::string>{text});
}

// A record with a name and one stream, in object form.
std::string record(const std::string& id, const std::string& name, const std::string& url,
                   const std::string& more = "") {
    // The extra text is spliced in after the streams array and before the closing brace, so it
    // must begin with a comma.
    return R"({"id":")" + id + R"(","name":")" + name + R"(","streams":[{"url":")" + url + R"("}])" + more +
           "}";
}

// Records are joined with commas and no separator after the last one, giving {"stations":[...]}.
std::string catalog(const std::vector<std::string>& records) {
    std::string out = R"({"stations":[)";
    for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
    return out + "]}";
}

// ---------------------------------------------------------------- the record rules

TEST(ReadCatalog, RecordRules) {
    // The catalogue is either an object whose stations key holds the records, or an array with
    // exactly one element holding them. Only white space may follow it, and a repeated key
    // anywhere is refused. A bitrate must be a plain integer from 0 to 4294967295, without a
    // fraction, an exponent or a minus sign (not even -0). A record may be an array in fixed order
    // with trailing values left out but never extra ones. The two-value array has no stream, so it
    // gives no station.
    const std::string ok = record("a", "A", "http://a.example/");
    struct Case {
        const char* what;
        std::string text;
        int stations;  // -1: "Invalid directory"
    } cases[] = {
        {"no stations key", "{}", 0},
        {"empty list", R"({"stations":[]})", 0},
        {"white space after", "{\"stations\":[]} \r\n\t", 0},
        {"text after", R"({"stations":[]} x)", -1},
        {"stations null", R"({"stations":null})", -1},
        {"stations an object", R"({"stations":{}})", -1},
        {"stations given twice", R"({"stations":[],"stations":[]})", -1},
        {"the catalogue as an array", "[[" + ok + "]]", 1},
        {"the catalogue as an empty array", "[]", 0},
        {"a catalogue array too long", "[[],1]", -1},
        {"not an object", R"("stations")", -1},
        {"null document", "null", -1},
        {"name null", catalog({R"({"name":null})"}), -1},
        {"id a number", catalog({R"({"id":5,"name":"A"})"}), -1},
        {"bitrate 128.5", catalog({R"({"name":"A","streams":[{"url":"http://a/","bitrate":128.5}]})"}), -1},
        {"bitrate 1e2", catalog({R"({"name":"A","streams":[{"url":"http://a/","bitrate":1e2}]})"}), -1},
        {"bitrate a string", catalog({R"({"name":"A","streams":[{"url":"http://a/","bitrate":"128"}]})"}),
         -1},
        {"bitrate negative", catalog({R"({"name":"A","streams":[{"url":"http://a/","bitrate":-1}]})"}), -1},
        {"bitrate minus zero", catalog({R"({"name":"A","streams":[{"url":"http://a/","bitrate":-0}]})"}), -1},
        {"bitrate past 32 bits",
         catalog({R"({"name":"A","streams":[{"url":"http://a/","bitrate":4294967296}]})"}), -1},
        {"bitrate at 32 bits",
         catalog({R"({"name":"A","streams":[{"url":"http://a/","bitrate":4294967295}]})"}), 1},
        {"a genre not a string", catalog({R"({"name":"A","genres":["rock",1]})"}), -1},
        {"genres a string", catalog({R"({"name":"A","genres":"rock"})"}), -1},
        {"streams null", catalog({R"({"name":"A","streams":null})"}), -1},
        {"a stream null", catalog({R"({"name":"A","streams":[null]})"}), -1},
        {"a known key twice", catalog({R"({"name":"A","name":"B"})"}), -1},
        {"an unknown key twice", catalog({R"({"name":"A","x":1,"x":[2]})"}), -1},
        {"a stream key twice", catalog({R"({"name":"A","streams":[{"url":"http://a/","url":"http://b/"}]})"}),
         -1},
        {"unknown keys of any kind skipped",
         R"({"v":{"a":[1,{"b":null}],"c":-2.5},"stations":[)" +
             record("a", "A", "http://a/", R"(,"x":{"y":[true]})") + R"(],"w":"z"})",
         1},
        {"a record as an array",
         catalog({R"(["i","Name","US",["English"],["Rock"],"http://home/",[["http://s/","MP3",128]]])"}), 1},
        {"a record array with trailing values missing", catalog({R"(["i","Name"])"}), 0},
        {"a record array too long", catalog({R"(["i","N","","[]","[]","","[]",1])"}), -1},
        {"a stream array too long", catalog({R"({"name":"A","streams":[["http://a/","MP3",1,2]]})"}), -1},
        {"a record neither object nor array", catalog({"1"}), -1},
    };
    // Any rule broken anywhere rejects the whole text with one decode error "Invalid directory".
    // No bad record is skipped.
    for (const Case& c : cases) {
        auto entries = read(c.text);
        if (c.stations < 0) {
            EXPECT_EQ(test::error_of(entries), Error::decode("Invalid directory")) << c.what;
        } else {
            ASSERT_TRUE(entries) << c.what;
            EXPECT_EQ(entries->size(), static_cast<std::size_t>(c.stations)) << c.what;
        }
    }
    // The array form fills the fields in key order.
    auto entries =
        read(catalog({R"(["i","Name","US",["English"],["Rock"],"http://home/",[["http://s/","MP3",128]]])"}));
    ASSERT_TRUE(entries);
    const Station& s = entries->front().station;
    EXPECT_EQ(s.id, "iprd:i");
    EXPECT_EQ(s.url, "http://s/");
    EXPECT_EQ(s.details->language, "English");
    EXPECT_EQ(s.details->homepage, "http://home/");
    EXPECT_EQ(s.info, "Rock, US, MP3 128k");
}

// ---------------------------------------------------------------- records to stations

iprd::Raw raw(std::string id, std::string name, std::vector<std::string> urls) {
    // Each stream starts with an empty format and a zero bitrate, which the tests below read as no
    // codec and no rate.
    iprd::Raw r;
    r.id = std::move(id);
    r.name = std::move(name);
    for (auto& u : urls) r.streams.push_back({std::move(u), "", 0});
    return r;
}

TEST(ToStations, UsableRecordsAndTheirStations) {
    std::vector<iprd::Raw> records;
    records.push_back(raw("blank", " \t\u3000", {"http://blank.example/"}));
    records.push_back(raw("unusable", "Unusable",
                          {"ftp://a.example/", "/relative", "http://user:pw@a.example/",
                           "http://:pw@a.example/", "mailto:x@y"}));
    records.push_back(raw("second", "Second Usable", {"rtsp://a.example/", " HTTP://Example.COM:80 "}));
    records.push_back(raw("dup", "Same Address", {"http://example.com/"}));  // written alike: dropped
    records.push_back(raw("second", "Same Id", {"https://other.example/x"}));
    iprd::Raw full = raw(" full ", " Full ", {"https://full.example/live"});
    full.streams.front().format = " MP3 ";
    full.streams.front().bitrate = 128;
    // The empty genre is dropped. info and details show only the first three genres, while
    // entry.genres keeps all four in lower case for the folders.
    full.genres = {" Rock ", "", "Pop", "Jazz", "Blues"};
    full.country = " US ";
    full.language = {" English", "French "};
    full.website = " https://full.example/ ";
    records.push_back(full);
    iprd::Raw bare = raw("", "Bare", {"http://bare.example/"});
    // The format "UnKnOwN", in any letter case, counts as no codec, so bare gets no info and empty
    // Details.
    bare.streams.front().format = "UnKnOwN";
    records.push_back(bare);
    iprd::Raw rate_only = raw("r", "Rate Only", {"http://rate.example/"});
    rate_only.streams.front().bitrate = 64;
    records.push_back(rate_only);

    const auto entries = iprd::to_stations(records);
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.station.id + " " + e.station.url);
    EXPECT_EQ(ids, (std::vector<std::string>{"iprd:second http://example.com/",
                                             "iprd:second https://other.example/x",
                                             "iprd:full https://full.example/live",
                                             "iprd: http://bare.example/", "iprd:r http://rate.example/"}));

    const iprd::CatalogEntry& f = entries[2];
    EXPECT_EQ(f.station.name, "Full");
    EXPECT_EQ(f.station.source, SourceKind(SourceKind::Tag::Iprd));
    EXPECT_EQ(f.station.info, "Rock, Pop, Jazz, US, MP3 128k");
    EXPECT_EQ(f.station.details->genre, "Rock, Pop, Jazz");
    EXPECT_EQ(f.station.details->country, "US");
    EXPECT_EQ(f.station.details->codec, "MP3");
    EXPECT_EQ(f.station.details->bitrate_kbps, 128u);
    EXPECT_EQ(f.station.details->language, "English, French");
    EXPECT_EQ(f.station.details->homepage, "https://full.example/");
    EXPECT_FALSE(f.station.details->location || f.station.details->slogan || f.station.details->call_sign ||
                 f.station.details->unavailable);
    EXPECT_EQ(f.genres, (std::vector<std::string>{"rock", "pop", "jazz", "blues"}));
    EXPECT_EQ(f.country, "US");
    EXPECT_EQ(f.codec, "MP3");
    EXPECT_EQ(f.bitrate, 128u);

    const iprd::CatalogEntry& b = entries[3];
    EXPECT_EQ(b.station.info, std::nullopt);
    EXPECT_EQ(b.station.details, Details{});
    EXPECT_EQ(b.codec, "");
    // With a bitrate and no format, info is just the rate with a k: "64k".
    EXPECT_EQ(entries[4].station.info, "64k");
}

// ---------------------------------------------------------------- folders

iprd::CatalogEntry entry(std::string name, std::string country, std::vector<std::string> genres) {
    // This builds an entry directly, without going through read_catalog. The stream address is
    // derived from the name.
    iprd::CatalogEntry e;
    e.station.id = "iprd:" + name;
    e.station.name = name;
    e.station.url = "http://example.com/" + name;
    e.country = std::move(country);
    e.genres = std::move(genres);
    return e;
}

// Every row is expected to be a folder, and each gives its id and display name.
std::vector<std::pair<std::string, std::string>> folders(const Rows& rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : rows) out.emplace_back(r.as_folder()->id, r.as_folder()->name);
    return out;
}

TEST(Folders, CountriesAndGenres) {
    const std::vector<iprd::CatalogEntry> entries = {
        entry("a", "US", {"classic rock"}),
        entry("b", "Österreich", {"ßtation", "élan"}),
        entry("c", "", {}),
        entry("d", "US", {"classic rock", "classic rock"}),
        entry("e", "Brazil", {"jazz & blues"}),
    };
    // Countries are ordered by the bytes of their text, so "Österreich" (starting with byte 0xC3)
    // follows ASCII names. The empty country gives no folder, and ids escape the UTF-8 bytes.
    EXPECT_EQ(folders(iprd::country_items(entries)), (std::vector<std::pair<std::string, std::string>>{
                                                         {"iprd/country/Brazil", "Brazil"},
                                                         {"iprd/country/US", "US"},
                                                         {"iprd/country/%C3%96sterreich", "Österreich"}}));
    // "classic rock", listed twice in d, still yields one folder. Display names capitalise the
    // first letter with full case mapping, so "ß" becomes "SS" and "é" becomes "É".
    EXPECT_EQ(folders(iprd::genre_items(entries)), (std::vector<std::pair<std::string, std::string>>{
                                                       {"iprd/genre/classic%20rock", "Classic rock"},
                                                       {"iprd/genre/jazz%20%26%20blues", "Jazz & blues"},
                                                       {"iprd/genre/%C3%9Ftation", "SStation"},
                                                       {"iprd/genre/%C3%A9lan", "Élan"},
                                                   }));

    // 150 genres: the 100 most listed (ties by text), then alphabetical.
    std::vector<iprd::CatalogEntry> many;
    // Worked through: g000..g009 (3 each) take the first 10 places. 90 of the 100 two-count genres
    // fill the rest, and the tie by text keeps g050..g139. The single-count g010..g049 drop out.
    // Printed alphabetically, index 10 is g050.
    for (int g = 0; g < 150; ++g) {
        char name[16];
        std::snprintf(name, sizeof name, "g%03d", g);
        // g000..g049 once, g050..g149 twice; g000..g009 a third time.
        const int times = (g < 10 ? 3 : g < 50 ? 1 : 2);
        for (int t = 0; t < times; ++t)
            many.push_back(entry(std::string(name) + "-" + std::to_string(t), "", {name}));
    }
    const auto genres = folders(iprd::genre_items(many));
    ASSERT_EQ(genres.size(), 100u);
    EXPECT_EQ(genres.front().first, "iprd/genre/g000");
    EXPECT_EQ(genres[9].first, "iprd/genre/g009");
    EXPECT_EQ(genres[10].first, "iprd/genre/g050");
    EXPECT_EQ(genres.back().first, "iprd/genre/g139");  // g140..g149 lose the tie by text
}

// Only names match, without regard to letter case. "Rock", whose country and genre are both jazz,
// is not found. Default order lists by name bytes, so "Ünïcode" comes last, and Name with reverse
// flips that order. A blank query gives nothing, and 150 "Talk" matches are cut to 100.
TEST(Search, ByNameOnly) {
    std::vector<iprd::CatalogEntry> entries = {entry("Smooth Jazz FM", "US", {"jazz"}),
                                               entry("Rock", "jazz", {"jazz"}),
                                               entry("JAZZ Classics", "", {}), entry("Ünïcode Jazz", "", {})};
    for (int i = 0; i < 150; ++i) entries.push_back(entry("Talk " + std::to_string(i), "", {}));
    auto names = [](const std::vector<Station>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.name);
        return out;
    };
    EXPECT_EQ(names(iprd::search_entries(entries, "  Jazz ", StationOrder::Default, false)),
              (std::vector<std::string>{"JAZZ Classics", "Smooth Jazz FM", "Ünïcode Jazz"}));
    EXPECT_EQ(names(iprd::search_entries(entries, "jazz", StationOrder::Name, true)),
              (std::vector<std::string>{"Ünïcode Jazz", "Smooth Jazz FM", "JAZZ Classics"}));
    EXPECT_TRUE(iprd::search_entries(entries, " \t", StationOrder::Default, false).empty());
    EXPECT_EQ(iprd::search_entries(entries, "talk", StationOrder::Default, false).size(), 100u);
}

// ---------------------------------------------------------------- browsing

class Browse : public ::testing::Test {
protected:
    // Proxy variables are cleared once for the suite, before any client is built.
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    void SetUp() override {
        // Every GET answers with whatever body holds at that moment and counts one hit. Tests set
        // body before their first catalogue read, and hits shows how often the catalogue was
        // downloaded.
        http.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(body, "application/json");
        });
        http.start();
        SourceEndpoints e = SourceEndpoints::defaults();
        e.iprd_base = http.url("");
        auto client = net::build_client();
        ASSERT_TRUE(client);
        sources = Sources::create(*client, e);
    }

    // A failed browse records a test failure and returns no rows, so the empty-row checks also
    // need this expectation to pass.
    Rows browse(std::string node, StationOrder order = StationOrder::Default, bool reverse = false) {
        auto r = run(runtime, sources::browse(sources, std::move(node), order, reverse));
        EXPECT_TRUE(r) << test::error_of(r).fmt();
        return r ? std::move(*r) : Rows{};
    }

    std::atomic<int> hits{0};
    std::string body;
    test::HttpServer http;
    rt::RuntimeHandle runtime = test::new_runtime();
    SourcesHandle sources;
};

std::vector<std::string> row_ids(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if (const auto* f = r.as_folder()) out.push_back("folder " + f->id);
        if (const auto* s = r.as_station()) out.push_back(s->id);
        if (const auto* m = r.as_more()) out.push_back("more " + m->id);
    }
    return out;
}

// The root and the malformed nodes are answered without a download, which hits == 0 confirms. The
// country list has "Österreich" and "österreich", since countries are told apart by letter case.
// The rock records have no country, so they give no folder. The genre list holds only the
// lower-cased "rock".
TEST_F(Browse, NodesPagesAndFilters) {
    // 101 stations in Österreich named backwards, 250 of genre rock, one of "Rock".
    std::vector<std::string> records;
    for (int i = 0; i < 101; ++i)
        records.push_back(record("at" + std::to_string(i), "Station " + std::to_string(2000 - i),
                                 "http://at.example/" + std::to_string(i), R"(,"country":"Österreich")"));
    for (int i = 0; i < 250; ++i)
        records.push_back(record("r" + std::to_string(i), "Rock " + std::to_string(1000 + i),
                                 "http://rock.example/" + std::to_string(i), R"(,"genres":["Rock"])"));
    records.push_back(record("cap", "Capital", "http://cap.example/", R"(,"country":"österreich")"));
    body = catalog(records);

    EXPECT_EQ(row_ids(browse("iprd")),
              (std::vector<std::string>{"folder iprd/countries", "folder iprd/genres"}));
    EXPECT_EQ(hits, 0);
    for (const char* node : {"iprd/top", "iprd/country", "iprd/genre", "iprd/countries/x", "iprd@100"})
        EXPECT_TRUE(browse(node).empty()) << node;
    EXPECT_EQ(hits, 0);

    const auto countries = row_ids(browse("iprd/countries"));
    EXPECT_EQ(countries.size(), 2u);
    EXPECT_EQ(row_ids(browse("iprd/countries@100")), countries);  // whole, the offset ignored
    EXPECT_EQ(row_ids(browse("iprd/genres")), (std::vector<std::string>{"folder iprd/genre/rock"}));

    // 101 stations: 100 and a More row, then the one left.
    const std::string at = "iprd/country/%C3%96sterreich";
    // Names run "Station 2000" down to "Station 1900", so at100 sorts first. A page holds 100
    // stations, and the More row carries the next offset, @100.
    auto first = row_ids(browse(at));
    ASSERT_EQ(first.size(), 101u);
    EXPECT_EQ(first.front(), "iprd:at100");  // "Station 1900" sorts first
    EXPECT_EQ(first.back(), "more " + at + "@100");
    EXPECT_EQ(row_ids(browse(at + "@100")), (std::vector<std::string>{"iprd:at0"}));
    // Lower-case escapes read alike; the letter case of the country counts.
    EXPECT_EQ(row_ids(browse("iprd/country/%c3%96sterreich@100")), (std::vector<std::string>{"iprd:at0"}));
    EXPECT_EQ(row_ids(browse("iprd/country/%C3%B6sterreich")), (std::vector<std::string>{"iprd:cap"}));
    // The 250 rock records have no country, so the empty country node lists them: 100 and a More
    // row.
    EXPECT_EQ(row_ids(browse("iprd/country/")).size(), 101u);  // the stations without a country: 100 and More

    // 250 of a genre: More at 0 and 100, none at 200; upper case keeps nothing.
    EXPECT_EQ(row_ids(browse("iprd/genre/rock")).back(), "more iprd/genre/rock@100");
    EXPECT_EQ(row_ids(browse("iprd/genre/rock@100")).back(), "more iprd/genre/rock@200");
    auto last = row_ids(browse("iprd/genre/rock@200"));
    EXPECT_EQ(last.size(), 50u);
    EXPECT_EQ(last.back(), "iprd:r249");
    // An offset at the end gives no rows. Genres are stored in lower case, so "Rock" matches
    // nothing.
    EXPECT_TRUE(browse("iprd/genre/rock@250").empty());
    EXPECT_TRUE(browse("iprd/genre/Rock").empty());
    // The order reverses the name order.
    EXPECT_EQ(row_ids(browse("iprd/genre/rock", StationOrder::Name, true)).front(), "iprd:r249");
    // Every browse above shares the single catalogue download.
    EXPECT_EQ(hits, 1);  // one download for all of it
}

TEST_F(Browse, ACatalogueWithoutStationsIsKeptToo) {
    // An empty object is a valid empty catalogue, and it is kept: three browses cost one request.
    body = "{}";
    EXPECT_TRUE(browse("iprd/countries").empty());
    EXPECT_TRUE(browse("iprd/genres").empty());
    EXPECT_TRUE(browse("iprd/genre/rock").empty());
    EXPECT_EQ(hits, 1);
    // A failure reaches the dispatcher as its text.
    auto other = Sources::create(sources->client, [&] {
        SourceEndpoints e = SourceEndpoints::defaults();
        e.iprd_base = http.url("/missing");
        return e;
    }());
    body = "[";
    auto r = run(runtime, sources::browse(other, "iprd/genres", StationOrder::Default, false));
    EXPECT_EQ(test::error_of(r), Error::decode("Invalid directory"));
}

TEST_F(Browse, SearchAloneAndAmongTheDirectories) {
    body = catalog({record("1", "Smooth Jazz", "http://a.example/"), record("2", "Talk", "http://b.example/"),
                    record("3", "Jazz Cafe", "http://c.example/")});
    auto names = [](const std::vector<Station>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.name);
        return out;
    };
    // A blank name asks nothing.
    sources::SearchQuery blank;
    blank.name = " \t";
    blank.tag = "jazz";
    auto none = run(runtime, iprd::search(sources, blank));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(hits, 0);

    sources::SearchQuery query;
    query.name = "JAZZ";
    query.order = StationOrder::Name;
    query.reverse = true;
    // "JAZZ" matches without regard to case, and Name order reversed puts "Smooth Jazz" before
    // "Jazz Cafe".
    auto found = run(runtime, iprd::search(sources, query));
    ASSERT_TRUE(found) << test::error_of(found).fmt();
    EXPECT_EQ(names(*found), (std::vector<std::string>{"Smooth Jazz", "Jazz Cafe"}));

    // Registered in its slot of the search across directories (the others
    // switched off, so that nothing leaves the machine).
    sources->set_disabled({"rb", "icecast"});
    query.reverse = false;
    const auto lists = run(runtime, sources::search_all_sources(sources, query));
    const auto slots = sources::search_slots();
    const auto at = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.key == "iprd"; });
    ASSERT_NE(at, slots.end());
    // The result lists line up with search_slots, so the iprd list is found at its slot's index.
    // hits stays 1 because the catalogue from the first search is reused.
    ASSERT_EQ(lists.size(), slots.size());
    EXPECT_EQ(names(lists[static_cast<std::size_t>(at - slots.begin())]),
              (std::vector<std::string>{"Jazz Cafe", "Smooth Jazz"}));
    EXPECT_EQ(hits, 1);
}

}  // namespace
}  // namespace sm
