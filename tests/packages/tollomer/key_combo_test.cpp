// Chords: texts that are no chord, parsing, printing and the stored form, canonical key names,
// and key events matched against chords and turned into them.

#include "tollomer/key_combo.hpp"

#include <gtest/gtest.h>

namespace {

using tollomer::KeyCombo;

// Toolkit key codes used below.
constexpr int k_return = 13, k_numpad_enter = 370, k_pagedown = 367, k_numpad_pagedown = 381,
              k_f5 = 344, k_f12 = 351, k_numpad5 = 329, k_numpad7 = 331, k_insert = 322, k_numpad_divide = 392;

// Gives the expected flags in one aggregate, in the order KeyCombo's fields are checked below.
struct Mods {
    bool ctrl, raw_ctrl, alt, shift, win;
};

TEST(KeyComboParse, TextsThatAreNoChord) {
    // Blank text (including a no-break space), "none" in any case, and modifiers with no key all
    // give no chord.
    for (const char* text : {"", "   ", "\t\u00a0", "none", "NONE", "None", " none ", "Ctrl+", "ctrl+alt+"})
        EXPECT_FALSE(KeyCombo::parse(text)) << '"' << text << '"';
}

TEST(KeyComboParse, ParsePrintAndStore) {
    struct Case {
        const char* text;
        const char* key;
        Mods mods;
        const char* shown;
        const char* stored;
    };
    // Modifier names ignore case, and "control" and "windows" are aliases. Repeated modifiers
    // collapse, and they print in a fixed order whatever order they were given. RawCtrl prints as
    // "Ctrl" but is stored as "RawCtrl". Everything after the last modifier is the key: "Foo+Bar"
    // and "page  down" stay as written, and "Ctrl + A" is a single key with no modifier. Known
    // names are canonicalised, so "Esc" becomes "Escape" and "return" becomes "Enter".
    const Case cases[] = {
        {"Ctrl+Alt+Shift+P", "P", {true, false, true, true, false}, "Ctrl+Alt+Shift+P", "Ctrl+Alt+Shift+P"},
        {"control+windows+f12", "F12", {true, false, false, false, true}, "Ctrl+Win+F12", "Ctrl+Win+F12"},
        {"RawCtrl+x", "X", {false, true, false, false, false}, "Ctrl+X", "RawCtrl+X"},
        {"RawCtrl+Ctrl+x", "X", {true, true, false, false, false}, "Ctrl+X", "RawCtrl+Ctrl+X"},
        {"Shift+Ctrl+a", "A", {true, false, false, true, false}, "Ctrl+Shift+A", "Ctrl+Shift+A"},
        {"ctrl+SHIFT+A", "A", {true, false, false, true, false}, "Ctrl+Shift+A", "Ctrl+Shift+A"},
        {"ctrl+page down", "PageDown", {true, false, false, false, false}, "Ctrl+PageDown", "Ctrl+PageDown"},
        {"ctrl+page  down", "page  down", {true, false, false, false, false}, "Ctrl+page  down", "Ctrl+page  down"},
        {"Ctrl++", "+", {true, false, false, false, false}, "Ctrl++", "Ctrl++"},
        {"+", "+", {}, "+", "+"},
        {"Ctrl + A", "Ctrl + A", {}, "Ctrl + A", "Ctrl + A"},
        {"Ctrl+Foo+Bar", "Foo+Bar", {true, false, false, false, false}, "Ctrl+Foo+Bar", "Ctrl+Foo+Bar"},
        {"alt+alt+f012", "F012", {false, false, true, false, false}, "Alt+F012", "Alt+F012"},
        {"  Esc ", "Escape", {}, "Escape", "Escape"},
        {"Win+return", "Enter", {false, false, false, false, true}, "Win+Enter", "Win+Enter"},
        {"Insert", "Insert", {}, "Insert", "Insert"},
        {"Alt+é", "é", {false, false, true, false, false}, "Alt+é", "Alt+é"},
    };
    for (const auto& c : cases) {
        auto combo = KeyCombo::parse(c.text);
        ASSERT_TRUE(combo) << c.text;
        EXPECT_EQ(combo->key, c.key) << c.text;
        EXPECT_EQ(combo->ctrl, c.mods.ctrl) << c.text;
        EXPECT_EQ(combo->raw_ctrl, c.mods.raw_ctrl) << c.text;
        EXPECT_EQ(combo->alt, c.mods.alt) << c.text;
        EXPECT_EQ(combo->shift, c.mods.shift) << c.text;
        EXPECT_EQ(combo->win, c.mods.win) << c.text;
        EXPECT_EQ(combo->to_text(), c.shown) << c.text;
        EXPECT_EQ(combo->to_stored_text(), c.stored) << c.text;
        EXPECT_EQ(KeyCombo::parse(combo->to_stored_text()), combo) << c.text;
    }
}

// Every chord read back from its stored text is the same chord; a text whose
// chord could not be (a key that begins with a modifier and "+" once trimmed)
// is refused. Checked for every text of up to five pieces from a set that
// holds modifiers, pluses, spaces and keys.
TEST(KeyComboParse, StoredChordsReadBackUnchanged) {
    for (const char* text : {"Alt+ Alt+a", "Ctrl+ Shift+x", "Alt+ Alt+", "Ctrl+\u00a0ctrl+P", "shift+ win+F5"})
        EXPECT_FALSE(KeyCombo::parse(text)) << '"' << text << '"';
    const char* pieces[] = {"Alt", "ctrl", "RawCtrl", "+", " ", "a", "Foo", "none", "page down", "F5"};
    std::vector<std::string> texts{""};
    // All 10 + 100 + 1000 + 10000 + 100000 = 111110 texts are built. Each one that parses must
    // parse back from its stored text to the same chord.
    for (int length = 1; length <= 5; ++length) {
        std::vector<std::string> longer;
        for (const auto& t : texts)
            for (const char* p : pieces) longer.push_back(t + p);
        for (const auto& text : longer) {
            auto combo = KeyCombo::parse(text);
            if (combo) {
                EXPECT_EQ(KeyCombo::parse(combo->to_stored_text()), combo) << '"' << text << '"';
            }
        }
        texts = std::move(longer);
    }
}

TEST(KeyComboNormalize, CanonicalNames) {
    // Single letters are upper-cased. Known names and their aliases become canonical after
    // trimming. Unknown names are kept exactly, including "insert" in lower case, and blank input
    // becomes "".
    const std::pair<const char*, const char*> cases[] = {
        {"a", "A"}, {"z", "Z"}, {";", ";"}, {" up arrow ", "Up"}, {"PGDN", "PageDown"}, {"page up", "PageUp"},
        {"Del", "Delete"}, {"back", "Backspace"}, {"RETURN", "Enter"}, {"f5", "F5"}, {"F", "F"},
        {"fx", "fx"}, {"insert", "insert"}, {"Ctrl", "Ctrl"}, {"", ""}, {" ", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(tollomer::normalize_key(in), out) << in;
}

TEST(KeyComboMatch, KeyEventsAgainstChords) {
    struct Case {
        const char* chord;
        int code;
        bool ctrl, alt, shift;
        bool expected;
    };
    // Numpad keys match their main twins: PageDown, 5, Enter and "/". An extra Shift or a missing
    // Ctrl fails the match, and letters match in either case. "F25" and "F0" match nothing. A
    // chord with Win never matches here, because matches is given no Win flag.
    const Case cases[] = {
        {"ctrl+page down", k_pagedown, true, false, false, true},
        {"ctrl+page down", k_numpad_pagedown, true, false, false, true},
        {"ctrl+page down", k_pagedown, true, false, true, false},
        {"Ctrl+P", 'P', true, false, true, false},
        {"Ctrl+P", 'P', false, false, false, false},
        {"Ctrl+P", 'P', true, false, false, true},
        {"Ctrl+P", 'p', true, false, false, true},
        {"RawCtrl+P", 'P', true, false, false, true},
        {"a", 65, false, false, false, true},
        {"a", 97, false, false, false, true},
        {"a", 66, false, false, false, false},
        {"5", 53, false, false, false, true},
        {"5", k_numpad5, false, false, false, true},
        {"F5", k_f5, false, false, false, true},
        {"F5", 'F', false, false, false, false},
        {"F25", k_f5 + 20, false, false, false, false},
        {"F0", k_f5 - 5, false, false, false, false},
        {"F+5", k_f5, false, false, false, true},
        {"Insert", k_insert, false, false, false, false},
        {"control+windows+f12", k_f12, true, false, false, false},
        {"Enter", k_return, false, false, false, true},
        {"Enter", k_numpad_enter, false, false, false, true},
        {"/", 47, false, false, false, true},
        {"/", 191, false, false, false, true},
        {"/", k_numpad_divide, false, false, false, true},
        {"Alt+;", 186, false, true, false, true},
        {"Alt+é", 0xE9, false, true, false, true},
        {"Ctrl+Foo+Bar", 'F', true, false, false, false},
        {"Ctrl + A", 'A', false, false, false, false},
    };
    for (const auto& c : cases) {
        auto combo = KeyCombo::parse(c.chord);
        ASSERT_TRUE(combo) << c.chord;
        EXPECT_EQ(combo->matches(c.code, c.ctrl, c.alt, c.shift), c.expected) << c.chord << " code " << c.code;
    }
    // A chord built by hand with a lower-case name still matches by table name.
    KeyCombo lower{"enter"};
    // A chord built directly with the key "enter" must still match the Return code.
    EXPECT_TRUE(lower.matches(k_return, false, false, false));
}

TEST(KeyComboFromEvent, KeyPressesToChords) {
    // Numpad Enter becomes "Enter" and numpad 7 becomes "7". Ctrl+Insert and code 364 give no
    // chord. 363 gives "F24", and a lower-case 'q' is printed as "Q".
    auto shift_enter = KeyCombo::from_key_event(k_numpad_enter, false, false, true);
    ASSERT_TRUE(shift_enter);
    EXPECT_EQ(shift_enter->to_stored_text(), "Shift+Enter");
    EXPECT_FALSE(KeyCombo::from_key_event(k_insert, true, false, false));
    EXPECT_EQ(KeyCombo::from_key_event(k_numpad7, false, false, false)->key, "7");
    EXPECT_EQ(KeyCombo::from_key_event('q', true, true, false)->to_text(), "Ctrl+Alt+Q");
    EXPECT_EQ(KeyCombo::from_key_event(363, false, false, false)->key, "F24");
    EXPECT_EQ(KeyCombo::from_key_event(188, false, false, false)->key, ",");
    EXPECT_FALSE(KeyCombo::from_key_event(364, false, false, false));
    // Every chord made from a key press matches that key press.
    for (int code : {13, 9, 32, 8, 127, 27, 313, 366, 314, 44, 222, 96, 340, 355, 48, 57, 65, 90, 324, 333}) {
        auto c = KeyCombo::from_key_event(code, true, false, true);
        ASSERT_TRUE(c) << code;
        EXPECT_TRUE(c->matches(code, true, false, true)) << code;
        EXPECT_FALSE(c->raw_ctrl || c->win);
    }
}

}  // namespace
