// Folding text and matching a query's words, in linear time.

#include "core/sources/query_match.hpp"

#include <gtest/gtest.h>

#include "tests/support/stations.hpp"

namespace sm {
namespace {

TEST(Matching, Folding) {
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
        EXPECT_EQ(f.text, c.text) << c.in;
        EXPECT_EQ(f.starts, c.starts) << c.in;
    }
}

TEST(Matching, QueryWords) {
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

    Station s = test::st("a", "Smooth FM");
    EXPECT_FALSE(sources::station_matches(s, "jazz"));
    s.details.edit().genre = "Jazz";
    EXPECT_TRUE(sources::station_matches(s, "jazz"));
    EXPECT_TRUE(sources::station_matches(s, "fm jazz"));
    s.details.edit().genre = "";
    s.details.edit().call_sign = "WJZZ";
    EXPECT_TRUE(sources::station_matches(s, "wjzz smooth"));
    EXPECT_TRUE(sources::station_matches(s, "fmw"));  // the parts join like words of one name
    EXPECT_FALSE(sources::station_matches(s, "moot"));
}

TEST(Matching, LinearOnNearMisses) {
    // A word of 999 "a" and a "b" against "x" and a million "a": a naive search
    // compares about 10^9 characters, this one a small multiple of the text.
    const std::string text = "x" + std::string(1'000'000, 'a');
    const std::string word = std::string(999, 'a') + "b";
    std::size_t work = 0;
    EXPECT_FALSE(sources::matches_query(text, word, &work));
    EXPECT_GE(work, text.size());
    EXPECT_LE(work, 2 * (text.size() + word.size()));

    // Many occurrences that are turned down cost no more.
    const std::string words = "x" + std::string(999'999, 'a');
    EXPECT_FALSE(sources::matches_query(words, "aa", &work));
    EXPECT_LE(work, 2 * (words.size() + 2));
}

}  // namespace
}  // namespace sm
