// The text rules for typed and pasted stream addresses, and the checks of the Edit Station
// dialog's fields.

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


// read_offset gives a pair: whether the text is accepted, and the value if any. Blank text is
// accepted with no value, so there is no override. Accepted numbers are whole numbers from -30 to
// 30 with at most one leading sign and surrounding white space, so "-0" reads as 0. Anything else
// is refused, including an overflowing run of digits, a decimal, an exponent, a doubled sign and a
// non-ASCII digit.
TEST(EditStationFields, MetadataOffset) {
    struct Case {
        const char* in;
        OffsetField out;
    };
    const Case cases[] = {
        {"", {true, std::nullopt}},
        {" \t ", {true, std::nullopt}},
        {"+5", {true, 5}},
        {" 5 ", {true, 5}},
        {"-30", {true, -30}},
        {"30", {true, 30}},
        {"-0", {true, 0}},
        {"-31", {false, std::nullopt}},
        {"31", {false, std::nullopt}},
        {"200", {false, std::nullopt}},
        {"99999999999999999999999", {false, std::nullopt}},
        {"abc", {false, std::nullopt}},
        {"5.0", {false, std::nullopt}},
        {"1e1", {false, std::nullopt}},
        {"+-5", {false, std::nullopt}},
        {"- 5", {false, std::nullopt}},
        {"+", {false, std::nullopt}},
        {"\u0665", {false, std::nullopt}},  // a digit, but not an ASCII one
    };
    for (const auto& c : cases) EXPECT_EQ(read_offset(c.in), c.out) << c.in;
}

// Unlike the offset, text that is not a whole non-negative number gives no value, and that is not
// a refusal. A number is clamped to 1..240: "0" gives 1 and "241" gives 240. "4294967295" still
// reads and clamps to 240, but "4294967296" does not fit in 32 bits and gives nothing.
TEST(EditStationFields, BufferMinutesStayWithinWhatAStationsBufferMayHave) {
    struct Case {
        const char* in;
        std::optional<std::uint32_t> out;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"abc", std::nullopt},  // not a number: no override, nothing refused
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"45", 45},
        {" +10 ", 10},
        {"240", 240},
        {"241", 240},
        {"0", 1},
        {"4000000000", 240},
        {"4294967295", 240},
        {"4294967296", std::nullopt},  // beyond 32 bits
    };
    for (const auto& c : cases) EXPECT_EQ(read_minutes(c.in), c.out) << c.in;
}

// preset_list holds the 26 built-in entries followed by the saved names, so it has 28 entries
// here, with "Mine" at 26 and "Yours" at 27.
TEST(EditStationFields, EqualizerChoices) {
    const std::vector<SavedEqPreset> saved{{.name = "Mine"}, {.name = "Yours"}};
    const std::vector<std::string> list = preset_list(saved);
    ASSERT_EQ(list.size(), 28U);
    EXPECT_EQ(list[8], "Loudness");
    EXPECT_EQ(list[18], "None");
    EXPECT_EQ(list[19], "Bass Boost");
    EXPECT_EQ(list[27], "Yours");

    struct Shown {
        std::optional<StationEq> eq;
        EqRow row;
    };
    // eq_row maps a station's equalizer to the dialog's mode and preset row. No setting, or a
    // saved name that no longer exists, shows the global mode with default_preset.
    const Shown shown[] = {
        {std::nullopt, {use_global, default_preset}},
        {StationEq{StationEq::Off{}}, {choice_off, default_preset}},
        {StationEq{EqPreset::BassBoost}, {choice_on, 19}},
        {StationEq{EqPreset::Flat}, {choice_on, 18}},
        {StationEq{StationEq::Saved{"Yours"}}, {choice_on, 27}},
        {StationEq{StationEq::Saved{"Gone"}}, {use_global, default_preset}},  // a saved preset since removed
    };
    // On failure, only the expected preset index is printed, next to the mismatch.
    for (const auto& c : shown) EXPECT_EQ(eq_row(c.eq, saved), c.row) << testing::PrintToString(c.row.preset);

    struct Chosen {
        int mode, preset;
        std::optional<StationEq> eq;
    };
    // eq_of runs the other way. The global mode, or any mode that is neither on nor off (such as
    // -1), gives no setting. When on, index -1 takes entry 0 (Techno), 26 takes the first saved
    // preset (26 - 26 = 0), and 28 is beyond the two saved presets, so it gives nothing.
    const Chosen chosen[] = {
        {use_global, 19, std::nullopt},
        {-1, 19, std::nullopt},
        {choice_off, 19, StationEq{StationEq::Off{}}},
        {choice_on, 19, StationEq{EqPreset::BassBoost}},
        {choice_on, -1, StationEq{EqPreset::Techno}},  // no preset selected: the first
        {choice_on, 26, StationEq{StationEq::Saved{"Mine"}}},
        {choice_on, 28, std::nullopt},  // past the saved presets
    };
    for (const auto& c : chosen) EXPECT_EQ(eq_of(c.mode, c.preset, saved), c.eq) << c.mode << " " << c.preset;
}

// edited_settings builds the saved settings from the dialog's texts and choices, keeping the old
// volume.
TEST(EditStationFields, EditedSettings) {
    const StationSettings old{.timeshift_minutes = 60, .volume = 0.25f, .eq = StationEq{EqPreset::Rock}};
    // A refused offset saves nothing, whatever else is right.
    EXPECT_EQ(edited_settings({.minutes = "20", .offset = "-31"}, old, {}), std::nullopt);
    // Everything blank or global: no field set but the volume, which the dialog does not show.
    auto blank = edited_settings({}, old, {});
    ASSERT_TRUE(blank);
    EXPECT_EQ(*blank, StationSettings{.volume = 0.25f});
    // is_unset is false because the carried-over volume is still set.
    EXPECT_FALSE(is_unset(*blank));
    auto none = edited_settings({}, std::nullopt, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(is_unset(*none));
    // The fields are given by position: minutes, offset, recognition mode, scrobble mode,
    // equalizer mode and preset index. The minutes clamp to 240 and the offset "+5" reads as 5.
    auto every = edited_settings({"4000000000", "+5", choice_on, choice_off, choice_off, 0}, std::nullopt, {});
    ASSERT_TRUE(every);
    EXPECT_EQ(*every, (StationSettings{.timeshift_minutes = 240,
                                       .recognition = true,
                                       .scrobble = false,
                                       .eq = StationEq{StationEq::Off{}},
                                       .metadata_offset_seconds = 5}));
}

}  // namespace
}  // namespace sm::dialogs::custom_station
