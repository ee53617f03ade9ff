// The Icecast directory client: the document rules, entries to stations,
// the genre folders, the pages and the search.

#include "core/sources/icecast.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/http_server.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/result.hpp"
#include "tests/support/run_task.hpp"

namespace sm {
namespace {

using test::run;

// Tests the Icecast directory client from raw XML to browse rows. It covers which documents parse
// and how field text is decoded, and how a RawEntry becomes a station: codec from MIME type,
// address normalization, bit rate parsing and info text. It also covers dropping duplicate
// addresses, genre folders, search by name and genre, and paging through browse against a loopback
// server that serves one XML body. entry_xml and raw build inputs that differ only in the field
// under test. The browsing fixture's hit counter shows one fetch serving every node of a test.
std::string entry_xml(const std::string& name, const std::string& url, const std::string& type = "audio/mpeg",
                      const std::string& genre = "", const std::string& bitrate = "") {
    // Values are pasted in unescaped, so callers pass only text without markup characters.
    return "<entry><server_name>" + name + "</server_name><listen_url>" + url + "</listen_url><server_type>" +
           type + "</server_type><genre>" + genre + "</genre><bitrate>" + bitrate + "</bitrate></entry>";
}

// ---------------------------------------------------------------- the document

TEST(ParseDirectory, DocumentRules) {
    // Only lower-case "entry" children count, under a root of any name. A repeated known field,
    // even an empty one, makes the whole document unreadable, while a repeated unknown child or a
    // field in another case does not. White space may surround the root but other text may not.
    struct Case {
        const char* what;
        std::string text;
        int entries;  // -1: unreadable
    } cases[] = {
        {"no entries", "<directory/>", 0},
        {"the root's name is not checked", "<anything><entry/></anything>", 1},
        {"other children of the root ignored", "<directory><meta>x</meta><entry/><Entry/></directory>", 1},
        {"empty body", "", -1},
        {"not XML", "{\"stations\":[]}", -1},
        {"unclosed element", "<directory><entry>", -1},
        {"mismatched end", "<directory><entry></directory></entry>", -1},
        {"two roots", "<directory/><directory/>", -1},
        {"text after the root", "<directory/>trailing", -1},
        {"text before the root", "leading<directory/>", -1},
        {"white space around the root", " \n<directory/>\n ", 0},
        {"nothing but a comment", "<!-- c -->", -1},
        {"a doubled field", "<directory><entry><genre>a</genre><genre>b</genre></entry></directory>", -1},
        {"a doubled field, empty", "<directory><entry><bitrate/><bitrate></bitrate></entry></directory>", -1},
        {"a doubled unknown child is fine",
         "<directory><entry><channels>2</channels><channels>2</channels></entry></directory>", 1},
        {"fields differing in case are other children",
         "<directory><entry><genre>a</genre><Genre>b</Genre></entry></directory>", 1},
        {"declaration, comments and instructions",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- c --><?pi x?><directory><entry/></directory>", 1},
    };
    for (const Case& c : cases) {
        // An unreadable document is counted as -1 so it compares against the same column as a real
        // entry count.
        auto d = icecast::parse_directory(c.text);
        EXPECT_EQ(d ? static_cast<int>(d->entries.size()) : -1, c.entries) << c.what;
    }

    // Entity and numeric references decode, CDATA passes through unescaped, nested markup adds its
    // text to the field and unknown children such as current_song are skipped. The name keeps its
    // surrounding spaces at this stage.
    auto d = icecast::parse_directory(
        "<directory><entry><server_name> A &amp; B &#233;&#x20AC; "
        "</server_name><listen_url><![CDATA[http://a/?x=1&y=2]]>"
        "</listen_url><server_type>audio/mpeg</server_type><current_song>x</current_song>"
        "<genre>Rock<b>Pop</b></genre></entry></directory>");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->entries[0].server_name, " A & B é€ ");
    EXPECT_EQ(d->entries[0].listen_url, "http://a/?x=1&y=2");
    EXPECT_EQ(d->entries[0].genre, "RockPop");  // the element's whole text
    // A field missing from the entry reads as an empty string.
    EXPECT_EQ(d->entries[0].bitrate, "");

    // A reference to no character is one U+FFFD, and what follows it stays; a CDATA section holds
    // no references.
    d = icecast::parse_directory(
        "<d><entry><server_name>a&#0;b&#xD800;c&#x110000;</server_name>"
        "<genre><![CDATA[&#0;]]>&#0;x</genre></entry></d>");
    ASSERT_TRUE(d);
    // NUL, the lone surrogate D800 and 110000, which lies past the last code point, each give one
    // U+FFFD, and the text between them stays.
    EXPECT_EQ(d->entries[0].server_name, "a\uFFFDb\uFFFDc\uFFFD");
    // Inside CDATA "&#0;" stays literal, while the same reference outside it becomes U+FFFD.
    EXPECT_EQ(d->entries[0].genre, "&#0;\uFFFDx");
}

TEST(ParseDirectory, EntitiesOfADocumentTypeNeverExpand) {
    // A thousand levels of a thousand references would be 10^3000 bytes
    // expanded; read, they are the text as written or nothing.
    std::string dtd = "<!DOCTYPE directory [<!ENTITY e0 \"boom\">";
    // Each level holds ten references to the one below, so e999 would stand for ten to the 999th
    // copies of "boom".
    for (int i = 1; i < 1000; ++i) {
        dtd += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) dtd += "&e" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    dtd += "]>";
    const std::string text =
        dtd + "<directory><entry><server_name>&e999;</server_name><genre>&e0;</genre></entry></directory>";
    auto d = icecast::parse_directory(text);
    // Either outcome passes: the parser may reject the document, but if it reads it, the
    // references must stay as written text.
    if (d) {
        ASSERT_EQ(d->entries.size(), 1u);
        EXPECT_EQ(d->entries[0].server_name, "&e999;");
        EXPECT_EQ(d->entries[0].genre, "&e0;");
    }
    // An external entity names a file that is never read either.
    auto external = icecast::parse_directory(
        "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><d><entry><genre>&x;</genre></entry></d>");
    // As above, a parse may fail, but a successful one must leave "&x;" unexpanded.
    if (external) {
        EXPECT_EQ(external->entries[0].genre, "&x;");
    }
}

// ---------------------------------------------------------------- entries to stations

icecast::RawEntry raw(std::string name, std::string url, std::string type = "audio/mpeg",
                      std::string genre = "", std::string bitrate = "") {
    // Type, genre and bit rate default to a plain MP3 entry with no genre and no rate, so each
    // case varies one field.
    return {std::move(name), std::move(url), std::move(type), std::move(genre), std::move(bitrate)};
}

TEST(ToStation, MimeTypes) {
    struct Case {
        std::string type;
        std::optional<std::string> codec;
    } cases[] = {
        {"audio/mpeg", "audio/mpeg"},
        {"audio/mpeg; charset=utf-8", "audio/mpeg"},
        {"AUDIO/MPEG", "audio/mpeg"},
        {" audio/aacp ;x", "audio/aacp"},
        {"audio/mp3", "audio/mp3"},
        {"audio/x-mpeg", "audio/x-mpeg"},
        {"audio/aac", "audio/aac"},
        {"audio/ogg", "audio/ogg"},
        {"application/ogg", "application/ogg"},
        {"audio/opus", std::nullopt},
        {"audio/flac", std::nullopt},
        {"video/mp4", std::nullopt},
        {"", std::nullopt},
        {"audio/mpegurl", std::nullopt},
    };
    // Parameters after ";" and surrounding spaces go and the type is lowered. Only the listed
    // MPEG, AAC and Ogg types are accepted.
    for (const Case& c : cases) {
        auto e = icecast::to_station(raw("A", "http://a.example/", c.type));
        // A type that is not accepted drops the whole entry, not just its codec.
        EXPECT_EQ(e ? std::optional(e->codec) : std::nullopt, c.codec) << c.type;
        if (e) {
            // The codec is stored both on the entry and in the station's details.
            EXPECT_EQ(e->station.details->codec, c.codec) << c.type;
        }
    }
}

TEST(ToStation, AddressesNamesAndBitRates) {
    struct AddressCase {
        std::string url;
        std::optional<std::string> kept;
    } addresses[] = {
        {" http://Radio.Example:8000/live ", "http://radio.example:8000/live"},
        {"http://radio.example:80", "http://radio.example/"},
        {"https://radio.example:443/a", "https://radio.example/a"},
        {"/live", std::nullopt},
        {"ftp://radio.example/", std::nullopt},
        {"http://user@radio.example/", std::nullopt},
        {"http://user:pw@radio.example/", std::nullopt},
        {"", std::nullopt},
    };
    // Addresses are trimmed, the host is lowered and a default port is removed, adding "/" when
    // the path is empty. Relative, non-HTTP, user-info and empty addresses drop the entry.
    for (const auto& c : addresses) {
        auto e = icecast::to_station(raw("A", c.url));
        EXPECT_EQ(e ? std::optional(e->station.url) : std::nullopt, c.kept) << c.url;
    }
    // A name that is only white space drops the entry too.
    EXPECT_FALSE(icecast::to_station(raw(" \n ", "http://a/")));

    struct RateCase {
        std::string text;
        std::uint32_t rate;
    } rates[] = {
        {" 128 ", 128},    {"+128", 128}, {"0", 0},   {"abc", 0},         {"-5", 0},
        {"", 0},           {"12k", 0},    {"++1", 0}, {"99999999999", 0}, {"4294967295", 4294967295u},
        {"4294967296", 0},
    };
    // A rate is optional spaces, at most one "+", then digits that fit 32 bits. Anything else,
    // including 4294967296, reads as 0, and 0 means no rate, so details hold nothing and the info
    // shows only the genre.
    for (const auto& c : rates) {
        auto e = icecast::to_station(raw("A", "http://a/", "audio/mpeg", "Rock", c.text));
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(e->bitrate, c.rate) << c.text;
        EXPECT_EQ(e->station.details->bitrate_kbps, c.rate ? std::optional(c.rate) : std::nullopt) << c.text;
        EXPECT_EQ(e->station.info, c.rate ? "Rock, " + std::to_string(c.rate) + "k" : "Rock") << c.text;
    }

    auto e =
        icecast::to_station(raw(" Name ", "http://radio.example:8000/live", "audio/mpeg", " Jazz ", "64"));
    ASSERT_TRUE(e);
    // The id is "icecast:" plus the normalized address percent-encoded; even the dots are encoded
    // here.
    EXPECT_EQ(e->station.id, "icecast:http%3A%2F%2Fradio%2Eexample%3A8000%2Flive");
    EXPECT_EQ(e->station.name, "Name");
    EXPECT_EQ(e->station.source, SourceKind(SourceKind::Tag::Icecast));
    EXPECT_EQ(e->station.details->genre, "Jazz");
    EXPECT_EQ(e->genre, "Jazz");
    // Icecast entries carry no country, homepage or language.
    EXPECT_FALSE(e->station.details->country || e->station.details->homepage || e->station.details->language);
    auto bare = icecast::to_station(raw("Bare", "http://a/"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->station.info, std::nullopt);
    // With no genre, the info is the rate alone; with neither, as in "bare", there is no info.
    EXPECT_EQ(icecast::to_station(raw("64 only", "http://b/", "audio/mpeg", "", "64"))->station.info, "64k");
}

TEST(ToEntries, TheFirstOfAnAddressWins) {
    const std::vector<icecast::RawEntry> raws = {
        raw("First", "http://a.example/live"),
        raw("Second", "http://A.example:80/live"),
        raw("First", "http://b.example/live"),
        raw("Dropped", "http://c.example/", "video/mp4"),
    };
    // "Second" normalizes to the same address as "First" and is dropped, while the later "First"
    // has another address and stays. The video entry fails conversion, which leaves two.
    const auto entries = icecast::to_entries(raws);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].station.url, "http://a.example/live");
    EXPECT_EQ(entries[0].station.name, "First");
    EXPECT_EQ(entries[1].station.url, "http://b.example/live");
}

// ---------------------------------------------------------------- folders and search

TEST(Folders, GenresAsWrittenSortedWithoutCaseThenByBytes) {
    std::vector<icecast::RawEntry> raws;
    int n = 0;
    for (const char* g : {"rock", "Rock Pop", "Rock", "", "Électro", "ambient", "Rock", "rock"}) {
        raws.push_back(raw("S" + std::to_string(n), "http://a/" + std::to_string(n), "audio/ogg", g));
        ++n;
    }
    // One folder for each distinct genre string, compared with case, so "Rock" and "rock" are
    // separate folders and the duplicates fold into them. The empty genre gives no folder.
    const Rows rows = icecast::genre_items(icecast::to_entries(raws));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : rows) got.emplace_back(r.as_folder()->id, r.as_folder()->name);
    // Sorted without case, with ties broken by bytes, so "Rock" ('R' is 0x52) precedes "rock"
    // (0x72). "Électro" starts with a non-ASCII byte and comes last.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"icecast/genre/ambient", "ambient"},
                       {"icecast/genre/Rock", "Rock"},
                       {"icecast/genre/rock", "rock"},
                       {"icecast/genre/Rock%20Pop", "Rock Pop"},
                       {"icecast/genre/%C3%89lectro", "Électro"},
                   }));
}

TEST(Search, NameAndGenre) {
    std::vector<icecast::RawEntry> raws = {
        raw("Smooth Jazz", "http://a/1", "audio/mpeg", "Lounge"),
        raw("Jazz Rock", "http://a/2", "audio/mpeg", "Rock"),
        raw("Classic", "http://a/3", "audio/mpeg", "Classic Rock"),
        raw("JAZZ Talk", "http://jazz.example/", "audio/mpeg"),
    };
    const auto entries = icecast::to_entries(raws);
    auto names = [](const std::vector<Station>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.name);
        return out;
    };
    // The name is trimmed and matched as a substring of the station name, ignoring case. In these
    // results the order is by name without case.
    EXPECT_EQ(names(icecast::search_entries(entries, " Jazz ", "", StationOrder::Default, false)),
              (std::vector<std::string>{"Jazz Rock", "JAZZ Talk", "Smooth Jazz"}));
    EXPECT_EQ(names(icecast::search_entries(entries, "jazz", "ROCK", StationOrder::Default, false)),
              (std::vector<std::string>{"Jazz Rock"}));
    // The tag is matched against the genre ignoring case, so "Classic Rock" counts for "rock";
    // when both texts are given, both must match.
    EXPECT_EQ(names(icecast::search_entries(entries, "", "rock", StationOrder::Default, false)),
              (std::vector<std::string>{"Classic", "Jazz Rock"}));
    EXPECT_EQ(icecast::search_entries(entries, "", "", StationOrder::Default, false).size(), 4u);
    // The address is not searched: "example" matches no name.
    EXPECT_TRUE(icecast::search_entries(entries, "example", "", StationOrder::Default, false).empty());
    EXPECT_TRUE(icecast::entry_matches("jazz", "", entries[0]));
    EXPECT_FALSE(icecast::entry_matches("jazz", "rock", entries[0]));
}

// ---------------------------------------------------------------- browsing

class Browse : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    // The handler reads body when each request arrives, so a test sets it before browsing.
    void SetUp() override {
        http.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(body, "text/xml");
        });
        http.start();
        SourceEndpoints e = SourceEndpoints::defaults();
        e.icecast_base = http.url("");
        auto client = net::build_client();
        ASSERT_TRUE(client);
        sources = Sources::create(*client, e);
    }

    // Flattens rows to "folder <id>", a station's name or "more <id>".
    std::vector<std::string> browse(std::string node) {
        auto r = run(runtime, sources::browse(sources, std::move(node), StationOrder::Default, false));
        EXPECT_TRUE(r) << test::error_of(r).fmt();
        std::vector<std::string> out;
        if (!r) return out;
        for (const auto& row : *r) {
            if (const auto* f = row.as_folder()) out.push_back("folder " + f->id);
            if (const auto* s = row.as_station()) out.push_back(s->name);
            if (const auto* m = row.as_more()) out.push_back("more " + m->id);
        }
        return out;
    }

    std::atomic<int> hits{0};
    std::string body;
    test::HttpServer http;
    rt::RuntimeHandle runtime = test::new_runtime();
    SourcesHandle sources;
};

TEST_F(Browse, NodesAndPages) {
    body = "<directory>";
    // 250 stations, S1000 to S1249: the first 200 in "Rock Pop", the last 50 in "Rock".
    for (int i = 0; i < 250; ++i)
        body += entry_xml("S" + std::to_string(1000 + i), "http://a.example/" + std::to_string(i),
                          "audio/mpeg", i < 200 ? "Rock Pop" : "Rock");
    body += "</directory>";

    EXPECT_EQ(browse("icecast"), (std::vector<std::string>{"folder icecast/all", "folder icecast/genres"}));
    for (const char* node : {"icecast/top", "icecast/genre", "icecast@5"})
        EXPECT_TRUE(browse(node).empty()) << node;
    // The root and unknown or bare nodes are answered without loading the list.
    EXPECT_EQ(hits, 0);

    auto page = browse("icecast/all");
    // A page holds 100 stations and ends with a More row pointing at the next offset.
    ASSERT_EQ(page.size(), 101u);
    EXPECT_EQ(page.front(), "S1000");
    EXPECT_EQ(page.back(), "more icecast/all@100");
    page = browse("icecast/all@200");
    // From offset 200 the last 50 stations fit, so there is no More row, and offset 250 is past
    // the end.
    EXPECT_EQ(page.size(), 50u);
    EXPECT_EQ(page.back(), "S1249");
    EXPECT_TRUE(browse("icecast/all@250").empty());

    const std::vector<std::string> genres{"folder icecast/genre/Rock", "folder icecast/genre/Rock%20Pop"};
    EXPECT_EQ(browse("icecast/genres"), genres);
    // The genres node ignores a page suffix and lists every genre each time.
    EXPECT_EQ(browse("icecast/genres@100"), genres);
    // Exactly 200 stations: the second page has no More row.
    page = browse("icecast/genre/Rock%20Pop@100");
    EXPECT_EQ(page.size(), 100u);
    EXPECT_EQ(page.back(), "S1199");
    // 50 stations fit one page, so there is no More row.
    EXPECT_EQ(browse("icecast/genre/Rock").size(), 50u);
    // Genre folders match with case, so "rock" finds nothing.
    EXPECT_TRUE(browse("icecast/genre/rock").empty());
    EXPECT_TRUE(browse("icecast/genre/").empty());  // every station has a genre
    // Every listing above came from one fetch; the loaded list was reused between browses.
    EXPECT_EQ(hits, 1);
}

TEST_F(Browse, SearchAloneAndAmongTheDirectories) {
    body = "<directory>" + entry_xml("Smooth Jazz", "http://a.example/", "audio/mpeg", "Lounge") +
           entry_xml("Rock Jazz", "http://b.example/", "audio/mpeg", "Rock") +
           entry_xml("Talk", "http://c.example/", "audio/mpeg", "News") + "</directory>";
    auto names = [](const std::vector<Station>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.name);
        return out;
    };
    // Both texts blank: the whole directory.
    auto all = run(runtime, icecast::search(sources, sources::SearchQuery{}));
    ASSERT_TRUE(all) << test::error_of(all).fmt();
    EXPECT_EQ(names(*all), (std::vector<std::string>{"Rock Jazz", "Smooth Jazz", "Talk"}));
    sources::SearchQuery query;
    query.name = " jazz ";
    query.tag = "ROCK";
    // " jazz " is trimmed and ignores case, and "ROCK" matches only the genre "Rock", so "Smooth
    // Jazz" (Lounge) is left out.
    auto found = run(runtime, icecast::search(sources, query));
    ASSERT_TRUE(found);
    EXPECT_EQ(names(*found), (std::vector<std::string>{"Rock Jazz"}));

    // Among the directories it needs a name, and has its own slot.
    sources->set_disabled({"rb", "iprd"});
    // The icecast share is found by its key in search_slots, and search_all_sources returns one
    // list at each slot position.
    const auto slots = sources::search_slots();
    const auto at =
        std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.key == "icecast"; });
    ASSERT_NE(at, slots.end());
    const std::size_t slot = static_cast<std::size_t>(at - slots.begin());
    auto lists = run(runtime, sources::search_all_sources(sources, query));
    EXPECT_EQ(names(lists.at(slot)), (std::vector<std::string>{"Rock Jazz"}));
    query.name = "";
    lists = run(runtime, sources::search_all_sources(sources, query));
    // With no name the icecast share is empty, even though the tag "ROCK" is still set.
    EXPECT_TRUE(lists.at(slot).empty());
    // A failed load is that source's empty share, nothing more.
    sources->icecast_list.clock = [] { return rt::Clock::now() + std::chrono::hours(1); };
    body = "<directory>";
    query.name = "jazz";
    lists = run(runtime, sources::search_all_sources(sources, query));
    // The combined search hides the parse failure as an empty share, while a direct icecast search
    // reports it as a decode error.
    EXPECT_TRUE(lists.at(slot).empty());
    EXPECT_EQ(test::error_of(run(runtime, icecast::search(sources, query))),
              Error::decode("Invalid directory"));
}

}  // namespace
}  // namespace sm
