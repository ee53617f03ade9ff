#pragma once
// What the generic shortcut editor works on: the user's chord overrides (Bindings) and a set of
// bindable rows (ShortcutSet) that knows their texts, defaults and conflicts.

#include "tollomer/key_combo.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindle {

// Binding id -> chord. An entry without a chord is explicitly unassigned; a row without an entry
// uses its default.
using Bindings = std::map<std::string, std::optional<tollomer::KeyCombo>>;

using ShortcutCategory = std::uint8_t;
using ShortcutRow = std::uint8_t;

class ShortcutSet {
public:
    virtual ~ShortcutSet() = default;

    virtual std::vector<std::string> categories() const = 0;
    virtual std::vector<ShortcutRow> rows(ShortcutCategory category) const = 0;
    virtual std::string row_text(const Bindings& bindings, ShortcutCategory category, ShortcutRow row) const = 0;
    virtual std::string row_label(ShortcutRow row) const = 0;
    virtual std::optional<tollomer::KeyCombo> effective_key(const Bindings& bindings, ShortcutCategory category,
                                                            ShortcutRow row) const = 0;
    // True: the Windows key may be used, and a chord needs Ctrl, Alt or Win.
    virtual bool is_global() const = 0;
    virtual std::optional<std::pair<ShortcutCategory, ShortcutRow>> find_conflict(
        const Bindings& bindings, ShortcutCategory category, ShortcutRow row, const tollomer::KeyCombo& chord) const = 0;
    virtual void set_binding(Bindings& bindings, ShortcutCategory category, ShortcutRow row,
                             std::optional<tollomer::KeyCombo> chord) const = 0;
    virtual std::string binding_id(ShortcutRow row) const = 0;
    // What the set is, read with the editor's title (which every set shares); empty for nothing.
    virtual std::string description() const { return {}; }
};

}  // namespace brindle
