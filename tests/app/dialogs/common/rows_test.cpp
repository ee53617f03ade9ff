// The number rows' rules: the slider's label, the number typed, and the slider keys.

#include "app/dialogs/common/rows.hpp"

#include <gtest/gtest.h>

#include <wx/defs.h>

namespace sm::dialogs {
namespace {

// The cases show that one or more trailing colons are dropped and " slider" is appended, while a
// comma inside the text is kept, so "Segments::" becomes "Segments slider".
TEST(NumberRow, SliderLabel) {
    EXPECT_EQ(slider_label("Start buffer, in milliseconds:"), "Start buffer, in milliseconds slider");
    EXPECT_EQ(slider_label("Segments::"), "Segments slider");
    EXPECT_EQ(slider_label("Minutes"), "Minutes slider");
}

// parse_signed_whole accepts surrounding spaces and one leading sign and must fit in 32 bits, so
// 2147483647 and -2147483648 are accepted and one past either end is rejected. Empty text, a lone
// sign, an exponent, a doubled sign and an inner space all give no value.
TEST(NumberRow, TypedNumber) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // The lowest value is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // in int, so negating it would not give an int.
    const Case cases[] = {
        {"99999", 99999},   {"-5", -5},          {" +12 ", 12},        {"0", 0},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt}, {"abc", std::nullopt}, {"1e3", std::nullopt},
        {"--1", std::nullopt}, {"1 000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_signed_whole(c.text), c.value) << '"' << c.text << '"';
}

// Arrow keys move by one step, and Page keys move by ten steps clamped to the range. Page Down
// from 4 would reach -6, so it clamps to the minimum 1. Page Up from 3 would reach 13, so it
// clamps to 10. Page Up from 1000 with step 100 gives 2000. Shift or Home gives no value, so the
// slider handles the key itself.
TEST(NumberRow, SliderKeys) {
    struct Case {
        const char* what;
        int code;
        bool shift;
        int value, min, max, step;
        std::optional<int> to;
    };
    const Case cases[] = {
        {"Page Down on the refill limit at 4", WXK_PAGEDOWN, false, 4, 1, 120, 1, 1},
        {"Page Up on the segments at 3", WXK_PAGEUP, false, 3, 1, 10, 1, 10},
        {"Up on the start buffer", WXK_UP, false, 1000, 0, 30000, 100, 1100},
        {"Right", WXK_RIGHT, false, 1000, 0, 30000, 100, 1100},
        {"Left", WXK_LEFT, false, 1000, 0, 30000, 100, 900},
        {"Down at the minimum", WXK_DOWN, false, 0, 0, 30000, 100, 0},
        {"Page Up on the start buffer", WXK_PAGEUP, false, 1000, 0, 30000, 100, 2000},
        {"Shift+Right is the slider's own", WXK_RIGHT, true, 5, 1, 10, 1, std::nullopt},
        {"Home is the slider's own", WXK_HOME, false, 5, 1, 10, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slider_key_value(c.code, false, false, c.shift, c.value, c.min, c.max, c.step), c.to) << c.what;
    // If either of the first two flags is set, even a plain Up gives no value.
    EXPECT_EQ(slider_key_value(WXK_UP, true, false, false, 5, 1, 10, 1), std::nullopt);
    EXPECT_EQ(slider_key_value(WXK_UP, false, true, false, 5, 1, 10, 1), std::nullopt);
}

}  // namespace
}  // namespace sm::dialogs
