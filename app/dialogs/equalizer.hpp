#pragma once
// The equalizer's preset list as the dialogs show it.

#include <array>
#include <string>
#include <vector>

#include "core/model/settings.hpp"

namespace sm::dialogs::equalizer {

// The 26 built-in presets in the order the preset lists show them; a saved preset i follows
// at 26 + i.
const std::array<EqPreset, 26>& preset_order();

// Their display names in that order.
std::vector<std::string> preset_names();

}  // namespace sm::dialogs::equalizer
