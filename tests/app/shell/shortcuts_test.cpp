// The action registry and its chords: the row table, the key lookup of the main window and the
// dialogs, menu accelerators, user overrides and the keyboard-shortcut set.

#include "app/shell/actions.hpp"
#include "app/shell/shortcuts.hpp"
#include "core/model/settings.hpp"

#include <gtest/gtest.h>

#include <set>

namespace sm {
namespace {

using K = ActionKind;

// Literal codes for the keys these tests press. action_for_key receives them as they are, so they
// must agree with the toolkit's own codes for the same keys, or every case using them would test a
// different key.
constexpr std::int32_t key_escape = 27, key_space = 32, key_left = 314, key_right = 316, key_up = 315;
// Function keys are taken as consecutive codes counted from the toolkit's F1, so key_f(1) is
// key_f1 and key_f(8) is key_f1 + 7.
constexpr std::int32_t key_f(int n) { return tollomer::key_f1 + n - 1; }

// The toolkit's code for the key names the default chords use.
std::int32_t key_code(const std::string& name) {
    // A one-character name is its own byte value, so "P" gives 80 and "0" gives 48. The unsigned
    // cast keeps a byte above 127 from becoming a negative code.
    if (name.size() == 1) return static_cast<unsigned char>(name[0]);
    if (name == "Space") return key_space;
    if (name == "Escape") return key_escape;
    if (name == "Left") return key_left;
    if (name == "Right") return key_right;
    if (name == "Up") return key_up;
    if (name == "Down") return 317;
    // Any other name starting with F is read as a function key, with the digits after it as its
    // number: "F12" gives key_f(12).
    if (name[0] == 'F') return key_f(std::stoi(name.substr(1)));
    // Zero marks a name this helper does not know. The chord loop below asserts against it, so a
    // default chord using a new key name fails there instead of pressing the wrong key.
    return 0;
}

// Visits every row index once and checks it four ways: its id and its default chord must be
// unique, find_row must map the id back to the same row, its category must be one of the four
// tabs, and its label must be non-empty.
TEST(ActionRegistry, EveryRowIsWholeAndIdsAndDefaultChordsAreUnique) {
    std::set<std::string> ids, chords;
    std::set<K> produced;
    for (std::size_t i = 0; i < actions::row_count; ++i) {
        auto row = static_cast<ActionRow>(i);
        const auto& info = actions::row(row);
        // set::insert reports false for a value already present, so a repeated id fails with that
        // id printed.
        EXPECT_TRUE(ids.insert(std::string(info.id)).second) << info.id;
        EXPECT_EQ(actions::find_row(info.id), row);
        EXPECT_LT(info.category, 4) << info.id;
        EXPECT_FALSE(shortcuts::action_label(row).empty()) << info.id;
        // The test requires labels with no '&' in them at all.
        EXPECT_EQ(shortcuts::action_label(row).find('&'), std::string::npos) << info.id;
        produced.insert(info.action().kind);
        if (info.default_key) {
            // Chords are compared by their stored text after parsing, so two spellings of one
            // chord still count as the same default twice.
            auto chord = tollomer::KeyCombo::parse(*info.default_key);
            ASSERT_TRUE(chord) << info.id;
            EXPECT_TRUE(chords.insert(chord->to_stored_text()).second) << "default chord twice: " << *info.default_key;
        }
    }
    // Pins the row count at 83. Adding or removing a row means changing this, the tab totals and
    // the numbered rows the other tests use.
    EXPECT_EQ(ids.size(), 83u);
    // Every variant but the two that only the slider and the device menu make has a row.
    EXPECT_EQ(produced.size(), action_kind_count - 2);
    // SetVolume and AudioDevice carry a value that no fixed row supplies, so no row may produce
    // them.
    EXPECT_FALSE(produced.contains(K::SetVolume));
    EXPECT_FALSE(produced.contains(K::AudioDevice));
    // Pins two enum positions, so reordering ActionKind fails here.
    EXPECT_EQ(static_cast<int>(K::Close), 64);
    EXPECT_EQ(static_cast<int>(K::AudioDevice), 45);
    // An unknown id gives no row, not a fallback row.
    EXPECT_EQ(actions::find_row("no_such_row"), std::nullopt);
}

TEST(ActionRegistry, RowsGiveTheirActionsWithValues) {
    struct Case {
        ActionRow row;
        const char* id;
        Action action;
    };
    // Favorite numbers are one-based in the row id and zero-based in the action, so
    // play_favorite_1 at row 58 gives play_favorite(0) and play_favorite_10 gives
    // play_favorite(9). Some actions have two rows, such as play_pause and play_pause_alt.
    const Case cases[] = {
        {0, "play_pause", K::PlayPause},           {1, "play_pause_alt", K::PlayPause},
        {2, "play", K::Play},                      {20, "seek_back_alt", K::SeekBack},
        {27, "go_live_f8", K::GoLive},             {34, "sleep_15", Action::sleep(15)},
        {39, "sleep_120", Action::sleep(120)},     {40, "sleep_off", K::SleepOff},
        {58, "play_favorite_1", Action::play_favorite(0)},
        {67, "play_favorite_10", Action::play_favorite(9)},
        {79, "github_page", K::ProjectPage},       {82, "close", K::Close},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortcuts::action_id(c.row), c.id);
        EXPECT_EQ(actions::row(c.row).action(), c.action) << c.id;
    }
}

TEST(ActionRegistry, LabelsCategoriesAndRowTexts) {
    struct Case {
        ActionRow row;
        const char* label;
        std::uint8_t category;
    };
    const Case cases[] = {
        {0, "Play/Pause", 0},
        {1, "Play/Pause (alternate key)", 0},
        {4, "Previous Station", 0},
        {6, "Move to Playing Station", 1},
        {10, "Write Buffer\u2026", 2},
        {20, "Skip Back (alternate key)", 0},
        {26, "Go to Live (alternate key)", 0},
        {27, "Go to Live (alternate key)", 0},
        {34, "Sleep Timer: 15 Minutes", 0},
        {37, "Sleep Timer: 1 Hour", 0},
        {40, "Sleep Timer: Off", 0},
        {42, "Focus the Volume Slider", 0},
        {43, "Search\u2026", 1},
        {67, "Play Favorite 10", 1},
        {68, "Import Playlist\u2026", 3},
        {82, "Close Dialog", 3},
    };
    for (const auto& c : cases) {
        // Labels are the display text, with "…" for rows that open a dialog and "(alternate key)"
        // for a row's second key.
        EXPECT_EQ(shortcuts::action_label(c.row), c.label);
        EXPECT_EQ(shortcuts::category_of(c.row), c.category) << c.label;
    }
    // A category number is an index into this list: 0 Playback, 1 Stations, 2 Recording, 3 App.
    EXPECT_EQ(shortcuts::categories(), (std::vector<std::string>{"Playback", "Stations", "Recording", "App"}));

    shortcuts::KeyboardShortcutSet set;
    // rows(c) lists a tab's rows in row order, and they need not be adjacent: the Stations tab
    // starts at row 6, jumps to row 43, and ends at row 67.
    std::vector<ActionRow> stations_tab = set.rows(1);
    ASSERT_EQ(stations_tab.size(), 26u);
    EXPECT_EQ(stations_tab.front(), 6);
    EXPECT_EQ(stations_tab[1], 43);
    EXPECT_EQ(stations_tab.back(), 67);
    // The four tabs together hold 83 rows, the full count, so the checks above find no row missing
    // from the tabs.
    std::size_t all = 0;
    for (std::uint8_t c = 0; c < 4; ++c) all += set.rows(c).size();
    EXPECT_EQ(all, 83u);

    // Empty bindings mean every row shows its default chord. A row with no default, such as Play,
    // shows "None".
    brindle::Bindings none;
    EXPECT_EQ(shortcuts::row_text(none, 0), "Play/Pause: Ctrl+P");
    EXPECT_EQ(shortcuts::row_text(none, 2), "Play: None");
    EXPECT_EQ(shortcuts::row_text(none, 27), "Go to Live (alternate key): F8");
    EXPECT_EQ(set.row_text(none, 2, 8), "Pause Recording: Ctrl+Shift+R");
}

// Each case is looked up twice with the same key and modifiers: once for the main window (last
// argument true) and once for a dialog (false).
TEST(ActionRegistry, KeysOfTheMainWindowAndOfDialogs) {
    Settings s;
    struct Case {
        std::int32_t code;
        bool ctrl, alt, shift;
        std::optional<Action> main, dialog;
    };
    // Modifiers must match exactly. Ctrl+Alt+Left and Ctrl+Shift+Up find nothing, and plain P is
    // not Ctrl+P. Escape closes only in a dialog, while the Alt station keys, Alt+V, favorites and
    // Import act only in the main window. F6 and Shift+F6 are separate chords.
    const Case cases[] = {
        {'P', true, false, false, K::PlayPause, K::PlayPause},
        {key_space, false, false, false, K::PlayPause, K::PlayPause},
        {key_f(8), false, false, false, K::GoLive, K::GoLive},
        {'0', false, true, false, Action::play_favorite(9), std::nullopt},
        {'6', true, false, false, Action::sleep(120), Action::sleep(120)},
        {key_escape, false, false, false, std::nullopt, K::Close},
        {key_left, false, true, false, K::PreviousStation, std::nullopt},
        {key_right, false, true, false, K::NextStation, std::nullopt},
        {key_left, true, true, false, std::nullopt, std::nullopt},
        {key_f(1), false, false, false, K::Help, K::Help},
        {'V', false, true, false, K::FocusVolume, std::nullopt},
        {'L', true, false, true, K::AddToCollection, std::nullopt},
        {'I', true, false, false, K::Import, std::nullopt},
        {key_up, true, false, false, K::VolumeUp, K::VolumeUp},
        {key_up, true, false, true, std::nullopt, std::nullopt},
        {'P', false, false, false, std::nullopt, std::nullopt},
        {key_f(6), false, false, true, K::PreviousSegment, K::PreviousSegment},
        {key_f(6), false, false, false, K::SeekBack, K::SeekBack},
        {'C', true, false, false, K::CopyStation, K::CopyStation},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortcuts::action_for_key(s, c.code, c.ctrl, c.alt, c.shift, true), c.main) << c.code;
        EXPECT_EQ(shortcuts::action_for_key(s, c.code, c.ctrl, c.alt, c.shift, false), c.dialog) << c.code;
    }
    // Every row's default chord, pressed, gives that row's action where the row applies.
    for (std::size_t i = 0; i < actions::row_count; ++i) {
        auto row = static_cast<ActionRow>(i);
        // settings_key gives the chord in effect for the row under these settings. Rows without
        // one are skipped.
        auto chord = shortcuts::settings_key(s, row);
        if (!chord) continue;
        SCOPED_TRACE(shortcuts::action_id(row));
        std::int32_t code = key_code(chord->key);
        ASSERT_NE(code, 0);
        bool ctrl = chord->ctrl, alt = chord->alt, shift = chord->shift;
        // These are the rows whose chords the test expects a dialog to ignore: rows 4 to 6, rows
        // 32 and 42, and rows 58 to 72.
        bool dialog_row = !((row >= 4 && row <= 6) || row == 32 || row == 42 || (row >= 58 && row <= 72));
        auto main = shortcuts::action_for_key(s, code, ctrl, alt, shift, true);
        auto dialog = shortcuts::action_for_key(s, code, ctrl, alt, shift, false);
        // Row 82 (Close) is the one row whose chord does nothing in the main window. Every other
        // default chord must give its own row's action there, which also rules out two rows
        // sharing a default.
        EXPECT_EQ(main, row == 82 ? std::nullopt : std::optional<Action>(actions::row(row).action()));
        EXPECT_EQ(dialog, dialog_row ? std::optional<Action>(actions::row(row).action()) : std::nullopt);
    }
}

TEST(ActionRegistry, UserChordsOverrideDefaults) {
    Settings s;
    // An entry in keys replaces that row's default, and an empty text unbinds it. Only row
    // play_pause changes: Space on its alternate row still plays.
    s.keys["play_pause"] = "";
    EXPECT_EQ(shortcuts::action_for_key(s, 'P', true, false, false, true), std::nullopt);
    EXPECT_EQ(shortcuts::action_for_key(s, key_space, false, false, false, true), Action(K::PlayPause));
    // The menu shows the chord of the action's main row only, so it does not fall back to the
    // alternate row's Space.
    EXPECT_EQ(shortcuts::menu_key_row(s, K::PlayPause), "");

    Settings t;
    // Giving stop Ctrl+P takes away its own default, so Ctrl+S finds nothing. Play/pause still
    // keeps Ctrl+P.
    t.keys["stop"] = "Ctrl+P";
    // An id with no row is ignored, so Ctrl+Q stays unbound.
    t.keys["no_such_row"] = "Ctrl+Q";
    // Text that does not parse leaves mute with no chord at all, not with its default.
    t.keys["mute"] = "nonsense+";
    // The Raw prefix is accepted on input, and the menu shows the chord without it.
    t.keys["record"] = "RawCtrl+Shift+F9";
    EXPECT_EQ(shortcuts::action_for_key(t, 'P', true, false, false, true), Action(K::PlayPause));
    EXPECT_EQ(shortcuts::action_for_key(t, 'S', true, false, false, true), std::nullopt);
    EXPECT_EQ(shortcuts::action_for_key(t, 'Q', true, false, false, true), std::nullopt);
    EXPECT_EQ(shortcuts::action_for_key(t, 'M', true, false, false, true), std::nullopt);
    EXPECT_EQ(shortcuts::action_for_key(t, key_f(9), true, false, true, true), Action(K::Record));
    EXPECT_EQ(shortcuts::menu_key_row(t, K::Stop), "Ctrl+P");
    EXPECT_EQ(shortcuts::menu_key_row(t, K::Record), "Ctrl+Shift+F9");

    Settings w;
    // A chord with Win matches neither Ctrl+S nor plain S. Since it replaces stop's default, stop
    // has no working key here.
    w.keys["stop"] = "Win+S";
    EXPECT_EQ(shortcuts::action_for_key(w, 'S', true, false, false, true), std::nullopt);
    EXPECT_EQ(shortcuts::action_for_key(w, 'S', false, false, false, true), std::nullopt);
}

TEST(ActionRegistry, MenuAccelerators) {
    Settings s;
    struct Case {
        Action action;
        const char* text;
    };
    // menu_key_row gives the empty text for actions that have no row or no chord, including the
    // device and volume variants and Close. Sleep actions of different lengths can show the same
    // chord, as 20 and 120 do here.
    const Case cases[] = {
        {K::PlayPause, "Ctrl+P"},         {K::SeekBack, "F6"},
        {K::SeekForward, "F7"},           {K::SeekStart, "F5"},
        {K::GoLive, "F8"},                {Action::sleep(15), "Ctrl+1"},
        {Action::sleep(20), "Ctrl+6"},    {Action::sleep(120), "Ctrl+6"},
        {K::SleepOff, "Ctrl+0"},          {Action::play_favorite(0), ""},
        {K::CopyStation, ""},             {K::Close, ""},
        {K::Play, ""},                    {K::OpenUrl, ""},
        {Action::audio_device("x"), ""},  {Action::set_volume(5), ""},
        {K::Help, "F1"},                  {K::RecordPause, "Ctrl+Shift+R"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortcuts::menu_key_row(s, c.action), c.text);
}

TEST(ActionRegistry, EditorBindingsAndConflicts) {
    brindle::Bindings none;
    auto ctrl_p = *tollomer::KeyCombo::parse("Ctrl+P");
    // find_conflict reports the first other row holding the chord, as a pair of its tab and its
    // row. A row never conflicts with itself, so checking row 0 against its own Ctrl+P gives
    // nothing.
    EXPECT_EQ(shortcuts::find_conflict(none, 3, ctrl_p), (std::pair<std::uint8_t, ActionRow>{0, 0}));
    EXPECT_EQ(shortcuts::find_conflict(none, 0, ctrl_p), std::nullopt);

    brindle::Bindings b;
    // RawCtrl+P gives the same chord as Ctrl+P. Row 0 still comes before row 3, so row 0 is
    // reported.
    shortcuts::set_binding(b, 3, tollomer::KeyCombo::parse("RawCtrl+P"));
    EXPECT_EQ(shortcuts::find_conflict(b, 43, ctrl_p), (std::pair<std::uint8_t, ActionRow>{0, 0}));
    // Unbinding row 0 with an explicit nullopt hides its default, so row 3, in tab 0, is now the
    // holder.
    shortcuts::set_binding(b, 0, std::nullopt);
    EXPECT_EQ(shortcuts::find_conflict(b, 43, ctrl_p), (std::pair<std::uint8_t, ActionRow>{0, 3}));
    EXPECT_EQ(shortcuts::row_text(b, 0), "Play/Pause: None");
    EXPECT_EQ(shortcuts::effective_key(b, 0), std::nullopt);

    // A conflict in a later tab is found too, reported with its tab.
    auto ctrl_r = *tollomer::KeyCombo::parse("Ctrl+R");
    EXPECT_EQ(shortcuts::find_conflict(none, 0, ctrl_r), (std::pair<std::uint8_t, ActionRow>{2, 7}));

    // Reset: the editor removes the entry under the binding id; the default is back.
    shortcuts::KeyboardShortcutSet set;
    // Only erasing the entry brings the default back. An entry holding nullopt means unassigned.
    b.erase(set.binding_id(0));
    EXPECT_EQ(shortcuts::row_text(b, 0), "Play/Pause: Ctrl+P");
    EXPECT_FALSE(set.is_global());

    // Through the settings' map and back: unassigned entries are the empty text.
    std::map<std::string, std::string> keys{{"stop", "ctrl+shift+x"}, {"mute", ""}, {"other", "F2"}};
    // bindings_from_keys reads empty text as nullopt and keeps ids that match no row, such as
    // "other". On the way back, chords are written in canonical form, so "ctrl+shift+x" becomes
    // "Ctrl+Shift+X" and nullopt becomes "".
    brindle::Bindings read = shortcuts::bindings_from_keys(keys);
    EXPECT_EQ(read.at("mute"), std::nullopt);
    EXPECT_EQ(shortcuts::effective_key(read, 3)->to_text(), "Ctrl+Shift+X");
    auto written = shortcuts::keys_from_bindings(read);
    EXPECT_EQ(written.at("stop"), "Ctrl+Shift+X");
    EXPECT_EQ(written.at("mute"), "");
    EXPECT_EQ(written.at("other"), "F2");
}

}  // namespace
}  // namespace sm
