// The preset list's order and names, shared by the Equalizer and Edit Station dialogs.

#include "app/dialogs/equalizer.hpp"

#include <gtest/gtest.h>

#include <set>

namespace sm::dialogs::equalizer {
namespace {

TEST(EqualizerPresetList, NamesInListOrder) {
    const std::vector<std::string> expected = {
        "Techno",      "Soft Rock",   "Soft",      "Ska",          "Rock",
        "Reggae",      "Pop",         "Party",     "Loudness",     "Live",
        "Large Hall",  "Laptop Speakers and Headphones",           "Full Treble",
        "Full Bass and Treble",       "Full Bass", "Dance",        "Club",
        "Classical",   "None",        "Bass Boost", "Treble Boost", "Bass and Treble",
        "Voice",       "Warm",        "Clarity",   "Custom",
    };
    EXPECT_EQ(preset_names(), expected);
    // Every built-in preset once, so a preset's position can be looked up.
    std::set<EqPreset> seen(preset_order().begin(), preset_order().end());
    EXPECT_EQ(seen.size(), 26u);
    EXPECT_EQ(preset_order()[18], EqPreset::Flat);
    EXPECT_EQ(preset_order()[25], EqPreset::Custom);
}

}  // namespace
}  // namespace sm::dialogs::equalizer
