// Chords of the action registry: parsing, the key lookup, menu accelerators and the shortcut
// editor's set.

#include "app/shell/shortcuts.hpp"

#include "brindle/keys.hpp"
#include "core/model/settings.hpp"
#include "quenby/quenby.hpp"

namespace sm::shortcuts {
namespace {

// Removes every '&', so "&Play" becomes "Play" and a doubled "&&" disappears entirely rather than
// leaving one ampersand.
std::string without_marks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '&') out += c;
    return out;
}

// Rows a dialog's keys never reach: station stepping, favourites, import and export and the
// like belong to the main window.
bool main_window_only(ActionRow r) { return r == 4 || r == 5 || r == 6 || r == 32 || r == 42 || (r >= 58 && r <= 72); }

// action_for_key skips this row in the main window, and skips the main_window_only rows in a
// dialog.
constexpr ActionRow close_row = 82;

}  // namespace

std::string action_id(ActionRow row) { return std::string(actions::row(row).id); }

std::optional<std::string> default_key(ActionRow row) {
    auto k = actions::row(row).default_key;
    if (!k) return std::nullopt;
    return std::string(*k);
}

// An alternate-key row takes its primary row's label plus a suffix. Row 1 gives action_label(0) +
// " (alternate key)", and rows 26 and 27 both borrow row 25's label.
std::string action_label(ActionRow row) {
    switch (row) {
    case 1: return action_label(0) + " (alternate key)";
    case 20: return action_label(19) + " (alternate key)";
    case 22: return action_label(21) + " (alternate key)";
    case 24: return action_label(23) + " (alternate key)";
    case 26:
    case 27: return action_label(25) + " (alternate key)";
    default: break;
    }
    if (row >= 34 && row <= 40) return "Sleep Timer: " + without_marks(actions::row(row).text);
    // The favourite number is counted from row 58: row 58 gives "Play Favorite 1" and row 67 gives
    // "Play Favorite 10".
    if (row >= 58 && row <= 67) return "Play Favorite " + std::to_string(row - 57);
    return without_marks(actions::row(row).text);
}

std::vector<std::string> categories() { return {"Playback", "Stations", "Recording", "App"}; }

std::uint8_t category_of(ActionRow row) { return actions::row(row).category; }

// A settings entry for the id wins even when its text yields no chord; the default is consulted
// only when the id has no entry at all.
std::optional<tollomer::KeyCombo> settings_key(const Settings& settings, ActionRow row) {
    const actions::RowInfo& info = actions::row(row);
    auto it = settings.keys.find(std::string(info.id));
    if (it != settings.keys.end()) return tollomer::KeyCombo::parse(it->second);
    if (!info.default_key) return std::nullopt;
    return tollomer::KeyCombo::parse(*info.default_key);
}

// Rows are scanned in registry order, and the first match is returned, so when two rows share a
// chord the lower row wins. Chord text is parsed again for every row on every key press.
std::optional<Action> action_for_key(const Settings& settings, std::int32_t code, bool ctrl, bool alt, bool shift,
                                     bool main_window) {
    for (std::size_t i = 0; i < actions::row_count; ++i) {
        auto row = static_cast<ActionRow>(i);
        if (main_window ? row == close_row : main_window_only(row)) continue;
        auto chord = settings_key(settings, row);
        if (chord && chord->matches(code, ctrl, alt, shift)) return actions::row(row).action();
    }
    return std::nullopt;
}

// Empty when the action has no menu row, or when that row ends up with no chord.
std::string menu_key_row(const Settings& settings, const Action& action) {
    auto row = actions::menu_row(action);
    if (!row) return {};
    auto chord = settings_key(settings, *row);
    return chord ? chord->to_text() : std::string();
}

// Mirrors settings_key over the editor's Bindings. An entry that holds no chord hides the default,
// which is how the editor unassigns a key.
std::optional<tollomer::KeyCombo> effective_key(const brindle::Bindings& bindings, ActionRow row) {
    const actions::RowInfo& info = actions::row(row);
    auto it = bindings.find(std::string(info.id));
    if (it != bindings.end()) return it->second;
    if (!info.default_key) return std::nullopt;
    return tollomer::KeyCombo::parse(*info.default_key);
}

// Ctrl and raw_ctrl are folded together, so a chord with only raw_ctrl equals one with only ctrl.
// Every other field must match exactly.
bool same_chord(const tollomer::KeyCombo& a, const tollomer::KeyCombo& b) {
    return a.key == b.key && (a.ctrl || a.raw_ctrl) == (b.ctrl || b.raw_ctrl) && a.alt == b.alt &&
           a.shift == b.shift && a.win == b.win;
}

// Categories are searched 0 to 3 and rows within each category in filter_rows order. The edited
// row is skipped so that its own current key never counts as a clash, and the first clash found is
// returned with its category.
std::optional<std::pair<std::uint8_t, ActionRow>> find_conflict(const brindle::Bindings& bindings, ActionRow row,
                                                                const tollomer::KeyCombo& chord) {
    for (std::uint8_t c = 0; c < 4; ++c) {
        for (ActionRow other : actions::filter_rows([c](ActionRow r) { return category_of(r) == c; })) {
            if (other == row) continue;
            auto key = effective_key(bindings, other);
            if (key && same_chord(*key, chord)) return std::pair{c, other};
        }
    }
    return std::nullopt;
}

// The key part is the translated "None", the chord text, or the translated not-on-layout text with
// "{}" replaced by the chord. If a translation lacks "{}", the chord text is left out.
std::string row_text(const brindle::Bindings& bindings, ActionRow row) {
    std::string key_part;
    auto key = effective_key(bindings, row);
    if (!key) {
        key_part = quenby::tr("None");
    } else if (brindle::key_on_layout(*key)) {
        key_part = key->to_text();
    } else {
        key_part = quenby::tr("{} (not on this keyboard layout)");
        if (auto at = key_part.find("{}"); at != std::string::npos) key_part.replace(at, 2, key->to_text());
    }
    return action_label(row) + ": " + key_part;
}

// insert_or_assign stores an unassigned entry too, and effective_key then reports no key instead
// of falling back to the default.
void set_binding(brindle::Bindings& bindings, ActionRow row, std::optional<tollomer::KeyCombo> chord) {
    bindings.insert_or_assign(action_id(row), std::move(chord));
}

// Each stored text is parsed; text that yields no chord becomes an unassigned entry rather than
// being dropped.
brindle::Bindings bindings_from_keys(const std::map<std::string, std::string>& keys) {
    brindle::Bindings out;
    for (const auto& [id, text] : keys) out.emplace(id, tollomer::KeyCombo::parse(text));
    return out;
}

// Unassigned entries are written as the empty text and chords through to_stored_text, so
// bindings_from_keys can read them back.
std::map<std::string, std::string> keys_from_bindings(const brindle::Bindings& bindings) {
    std::map<std::string, std::string> out;
    for (const auto& [id, chord] : bindings) out.emplace(id, chord ? chord->to_stored_text() : std::string());
    return out;
}

std::vector<std::string> KeyboardShortcutSet::categories() const { return shortcuts::categories(); }

std::vector<brindle::ShortcutRow> KeyboardShortcutSet::rows(brindle::ShortcutCategory category) const {
    // The editor's category is used directly as the category_of value, so the editor's categories
    // line up with the indices of categories().
    return actions::filter_rows([category](ActionRow r) { return category_of(r) == category; });
}

std::string KeyboardShortcutSet::row_text(const brindle::Bindings& bindings, brindle::ShortcutCategory,
                                          brindle::ShortcutRow row) const {
    // The category argument is unused: a row alone identifies the action.
    return shortcuts::row_text(bindings, row);
}

std::string KeyboardShortcutSet::row_label(brindle::ShortcutRow row) const { return action_label(row); }

std::optional<tollomer::KeyCombo> KeyboardShortcutSet::effective_key(const brindle::Bindings& bindings,
                                                                     brindle::ShortcutCategory,
                                                                     brindle::ShortcutRow row) const {
    return shortcuts::effective_key(bindings, row);
}

std::optional<std::pair<brindle::ShortcutCategory, brindle::ShortcutRow>> KeyboardShortcutSet::find_conflict(
    const brindle::Bindings& bindings, brindle::ShortcutCategory, brindle::ShortcutRow row,
    const tollomer::KeyCombo& chord) const {
    // The caller's category is ignored; the category returned is the one in which the scan found
    // the clashing row.
    return shortcuts::find_conflict(bindings, row, chord);
}

void KeyboardShortcutSet::set_binding(brindle::Bindings& bindings, brindle::ShortcutCategory,
                                      brindle::ShortcutRow row, std::optional<tollomer::KeyCombo> chord) const {
    shortcuts::set_binding(bindings, row, std::move(chord));
}

std::string KeyboardShortcutSet::binding_id(brindle::ShortcutRow row) const { return action_id(row); }

}  // namespace sm::shortcuts
