// The dialog keys and the modal state without a window: where each key goes, the typed initial, and
// entering and leaving nested dialogs.

#include "app/dialogs/common/runner.hpp"

#include <gtest/gtest.h>

#include <wx/defs.h>
#include <wx/event.h>

#include "tests/support/dialog_host.hpp"

namespace sm {
namespace {

using dialogs::DialogKey;
using dialogs::KeyPress;
using test::FakeAction;
using test::FakeDialogHost;

// The KeyPress fields are the key code, three modifier flags (Ctrl first, Shift third), then
// whether focus is in a text box and whether it is in a list. A text box keeps Ctrl+C, Ctrl+V and
// even Ctrl+Shift+C, but elsewhere Ctrl+C runs copy_station at once. Space passes on a button or
// text box but plays or pauses in a list. The dialog's own chord gives FocusMain. Another dialog's
// chord gives FollowUp, except edit_station, which runs at once.
TEST(DispatchKey, Rules) {
    struct Case {
        const char* what;
        KeyPress key;
        std::string own;
        DialogKey kind;
        std::string action;
    };
    const std::vector<Case> cases = {
        {"Ctrl+C in a text box copies its text", {'C', true, false, false, true, false}, "open_search",
         DialogKey::Pass, ""},
        {"Ctrl+V in a text box pastes its text", {'V', true, false, false, true, false}, "open_search",
         DialogKey::Pass, ""},
        {"Ctrl+Shift+C in a text box is looked up", {'C', true, false, true, true, false}, "open_search",
         DialogKey::Pass, ""},
        {"Ctrl+C in a list copies the station", {'C', true, false, false, false, true}, "open_recent",
         DialogKey::RunNow, "copy_station"},
        {"Ctrl+C on a button copies the station", {'C', true, false, false, false, false}, "open_recent",
         DialogKey::RunNow, "copy_station"},
        {"Space on a button presses it", {WXK_SPACE, false, false, false, false, false}, "open_recent",
         DialogKey::Pass, ""},
        {"Space in a text box types", {WXK_NUMPAD_SPACE, false, false, false, true, false}, "open_recent",
         DialogKey::Pass, ""},
        {"Space in a list plays or pauses", {WXK_SPACE, false, false, false, false, true}, "open_recent",
         DialogKey::RunNow, "play_pause_alt"},
        {"Shift+Space is looked up anywhere", {WXK_SPACE, false, false, true, false, false}, "open_recent",
         DialogKey::RunNow, "shift_space"},
        {"the own chord focuses the main control", {'H', true, false, false, false, true}, "open_recent",
         DialogKey::FocusMain, ""},
        {"Escape closes", {WXK_ESCAPE, false, false, false, true, false}, "open_recent", DialogKey::Close, ""},
        {"another dialog's chord follows up", {'F', true, false, false, false, true}, "open_favorites",
         DialogKey::FollowUp, "open_search"},
        {"edit_station opens on top at once", {'E', true, false, false, false, true}, "open_favorites",
         DialogKey::RunNow, "edit_station"},
        {"a chord nobody uses stays with the control", {'Q', true, false, false, false, true}, "open_favorites",
         DialogKey::Pass, ""},
        {"Enter has no chord", {WXK_RETURN, false, false, false, false, true}, "open_favorites", DialogKey::Pass,
         ""},
    };
    // The fake host supplies the chord table that every case looks up.
    FakeDialogHost host;
    for (const auto& c : cases) {
        auto out = dialogs::dispatch_key(host, FakeAction{c.own}, c.key);
        EXPECT_EQ(out.kind, c.kind) << c.what;
        // When there is no action, the id is compared with an empty string, so Pass, FocusMain and
        // Close expect "".
        EXPECT_EQ(out.action ? out.action->id : "", c.action) << c.what;
    }
}

// Close comes from whatever chord the host maps to "close", not from a fixed Escape. With Escape
// unbound it passes, and Ctrl+W closes. KeyPress{'W', true} leaves the remaining fields at their
// defaults.
TEST(DispatchKey, CloseFollowsTheUsersChord) {
    FakeDialogHost host;
    host.chords.erase({WXK_ESCAPE, false, false, false});
    host.chords[{'W', true, false, false}] = "close";
    EXPECT_EQ(dialogs::dispatch_key(host, FakeAction{"x"}, KeyPress{WXK_ESCAPE}).kind, DialogKey::Pass);
    EXPECT_EQ(dialogs::dispatch_key(host, FakeAction{"x"}, KeyPress{'W', true}).kind, DialogKey::Close);
}

// Only code points from '!' up to U+10FFFF count, and only without Ctrl or Alt. Space, C0
// controls, DEL, C1 controls (127 through 159), surrogates and anything past U+10FFFF give
// nothing.
TEST(TypedInitial, PrintableCharactersOnly) {
    struct Case {
        const char* what;
        std::uint32_t code;
        bool ctrl = false, alt = false;
        std::optional<char32_t> typed;
    };
    const Case cases[] = {
        {"a letter", 'r', false, false, U'r'},
        {"the first printable", '!', false, false, U'!'},
        {"a letter beyond ASCII", 0xE9, false, false, U'\u00E9'},
        {"the last scalar value", 0x10FFFF, false, false, U'\U0010FFFF'},
        {"a space", ' ', false, false, std::nullopt},
        {"a control character", 0x1B, false, false, std::nullopt},
        {"delete", 127, false, false, std::nullopt},
        {"a C1 control", 159, false, false, std::nullopt},
        {"a surrogate", 0xD800, false, false, std::nullopt},
        {"past Unicode", 0x110000, false, false, std::nullopt},
        {"with Ctrl", 'r', true, false, std::nullopt},
        {"with Alt", 'r', false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        wxKeyEvent event(wxEVT_CHAR);
        event.m_uniChar = static_cast<wxChar>(c.code);
        event.SetControlDown(c.ctrl);
        event.SetAltDown(c.alt);
        EXPECT_EQ(dialogs::typed_initial(event), c.typed) << c.what;
    }
}

// The outermost enter_modal returns an empty token. Leaving with it turns modal off and replaces
// the dialog's selection with the tree's station and no location. It does this in a fixed call
// order: modal off, then selection, then release, then hold.
TEST(ModalState, OutermostDialogGivesTheMainWindowBack) {
    FakeDialogHost host;
    host.tree_station = test::station_named("tree");
    auto outer = dialogs::enter_modal(host);
    EXPECT_FALSE(outer);
    EXPECT_TRUE(host.modal);
    host.selection = {test::station_named("in dialog"), LibraryLocation::in_collection("custom")};
    dialogs::leave_modal(host, outer);
    EXPECT_FALSE(host.modal);
    EXPECT_EQ(host.selection, (dialogs::DialogSelection{test::station_named("tree"), std::nullopt}));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"modal on", "modal off", "selection", "release", "hold"}));
}

// Leaving the outermost dialog clears a pending reveal. If a station is playing, the selection
// moves to it, and the reveal is the third recorded call.
TEST(ModalState, APendingRevealMovesToThePlayingStation) {
    FakeDialogHost host;
    host.playing = test::station_named("playing");
    host.reveal_pending = true;
    dialogs::leave_modal(host, dialogs::enter_modal(host));
    EXPECT_FALSE(host.reveal_pending);
    EXPECT_EQ(host.selection.current_station, test::station_named("playing"));
    EXPECT_EQ(host.calls[2], "reveal playing");
    // Nothing playing: the reveal is dropped and the tree's station (none) is current.
    FakeDialogHost idle;
    idle.reveal_pending = true;
    dialogs::leave_modal(idle, dialogs::enter_modal(idle));
    EXPECT_FALSE(idle.reveal_pending);
    EXPECT_FALSE(idle.selection.current_station);
}

// A dialog opened while another is modal gets a non-empty token that carries the outer selection.
// Leaving with it puts that selection back and stays modal.
TEST(ModalState, NestedDialogPutsTheOuterSelectionBack) {
    FakeDialogHost host;
    auto first = dialogs::enter_modal(host);
    dialogs::DialogSelection outer{test::station_named("fav"), LibraryLocation::favorites({1})};
    host.selection = outer;
    auto second = dialogs::enter_modal(host);
    ASSERT_TRUE(second);
    host.selection = {test::station_named("edited"), std::nullopt};
    dialogs::leave_modal(host, second);
    EXPECT_TRUE(host.modal) << "the outer dialog still runs";
    EXPECT_EQ(host.selection, outer);
    // Only leaving the outermost dialog releases the stream slot, so the nested leave records no
    // "release".
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "release"), 0) << "no stream slot dropped";
    // Leaving with the first, empty token finally turns modal off.
    dialogs::leave_modal(host, first);
    EXPECT_FALSE(host.modal);
}

}  // namespace
}  // namespace sm
