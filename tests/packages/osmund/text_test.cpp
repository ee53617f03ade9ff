// What a text becomes before it is spoken: controls dropped, white space folded, bad UTF-8
// replaced, and the length cap.

#include "osmund/osmund.hpp"

#include <gtest/gtest.h>

namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(OsmundText, PreparedForSpeech) {
    const std::pair<std::string, std::string> cases[] = {
        {"one\ttwo\r\nthree", "one two three"},
        {"  one \a two  ", "one two"},
        {"one\atwo", "onetwo"},
        {"a\x7f\xc2\x85\xc2\x9f" "b", "ab"},                      // DEL and C1 controls dropped
        {"a\vb\fc", "abc"},                                      // VT and FF are controls, not spaces
        {"a\xc2\xa0\xe2\x80\x83 \xe3\x80\x80z", "a z"},          // Unicode white space folds
        {std::string("x\0y", 3), "xy"},
        {"Radio \xe2\x80\x94 Gr\xc3\xbc\xc3\x9f" "e", "Radio \xe2\x80\x94 Gr\xc3\xbc\xc3\x9f" "e"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},              // never hands on invalid UTF-8
        {" \t\r\n\a ", ""},
        {"", ""},
        {repeat("a", 600), repeat("a", 512)},
        {repeat("\xc3\xa9", 512), repeat("\xc3\xa9", 512)},      // 512 two-byte letters stay whole
        {repeat("\xf0\x9f\x8e\xb5", 513), repeat("\xf0\x9f\x8e\xb5", 512)},
        {repeat("a", 511) + "   b", repeat("a", 511) + " "},     // the cut counts the folded space
        {repeat(" ", 5000) + "x", "x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(osmund::prepare_text(in), out) << in.substr(0, 40);
}

}  // namespace
