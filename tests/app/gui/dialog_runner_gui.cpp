// The modal runner and the dialog keys with real widgets: which controls count as lists, what
// each key outcome does to a running dialog, nested dialogs, and the alive flag.

#include "app/dialogs/common/runner.hpp"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "tests/support/dialog_host.hpp"
#include "tests/support/wx_env.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::FakeAction;
using test::FakeDialogHost;

// Registering at static initialization makes gtest set up the wx environment before any test in
// this file runs; the pointer is kept only so the call has somewhere to happen.
[[maybe_unused]] auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// A key as GTK hands it to the dialog: a char hook from the focused window.
bool press(wxDialog* dialog, wxWindow* from, int code, bool ctrl = false, bool shift = false) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = code;
    event.SetControlDown(ctrl);
    event.SetShiftDown(shift);
    // The event object is what the dialog keys inspect to tell a text box from a list, so the same
    // key can give different results depending on `from`.
    event.SetEventObject(from);
    dialog->ProcessWindowEvent(event);
    // Skipped means the dialog let the key go on to the focused control; not skipped means the
    // dialog took it, whether it closed, ran an action or just swallowed it.
    return event.GetSkipped();
}

// The text box and list are children of the dialog, so these pointers die with it and must not be
// used after the runner closes it.
struct Dialog {
    wxDialog* dialog;
    wxTextCtrl* text;
    wxDataViewListCtrl* list;
};

Dialog make_dialog(wxWindow* parent, const char* title) {
    auto* dialog = new wxDialog(parent, wxID_ANY, title);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* text = new wxTextCtrl(dialog, wxID_ANY);
    auto* list = new wxDataViewListCtrl(dialog, wxID_ANY);
    list->AppendTextColumn("Name");
    sizer->Add(text, 0, wxEXPAND | wxALL, 5);
    sizer->Add(list, 1, wxEXPAND | wxALL, 5);
    // The Close button carries wxID_CANCEL so that CloseButtonEndsTheLoopToo can find it by id and
    // click it.
    sizer->Add(new wxButton(dialog, wxID_CANCEL, "Close"), 0, wxALL, 5);
    dialog->SetSizer(sizer);
    dialog->SetSize(300, 300);
    return {dialog, text, list};
}

struct Runner : ::testing::Test {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Main");
    FakeDialogHost host;
    void SetUp() override { frame->Show(); }
    // Destroy on a top-level window defers deletion until the event loop is idle, so the frame
    // outlives any dialog events still queued.
    void TearDown() override { frame->Destroy(); }

    // Runs the dialog, doing `inside` once its modal loop runs.
    std::optional<FakeAction> run(Dialog d, const std::string& own, std::function<void(Dialog)> inside,
                                  AliveFlag alive, std::function<void()> after_paste = {}) {
        // Queued with CallAfter so `inside` runs only once run_modal's loop is dispatching events;
        // called directly, it would act on a dialog that is not yet modal.
        wxTheApp->CallAfter([d, inside] { inside(d); });
        // The result is empty when the dialog simply closes and holds another action when a chord
        // belonging to another dialog ended this one, as the tests below check.
        return dialogs::run_modal<FakeAction>(host, d.dialog, FakeAction{own}, d.list, alive, after_paste);
    }
};

TEST(ControlKind, TypeTests) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Kinds");
    auto* tree = new wxDataViewCtrl(frame, wxID_ANY);
    auto* table = new wxDataViewListCtrl(frame, wxID_ANY);
    auto* slider = new wxSlider(frame, wxID_ANY, 5, 0, 10);
    auto* listbox = new wxListBox(frame, wxID_ANY);
    auto* text = new wxTextCtrl(frame, wxID_ANY);
    auto* combo = new wxComboBox(frame, wxID_ANY);
    auto* button = new wxButton(frame, wxID_ANY, "Play");
    // Data view controls and sliders count as list-like, while the list box, text box and button
    // do not, and a null window is rejected rather than dereferenced.
    EXPECT_TRUE(dialogs::control_kind(tree));
    EXPECT_TRUE(dialogs::control_kind(table));
    EXPECT_TRUE(dialogs::control_kind(slider));
    EXPECT_FALSE(dialogs::control_kind(listbox));
    EXPECT_FALSE(dialogs::control_kind(text));
    EXPECT_FALSE(dialogs::control_kind(button));
    EXPECT_FALSE(dialogs::control_kind(static_cast<wxWindow*>(nullptr)));
    EXPECT_TRUE(dialogs::is_text_box(text));
    EXPECT_FALSE(dialogs::is_text_box(combo));
    EXPECT_FALSE(dialogs::is_text_box(table));

    // On events, only key events whose object is a window qualify; a button event from the same
    // tree and a key event with no object both give false.
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.SetEventObject(tree);
    EXPECT_TRUE(dialogs::control_kind(key));
    wxCommandEvent command(wxEVT_BUTTON);
    command.SetEventObject(tree);
    EXPECT_FALSE(dialogs::control_kind(command)) << "not a key event";
    wxKeyEvent lone(wxEVT_KEY_DOWN);
    EXPECT_FALSE(dialogs::control_kind(lone)) << "no window";

    wxKeyEvent ctrl_c(wxEVT_CHAR_HOOK);
    ctrl_c.m_keyCode = 'C';
    ctrl_c.SetControlDown(true);
    ctrl_c.SetEventObject(text);
    auto k = dialogs::key_press_of(ctrl_c);
    EXPECT_EQ(k.code, 'C');
    EXPECT_TRUE(k.ctrl);
    EXPECT_TRUE(k.in_text_box);
    EXPECT_FALSE(k.in_list);
    frame->Destroy();
}

TEST_F(Runner, EscapeClosesAndClearsTheAliveFlag) {
    auto alive = AliveFlag::make();
    auto d = make_dialog(frame, "First");
    // The weak reference goes null when the dialog is destroyed, so the test can check destruction
    // without touching a dangling pointer.
    wxWeakRef<wxDialog> weak(d.dialog);
    bool was_open = false;
    auto out = run(d, "open_recent", [&](Dialog d) {
        // Read inside the loop because both the modal state and the flag are already cleared by
        // the time run returns.
        was_open = host.modal && alive.alive();
        EXPECT_FALSE(press(d.dialog, d.text, WXK_ESCAPE)) << "the text box never sees Escape";
    }, alive);
    EXPECT_TRUE(was_open);
    EXPECT_FALSE(out);
    EXPECT_FALSE(alive.alive());
    EXPECT_FALSE(host.modal);
    EXPECT_EQ(host.calls.back(), "hold");
    // Destroyed before the loop runs again, so before its parent is active again.
    EXPECT_FALSE(weak) << "the dialog is destroyed at once";
}

TEST_F(Runner, CloseButtonEndsTheLoopToo) {
    auto alive = AliveFlag::make();
    auto out = run(make_dialog(frame, "Closing"), "open_recent", [](Dialog d) {
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(d.dialog->FindWindow(wxID_CANCEL));
        d.dialog->FindWindow(wxID_CANCEL)->ProcessWindowEvent(click);
    }, alive);
    EXPECT_FALSE(out);
    EXPECT_FALSE(alive.alive());
}

TEST_F(Runner, AnotherDialogsChordEndsThisOneWithAFollowUp) {
    auto alive = AliveFlag::make();
    // Ctrl+F from the list belongs to another dialog: the runner ends this one and hands the
    // action back instead of running it through the host.
    auto out = run(make_dialog(frame, "Favorites"), "open_favorites",
                   [](Dialog d) { press(d.dialog, d.list, 'F', true); }, alive);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->id, "open_search");
    EXPECT_FALSE(alive.alive());
    EXPECT_TRUE(host.ran.empty()) << "the follow-up runs after the dialog, by the caller";
}

TEST_F(Runner, KeysThatStayOrRunWhileTheDialogStays) {
    auto alive = AliveFlag::make();
    int refreshed = 0;
    bool still_open = false;
    auto out = run(make_dialog(frame, "Browse"), "open_browse", [&](Dialog d) {
        // Text box keys the box needs pass through, and Enter from the list reaches the list;
        // Ctrl+V and Space from the list are taken and run in that order while the dialog stays
        // open.
        EXPECT_TRUE(press(d.dialog, d.text, 'C', true)) << "Ctrl+C stays with the text box";
        EXPECT_TRUE(press(d.dialog, d.text, WXK_SPACE)) << "Space types";
        EXPECT_TRUE(press(d.dialog, d.list, WXK_RETURN)) << "Enter reaches the list";
        EXPECT_FALSE(press(d.dialog, d.list, 'V', true));
        EXPECT_FALSE(press(d.dialog, d.list, WXK_SPACE));
        still_open = d.dialog->IsModal() && alive.alive();
        d.text->SetFocus();
        // The dialog's own chord is taken but runs nothing and does not close it, since host.ran
        // ends up holding only the two list actions.
        EXPECT_FALSE(press(d.dialog, d.text, 'B', true)) << "the own chord";
        press(d.dialog, d.text, WXK_ESCAPE);
    }, alive, [&] { ++refreshed; });
    EXPECT_FALSE(out);
    EXPECT_TRUE(still_open);
    EXPECT_EQ(host.ran, (std::vector<std::string>{"paste_station", "play_pause_alt"}));
    EXPECT_EQ(refreshed, 1) << "the tree dialog shows its library again after a paste only";
}

TEST_F(Runner, ADialogOpenedOnTopGivesTheOuterOneItsSelectionBack) {
    auto outer_alive = AliveFlag::make();
    auto inner_alive = AliveFlag::make();
    dialogs::DialogSelection outer_selection{test::station_named("fav"), LibraryLocation::favorites({0})};
    bool modal_inside = false;
    int slots_released_inside = -1;
    // Ctrl+E in the outer dialog runs edit_station through the host, and this hook opens a second
    // modal dialog from inside that run, nested within the outer loop.
    host.on_run = [&](const FakeAction& a) {
        if (a.id != "edit_station") return;
        auto inner = make_dialog(frame, "Edit Station");
        wxTheApp->CallAfter([&, inner] {
            // The inner dialog replaces the shared selection; the test then expects the outer
            // one's selection to be restored once the inner dialog returns.
            host.selection = {test::station_named("edited"), std::nullopt};
            modal_inside = host.modal;
            press(inner.dialog, inner.text, WXK_ESCAPE);
        });
        dialogs::run_modal<FakeAction>(host, inner.dialog, FakeAction{"edit_station"}, inner.text, inner_alive);
        // Counted right after the inner dialog ends, while the outer is still modal: closing a
        // nested dialog must not release any slots.
        slots_released_inside = static_cast<int>(std::count(host.calls.begin(), host.calls.end(), "release"));
    };
    dialogs::DialogSelection after_inner;
    bool outer_still_open = false;
    run(make_dialog(frame, "Favorites"), "open_favorites", [&](Dialog d) {
        host.selection = outer_selection;
        press(d.dialog, d.list, 'E', true);
        after_inner = host.selection;
        outer_still_open = d.dialog->IsModal() && outer_alive.alive() && host.modal;
        press(d.dialog, d.list, WXK_ESCAPE);
    }, outer_alive);
    EXPECT_TRUE(modal_inside);
    EXPECT_FALSE(inner_alive.alive());
    EXPECT_EQ(after_inner, outer_selection);
    EXPECT_TRUE(outer_still_open);
    EXPECT_EQ(slots_released_inside, 0);
    EXPECT_FALSE(outer_alive.alive());
    EXPECT_FALSE(host.modal);
    // Only after both dialogs are closed is the host left with no paste target.
    EXPECT_FALSE(host.selection.paste_target);
}

}  // namespace
}  // namespace sm
