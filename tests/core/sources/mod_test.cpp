// Node ids, request helpers, directory rows, the switched-off set, station
// ordering and query matching: everything of the sources module that needs
// no network.

#include "core/sources/mod.hpp"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <random>
#include <stdexcept>

#include "tests/support/stations.hpp"

namespace sm {

// Fails a write of the switched-off set on purpose.
struct SourcesProbe {
    // Sources lets this probe reach write_disabled. The callback clears the set and then throws,
    // so the write fails halfway through. AFailedWriteSwitchesEverythingOffForGood expects every
    // id to count as switched off afterwards, and expects set_disabled not to undo it.
    static void fail_write(Sources& s) {
        s.write_disabled([](auto& set) {
            set.clear();  // half done when it fails
            throw std::runtime_error("write failed");
        });
    }
};

namespace {

// Builds Sources with a null first argument and the default endpoints, which is enough for the
// tests here that reach no network.
SourcesHandle make_sources() { return Sources::create(nullptr, SourceEndpoints::defaults()); }

std::vector<std::string> folder_ids(const Rows& rows) {
    std::vector<std::string> out;
    // A row that is not a folder shows as "?", so a stray station or More row fails the comparison
    // instead of vanishing.
    for (const auto& r : rows) out.push_back(r.as_folder() ? r.as_folder()->id : "?");
    return out;
}

std::vector<std::string> folder_names(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.as_folder() ? r.as_folder()->name : "?");
    return out;
}

// ---------------------------------------------------------------- node ids and requests

TEST(NodeIds, SplitPage) {
    // The expected pages show the rule. Only the text after the last "@" counts, and it must be
    // one optional "+" followed by decimal digits that fit in 64 bits. Anything else gives page 0,
    // including a value one past UINT64_MAX, while the node still ends before that "@". Leading
    // zeros are accepted, and an id with no "@" is all node.
    const std::string max = "18446744073709551615";
    struct Case {
        std::string id;
        std::string node;
        std::uint64_t page;
    } cases[] = {
        {"rb/top", "rb/top", 0},
        {"rb/genre/rock@200", "rb/genre/rock", 200},
        {"rb/top@+200", "rb/top", 200},
        {"rb/top@", "rb/top", 0},
        {"rb/top@x", "rb/top", 0},
        {"rb/top@-5", "rb/top", 0},
        {"rb/top@2x", "rb/top", 0},
        {"rb/top@+", "rb/top", 0},
        {"rb/top@++5", "rb/top", 0},
        {"rb/top@ 5", "rb/top", 0},
        {"a@b@300", "a@b", 300},
        {"a@b@", "a@b", 0},
        {"@7", "", 7},
        {"rb@" + max, "rb", UINT64_MAX},
        {"rb@18446744073709551616", "rb", 0},
        {"rb@99999999999999999999999", "rb", 0},
        {"rb@007", "rb", 7},
    };
    for (const auto& c : cases) {
        auto [node, page] = sources::split_page(c.id);
        EXPECT_EQ(node, c.node) << c.id;
        EXPECT_EQ(page, c.page) << c.id;
        // The node is a view into the id, not a copy.
        EXPECT_EQ(node.data(), c.id.data()) << c.id;
    }
    // source_key is the text before the first "/" or "@". So "/x" has an empty key, and "net/a@b"
    // stays under "net".
    const std::pair<std::string, std::string> keys[] = {
        {"rb/top@100", "rb"},
        {"rb@100", "rb"},
        {"rb", "rb"},
        {"internet-radio/page/x", "internet-radio"},
        {"", ""},
        {"/x", ""},
        {"net/a@b", "net"},
    };
    for (const auto& [id, key] : keys) EXPECT_EQ(sources::source_key(id), key) << id;
}

TEST(NodeIds, Encoding) {
    // Every byte except ASCII letters and digits is written as "%" plus two uppercase hex digits.
    // This includes "-", "_", "." and "~", and bytes that are not UTF-8 are encoded the same way.
    const std::pair<std::string, std::string> encode[] = {
        {"Rock & Roll", "Rock%20%26%20Roll"},
        {"drum-n-bass", "drum%2Dn%2Dbass"},
        {"a_b.c~d", "a%5Fb%2Ec%7Ed"},
        {"Ö", "%C3%96"},
        {"100%", "100%25"},
        {"a+b/c@d", "a%2Bb%2Fc%40d"},
        {std::string("\0\x1f\x7f\xff", 4), "%00%1F%7F%FF"},
        {"", ""},
    };
    for (const auto& [in, want] : encode) EXPECT_EQ(sources::encode_segment(in), want) << in;

    // Decoding accepts either hex case and leaves a "%" without two hex digits as it is. It does
    // not turn "+" into a space. Bytes that do not form UTF-8 become U+FFFD, one per maximal
    // subpart, so "%E2%82" gives a single replacement.
    const std::pair<std::string, std::string> decode[] = {
        {"Rock%20%26%20Roll", "Rock & Roll"},
        {"%c3%96", "Ö"},
        {"%C3%96", "Ö"},
        {"%4a", "J"},
        {"%G1", "%G1"},
        {"a%", "a%"},
        {"a%4", "a%4"},
        {"%%41", "%A"},
        {"a+b", "a+b"},
        {"%FF", "\xEF\xBF\xBD"},
        {"%C3x", "\xEF\xBF\xBDx"},
        {"%E2%82", "\xEF\xBF\xBD"},  // one maximal subpart, one replacement
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [in, want] : decode) EXPECT_EQ(sources::decode_segment(in), want) << in;

    // Decoding gives back any encoded text, bytes that are not UTF-8 aside.
    std::mt19937 gen(23);
    // Every piece is valid UTF-8, so any string built from them must come back unchanged. The "%"
    // and "%41" pieces check that literal percent signs survive the round trip.
    const std::string alphabet[] = {"a", "Z", "0", " ", "%", "+",  "@",  "/",
                                    "-", "é", "ß", "€", "𝄞", "\t", "%41"};
    // The fixed seed 23 makes the 500 strings, each of up to 11 pieces, the same on every run.
    for (int round = 0; round < 500; ++round) {
        std::string s;
        const int n = static_cast<int>(gen() % 12);
        for (int i = 0; i < n; ++i) s += alphabet[gen() % std::size(alphabet)];
        EXPECT_EQ(sources::decode_segment(sources::encode_segment(s)), s) << s;
    }
}

TEST(NodeIds, JoinUrlAndSmallHelpers) {
    // join_url drops the trailing slashes of the base and appends the path unchanged. No slash is
    // added, so "x" and "y" give "xy", and extra leading slashes of the path stay.
    struct Case {
        const char* base;
        const char* path;
        const char* want;
    } cases[] = {
        {"x/", "/y", "x/y"},   {"x///", "/y", "x/y"},
        {"x", "y", "xy"},      {"", "/y", "/y"},
        {"///", "/y", "/y"},   {"x/", "", "x"},
        {"x/", "//y", "x//y"}, {"https://h/api/", "/a?b=1", "https://h/api/a?b=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sources::join_url(c.base, c.path), c.want) << c.base << " + " << c.path;

    EXPECT_EQ(sources::bad_reply(), Error::network("Bad reply"));
    EXPECT_EQ(sources::bad_reply().fmt(), "Bad reply");

    using V = std::vector<std::string_view>;
    // Only empty strings are dropped; a single space is kept.
    EXPECT_EQ(sources::collect_nonempty({"a", "", " ", "b"}), (V{"a", " ", "b"}));
    EXPECT_EQ(sources::collect_nonempty({"", ""}), V{});

    // more_at spells the page as "@" plus the offset, which is the same form split_page reads
    // back.
    EXPECT_EQ(BrowseItem::more_at("rb/top", 200), BrowseItem::more("rb/top@200"));
    EXPECT_EQ(BrowseItem::folder_with_id("a", "A & Ö"), BrowseItem::folder("a", "A & Ö"));
    EXPECT_EQ(BrowseItem::folder_from_pair({"x", "y"}), BrowseItem::folder("x", "y"));
}

TEST(NodeIds, CodeHostDirectoryRows) {
    // All trailing slashes of the base are trimmed, however many there are.
    const DirectoryRepo repo = DirectoryRepo::recommended("https://api.example/repos/o/r//");
    EXPECT_EQ(repo.base, "https://api.example/repos/o/r");
    EXPECT_EQ(repo.prefix, "recommended");
    EXPECT_EQ(repo.root, "/playlists");
    EXPECT_EQ(repo.source, SourceKind(SourceKind::Tag::Recommended));
    const DirectoryRepo maker = DirectoryRepo::maker("m/");
    EXPECT_EQ(maker.base, "m");
    EXPECT_EQ(maker.prefix, "smdir");
    EXPECT_EQ(maker.root, "");
    EXPECT_EQ(maker.source, SourceKind(SourceKind::Tag::Directory));

    // The ids keep "-", "_", "." and "~", which encode_segment would escape, and encode only "/"
    // and non-ASCII bytes. The names go through display_name.
    const Rows rows = directory::encode_path(repo, {"Jazz & Blues", "classic-rock", "a_b.c~d/é"});
    EXPECT_EQ(folder_ids(rows),
              (std::vector<std::string>{"recommended/Jazz%20%26%20Blues", "recommended/classic-rock",
                                        "recommended/a_b.c~d%2F%C3%A9"}));
    EXPECT_EQ(folder_names(rows), (std::vector<std::string>{"Jazz & Blues", "Classic Rock", "A_b.c~d/é"}));
    EXPECT_TRUE(directory::encode_path(maker, {}).empty());

    // The cases show the rules. Dashes split words, runs of dashes collapse and outer dashes go.
    // The first letter of each word is upper-cased, and "ß" becomes "SS". A slug that already has
    // an uppercase letter or an ordinary space is left as it is. A byte that is not UTF-8 passes
    // through unchanged.
    const std::pair<std::string, std::string> labels[] = {
        {"classic-rock", "Classic Rock"},
        {"80s-hits", "80s Hits"},
        {"jazz--blues", "Jazz Blues"},
        {"-lofi-", "Lofi"},
        {"Classic-rock", "Classic-rock"},
        {"news talk", "news talk"},
        {"straße-radio", "Straße Radio"},
        {"ßtation", "SStation"},
        {"---", ""},
        {"", ""},
        {"émission", "Émission"},
        {"tab\tname", "Tab\tname"},
        {"señal-Ñ", "señal-Ñ"},
        {"\xFF-x", "\xFF X"},
    };
    for (const auto& [in, want] : labels) EXPECT_EQ(directory::display_name(in), want) << in;
}

// ---------------------------------------------------------------- the sources context

TEST(Sources, SwitchedOffIds) {
    auto s = make_sources();
    // With nothing switched off, every id is enabled, the empty one included.
    for (const char* id : {"rb", "", "anything", "net/bbc"}) EXPECT_TRUE(s->is_enabled(id)) << id;

    s->set_disabled({"rb", "net/bbc"});
    EXPECT_FALSE(s->is_enabled("rb"));
    EXPECT_FALSE(s->is_enabled("net/bbc"));
    // Whole ids, case-sensitive: neither a longer id nor another case is switched off.
    for (const char* id : {"RB", "rb/top", "rb2", "r", "net/bbc2", "net/bb", "net/bbc/x", "net"})
        EXPECT_TRUE(s->is_enabled(id)) << id;

    s->set_disabled({});
    EXPECT_TRUE(s->is_enabled("rb"));
}

TEST(Sources, AFailedWriteSwitchesEverythingOffForGood) {
    auto s = make_sources();
    s->set_disabled({"orb"});
    EXPECT_THROW(SourcesProbe::fail_write(*s), std::runtime_error);
    // After the failed write, even ids that were never in the set count as switched off, and so
    // does the empty id.
    for (const char* id : {"rb", "orb", "", "net/bbc"}) EXPECT_FALSE(s->is_enabled(id)) << id;
    // Clearing the set does not turn them back on, and the directory list filters down to nothing.
    s->set_disabled({});
    EXPECT_FALSE(s->is_enabled("rb"));
    auto rows = sources::enabled_folders(sources::directory_folders(), *s);
    EXPECT_TRUE(rows.empty());
}

TEST(Sources, BuiltFromTheEndpoints) {
    SourceEndpoints e = SourceEndpoints::defaults();
    // The trailing slash added here is trimmed from the maker directory's base; the comparison
    // below adds it back.
    e.directory_base += "/";
    e.iprd_base = "http://iprd.example";
    Sources s(nullptr, e);
    EXPECT_EQ(s.rb_base, e.radio_browser_base);
    EXPECT_EQ(s.orb_base, e.orb_base);
    EXPECT_EQ(s.somafm_base, e.somafm_base);
    EXPECT_EQ(s.iprd_catalog.base, "http://iprd.example");
    EXPECT_EQ(s.icecast_list.base, e.icecast_base);
    EXPECT_EQ(s.now_playing.triton, e.triton_base);
    EXPECT_EQ(s.now_playing.radio_paradise, e.radio_paradise_base);
    EXPECT_EQ(s.maker_directory.base + "/", e.directory_base);
    EXPECT_EQ(s.recommended_directory.prefix, "recommended");
    // Both cached lists start with no entry, so the first request has to fetch.
    EXPECT_FALSE(s.icecast_list.cache);
    EXPECT_FALSE(s.iprd_catalog.cache);
}

TEST(Sources, CachedListFreshness) {
    struct Entry {
        int n;
    };
    CachedDirectory<Entry> dir("http://x");
    const auto t0 = rt::Clock::now();
    // An empty cache is never fresh.
    EXPECT_EQ(dir.fresh(t0, std::chrono::seconds(900)), nullptr);
    dir.cache = CachedDirectory<Entry>::Cached{t0, std::make_shared<const std::vector<Entry>>(1, Entry{7})};
    using namespace std::chrono;
    // An entry is fresh while its age is below the limit. With a 900 s limit, an age of 899.999 s
    // passes and exactly 900 s fails, and the hour limit behaves the same way.
    EXPECT_NE(dir.fresh(t0 + seconds(899) + milliseconds(999), seconds(900)), nullptr);
    EXPECT_EQ(dir.fresh(t0 + seconds(900), seconds(900)), nullptr);
    EXPECT_NE(dir.fresh(t0 + seconds(3599), seconds(3600)), nullptr);
    EXPECT_EQ(dir.fresh(t0 + seconds(3600), seconds(3600)), nullptr);
    EXPECT_NE(dir.fresh(t0 - seconds(5), seconds(900)), nullptr);  // a clock that went back
}

// ---------------------------------------------------------------- the directory roots

TEST(Roots, DirectoryRootsSortedAndFiltered) {
    // Names sort without regard to letter case, which puts "iHeartRadio" between "Icecast" and
    // "Internet-Radio". "Radio Browser" comes before "Radio.net" because the space sorts before
    // the dot.
    const std::vector<std::string> sorted = {
        "Icecast",
        "iHeartRadio",
        "Internet-Radio",
        "IPRD",
        "Live365",
        "Online Radio Box",
        "Radio Browser",
        "Radio.net",
        "Recommended Radio Streams",
        "SHOUTcast",
        "Sundermere Directory",
        "TuneIn",
    };
    auto s = make_sources();
    // net/bbc is not a directory, so switching it off changes nothing in the directory list below.
    s->set_disabled({"rb", "orb", "net/bbc"});
    EXPECT_EQ(folder_names(sources::directory_folders()), sorted);  // unfiltered
    std::vector<std::string> ten = sorted;
    std::erase(ten, "Radio Browser");
    std::erase(ten, "Online Radio Box");
    EXPECT_EQ(folder_names(sources::enabled_folders(sources::directory_folders(), *s)), ten);

    // The top level holds just the two roots, Directories and Networks.
    EXPECT_EQ(folder_ids(sources::root_folders()), (std::vector<std::string>{"dir", "net"}));
    EXPECT_EQ(folder_names(sources::root_folders()), (std::vector<std::string>{"Directories", "Networks"}));

    // Station and More rows pass; only switched-off folders go, the order stays.
    const Rows mixed = {BrowseItem::folder("net/bbc", "BBC"), BrowseItem::station(test::st("a")),
                        BrowseItem::folder("net/bbc2", "BBC 2"), BrowseItem::folder("rb", "RB"),
                        BrowseItem::more("net@100")};
    const Rows kept = sources::enabled_folders(mixed, *s);
    EXPECT_EQ(kept, (Rows{mixed[1], mixed[2], mixed[4]}));
    const Rows no_folders = {mixed[1], mixed[4]};
    EXPECT_EQ(sources::enabled_folders(no_folders, *s), no_folders);
}

// ---------------------------------------------------------------- station ordering

SortableStation sortable(std::string id, std::string name = "", std::uint64_t popularity = 0,
                         std::uint32_t bitrate = 0) {
    // The name and url are copied from the test station, so the name and url sort keys read the
    // same text as the station.
    SortableStation s;
    s.station = test::st(id, name);
    s.name = s.station.name;
    s.url = s.station.url;
    s.popularity = popularity;
    s.bitrate = bitrate;
    return s;
}

std::vector<std::string> ids(const std::vector<SortableStation>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.station.id);
    return out;
}

using Ids = std::vector<std::string>;

TEST(Order, RandomFollowsItsGenerator) {
    std::vector<SortableStation> list = {sortable("A"), sortable("B"), sortable("C"), sortable("D"),
                                         sortable("E")};
    auto shuffled = list;
    // With seed 1 the shuffle is fixed, so the exact order can be checked.
    sources::sort_stations(shuffled, StationOrder::Random, false, 1);
    EXPECT_EQ(ids(shuffled), (Ids{"D", "A", "B", "C", "E"}));
    auto reversed = list;
    sources::sort_stations(reversed, StationOrder::Random, true, 1);
    EXPECT_EQ(ids(reversed), ids(shuffled));  // the reverse flag plays no part

    // The clock seed: a shuffle of 40 keeps every station.
    std::vector<SortableStation> many;
    // Without a seed the order changes from run to run, so only the set of ids is compared.
    for (int i = 0; i < 40; ++i) many.push_back(sortable(std::to_string(i)));
    auto clock_sorted = many;
    sources::sort_stations(clock_sorted, StationOrder::Random, false);
    auto got = ids(clock_sorted);
    std::sort(got.begin(), got.end());
    auto want = ids(many);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(Order, LocalKeys) {
    // Names, popularities, bitrates and codecs are chosen so that each key gives a different
    // order, with ties in popularity 9, bitrate 128 and codec mp3.
    std::vector<SortableStation> base = {sortable("1", "beta", 5, 128), sortable("2", "ABC", 9, 64),
                                         sortable("3", "abc", 1, 320), sortable("4", "Éclair", 9, 128),
                                         sortable("5", "zulu", 0, 0)};
    base[0].codec = "MP3";
    base[1].codec = "aac";
    base[2].codec = "Opus";
    base[3].codec = "FLAC";
    base[4].codec = "mp3";
    struct Case {
        StationOrder order;
        bool reverse;
        Ids want;
    } cases[] = {
        {StationOrder::Default, false, {"1", "2", "3", "4", "5"}},
        {StationOrder::Default, true, {"1", "2", "3", "4", "5"}},
        {StationOrder::Country, true, {"1", "2", "3", "4", "5"}},
        {StationOrder::LastChanged, true, {"1", "2", "3", "4", "5"}},
        // Case folded, stable: ABC and abc keep their order; z sorts before É by bytes.
        {StationOrder::Name, false, {"2", "3", "1", "5", "4"}},
        {StationOrder::Name, true, {"4", "5", "1", "3", "2"}},
        {StationOrder::Votes, false, {"5", "3", "1", "2", "4"}},
        {StationOrder::Clicks, true, {"4", "2", "1", "3", "5"}},
        {StationOrder::Bitrate, false, {"5", "2", "1", "4", "3"}},
        {StationOrder::Codec, false, {"2", "4", "1", "5", "3"}},
    };
    for (const auto& c : cases) {
        auto list = base;
        sources::sort_stations(list, c.order, c.reverse);
        EXPECT_EQ(ids(list), c.want) << static_cast<int>(c.order) << (c.reverse ? " reversed" : "");
    }
    // The Name key is the folded name, Random has no key, and a text key sorts before any number
    // key.
    EXPECT_EQ(sources::sort_key(base[1], StationOrder::Name), SortKey(std::string("abc")));
    EXPECT_EQ(sources::sort_key(base[2], StationOrder::Bitrate), SortKey(std::uint64_t{320}));
    EXPECT_EQ(sources::sort_key(base[2], StationOrder::Random), std::nullopt);
    EXPECT_LT(SortKey(std::string("zzz")), SortKey(std::uint64_t{0}));  // a text before a number
}

TEST(Order, EqualKeysStayPutEvenReversed) {
    std::vector<SortableStation> list = {sortable("1", "Same"), sortable("2", "same"), sortable("3", "SAME")};
    // All three stations share the same name key and have equal bitrate and popularity, so each of
    // these orders keeps them in input order, even reversed.
    for (StationOrder order : {StationOrder::Name, StationOrder::Bitrate, StationOrder::Votes}) {
        auto copy = list;
        sources::sort_stations(copy, order, true);
        EXPECT_EQ(ids(copy), (Ids{"1", "2", "3"})) << static_cast<int>(order);
    }
    // A single station comes back unchanged for every order value up to Random, in both
    // directions, and an empty list stays empty.
    std::vector<SortableStation> one = {sortable("only")};
    for (int o = 0; o <= static_cast<int>(StationOrder::Random); ++o)
        for (bool reverse : {false, true}) {
            auto copy = one;
            sources::sort_stations(copy, static_cast<StationOrder>(o), reverse);
            EXPECT_EQ(ids(copy), Ids{"only"});
        }
    std::vector<SortableStation> none;
    sources::sort_stations(none, StationOrder::Name, true);
    EXPECT_TRUE(none.empty());
}

TEST(Order, LocaleFreeAndLargeLists) {
    // The default ICU locale is switched to Turkish for the sort and restored afterwards, to show
    // that the name folding does not follow the locale.
    std::string saved = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr", &status);
    // Under Turkish rules "I" would lower to the dotless ı, after every ASCII letter.
    std::vector<SortableStation> list = {sortable("1", "ib"), sortable("2", "IA é")};
    sources::sort_stations(list, StationOrder::Name, false);
    uloc_setDefault(saved.c_str(), &status);
    EXPECT_EQ(ids(list), (Ids{"2", "1"}));  // "ia é" before "ib"

    // A large list sorts like a stable sort on the keys.
    std::mt19937 gen(5);
    std::vector<SortableStation> big;
    // 3000 stations with popularities from 0 to 49 give many ties, and a stable sort must keep
    // those ties in input order.
    for (int i = 0; i < 3000; ++i) big.push_back(sortable(std::to_string(i), "n", gen() % 50));
    auto want = big;
    std::stable_sort(want.begin(), want.end(), [](const SortableStation& a, const SortableStation& b) {
        return a.popularity < b.popularity;
    });
    sources::sort_stations(big, StationOrder::Votes, false);
    EXPECT_EQ(ids(big), ids(want));
    // unwrap_sortable hands back the plain stations in the sorted order.
    EXPECT_EQ(sources::unwrap_sortable(big).size(), 3000u);
    EXPECT_EQ(sources::unwrap_sortable(big).front().id, want.front().station.id);
}

// ---------------------------------------------------------------- query matching

TEST(Matching, Folding) {
    // fold_text gives the lower-cased text with accents, marks and separators dropped. It also
    // gives the byte offsets where words start in that text, ending with the text's length.
    // Example: "Café del Mar" folds to "cafedelmar", with words at 0, 4 and 7 and the end at 10. A
    // change from lower to upper case starts a word, as in "myJazzPlace", but a run of capitals or
    // a digit does not.
    struct Case {
        std::string in;
        std::string text;
        std::vector<std::size_t> starts;
    } cases[] = {
        {"Café del Mar", "cafedelmar", {0, 4, 7, 10}},
        {"", "", {0}},
        {" -- & .. ", "", {0}},
        {"HTTPServer", "httpserver", {0, 10}},
        {"abc123def", "abc123def", {0, 9}},
        {"myJazzPlace", "myjazzplace", {0, 2, 6, 11}},
        {"Ærø Straße", "ærøstraße", {0, 5, 12}},
        {"ΟΔΟΣ", "οδοσ", {0, 8}},        // one letter at a time: no final sigma
        {"İzmir", "izmir", {0, 5}},      // İ decomposes to I and a dropped dot
        {"Cafe\u0301", "cafe", {0, 4}},  // a combining accent is dropped
        {"a\u0301B", "ab", {0, 1, 2}},   // a mark is not the previous character
        {"x\xFFy", "xy", {0, 1, 2}},     // a broken byte is a separator
        {"北京 Radio", "北京radio", {0, 6, 11}},
        {"①②", "①②", {0, 6}},
    };
    for (const auto& c : cases) {
        auto f = sources::fold_text(c.in);
        // Offsets count bytes. In "Ærø Straße", æ and ø take two bytes each, so "straße" starts at
        // 5 and ends at 12.
        EXPECT_EQ(f.text, c.text) << c.in;
        EXPECT_EQ(f.starts, c.starts) << c.in;
    }
}

TEST(Matching, QueryWords) {
    // Every word of the query must be found, in any order, and separators in the query act as
    // spaces. A query with nothing left after folding matches anything, even an empty text, while
    // "& jazz" still needs "jazz".
    struct Case {
        const char* text;
        const char* query;
        bool match;
    } cases[] = {
        {"Café del Mar", "mar", true},
        {"Café del Mar", "CAFE", true},
        {"Café del Mar", "café", true},
        {"Café del Mar", "ar", true},
        {"Café del Mar", "fedel", true},
        {"Café del Mar", "cafedel", true},
        {"Café del Mar", "ede", false},
        {"Café del Mar", "mar rock", false},
        {"Café del Mar", "del café", true},
        {"Café del Mar", "", true},
        {"Café del Mar", " \t\u3000 ", true},
        {"", "", true},
        {"", "   ", true},
        {"", "jazz", false},
        {"anything", "-", true},
        {"anything", "& jazz", false},
        {"xaaa", "aa", false},
        {"xaaa", "aaa", true},
        {"myJazzPlace", "jazz", true},
        {"Myjazzplace", "jazz", false},
        {"Radio Straße", "straße", true},
        {"Radio Straße", "aße", true},  // outside ASCII: anywhere
        {"北京音乐台", "音乐", true},
        {"Rock Antenne", "antenne\u00A0rock", true},  // a no-break space separates query words
    };
    for (const auto& c : cases)
        EXPECT_EQ(sources::matches_query(c.text, c.query), c.match) << c.text << " / " << c.query;

    // station_matches also searches the genre and the call sign, joined to the name like further
    // words, so "fmw" can run from the end of the name into the call sign.
    Station s = test::st("a", "Smooth FM");
    EXPECT_FALSE(sources::station_matches(s, "jazz"));
    s.details.genre = "Jazz";
    EXPECT_TRUE(sources::station_matches(s, "jazz"));
    EXPECT_TRUE(sources::station_matches(s, "fm jazz"));
    s.details.genre = "";
    s.details.call_sign = "WJZZ";
    EXPECT_TRUE(sources::station_matches(s, "wjzz smooth"));
    EXPECT_TRUE(sources::station_matches(s, "fmw"));  // the parts join like words of one name
    EXPECT_FALSE(sources::station_matches(s, "moot"));
}

TEST(Matching, LinearOnNearMisses) {
    // A word of 999 "a" and a "b" against "x" and a million "a": a naive search
    // compares about 10^9 characters, this one a small multiple of the text.
    const std::string text = "x" + std::string(1'000'000, 'a');
    const std::string word = std::string(999, 'a') + "b";
    // work receives a count of the characters examined. The bounds keep it between one pass over
    // the text and twice the length of the text plus the word.
    std::size_t work = 0;
    EXPECT_FALSE(sources::matches_query(text, word, &work));
    EXPECT_GE(work, text.size());
    EXPECT_LE(work, 2 * (text.size() + word.size()));

    // Many occurrences that are turned down cost no more.
    const std::string words = "x" + std::string(999'999, 'a');
    // work is passed again. The bound shows that turning down each of the many occurrences costs
    // no more than the single near miss above.
    EXPECT_FALSE(sources::matches_query(words, "aa", &work));
    EXPECT_LE(work, 2 * (words.size() + 2));
}

}  // namespace
}  // namespace sm
