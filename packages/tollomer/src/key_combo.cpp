// Chords as text and as key events: the named keys and their toolkit codes, parsing and the
// two printed forms, matching a key press and building a chord from one.

#include "tollomer/key_combo.hpp"

#include <array>
#include <charconv>
#include <initializer_list>

namespace tollomer {
namespace {

// One canonical key name and the toolkit codes that all count as that key. Both matches and
// from_key_event scan this table in order.
struct NamedKey {
    std::string_view name;
    std::array<std::int32_t, 3> codes;  // unused slots are 0, which no key press gives
};

// Canonical names of the keys that are not letters, digits or function keys.
// 186 to 222 are the punctuation keys' OEM virtual-key codes, as some toolkits report them.
constexpr std::array<NamedKey, 25> named_keys{{
    {"Enter", {13, 370}},
    {"Tab", {9, 369}},
    {"Space", {32, 368}},
    {"Backspace", {8}},
    {"Delete", {127, 385}},
    {"Escape", {27}},
    {"Home", {313, 375}},
    {"End", {312, 382}},
    {"PageUp", {366, 380}},
    {"PageDown", {367, 381}},
    {"Left", {314, 376}},
    {"Up", {315, 377}},
    {"Right", {316, 378}},
    {"Down", {317, 379}},
    {",", {44, 188}},
    {".", {46, 190, 391}},
    {"/", {47, 191, 392}},
    {"[", {91, 219}},
    {"]", {93, 221}},
    {"\\", {92, 220}},
    {"-", {45, 189, 390}},
    {"=", {61, 187, 386}},
    {";", {59, 186}},
    {"'", {39, 222}},
    {"`", {96, 192}},
}};

// Spellings users or files write, compared without regard to ASCII case, each mapped to a
// canonical name from named_keys.
struct Alias {
    std::initializer_list<std::string_view> accepted;
    std::string_view name;
};

// The first alias whose spelling matches wins. Names not listed here fall through to the F-key
// rule or are kept as written.
const Alias aliases[] = {
    {{"up", "up arrow"}, "Up"},
    {{"down", "down arrow"}, "Down"},
    {{"left", "left arrow"}, "Left"},
    {{"right", "right arrow"}, "Right"},
    {{"home"}, "Home"},
    {{"end"}, "End"},
    {{"pgup", "pageup", "page up"}, "PageUp"},
    {{"pgdn", "pagedown", "page down"}, "PageDown"},
    {{"del", "delete"}, "Delete"},
    {{"back", "backspace"}, "Backspace"},
    {{"esc", "escape"}, "Escape"},
    {{"tab"}, "Tab"},
    {{"space"}, "Space"},
    {{"enter", "return"}, "Enter"},
};

// These map ASCII letters only and ignore the C locale; every other byte, UTF-8 ones included, is
// left unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Lengths must agree first, then bytes are compared folded to lower case: "CTRL" equals "ctrl".
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Decodes one UTF-8 scalar at s[i]; advances i. Malformed bytes count as one unit each.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2,
    // 1110xxxx gives 3, 11110xxx gives 4. A continuation byte or any other lead gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) { ++i; return 0xFFFD; }
    // The mask keeps the lead byte's payload bits. For "é" (C3 A9), len is 2, so cp = 0xC3 & 0x1F
    // = 0x03; the loop then gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        // On a bad continuation byte only one byte is consumed, so the caller resumes at the very
        // next byte.
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

// This is the Unicode White_Space set. U+FFFD from malformed bytes is not in it, so such bytes
// survive trimming.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0, end = 0, i = 0;
    bool seen = false;
    while (i < s.size()) {
        std::size_t at = i;
        char32_t c = next_scalar(s, i);
        if (white_space(c)) continue;
        if (!seen) begin = at, seen = true;
        end = i;
    }
    return seen ? s.substr(begin, end - begin) : std::string_view{};
}

// The key as a single scalar, when it is exactly one character.
std::optional<char32_t> single_scalar(std::string_view key) {
    // This is empty or more than one scalar gives nullopt. A malformed byte yields U+FFFD only
    // when it is the whole key.
    if (key.empty()) return std::nullopt;
    std::size_t i = 0;
    char32_t c = next_scalar(key, i);
    if (i != key.size()) return std::nullopt;
    return c;
}

// Takes one modifier word and its "+" off the front of `rest` into `combo`;
// false when `rest` does not begin with one.
bool take_modifier(std::string_view& rest, KeyCombo& combo) {
    // The word is everything before the first "+". When "+" comes first, there is no modifier: in
    // "Ctrl++" the second call sees "+", so "+" becomes the key.
    auto plus = rest.find('+');
    if (plus == std::string_view::npos || plus == 0) return false;
    auto word = rest.substr(0, plus);
    if (iequals(word, "ctrl") || iequals(word, "control")) combo.ctrl = true;
    else if (iequals(word, "rawctrl")) combo.raw_ctrl = true;
    else if (iequals(word, "alt")) combo.alt = true;
    else if (iequals(word, "shift")) combo.shift = true;
    else if (iequals(word, "win") || iequals(word, "windows")) combo.win = true;
    else return false;
    // A repeated word only sets its flag again, so "Ctrl+Ctrl+a" equals "Ctrl+a".
    rest.remove_prefix(plus + 1);
    return true;
}

}  // namespace

// Steps run in order: trim, upper-case one byte ("a" to "A"), aliases, then F with digits ("f12"
// to "F12"). Otherwise the trimmed text is kept as written. A multi-byte "é" skips the one-byte
// step.
std::string normalize_key(std::string_view text) {
    text = trim(text);
    if (text.empty()) return {};
    if (text.size() == 1) return std::string(1, upper(text[0]));
    for (const auto& a : aliases)
        for (auto word : a.accepted)
            if (iequals(text, word)) return std::string(a.name);
    if ((text[0] == 'F' || text[0] == 'f') && text.size() > 1 &&
        text.substr(1).find_first_not_of("0123456789") == std::string_view::npos) {
        std::string key(text);
        key[0] = 'F';
        return key;
    }
    return std::string(text);
}

std::optional<KeyCombo> KeyCombo::parse(std::string_view text) {
    text = trim(text);
    if (text.empty() || iequals(text, "none")) return std::nullopt;
    KeyCombo combo;
    std::string_view rest = text;
    // Modifiers are taken off until the first word that is not one. "Alt+x" sets alt and leaves
    // "x", which normalizes to "X".
    while (take_modifier(rest, combo)) {}
    // "Ctrl+" leaves nothing after its modifier.
    if (rest.empty()) return std::nullopt;
    combo.key = normalize_key(rest);
    if (combo.key.empty()) return std::nullopt;
    // A key that itself begins with a modifier and "+" (the space in "Alt+
    // Alt+a" kept it from being one, and the key is trimmed) would read back
    // as another chord once stored: refused.
    std::string_view key = combo.key;
    KeyCombo ignored;
    if (take_modifier(key, ignored)) return std::nullopt;
    return combo;
}

std::string KeyCombo::to_text() const {
    std::string out;
    // RawCtrl displays as Ctrl. The order is always Ctrl, Alt, Shift, Win, whatever order the text
    // was parsed in.
    if (ctrl || raw_ctrl) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    if (win) out += "Win+";
    return out + key;
}

std::string KeyCombo::to_stored_text() const {
    std::string out;
    // RawCtrl is written apart from Ctrl, so parse reads both flags back: "RawCtrl+Ctrl+A".
    if (raw_ctrl) out += "RawCtrl+";
    if (ctrl) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    if (win) out += "Win+";
    return out + key;
}

bool KeyCombo::matches(std::int32_t code, bool ev_ctrl, bool ev_alt, bool ev_shift) const {
    // A Win chord never matches, since the event carries no Win state. Other modifiers must agree
    // exactly, so Ctrl+A does not match a Ctrl+Shift press.
    if (win) return false;
    if (ev_ctrl != (ctrl || raw_ctrl) || ev_alt != alt || ev_shift != shift) return false;
    for (const auto& row : named_keys) {
        // Once a name row matches, its codes alone decide. "Space" never reaches the character
        // rules below.
        if (!iequals(key, row.name)) continue;
        for (auto c : row.codes)
            if (c != 0 && c == code) return true;
        return false;
    }
    if (key.size() > 1 && (key[0] == 'F' || key[0] == 'f')) {
        std::string_view num = std::string_view(key).substr(1);
        // from_chars accepts no leading "+", so it is removed here. "F5" gives 5 and matches
        // key_f1 + 4 = 344. "F25" or "Fx" falls through and then fails as more than one scalar.
        if (num.starts_with('+')) num.remove_prefix(1);
        std::int32_t n = 0;
        auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
        if (!num.empty() && ec == std::errc() && p == num.data() + num.size() && n >= 1 && n <= 24)
            return code == key_f1 + n - 1;
    }
    auto c = single_scalar(key);
    if (!c) return false;
    // A letter matches either case's code: "A" matches 65 or 97.
    if (*c >= 'A' && *c <= 'Z') return code == static_cast<std::int32_t>(*c) || code == static_cast<std::int32_t>(*c + 32);
    if (*c >= 'a' && *c <= 'z') return code == static_cast<std::int32_t>(*c) || code == static_cast<std::int32_t>(*c - 32);
    // A digit matches the top-row code or the number pad: "3" matches 51 or key_numpad0 + 3 = 327.
    if (*c >= '0' && *c <= '9')
        return code == static_cast<std::int32_t>(*c) || code == key_numpad0 + static_cast<std::int32_t>(*c - '0');
    // Anything else, non-ASCII included, matches only a code equal to its code point.
    return code == static_cast<std::int32_t>(*c);
}

// The named table is tried first, and the first row holding the code wins. raw_ctrl and win are
// never set, so the chord built here matches the same press.
std::optional<KeyCombo> KeyCombo::from_key_event(std::int32_t code, bool ev_ctrl, bool ev_alt, bool ev_shift) {
    KeyCombo combo;
    combo.ctrl = ev_ctrl;
    combo.alt = ev_alt;
    combo.shift = ev_shift;
    for (const auto& row : named_keys) {
        for (auto c : row.codes)
            if (c != 0 && c == code) {
                combo.key = row.name;
                return combo;
            }
    }
    // key_f1 is 340, so subtracting 339 gives 1 for F1, and 363 gives "F24".
    if (code >= key_f1 && code <= key_f24) combo.key = std::string(1, 'F').append(std::to_string(code - 339));
    else if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) combo.key = std::string(1, static_cast<char>(code));
    else if (code >= 'a' && code <= 'z') combo.key = std::string(1, static_cast<char>(code - 32));
    else if (code >= key_numpad0 && code <= key_numpad0 + 9) combo.key = std::string(1, static_cast<char>('0' + code - key_numpad0));
    else return std::nullopt;
    return combo;
}

}  // namespace tollomer
