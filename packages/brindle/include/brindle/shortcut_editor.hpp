#pragma once
// The generic keyboard-shortcut editor: one tab per category of a ShortcutSet, a list of its
// rows and the buttons Set, Clear, Reset and Reset All. It edits a copy of the bindings and hands
// the copy back only on OK. GUI thread only.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/window.h>

#include "brindle/capture.hpp"
#include "brindle/shortcuts.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace brindle {

// The question of Reset All: about the tab when the set has one category, else about all.
std::string reset_all_question(std::size_t category_count);

// "'Ctrl+S' is already assigned to 'Stop'. Reassign it to 'Play/Pause'?"
std::string conflict_question(const tollomer::KeyCombo& chord, const std::string& other_row,
                              const std::string& this_row);

// A system-wide chord needs Ctrl, Alt or Win: without them it would take the key from every
// other program.
bool global_chord_allowed(const tollomer::KeyCombo& chord);

// What Set does with the capture dialog's result on the working copy. `ask` puts the conflict
// question (true: take the chord from the other row, which is left without one); `refuse`
// tells why a global chord is not allowed. True when the copy changed.
bool apply_capture(const ShortcutSet& set, Bindings& working, ShortcutCategory category, ShortcutRow row,
                   const CaptureResult& result, const std::function<bool(const std::string& question)>& ask,
                   const std::function<void()>& refuse);

// The editor over the set, started from `bindings`: the edited copy on OK, nothing otherwise.
std::optional<Bindings> shortcuts_dialog(wxWindow* parent, const ShortcutSet& set, const Bindings& bindings);

}  // namespace brindle
