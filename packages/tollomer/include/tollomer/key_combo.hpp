#pragma once
// Keyboard chords: parsed from and printed to text, matched against key events.
// Key codes are the toolkit's (wxKeyEvent::GetKeyCode) numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tollomer {

// Key codes used by the named-key table and the function/number-pad rules.
inline constexpr std::int32_t key_f1 = 340;
inline constexpr std::int32_t key_f24 = 363;
inline constexpr std::int32_t key_numpad0 = 324;

struct KeyCombo {
    std::string key;
    bool ctrl = false;
    bool raw_ctrl = false;  // shown as Ctrl, stored as RawCtrl
    bool alt = false;
    bool shift = false;
    bool win = false;

    // No chord for empty text, "none" or a modifier with nothing after it.
    static std::optional<KeyCombo> parse(std::string_view text);
    static std::optional<KeyCombo> from_key_event(std::int32_t code, bool ctrl, bool alt, bool shift);

    std::string to_text() const;
    std::string to_stored_text() const;
    bool matches(std::int32_t code, bool ctrl, bool alt, bool shift) const;

    bool operator==(const KeyCombo&) const = default;
};

// The canonical name of a key as users or files write it ("page down" -> "PageDown").
std::string normalize_key(std::string_view text);

}  // namespace tollomer
