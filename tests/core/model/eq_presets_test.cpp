// The built-in equalizer presets and applying one to the settings.

#include "core/model/eq_presets.hpp"

#include <gtest/gtest.h>

namespace sm {
namespace {

// Each preset is checked against its display name, its ten band gains and its preamp. The Flat
// preset's name is "None", and Custom expects value-initialised bands and a zero preamp, because
// its real values come from the user's custom fields rather than from a table.
TEST(EqPresets, TablesAndNames) {
    struct Case {
        EqPreset preset;
        const char* name;
        EqBands bands;
        std::int8_t preamp;
    };
    const Case cases[] = {
        {EqPreset::Flat, "None", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {EqPreset::Classical, "Classical", {0, 0, 0, 0, 0, 0, -7, -7, -7, -10}, 12},
        {EqPreset::FullTreble, "Full Treble", {-10, -10, -10, -4, 2, 11, 16, 16, 16, 16}, 3},
        {EqPreset::Rock, "Rock", {8, 5, -6, -8, -3, 4, 9, 11, 11, 11}, 5},
        {EqPreset::LaptopSpeakers, "Laptop Speakers and Headphones", {-4, -4, -2, 0, 2, 4, 4, 3, 2, 0}, 0},
        {EqPreset::FullBassTreble, "Full Bass and Treble", {7, 6, 0, -7, -5, 2, 8, 11, 12, 12}, 4},
        {EqPreset::Warm, "Warm", {3, 2, 1, 0, 1, 1, 0, -1, -2, -2}, 0},
        {EqPreset::Custom, "Custom", {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eq_presets::display_name(c.preset), c.name);
        EXPECT_EQ(eq_presets::gains(c.preset).bands, c.bands) << c.name;
        EXPECT_EQ(eq_presets::gains(c.preset).preamp_db, c.preamp) << c.name;
    }
    // Every gain lies within the sliders' ranges.
    for (int p = 0; p <= static_cast<int>(EqPreset::Custom); ++p) {
        // The loop casts every integer from 0 through Custom back to EqPreset, so it relies on the
        // presets being numbered contiguously with Custom last. A preset added after Custom would
        // escape the range check.
        auto g = eq_presets::gains(static_cast<EqPreset>(p));
        // Band gains must stay within -16..16 dB. The preamp check below allows -12..12 dB,
        // matching the two slider ranges.
        for (auto b : g.bands) EXPECT_TRUE(b >= -16 && b <= 16);
        EXPECT_TRUE(g.preamp_db >= -12 && g.preamp_db <= 12);
    }
}

// A built-in preset replaces bands and preamp_db and clears saved_name. It leaves enabled and
// preamp_enabled as they were. Custom instead copies custom_bands, custom_preamp_db and
// custom_preamp_enabled into the live fields without altering the custom ones.
TEST(EqPresets, ApplyPreset) {
    EqSettings eq;
    eq.enabled = true;
    eq.preamp_enabled = false;
    eq.saved_name = "Mine";
    eq.custom_bands = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    eq.custom_preamp_db = -3;
    eq.custom_preamp_enabled = true;

    eq.apply_preset(EqPreset::Classical);
    EXPECT_EQ(eq.preset, EqPreset::Classical);
    EXPECT_EQ(eq.bands, (EqBands{0, 0, 0, 0, 0, 0, -7, -7, -7, -10}));
    EXPECT_EQ(eq.preamp_db, 12);
    EXPECT_FALSE(eq.preamp_enabled);  // a built-in preset never flips the switch
    EXPECT_TRUE(eq.enabled);
    EXPECT_EQ(eq.saved_name, std::nullopt);

    // The switch is turned on before applying Flat, so the check below shows it is kept when it is
    // on as well as when it is off.
    eq.preamp_enabled = true;
    eq.apply_preset(EqPreset::Flat);
    EXPECT_EQ(eq.bands, EqBands{});
    EXPECT_EQ(eq.preamp_db, 0);
    EXPECT_TRUE(eq.preamp_enabled);

    // The switch is turned off first, so the true value checked below can only have come from
    // custom_preamp_enabled.
    eq.preamp_enabled = false;
    eq.apply_preset(EqPreset::Custom);
    EXPECT_EQ(eq.preset, EqPreset::Custom);
    EXPECT_EQ(eq.bands, eq.custom_bands);
    EXPECT_EQ(eq.preamp_db, -3);
    EXPECT_TRUE(eq.preamp_enabled);
    EXPECT_TRUE(eq.enabled);
    EXPECT_EQ(eq.custom_bands, (EqBands{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The text has the form "Preamp <preamp_db> dB, on|off". Rock's table preamp is 5, but the cases
// also use 0 and -12, so the text follows the preamp_db field and not the preset.
TEST(EqPresets, DescribePreamp) {
    struct Case {
        std::int8_t preamp;
        bool on;
        const char* text;
    };
    const Case cases[] = {
        {5, false, "Preamp 5 dB, off"},
        {0, true, "Preamp 0 dB, on"},
        {-12, true, "Preamp -12 dB, on"},
    };
    for (const auto& c : cases) {
        EqSettings eq;
        eq.preset = EqPreset::Rock;
        eq.preamp_db = c.preamp;
        eq.preamp_enabled = c.on;
        EXPECT_EQ(eq.describe_preamp(), c.text);
    }
}

}  // namespace
}  // namespace sm
