// The main window's key decision, as its char hook makes it: every registry row's default chord
// pressed on each kind of control, the keys that go on to the focused control, and the user's
// own chords.

#include "app/main_window/main_window.hpp"
#include "app/shell/shortcuts.hpp"
#include "core/model/settings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace sm {
namespace {

using K = ActionKind;

struct Chord {
    std::int32_t code;
    bool ctrl = false, alt = false, shift = false;
};
Chord ctrl(std::int32_t code) { return {code, true}; }
Chord alt(std::int32_t code) { return {code, false, true}; }
Chord shift(std::int32_t code) { return {code, false, false, true}; }
Chord ctrl_shift(std::int32_t code) { return {code, true, false, true}; }
Chord key(std::int32_t code) { return {code}; }

constexpr std::array targets{KeyTarget::TextBox, KeyTarget::Tree, KeyTarget::Slider, KeyTarget::Other};
const char* name_of(KeyTarget t) {
    switch (t) {
    case KeyTarget::TextBox: return "text box";
    case KeyTarget::Tree: return "tree";
    case KeyTarget::Slider: return "slider";
    case KeyTarget::Other: return "button";
    }
    return "?";
}

// Where a chord goes on to the control instead of running its action.
enum Passed : unsigned { nowhere = 0, in_text_box = 1, off_tree_and_slider = 2, everywhere = 4 };

struct RowCase {
    const char* chord_text;  // the registry's default chord, nullptr for none
    std::optional<Chord> chord;
    std::optional<Action> action;
    unsigned passed = nowhere;
};

// Row by row, the 83 rows of the registry with their default chords.
const RowCase rows[] = {
    /* 0 play_pause */ {"Ctrl+P", ctrl('P'), K::PlayPause},
    /* 1 play_pause_alt */ {"Space", key(WXK_SPACE), K::PlayPause, off_tree_and_slider},
    /* 2 play */ {nullptr, {}, {}},
    /* 3 stop */ {"Ctrl+S", ctrl('S'), K::Stop},
    /* 4 previous_station */ {"Alt+Left", alt(WXK_LEFT), K::PreviousStation},
    /* 5 next_station */ {"Alt+Right", alt(WXK_RIGHT), K::NextStation},
    /* 6 move_to_playing_station */ {nullptr, {}, {}},
    /* 7 record */ {"Ctrl+R", ctrl('R'), K::Record},
    /* 8 record_pause */ {"Ctrl+Shift+R", ctrl_shift('R'), K::RecordPause},
    /* 9 record_songs */ {nullptr, {}, {}},
    /* 10 save_buffer */ {nullptr, {}, {}},
    /* 11 write_current_segment */ {"Ctrl+F8", ctrl(WXK_F8), K::WriteCurrentSegment},
    /* 12 write_previous_segment */ {"Ctrl+F6", ctrl(WXK_F6), K::WritePreviousSegment},
    /* 13 write_next_segment */ {"Ctrl+F7", ctrl(WXK_F7), K::WriteNextSegment},
    /* 14 write_all_segments */ {"Ctrl+F5", ctrl(WXK_F5), K::WriteAllSegments},
    /* 15 scheduled_recordings */ {nullptr, {}, {}},
    /* 16 open_record_folder */ {nullptr, {}, {}},
    /* 17 previous_segment */ {"Shift+F6", shift(WXK_F6), K::PreviousSegment},
    /* 18 next_segment */ {"Shift+F7", shift(WXK_F7), K::NextSegment},
    /* 19 seek_back */ {"Ctrl+Left", ctrl(WXK_LEFT), K::SeekBack},
    /* 20 seek_back_alt */ {"F6", key(WXK_F6), K::SeekBack},
    /* 21 seek_forward */ {"Ctrl+Right", ctrl(WXK_RIGHT), K::SeekForward},
    /* 22 seek_forward_alt */ {"F7", key(WXK_F7), K::SeekForward},
    /* 23 seek_start */ {"Ctrl+Shift+Left", ctrl_shift(WXK_LEFT), K::SeekStart},
    /* 24 seek_start_alt */ {"F5", key(WXK_F5), K::SeekStart},
    /* 25 go_live */ {"Ctrl+J", ctrl('J'), K::GoLive},
    /* 26 go_live_alt */ {"Ctrl+Shift+Right", ctrl_shift(WXK_RIGHT), K::GoLive},
    /* 27 go_live_f8 */ {"F8", key(WXK_F8), K::GoLive},
    /* 28 mute */ {"Ctrl+M", ctrl('M'), K::Mute},
    /* 29 volume_up */ {"Ctrl+Up", ctrl(WXK_UP), K::VolumeUp},
    /* 30 volume_down */ {"Ctrl+Down", ctrl(WXK_DOWN), K::VolumeDown},
    /* 31 toggle_favorite */ {"Ctrl+D", ctrl('D'), K::ToggleFavorite},
    /* 32 add_to_collection */ {"Ctrl+Shift+L", ctrl_shift('L'), K::AddToCollection},
    /* 33 song_history */ {"Ctrl+Y", ctrl('Y'), K::SongHistory},
    /* 34 sleep_15 */ {"Ctrl+1", ctrl('1'), Action::sleep(15)},
    /* 35 sleep_30 */ {"Ctrl+2", ctrl('2'), Action::sleep(30)},
    /* 36 sleep_45 */ {"Ctrl+3", ctrl('3'), Action::sleep(45)},
    /* 37 sleep_60 */ {"Ctrl+4", ctrl('4'), Action::sleep(60)},
    /* 38 sleep_90 */ {"Ctrl+5", ctrl('5'), Action::sleep(90)},
    /* 39 sleep_120 */ {"Ctrl+6", ctrl('6'), Action::sleep(120)},
    /* 40 sleep_off */ {"Ctrl+0", ctrl('0'), K::SleepOff},
    /* 41 equalizer */ {"Ctrl+E", ctrl('E'), K::Equalizer},
    /* 42 focus_volume */ {"Alt+V", alt('V'), K::FocusVolume},
    /* 43 open_search */ {"Ctrl+F", ctrl('F'), K::OpenSearch},
    /* 44 open_browse */ {"Ctrl+G", ctrl('G'), K::OpenBrowse},
    /* 45 open_favorites */ {"Ctrl+B", ctrl('B'), K::OpenFavorites},
    /* 46 open_recent */ {"Ctrl+H", ctrl('H'), K::OpenRecent},
    /* 47 open_collections */ {"Ctrl+L", ctrl('L'), K::OpenCollections},
    /* 48 new_custom_station */ {"Ctrl+N", ctrl('N'), K::NewCustomStation},
    /* 49 copy_url */ {"Ctrl+U", ctrl('U'), K::CopyUrl},
    /* 50 copy_station */ {"Ctrl+C", ctrl('C'), K::CopyStation, in_text_box},
    /* 51 cut_station */ {"Ctrl+X", ctrl('X'), K::CutStation, in_text_box},
    /* 52 paste_station */ {"Ctrl+V", ctrl('V'), K::PasteStation, in_text_box},
    /* 53 edit_station */ {nullptr, {}, {}},
    /* 54 station_info */ {nullptr, {}, {}},
    /* 55 open_url */ {nullptr, {}, {}},
    /* 56 detect_streams */ {nullptr, {}, {}},
    /* 57 get_starter */ {nullptr, {}, {}},
    /* 58 play_favorite_1 */ {"Alt+1", alt('1'), Action::play_favorite(0)},
    /* 59 play_favorite_2 */ {"Alt+2", alt('2'), Action::play_favorite(1)},
    /* 60 play_favorite_3 */ {"Alt+3", alt('3'), Action::play_favorite(2)},
    /* 61 play_favorite_4 */ {"Alt+4", alt('4'), Action::play_favorite(3)},
    /* 62 play_favorite_5 */ {"Alt+5", alt('5'), Action::play_favorite(4)},
    /* 63 play_favorite_6 */ {"Alt+6", alt('6'), Action::play_favorite(5)},
    /* 64 play_favorite_7 */ {"Alt+7", alt('7'), Action::play_favorite(6)},
    /* 65 play_favorite_8 */ {"Alt+8", alt('8'), Action::play_favorite(7)},
    /* 66 play_favorite_9 */ {"Alt+9", alt('9'), Action::play_favorite(8)},
    /* 67 play_favorite_10 */ {"Alt+0", alt('0'), Action::play_favorite(9)},
    /* 68 import */ {"Ctrl+I", ctrl('I'), K::Import},
    /* 69 import_as_collection */ {"Ctrl+Shift+I", ctrl_shift('I'), K::ImportAsCollection},
    /* 70 export_current_list */ {nullptr, {}, {}},
    /* 71 export_all_playlists */ {nullptr, {}, {}},
    /* 72 export_favorites */ {nullptr, {}, {}},
    /* 73 feature_settings */ {"Ctrl+T", ctrl('T'), K::FeatureSettings},
    /* 74 global_hotkeys */ {nullptr, {}, {}},
    /* 75 keyboard_shortcuts */ {nullptr, {}, {}},
    /* 76 check_for_updates */ {nullptr, {}, {}},
    /* 77 help */ {"F1", key(WXK_F1), K::Help},
    /* 78 view_changelog */ {nullptr, {}, {}},
    /* 79 github_page */ {nullptr, {}, {}},
    /* 80 about */ {nullptr, {}, {}},
    /* 81 exit */ {nullptr, {}, {}},
    /* 82 close: Escape is the dialogs'; in the filter box it empties the box */
    {"Escape", key(WXK_ESCAPE), K::Close, everywhere},
};
static_assert(std::size(rows) == actions::row_count);

bool passes(const RowCase& c, KeyTarget t) {
    if (c.passed & everywhere) return true;
    if ((c.passed & in_text_box) && t == KeyTarget::TextBox) return true;
    return (c.passed & off_tree_and_slider) && t != KeyTarget::Tree && t != KeyTarget::Slider;
}

std::optional<Action> decide(const Settings& s, KeyTarget t, const Chord& c) {
    return main_window::key_decision(s, t, c.code, c.ctrl, c.alt, c.shift);
}

TEST(MainWindowKeys, EveryDefaultChordOnEveryKindOfControl) {
    const Settings s;
    for (std::size_t i = 0; i < actions::row_count; ++i) {
        const auto row = static_cast<ActionRow>(i);
        const RowCase& c = rows[i];
        SCOPED_TRACE(std::to_string(i) + " " + shortcuts::action_id(row));
        EXPECT_EQ(shortcuts::default_key(row), c.chord_text ? std::optional<std::string>(c.chord_text) : std::nullopt);
        if (!c.chord) continue;
        for (KeyTarget t : targets)
            EXPECT_EQ(decide(s, t, *c.chord), passes(c, t) ? std::nullopt : c.action) << "on the " << name_of(t);
    }
}

TEST(MainWindowKeys, KeysThatGoOnToTheControl) {
    const Settings s;
    struct Case {
        Chord chord;
        KeyTarget target;
        std::optional<Action> action;
    };
    const Case cases[] = {
        // The keypad's space counts as Space.
        {key(WXK_NUMPAD_SPACE), KeyTarget::Tree, K::PlayPause},
        {key(WXK_NUMPAD_SPACE), KeyTarget::Slider, K::PlayPause},
        {key(WXK_NUMPAD_SPACE), KeyTarget::TextBox, std::nullopt},
        {key(WXK_NUMPAD_SPACE), KeyTarget::Other, std::nullopt},
        // Letters and digits type into the filter box; no default chord is a plain key of them.
        {key('R'), KeyTarget::TextBox, std::nullopt},
        {key('7'), KeyTarget::TextBox, std::nullopt},
        {shift('R'), KeyTarget::TextBox, std::nullopt},
        // Only plain Ctrl+C, V and X stay with the box; its other chords still run.
        {ctrl('P'), KeyTarget::TextBox, K::PlayPause},
        {ctrl('A'), KeyTarget::TextBox, std::nullopt},
        {ctrl_shift('C'), KeyTarget::TextBox, std::nullopt},
        {alt('1'), KeyTarget::TextBox, Action::play_favorite(0)},
        // Bare arrows move the tree and the slider themselves.
        {key(WXK_UP), KeyTarget::Tree, std::nullopt},
        {key(WXK_UP), KeyTarget::Slider, std::nullopt},
        {shift(WXK_UP), KeyTarget::Slider, std::nullopt},
        {key(WXK_RETURN), KeyTarget::Tree, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(s, c.target, c.chord), c.action) << name_of(c.target) << " key " << c.chord.code;
}

TEST(MainWindowKeys, UserChordsTakeEffectAtTheNextPress) {
    Settings s;
    s.keys["stop"] = "Ctrl+P";  // the same chord as Play/Pause: the lower row wins
    s.keys["mute"] = "";        // no chord any more
    s.keys["copy_station"] = "Ctrl+Shift+C";
    EXPECT_EQ(decide(s, KeyTarget::Tree, ctrl('P')), Action(K::PlayPause));
    EXPECT_EQ(decide(s, KeyTarget::Tree, ctrl('S')), std::nullopt);
    EXPECT_EQ(decide(s, KeyTarget::Tree, ctrl('M')), std::nullopt);
    EXPECT_EQ(shortcuts::menu_key_row(s, K::Stop), "Ctrl+P");
    EXPECT_EQ(shortcuts::menu_key_row(s, K::PlayPause), "Ctrl+P");
    // The box keeps only the plain copy chord; a moved copy chord runs there too.
    EXPECT_EQ(decide(s, KeyTarget::TextBox, ctrl_shift('C')), Action(K::CopyStation));
    EXPECT_EQ(decide(s, KeyTarget::Tree, ctrl('C')), std::nullopt);

    s.keys["play_pause_alt"] = "";
    EXPECT_EQ(decide(s, KeyTarget::Tree, key(WXK_SPACE)), std::nullopt);
    s.keys["play_pause_alt"] = "F9";
    EXPECT_EQ(decide(s, KeyTarget::TextBox, key(WXK_F9)), Action(K::PlayPause));
}

}  // namespace
}  // namespace sm
