#pragma once
// The Equalizer dialog, and the preset list that the station dialogs share. Every change takes
// effect and is saved at once; closing undoes nothing. GUI thread only.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/actions.hpp"
#include "core/model/settings.hpp"

class wxChoice;

namespace sm {
class AppCell;
}

namespace sm::dialogs::equalizer {

// The 26 built-in presets in the order the preset lists show them; a saved preset i follows
// at 26 + i.
const std::array<EqPreset, 26>& preset_order();

// Their display names in that order.
std::vector<std::string> preset_names();

// The built-in names, then the saved presets' names.
std::vector<std::string> preset_entries(const EqSettings& eq);
// The entry a list shows for the settings: the saved preset in force when one has exactly that
// name, else the built-in preset.
int preset_position(const EqSettings& eq);
// Fills the list with the entries and selects that position.
void fill_presets(wxChoice* list, const EqSettings& eq);

// The entry at a list position in force: a built-in preset's gains (the preamp switch kept), or
// a saved preset's curve as the curve in force and the custom one. False, and nothing changed,
// for a saved position whose preset is gone.
bool choose(EqSettings& eq, int position);

// A band's gain (0..9) or the preamp's as the user set it: limited to its range, and the curve in
// force becomes the custom preset.
void set_band(EqSettings& eq, int band, int gain);
void set_preamp(EqSettings& eq, int gain);

// Saves the curve in force under the trimmed name, over a saved preset of exactly that name or
// at the end, and makes it the saved preset in force. False, changing nothing, for a blank name.
bool save_preset(EqSettings& eq, std::string_view name);

// Removes every saved preset of exactly that name; the others keep their order.
void remove_saved_presets_named(std::vector<SavedEqPreset>& saved, std::string_view name);

// Where a key moves an equalizer slider: one dB for the arrows and Page Up or Down, the ends for
// Home and End. None for other keys and with Ctrl, Alt or Shift held.
std::optional<int> band_key_value(int code, bool ctrl, bool alt, bool shift, int value, int min, int max);

// "Equalizer", or, while the playing station has an equalizer of its own, "Equalizer, global.
// This station has its own".
std::string title(const Settings& settings, const std::optional<std::string>& playing_id);

// Runs the dialog modally over the main window; gives the follow-up action a key in it asked
// for. Holds no borrow of the application object while it runs.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

}  // namespace sm::dialogs::equalizer
