#pragma once
// The shortcut capture dialog: the user presses the wanted chord in a key field (or ticks the
// modifiers by hand); what the controls describe is shown on a line and spoken at once. It ends
// with a chord, with no chord (Clear) or with nothing (Cancel). GUI thread only.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/window.h>

#include "tollomer/key_combo.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

// The Clear button's id, and the modal result that means Clear.
inline constexpr int capture_clear_id = 10099;

struct CaptureResult {
    enum class Kind : std::uint8_t { Chord, Cleared, Cancelled };
    Kind kind = Kind::Cancelled;
    std::optional<tollomer::KeyCombo> chord;  // with Chord only

    static CaptureResult cleared() { return {Kind::Cleared, std::nullopt}; }
    static CaptureResult cancelled() { return {Kind::Cancelled, std::nullopt}; }
    bool operator==(const CaptureResult&) const = default;
};

// What the dialog's controls hold. `win` reads the Win box, which is unticked while hidden.
struct CaptureControls {
    std::string key;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
    bool operator==(const CaptureControls&) const = default;
};

// The controls the dialog opens with for the row's chord.
CaptureControls initial_controls(const std::optional<tollomer::KeyCombo>& current, bool win_allowed);

// The chord the controls describe (Ctrl as plain Control); none for an empty key field.
std::optional<tollomer::KeyCombo> described_chord(const CaptureControls& controls);

// The detection line ("Detected: Ctrl+S", "Detected: (none)") and what is spoken
// ("Detected: Ctrl+S", "No key detected").
std::string detection_line(const std::optional<tollomer::KeyCombo>& chord);
std::string detection_announcement(const std::optional<tollomer::KeyCombo>& chord);

// The chord a key press in the key field captures; none for keys that keep their usual work
// (Tab, Escape, the arrows, a few keypad keys) and for keys without a name.
std::optional<tollomer::KeyCombo> captured_key(std::int32_t code, bool ctrl, bool alt, bool shift);

// What is said when a key that keeps its work in the key field (an arrow, one of the keypad keys
// that move) is pressed: that it is not captured, so that the chord is not refused in silence.
// None for Tab and Escape, which move on and cancel, and for every key that is captured.
std::optional<std::string> refusal_announcement(std::int32_t code, bool ctrl, bool alt, bool shift);

// The dialog's result from its modal result and its controls. keep_raw_ctrl: the row's chord had
// the raw Control flag and neither a key press nor a click on Ctrl has changed it since.
CaptureResult capture_result(int modal_result, const CaptureControls& controls, bool keep_raw_ctrl,
                             bool win_allowed);

// Shows the dialog for the row. win_allowed: global hotkeys may use the Windows key.
CaptureResult capture_shortcut(wxWindow* parent, const std::string& row_name,
                               const std::optional<tollomer::KeyCombo>& current, bool win_allowed);

}  // namespace brindle
