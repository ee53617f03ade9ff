// The text rules for typed and pasted stream addresses.

#include "app/dialogs/custom_station.hpp"

#include <gtest/gtest.h>

namespace sm::dialogs::custom_station {
namespace {

TEST(CustomStationText, CleanText) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"  http://a/  ", "http://a/"},
        {"\u200B http://a/", "http://a/"},
        {" \uFEFF\u200C\u200Dhttp://a/ ", "http://a/"},
        {"\u00A0\u2003http://a/\u3000", "http://a/"},  // Unicode white space, not only ASCII
        {"http://a/\u200B", "http://a/\u200B"},       // at the end it stays
        {"http://a\u200Bb/", "http://a\u200Bb/"},     // inside too
        {"\u200B \u200B x", "\u200B x"},              // only the leading run goes
        {"", ""},
        {" \t\n", ""},
        {"\uFEFF", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_text(c.in), c.out) << c.in;
}

TEST(CustomStationText, IsHttpUrl) {
    struct Case {
        const char* in;
        bool ok;
    };
    const Case cases[] = {
        {"http://example.com/stream", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"HtTp://x", true},
        {"\uFEFF  https://x ", true},
        {"http://", true},
        {"https:/x", false},
        {"ftp://x", false},
        {"example.com/stream", false},
        {"", false},
        {"x http://a", false},
        {"\u00A0http://a", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_http_url(c.in), c.ok) << c.in;
}

}  // namespace
}  // namespace sm::dialogs::custom_station
