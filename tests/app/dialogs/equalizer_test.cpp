// The Equalizer dialog's rules: the preset list's order, names and selection, choosing an entry,
// moving a slider, saving and deleting a named preset, the slider keys and the title.

#include "app/dialogs/equalizer.hpp"

#include <gtest/gtest.h>

#include <wx/defs.h>

#include <set>

namespace sm::dialogs::equalizer {
namespace {

// Rock's ten band gains, as choosing the Rock entry puts them in force.
const EqBands rock = {8, 5, -6, -8, -3, 4, 9, 11, 11, 11};

// Two saved presets follow the 26 built-ins, so they sit at positions 26 and 27. Each holds a
// name, ten bands, a preamp gain and a preamp switch: on for Night and off for Day.
EqSettings with_saved() {
    EqSettings eq;
    eq.saved = {SavedEqPreset{"Night", {5, 4, 3, 2, 1, 0, -1, -2, -3, -4}, -2, true},
                SavedEqPreset{"Day", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 3, false}};
    return eq;
}

TEST(EqualizerPresetList, NamesInListOrder) {
    const std::vector<std::string> expected = {
        "Techno",      "Soft Rock",   "Soft",      "Ska",          "Rock",
        "Reggae",      "Pop",         "Party",     "Loudness",     "Live",
        "Large Hall",  "Laptop Speakers and Headphones",           "Full Treble",
        "Full Bass and Treble",       "Full Bass", "Dance",        "Club",
        "Classical",   "None",        "Bass Boost", "Treble Boost", "Bass and Treble",
        "Voice",       "Warm",        "Clarity",   "Custom",
    };
    // Entry 18, "None", is EqPreset::Flat, and "Custom" is the last built-in at 25.
    EXPECT_EQ(preset_names(), expected);
    // Every built-in preset once, so a preset's position can be looked up.
    std::set<EqPreset> seen(preset_order().begin(), preset_order().end());
    EXPECT_EQ(seen.size(), 26u);
    EXPECT_EQ(preset_order()[18], EqPreset::Flat);
    EXPECT_EQ(preset_order()[25], EqPreset::Custom);

    auto entries = preset_entries(with_saved());
    ASSERT_EQ(entries.size(), 28u);
    EXPECT_EQ(entries[26], "Night");
    EXPECT_EQ(entries[27], "Day");
}

// preset_position prefers saved_name when it exactly names a saved preset, letter case included,
// whatever the preset is: Classical with "Night" gives 26. Otherwise it falls back to the preset's
// own place, where Custom is 25.
TEST(EqualizerPresetList, SelectedEntry) {
    struct Case {
        const char* what;
        EqPreset preset;
        std::optional<std::string> saved_name;
        int position;
    };
    const Case cases[] = {
        {"the defaults show None", EqPreset::Flat, std::nullopt, 18},
        {"a built-in preset", EqPreset::Rock, std::nullopt, 4},
        {"a saved preset in force", EqPreset::Custom, "Day", 27},
        {"a saved name matches exactly, case too", EqPreset::Custom, "day", 25},
        {"a saved name that is gone shows the preset", EqPreset::Custom, "Gone", 25},
        {"a built-in preset saved under a name shows the name", EqPreset::Classical, "Night", 26},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so no case depends on an earlier one.
        EqSettings eq = with_saved();
        eq.preset = c.preset;
        eq.saved_name = c.saved_name;
        EXPECT_EQ(preset_position(eq), c.position) << c.what;
    }
}

// Choosing a built-in entry sets the preset, bands and preamp gain and clears saved_name. Choosing
// a saved entry sets Custom and the name, and copies the bands, preamp gain and preamp switch into
// both the live and the custom fields. enabled is never touched.
TEST(EqualizerChoose, BuiltInCustomAndSavedEntries) {
    EqSettings eq = with_saved();
    eq.enabled = true;
    eq.preamp_enabled = false;
    eq.saved_name = "Night";
    eq.custom_bands = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    eq.custom_preamp_db = -4;
    eq.custom_preamp_enabled = true;

    ASSERT_TRUE(choose(eq, 4));  // Rock: its gains and preamp gain, the preamp switch kept
    EXPECT_EQ(eq.preset, EqPreset::Rock);
    EXPECT_EQ(eq.bands, rock);
    EXPECT_EQ(eq.preamp_db, 5);
    EXPECT_FALSE(eq.preamp_enabled);
    EXPECT_EQ(eq.saved_name, std::nullopt);
    EXPECT_EQ(eq.describe_preamp(), "Preamp 5 dB, off");

    eq.preamp_enabled = true;
    ASSERT_TRUE(choose(eq, 17));  // Classical sets the preamp gain, keeps its switch
    EXPECT_EQ(eq.preamp_db, 12);
    EXPECT_TRUE(eq.preamp_enabled);

    // Day's curve now also sits in custom_bands.
    ASSERT_TRUE(choose(eq, 27));  // Day: the curve in force and the custom one
    EXPECT_EQ(eq.preset, EqPreset::Custom);
    EXPECT_EQ(eq.saved_name, "Day");
    EXPECT_EQ(eq.bands, eq.saved[1].bands);
    EXPECT_EQ(eq.custom_bands, eq.saved[1].bands);
    EXPECT_EQ(eq.preamp_db, 3);
    EXPECT_EQ(eq.custom_preamp_db, 3);
    EXPECT_FALSE(eq.preamp_enabled);
    EXPECT_FALSE(eq.custom_preamp_enabled);

    ASSERT_TRUE(choose(eq, 18));
    // Entry 25 restores the custom fields, which step 257 filled with Day's curve. So Custom
    // brings Day back, even after None was chosen in between.
    ASSERT_TRUE(choose(eq, 25));  // Custom brings back the last saved preset chosen
    EXPECT_EQ(eq.bands, eq.saved[1].bands);
    EXPECT_EQ(eq.preamp_db, 3);
    EXPECT_TRUE(eq.enabled);  // never switched by a preset

    const EqSettings before = eq;
    // An entry outside 0..27 returns false and leaves every field as it was.
    EXPECT_FALSE(choose(eq, 28));  // a saved entry that is gone
    EXPECT_FALSE(choose(eq, -1));
    EXPECT_EQ(eq, before);
}

// set_band clamps to ±16, so 20 becomes 16. It switches to Custom, drops saved_name, and copies
// the whole live curve and preamp into the custom fields. set_preamp clamps to ±12, so after
// choosing Rock, -30 becomes -12 and Rock's bands become the custom curve.
TEST(EqualizerSliders, AManualChangeBecomesTheCustomCurve) {
    EqSettings eq = with_saved();
    ASSERT_TRUE(choose(eq, 26));
    set_band(eq, 0, 20);
    EXPECT_EQ(eq.bands[0], 16);
    EXPECT_EQ(eq.preset, EqPreset::Custom);
    EXPECT_EQ(eq.saved_name, std::nullopt);
    EXPECT_EQ(eq.custom_bands, eq.bands);
    EXPECT_EQ(eq.custom_preamp_db, -2);
    EXPECT_TRUE(eq.custom_preamp_enabled);

    ASSERT_TRUE(choose(eq, 4));
    set_preamp(eq, -30);
    EXPECT_EQ(eq.preamp_db, -12);
    EXPECT_EQ(eq.custom_preamp_db, -12);
    EXPECT_EQ(eq.custom_bands, rock);
    EXPECT_EQ(eq.preset, EqPreset::Custom);
}

// save_preset refuses an empty or blank name and changes nothing. Otherwise it trims the name,
// appends the curve in force with its preamp, and sets saved_name, but not the preset.
TEST(EqualizerSavedPresets, SaveAndRemove) {
    EqSettings eq = with_saved();
    const EqSettings before = eq;
    EXPECT_FALSE(save_preset(eq, "   "));
    EXPECT_FALSE(save_preset(eq, ""));
    EXPECT_EQ(eq, before);

    ASSERT_TRUE(choose(eq, 4));
    ASSERT_TRUE(save_preset(eq, "  Mine  "));  // trimmed, added at the end
    ASSERT_EQ(eq.saved.size(), 3u);
    EXPECT_EQ(eq.saved[2].name, "Mine");
    EXPECT_EQ(eq.saved[2].bands, rock);
    EXPECT_EQ(eq.saved[2].preamp_db, 5);
    EXPECT_EQ(eq.saved_name, "Mine");
    EXPECT_EQ(eq.preset, EqPreset::Rock);  // left as it was
    // Mine is the third saved entry, so its position is 26 + 2 = 28.
    EXPECT_EQ(preset_position(eq), 28);

    // This edit clears saved_name. The save then overwrites Night, the exact-name match, in place.
    set_band(eq, 9, -1);
    ASSERT_TRUE(save_preset(eq, "Night"));  // same name: overwritten in place
    ASSERT_EQ(eq.saved.size(), 3u);
    EXPECT_EQ(eq.saved[0].bands[9], -1);
    ASSERT_TRUE(save_preset(eq, "night"));  // another case: a second entry
    EXPECT_EQ(eq.saved.size(), 4u);

    // Night is doubled on purpose, to show that every entry with that exact name goes while
    // "night" stays.
    eq.saved.push_back(eq.saved[0]);
    remove_saved_presets_named(eq.saved, "Night");
    std::vector<std::string> names;
    for (const auto& p : eq.saved) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Day", "Mine", "night"}));
}

// band_key_value takes a key code, two flags, shift, the current value and the range. Up, Right
// and PageUp add 1; Down, Left and PageDown subtract 1; both clamp to the range. Home and End jump
// to the minimum and the maximum. Shift, either flag, or any other key gives no value.
TEST(EqualizerSliders, Keys) {
    struct Case {
        int code;
        bool shift;
        int value;
        std::optional<int> to;
    };
    const Case cases[] = {
        {WXK_UP, false, 0, 1},         {WXK_RIGHT, false, 0, 1},    {WXK_PAGEUP, false, 0, 1},
        {WXK_DOWN, false, 0, -1},      {WXK_LEFT, false, 0, -1},    {WXK_PAGEDOWN, false, 0, -1},
        {WXK_UP, false, 16, 16},       {WXK_DOWN, false, -16, -16}, {WXK_HOME, false, 5, -16},
        {WXK_END, false, 5, 16},       {WXK_RIGHT, true, 0, std::nullopt},
        {WXK_TAB, false, 0, std::nullopt}, {'A', false, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(band_key_value(c.code, false, false, c.shift, c.value, -16, 16), c.to) << c.code << " at " << c.value;
    EXPECT_EQ(band_key_value(WXK_END, false, false, false, 0, -12, 12), 12);  // the preamp's range
    EXPECT_EQ(band_key_value(WXK_UP, true, false, false, 0, -16, 16), std::nullopt);
    EXPECT_EQ(band_key_value(WXK_UP, false, true, false, 0, -16, 16), std::nullopt);
}

// title adds the note when the station's override holds an equalizer setting, even Off. An
// override with only a volume, a station without an override, or no station gives the bare title.
TEST(EqualizerTitle, SaysWhenThePlayingStationHasItsOwn) {
    Settings s;
    s.station_overrides["own"].eq = StationEq{EqPreset::Rock};
    s.station_overrides["off"].eq = StationEq{StationEq::Off{}};
    s.station_overrides["volume only"].volume = 0.5f;
    const std::string own = "Equalizer, global. This station has its own";
    EXPECT_EQ(title(s, std::string("own")), own);
    EXPECT_EQ(title(s, std::string("off")), own);
    EXPECT_EQ(title(s, std::string("volume only")), "Equalizer");
    EXPECT_EQ(title(s, std::string("none")), "Equalizer");
    EXPECT_EQ(title(s, std::nullopt), "Equalizer");
}

}  // namespace
}  // namespace sm::dialogs::equalizer
