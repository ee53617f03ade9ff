#pragma once
// The Add Custom Station and Edit Station dialogs, the checks of the Edit dialog's fields, and
// the text rules of every place that takes a typed or pasted stream address.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/actions.hpp"
#include "core/model/settings.hpp"
#include "core/model/station.hpp"

namespace sm {
class AppCell;
}

namespace sm::dialogs::custom_station {

// Trimmed, with a leading run of zero-width characters (U+200B..U+200D) and byte-order marks
// removed and trimmed again; such characters inside or at the end stay.
std::string clean_text(std::string_view text);

// True when the cleaned text begins with "http://" or "https://", scheme in any case.
bool is_http_url(std::string_view text);

// ---------------------------------------------------------------- the Edit dialog's fields

// The three-way choices of recognition, scrobbling and the equalizer.
inline constexpr std::array<const char*, 3> three_way{"Use Global", "On", "Off"};
inline constexpr int use_global = 0, choice_on = 1, choice_off = 2;
// The preset shown while the station's equalizer names none.
inline constexpr int default_preset = 8;  // "Loudness"

// The message for an offset that is refused.
inline constexpr const char* offset_message = "Enter a whole number from -30 to 30, or leave blank for Default.";

// The metadata offset as typed: blank is no offset; a whole number from -30 to 30, with an
// optional sign, is that offset; anything else is refused.
struct OffsetField {
    bool valid = true;
    std::optional<std::int8_t> seconds;
    bool operator==(const OffsetField&) const = default;
};
OffsetField read_offset(std::string_view text);

// Buffer minutes as typed: an unsigned whole number (an optional "+") within 32 bits, brought
// within the 1 to 240 minutes a station's buffer can have; anything else is no override.
std::optional<std::uint32_t> read_minutes(std::string_view text);

// "Use Global", "On" or "Off" for an override, and back (no selection is no override).
int three_way_index(const std::optional<bool>& value);
std::optional<bool> three_way_value(int index);

// The preset list: the built-in presets in the Equalizer dialog's order, then the saved ones.
std::vector<std::string> preset_list(const std::vector<SavedEqPreset>& saved);

// What the two equalizer choices show for a station's choice: a saved preset that is gone
// shows "Use Global".
struct EqRow {
    int mode = use_global;
    int preset = default_preset;
    bool operator==(const EqRow&) const = default;
};
EqRow eq_row(const std::optional<StationEq>& eq, const std::vector<SavedEqPreset>& saved);
// The station's choice the two show; "On" with no preset selected takes the first.
std::optional<StationEq> eq_of(int mode, int preset, const std::vector<SavedEqPreset>& saved);

// The Edit dialog's override fields as the user left them.
struct OverrideFields {
    std::string minutes;
    std::string offset;
    int recognition = use_global;
    int scrobble = use_global;
    int eq = use_global;
    int preset = default_preset;
};
// The station's settings from the fields, its volume kept from `old`; none when the offset is
// refused.
std::optional<StationSettings> edited_settings(const OverrideFields& fields, const std::optional<StationSettings>& old,
                                               const std::vector<SavedEqPreset>& saved);
// No field set: the station has no entry of its own.
bool is_unset(const StationSettings& settings);

// ---------------------------------------------------------------- the dialogs

// Each runs its dialog modally over the main window and gives the follow-up action a key in it
// asked for. They hold no borrow of the application object while they run.
std::optional<Action> show_add(const std::shared_ptr<AppCell>& app);
std::optional<Action> show_edit(const std::shared_ptr<AppCell>& app, const Station& station);

}  // namespace sm::dialogs::custom_station
