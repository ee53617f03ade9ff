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

}  // namespace
}  // namespace sm
