#pragma once
// The built-in equalizer presets: their display names and gain tables.

#include <string_view>

#include "core/model/settings.hpp"

namespace sm::eq_presets {

struct Gains {
    EqBands bands{};
    std::int8_t preamp_db = 0;
};

// The preset's gains; Custom has none of its own (it restores the user's curve) and gives flat.
Gains gains(EqPreset preset);

// "None" for Flat, "Laptop Speakers and Headphones" for LaptopSpeakers, ...
std::string_view display_name(EqPreset preset);

}  // namespace sm::eq_presets
