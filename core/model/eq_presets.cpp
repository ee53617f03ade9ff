// The table of built-in equalizer presets (name and gains, in menu order) and applying one to
// the equalizer settings.

#include "core/model/eq_presets.hpp"

#include <array>
#include <cstddef>
#include <string>

namespace sm {
namespace eq_presets {
namespace {

// One row of the preset table: which preset it is, the name the menu shows, ten band gains and a
// preamp value.
struct Entry {
    EqPreset preset;
    std::string_view name;
    Gains gains;
};

// The rows must stay in the enumeration's order and the array size must match their count.
// Custom's row is flat and apply_preset never reads it.
constexpr std::array<Entry, 26> table{{
    {EqPreset::Flat, "None", {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0}},
    {EqPreset::BassBoost, "Bass Boost", {{6, 6, 6, 3, 0, 0, 0, 0, 0, 0}, 0}},
    {EqPreset::TrebleBoost, "Treble Boost", {{0, 0, 0, 0, 0, 3, 6, 6, 6, 6}, 0}},
    {EqPreset::BassAndTreble, "Bass and Treble", {{6, 5, 3, 0, 0, 0, 3, 5, 6, 6}, 0}},
    {EqPreset::Loudness, "Loudness", {{8, 8, 6, 3, 0, 4, 6, 6, 6, 6}, 0}},
    {EqPreset::Classical, "Classical", {{0, 0, 0, 0, 0, 0, -7, -7, -7, -10}, 12}},
    {EqPreset::Club, "Club", {{0, 0, 8, 6, 6, 6, 3, 0, 0, 0}, 6}},
    {EqPreset::Dance, "Dance", {{10, 7, 2, 0, 0, -6, -7, -7, 0, 0}, 5}},
    {EqPreset::FullBass, "Full Bass", {{-8, 10, 10, 6, 2, -4, -8, -10, -11, -11}, 5}},
    {EqPreset::FullBassTreble, "Full Bass and Treble", {{7, 6, 0, -7, -5, 2, 8, 11, 12, 12}, 4}},
    {EqPreset::FullTreble, "Full Treble", {{-10, -10, -10, -4, 2, 11, 16, 16, 16, 16}, 3}},
    {EqPreset::LargeHall, "Large Hall", {{10, 10, 6, 6, 0, -5, -5, -5, 0, 0}, 5}},
    {EqPreset::Live, "Live", {{-5, 0, 4, 6, 6, 6, 4, 2, 2, 2}, 7}},
    {EqPreset::Party, "Party", {{7, 7, 0, 0, 0, 0, 0, 0, 7, 7}, 6}},
    {EqPreset::Pop, "Pop", {{-2, 5, 7, 8, 6, 0, -2, -2, -2, -2}, 6}},
    {EqPreset::Reggae, "Reggae", {{0, 0, 0, -6, 0, 6, 6, 0, 0, 0}, 8}},
    {EqPreset::Rock, "Rock", {{8, 5, -6, -8, -3, 4, 9, 11, 11, 11}, 5}},
    {EqPreset::Ska, "Ska", {{-2, -5, -4, 0, 4, 6, 9, 10, 11, 10}, 6}},
    {EqPreset::Soft, "Soft", {{5, 2, 0, -2, 0, 4, 8, 10, 11, 12}, 5}},
    {EqPreset::SoftRock, "Soft Rock", {{4, 4, 2, 0, -4, -6, -3, 0, 2, 9}, 7}},
    {EqPreset::Techno, "Techno", {{8, 6, 0, -6, -5, 0, 8, 10, 10, 9}, 5}},
    {EqPreset::Voice, "Voice", {{-3, -2, -1, 2, 4, 4, 2, 1, 0, 0}, 0}},
    {EqPreset::Warm, "Warm", {{3, 2, 1, 0, 1, 1, 0, -1, -2, -2}, 0}},
    {EqPreset::Clarity, "Clarity", {{-1, -1, 0, 1, 3, 3, 4, 5, 6, 6}, 0}},
    {EqPreset::LaptopSpeakers, "Laptop Speakers and Headphones", {{-4, -4, -2, 0, 2, 4, 4, 3, 2, 0}, 0}},
    {EqPreset::Custom, "Custom", {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0}},
}};

// The table follows the enumeration's order, so a preset's entry is found by its number.
constexpr bool in_order() {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (static_cast<std::size_t>(table[i].preset) != i) return false;
    return true;
}
// A reordered or missing row stops the build instead of silently handing one preset another's
// gains.
static_assert(in_order());

// An enumeration value outside the table falls back to row 0, the Flat entry, so a lookup never
// reads past the array.
const Entry& entry(EqPreset preset) {
    auto i = static_cast<std::size_t>(preset);
    return table[i < table.size() ? i : 0];
}

}  // namespace

Gains gains(EqPreset preset) { return entry(preset).gains; }

std::string_view display_name(EqPreset preset) { return entry(preset).name; }

}  // namespace eq_presets

// Any preset clears the saved name. Custom restores the user's stored bands, preamp and preamp
// switch; every other preset copies its table gains and preamp value but leaves preamp_enabled as
// it was.
void EqSettings::apply_preset(EqPreset p) {
    preset = p;
    saved_name.reset();
    if (p == EqPreset::Custom) {
        bands = custom_bands;
        preamp_db = custom_preamp_db;
        preamp_enabled = custom_preamp_enabled;
        return;
    }
    eq_presets::Gains g = eq_presets::gains(p);
    bands = g.bands;
    preamp_db = g.preamp_db;
}

std::string EqSettings::describe_preamp() const {
    // The int8_t is widened to int by to_string, so it prints as digits: preamp_db 12 with the
    // preamp enabled gives "Preamp 12 dB, on".
    return "Preamp " + std::to_string(preamp_db) + " dB, " + (preamp_enabled ? "on" : "off");
}

}  // namespace sm
