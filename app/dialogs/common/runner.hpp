#pragma once
// What every dialog shares: the modal runner and the dialog-wide key handling that keeps the
// program's shortcuts working inside a dialog. GUI thread only.
//
// The runner and the key handler reach the application object through `DialogHost`, which
// the application object implements; `Action` is the program's command type.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/shell/bridge.hpp"
#include "brindle/dialogs.hpp"
#include "core/model/library.hpp"
#include "core/model/station.hpp"

class wxKeyEvent;
class wxWindow;

namespace sm::dialogs {

// ---------------------------------------------------------------- deciding a key

enum class DialogKey {
    Pass,       // to the focused control
    RunNow,     // run the action; the dialog stays
    FocusMain,  // the dialog's own chord: back to its main control
    FollowUp,   // end the dialog, then run the action
    Close,
};

template <class Action>
struct DialogKeyOutcome {
    DialogKey kind = DialogKey::Pass;
    std::optional<Action> action;  // for RunNow and FollowUp
};

// A key as the dialog sees it: the toolkit's key code, the modifiers, and what has the focus.
struct KeyPress {
    int code = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool in_text_box = false;  // a wxTextCtrl
    bool in_list = false;      // a tree, list or slider (`control_kind`)
};

// Keys that stay with the focused control whatever chord they make: Ctrl+C, Ctrl+V and
// Ctrl+X in a text box, and plain Space outside a tree, list or slider.
bool stays_with_control(const KeyPress& key);

// How a dialog treats an action its chord gave.
enum class ActionRole {
    Close,     // `close`
    FollowUp,  // opens a dialog of its own, which replaces this one
    Paste,     // `paste_station`: runs at once, then a tree dialog shows its library again
    Other,     // runs at once (also the dialogs that open on top of this one)
};

// The current station and paste target, which belong to the open dialog while it runs.
struct DialogSelection {
    std::optional<Station> current_station;
    std::optional<LibraryLocation> paste_target;
    bool operator==(const DialogSelection&) const = default;
};

// What the runner needs of the application object.
class ModalHost {
public:
    virtual ~ModalHost() = default;
    virtual bool modal_open() const = 0;
    virtual void set_modal_open(bool open) = 0;
    virtual DialogSelection dialog_selection() const = 0;
    virtual void set_dialog_selection(DialogSelection selection) = 0;
    // The station of the main tree's selected row (none for a folder or no selection).
    virtual std::optional<Station> main_tree_station() const = 0;
    // Reads and clears the reveal asked for while a dialog was open.
    virtual bool take_reveal_pending() = 0;
    virtual std::optional<Station> playing_station() const = 0;
    // Moves the main tree to the station.
    virtual void reveal_station(const Station& station) = 0;
    // Keeps only the playing station's stream slot and forgets the pending neighbours.
    virtual void release_neighbours() = 0;
    // Holds speech for a moment while the focus goes back to the main window.
    virtual void hold_speech() = 0;
};

// What the key handler needs of it besides.
template <class Action>
class DialogHost : public ModalHost {
public:
    // The chord's action among the rows a dialog sees (`close` included).
    virtual std::optional<Action> dialog_action_for_key(int code, bool ctrl, bool alt, bool shift) const = 0;
    virtual ActionRole role_of(const Action& action) const = 0;
    // As the main window runs it; may open a dialog on top of this one.
    virtual void run_action(const Action& action) = 0;
};

// The decision for one key; no side effects.
template <class Action>
DialogKeyOutcome<Action> dispatch_key(const DialogHost<Action>& host, const Action& own, const KeyPress& key) {
    if (stays_with_control(key)) return {};
    auto found = host.dialog_action_for_key(key.code, key.ctrl, key.alt, key.shift);
    if (!found) return {};
    ActionRole role = host.role_of(*found);
    if (role == ActionRole::Close) return {DialogKey::Close, std::nullopt};
    if (*found == own) return {DialogKey::FocusMain, std::nullopt};
    if (role == ActionRole::FollowUp) return {DialogKey::FollowUp, std::move(found)};
    return {DialogKey::RunNow, std::move(found)};
}

// ---------------------------------------------------------------- the focused control

// True for a tree, list or slider: a wxDataViewCtrl (or a window inside one) or a wxSlider.
// A wxListBox does not count.
bool control_kind(const wxWindow* window);
// The same for the window of a key event; false for another event or none.
bool control_kind(const wxEvent& event);
// A wxTextCtrl; a combo box or any other control is not.
bool is_text_box(const wxWindow* window);
// The key of a key event with what has the focus.
KeyPress key_press_of(const wxKeyEvent& event);
// The character a key types for a tree's find-by-initial: none for a space or control
// character, a chord with Ctrl or Alt, or a code that is no Unicode scalar value.
std::optional<char32_t> typed_initial(const wxKeyEvent& event);

// ---------------------------------------------------------------- running a dialog

// Before the modal loop: a nested dialog keeps a copy of the outer one's selection; the
// outermost marks a dialog open.
std::optional<DialogSelection> enter_modal(ModalHost& host);
// After it: the outer dialog's selection back, or, after the outermost, the main window's
// state (current station from the main tree, a pending reveal, no paste target, only the
// playing station's stream, held speech).
void leave_modal(ModalHost& host, std::optional<DialogSelection> outer);
// After a window that keeps no selection of its own (the shortcut editors): the outer dialog's
// selection back, or, after the outermost, the dialog marked closed, a reveal asked for
// meanwhile carried out (the playing station becomes the current one) and speech held.
void leave_editor(ModalHost& host, std::optional<DialogSelection> outer);

// The handler of a dialog's wxEVT_CHAR_HOOK: it sees every key before the focused control.
template <class Action>
void handle_dialog_key(DialogHost<Action>& host, const Action& own, std::optional<Action>& follow_up,
                       wxWindow* main_control, wxDialog* dialog, const std::function<void()>& after_paste,
                       wxKeyEvent& event) {
    KeyPress key = key_press_of(event);
    if (key.code == 0) {
        event.Skip();
        return;
    }
    auto outcome = dispatch_key(host, own, key);
    switch (outcome.kind) {
    case DialogKey::Pass: event.Skip(); return;
    case DialogKey::RunNow: {
        bool paste = host.role_of(*outcome.action) == ActionRole::Paste;
        host.run_action(*outcome.action);
        if (paste && after_paste) after_paste();
        return;
    }
    case DialogKey::FocusMain:
        if (main_control) main_control->SetFocus();
        return;
    case DialogKey::FollowUp:
        follow_up = std::move(outcome.action);
        dialog->EndModal(wxID_CANCEL);
        return;
    case DialogKey::Close: dialog->EndModal(wxID_CANCEL); return;
    }
}

// Runs a built dialog modally: the shared keys, centred on its parent, reported as a dialog;
// afterwards the alive flag is cleared, the main window's state put back and the dialog
// destroyed. Gives the follow-up action a key stored. `after_paste` is the tree dialogs'
// refresh after a paste run from the keyboard. The caller holds nothing of the application
// object while this runs: the tick needs it inside the loop.
template <class Action>
std::optional<Action> run_modal(DialogHost<Action>& host, wxDialog* dialog, Action own, wxWindow* main_control,
                                const AliveFlag& alive, std::function<void()> after_paste = {}) {
    auto follow_up = std::make_shared<std::optional<Action>>();
    dialog->Bind(wxEVT_CHAR_HOOK, [&host, own = std::move(own), follow_up, main_control, dialog,
                                   after_paste = std::move(after_paste)](wxKeyEvent& event) {
        handle_dialog_key(host, own, *follow_up, main_control, dialog, after_paste, event);
    });
    brindle::report_as_dialog(*dialog);
    dialog->Centre(wxBOTH);
    auto outer = enter_modal(host);
    // The main window can be destroyed while the dialog runs (SIGTERM closes it), and its
    // children with it.
    wxWeakRef<wxDialog> still_here(dialog);
    dialog->ShowModal();
    alive.clear();  // every reply still on its way is dropped
    // Gone before the parent is active again, as a plain GTK dialog goes: destroyed later (wx's
    // Destroy waits for idle time), its window would be let go after the parent took over, and
    // a screen reader would speak the parent twice.
    if (still_here) delete still_here.get();
    leave_modal(host, std::move(outer));
    return std::exchange(*follow_up, std::nullopt);
}

}  // namespace sm::dialogs
