// Node ids, the request helpers, and the rows of listings and of the
// code-host directories: none of it needs the network.

#include "core/sources/node_id.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/sources/client_helpers.hpp"
#include "core/sources/context.hpp"
#include "core/sources/directory.hpp"
#include "core/sources/rows.hpp"
#include "tests/support/folder_rows.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using test::folder_ids;
using test::folder_names;

// split_page cuts at the last '@', so "a@b@300" gives "a@b". The node loses the suffix even when
// the page fails to read. The page reads only as decimal digits, with at most one leading '+',
// leading zeros allowed, that fit in 64 bits. Anything else gives page 0, as "rb/top@2x" or
// "rb/top@-5" do.
TEST(NodeIds, SplitPage) {
    // UINT64_MAX in decimal. One more than it, 18446744073709551616, overflows and reads as page
    // 0.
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
    // source_key keeps the text before the first '/' or '@', so "net/a@b" gives "net" and "/x"
    // gives an empty key.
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

// The cases show that encoding escapes every byte outside ASCII letters and digits, with hex in
// upper case. That includes '-', '_', '.' and '~', so "drum-n-bass" becomes "drum%2Dn%2Dbass".
TEST(NodeIds, Encoding) {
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
    // Decoding accepts hex in either case and leaves a '+' as it is. A '%' that is not followed by
    // two hex digits stays literal: in "%%41" the first '%' is kept and "%41" becomes "A". Bytes
    // that do not form UTF-8 come out as replacement characters.
    for (const auto& [in, want] : decode) EXPECT_EQ(sources::decode_segment(in), want) << in;

    // Decoding gives back any encoded text, bytes that are not UTF-8 aside.
    std::mt19937 gen(23);
    // Every piece is valid UTF-8, so no replacement can occur. The '%', '+' and "%41" pieces check
    // that literal percent text survives the round trip.
    const std::string alphabet[] = {"a", "Z", "0", " ", "%", "+",  "@",  "/",
                                    "-", "é", "ß", "€", "𝄞", "\t", "%41"};
    // The fixed seed makes the 500 random strings, each of 0 to 11 pieces, the same on every run.
    for (int round = 0; round < 500; ++round) {
        std::string s;
        const int n = static_cast<int>(gen() % 12);
        for (int i = 0; i < n; ++i) s += alphabet[gen() % std::size(alphabet)];
        EXPECT_EQ(sources::decode_segment(sources::encode_segment(s)), s) << s;
    }
}

// join_url strips all trailing slashes from the base and one leading slash from the path, then
// puts one slash between them. So "x/" plus "//y" keeps a double slash, an empty path gives "x"
// with no slash, and two slash-free parts are simply concatenated into "xy".
TEST(NodeIds, JoinUrlAndSmallHelpers) {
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
    // Only empty strings are dropped; a single space counts as content.
    EXPECT_EQ(sources::collect_nonempty({"a", "", " ", "b"}), (V{"a", " ", "b"}));
    EXPECT_EQ(sources::collect_nonempty({"", ""}), V{});

    // more_at builds the same item as more() given the node, '@' and the page number.
    EXPECT_EQ(BrowseItem::more_at("rb/top", 200), BrowseItem::more("rb/top@200"));
    EXPECT_EQ(BrowseItem::folder_with_id("a", "A & Ö"), BrowseItem::folder("a", "A & Ö"));
    EXPECT_EQ(BrowseItem::folder_from_pair({"x", "y"}), BrowseItem::folder("x", "y"));
}

TEST(NodeIds, CodeHostDirectoryRows) {
    // Trailing slashes on the base are removed.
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

    // Unlike encode_segment, these folder ids keep '-', '_', '.' and '~' and escape '/' and
    // non-ASCII bytes. Each folder is named by display_name.
    const Rows rows = directory::encode_path(repo, {"Jazz & Blues", "classic-rock", "a_b.c~d/é"});
    EXPECT_EQ(folder_ids(rows),
              (std::vector<std::string>{"recommended/Jazz%20%26%20Blues", "recommended/classic-rock",
                                        "recommended/a_b.c~d%2F%C3%A9"}));
    EXPECT_EQ(folder_names(rows), (std::vector<std::string>{"Jazz & Blues", "Classic Rock", "A_b.c~d/é"}));
    EXPECT_TRUE(directory::encode_path(maker, {}).empty());

    // Per these cases, a name with a space or an upper-case letter comes back unchanged ("news
    // talk", "Classic-rock", "señal-Ñ"). Otherwise the name is split at hyphens, empty pieces are
    // dropped, and each piece gets a capital first letter, with ß becoming SS. A byte that is not
    // UTF-8 passes through untouched.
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

}  // namespace
}  // namespace sm
