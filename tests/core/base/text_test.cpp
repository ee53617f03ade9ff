// Name lower-casing (full Unicode, no locale) and the case-insensitive order of names.

#include "core/base/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

namespace sm {
namespace {

TEST(Text, LowerIsFullUnicodeAndLocaleFree) {
    const std::pair<std::string, std::string> cases[] = {
        {"Rock FM 101", "rock fm 101"},
        {"ÀÉÎÕÜ Ça", "àéîõü ça"},
        {"ΟΔΟΣ ΚΑΙ ΣΟΦΙΑ", "οδος και σοφια"},  // a sigma that ends a word becomes ς
        {"İstanbul", "i\u0307stanbul"},         // full mapping: one letter becomes two
        {"КИЇВ", "київ"},
        {"ẞ", "ß"},
        {"", ""},
        {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},    // broken UTF-8: only ASCII letters change
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::lower(in), want) << in;

    // The process locale must not change the answer (Turkish dotless i).
    std::string saved = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &status);
    EXPECT_EQ(text::lower("IŞIK"), "işik");
    uloc_setDefault(saved.c_str(), &status);

    EXPECT_TRUE(text::same_lower("Straße", "STRAßE"));
    EXPECT_FALSE(text::same_lower("Straße", "STRASSE"));
    EXPECT_FALSE(text::same_lower("a", "a "));
    EXPECT_FALSE(text::same_lower("\xFF", "\xFE"));
}

TEST(Text, NameLessCiOrdersByLowerCaseBytes) {
    const std::vector<std::string> sorted = {
        "",    " space", "10 FM", "Radio",  "radio browser", "Radio Browser", "Radio.net",
        "RADIO1", "zed", "Zulu", "Éclair", "ΟΔΟΣ", "οδοσ",
    };
    // Each pair in order: strictly less, except equal lower-case forms, which are neither.
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        const auto& a = sorted[i];
        const auto& b = sorted[i + 1];
        if (text::lower(a) == text::lower(b)) {
            EXPECT_FALSE(text::name_less_ci(a, b)) << a << " | " << b;
            EXPECT_FALSE(text::name_less_ci(b, a)) << a << " | " << b;
        } else {
            EXPECT_TRUE(text::name_less_ci(a, b)) << a << " | " << b;
            EXPECT_FALSE(text::name_less_ci(b, a)) << a << " | " << b;
        }
    }
    // A final capital sigma lowers to ς, before σ: the whole text is lowered, not each letter.
    EXPECT_TRUE(text::name_less_ci("ΟΔΟΣ", "οδοσ"));
    EXPECT_TRUE(text::name_less_ci("Radio", "radio a"));  // a prefix first

    std::string saved = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &status);
    EXPECT_TRUE(text::name_less_ci("IA é", "ib"));  // Turkish rules would make "ıa é", after "ib"
    EXPECT_FALSE(text::name_less_ci("ib", "IA é"));
    uloc_setDefault(saved.c_str(), &status);
}

}  // namespace
}  // namespace sm
