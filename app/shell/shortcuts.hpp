#pragma once
// Chords of the action registry: the key lookup, the menu accelerators and the keyboard-shortcut
// set that the shortcut editor edits. Chord text is parsed on every call, so a change of the
// settings' "keys" counts at the next key press and the next menu build. GUI thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/actions.hpp"
#include "brindle/shortcuts.hpp"
#include "tollomer/key_combo.hpp"

namespace sm {

struct Settings;

namespace shortcuts {

std::string action_id(ActionRow row);
std::optional<std::string> default_key(ActionRow row);
// The label without access-key marks ("Skip Back (alternate key)", "Sleep Timer: 1 Hour").
std::string action_label(ActionRow row);
std::vector<std::string> categories();
std::uint8_t category_of(ActionRow row);

// The row's chord from the settings: the user's text for the id, else the default; text that
// yields no chord means none.
std::optional<tollomer::KeyCombo> settings_key(const Settings& settings, ActionRow row);

// The Action of a key press; main_window chooses the rows of the main window or of a dialog.
std::optional<Action> action_for_key(const Settings& settings, std::int32_t code, bool ctrl, bool alt, bool shift,
                                     bool main_window);

// The accelerator text a menu item of the action shows; empty for none.
std::string menu_key_row(const Settings& settings, const Action& action);

std::optional<tollomer::KeyCombo> effective_key(const brindle::Bindings& bindings, ActionRow row);
std::optional<std::pair<std::uint8_t, ActionRow>> find_conflict(const brindle::Bindings& bindings, ActionRow row,
                                                                const tollomer::KeyCombo& chord);
std::string row_text(const brindle::Bindings& bindings, ActionRow row);
void set_binding(brindle::Bindings& bindings, ActionRow row, std::optional<tollomer::KeyCombo> chord);

// Equal keys and modifiers, Ctrl counting as set when either Control flag is.
bool same_chord(const tollomer::KeyCombo& a, const tollomer::KeyCombo& b);

// The editor's Bindings from the settings' "keys" (text that yields no chord: unassigned), and back
// (unassigned as the empty text).
brindle::Bindings bindings_from_keys(const std::map<std::string, std::string>& keys);
std::map<std::string, std::string> keys_from_bindings(const brindle::Bindings& bindings);

// The keyboard-shortcut set over the registry.
class KeyboardShortcutSet final : public brindle::ShortcutSet {
public:
    std::vector<std::string> categories() const override;
    std::vector<brindle::ShortcutRow> rows(brindle::ShortcutCategory category) const override;
    std::string row_text(const brindle::Bindings& bindings, brindle::ShortcutCategory,
                         brindle::ShortcutRow row) const override;
    std::string row_label(brindle::ShortcutRow row) const override;
    std::optional<tollomer::KeyCombo> effective_key(const brindle::Bindings& bindings, brindle::ShortcutCategory,
                                                    brindle::ShortcutRow row) const override;
    bool is_global() const override { return false; }
    std::optional<std::pair<brindle::ShortcutCategory, brindle::ShortcutRow>> find_conflict(
        const brindle::Bindings& bindings, brindle::ShortcutCategory, brindle::ShortcutRow row,
        const tollomer::KeyCombo& chord) const override;
    void set_binding(brindle::Bindings& bindings, brindle::ShortcutCategory, brindle::ShortcutRow row,
                     std::optional<tollomer::KeyCombo> chord) const override;
    std::string binding_id(brindle::ShortcutRow row) const override;
    // The editor's title is the same for both sets; this tells the two windows apart.
    std::string description() const override { return "Keyboard shortcuts, the keys of Sundermere's own windows."; }
};

}  // namespace shortcuts
}  // namespace sm
