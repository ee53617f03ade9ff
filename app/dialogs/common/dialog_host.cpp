// The application object as the dialog runner's host: every call borrows it for its own step.

#include "app/dialogs/common/dialog_host.hpp"

#include "app/app.hpp"
#include "app/main_window/main_window.hpp"
#include "app/shell/shortcuts.hpp"
#include "app/shell/speech.hpp"

namespace sm {

// A call that finds the object taken (a handler runs a modal loop) reads nothing and changes
// nothing: the runner and the key handler only call between uses.

bool AppDialogHost::modal_open() const {
    // The borrow in `app` lasts only until return, so each host call is a step of its own. A taken
    // object reads as no modal open.
    auto app = app_->take();
    return app && (*app)->modal_open;
}

void AppDialogHost::set_modal_open(bool open) {
    if (auto app = app_->take()) (*app)->modal_open = open;
}

dialogs::DialogSelection AppDialogHost::dialog_selection() const {
    auto app = app_->take();
    if (!app) return {};
    return {(*app)->current_station, (*app)->current_place};
}

// Both fields are moved in under one borrow. If the object is taken, the selection is dropped.
void AppDialogHost::set_dialog_selection(dialogs::DialogSelection selection) {
    if (auto app = app_->take()) {
        (*app)->current_station = std::move(selection.current_station);
        (*app)->current_place = std::move(selection.paste_target);
    }
}

std::optional<Station> AppDialogHost::main_tree_station() const {
    auto app = app_->take();
    // If the main window has no tree control, the answer is no station and dial_tree is not asked.
    if (!app || !(*app)->main_window.tree.tree) return std::nullopt;
    return dial_tree::selected_station((*app)->main_window.tree, false, std::nullopt);
}

bool AppDialogHost::take_reveal_pending() {
    auto app = app_->take();
    // std::exchange reads and clears the flag in one step, so a pending reveal is reported once. A
    // second call gives false until something sets the flag again.
    return app && std::exchange((*app)->reveal_pending, false);
}

std::optional<Station> AppDialogHost::playing_station() const {
    auto app = app_->take();
    if (!app) return std::nullopt;
    return (*app)->tuner->current();
}

void AppDialogHost::reveal_station(const Station& station) {
    if (auto app = app_->take()) (*app)->reveal_station(station);
}

void AppDialogHost::release_neighbours() {
    if (auto app = app_->take()) (*app)->release_neighbours();
}

// This step does not touch the application object, so it runs even while a handler holds it.
void AppDialogHost::hold_speech() { speech::hold(); }

std::optional<Action> AppDialogHost::dialog_action_for_key(int code, bool ctrl, bool alt, bool shift) const {
    auto app = app_->take();
    if (!app) return std::nullopt;
    // The key is looked up in the borrowed object's settings. A taken object gives no action.
    return shortcuts::action_for_key((*app)->settings, code, ctrl, alt, shift, false);
}

// Close and PasteStation are checked before the follow-up list. For example, OpenSearch gives
// FollowUp, and a kind in neither gives Other.
dialogs::ActionRole AppDialogHost::role_of(const Action& action) const {
    if (action.kind == ActionKind::Close) return dialogs::ActionRole::Close;
    if (action.kind == ActionKind::PasteStation) return dialogs::ActionRole::Paste;
    if (is_follow_up(action)) return dialogs::ActionRole::FollowUp;
    return dialogs::ActionRole::Other;
}

// The cell itself is handed over rather than a borrowed object, so nothing is held here while the
// action runs.
void AppDialogHost::run_action(const Action& action) { MainWindow::run_action(app_, action); }

// Twelve kinds count as follow-ups. Any kind not listed here, including one added to ActionKind
// later, falls to default and is not a follow-up.
bool is_follow_up(const Action& action) {
    switch (action.kind) {
    case ActionKind::OpenSearch:
    case ActionKind::OpenBrowse:
    case ActionKind::OpenFavorites:
    case ActionKind::OpenRecent:
    case ActionKind::OpenCollections:
    case ActionKind::NewCustomStation:
    case ActionKind::SongHistory:
    case ActionKind::Equalizer:
    case ActionKind::GlobalHotkeys:
    case ActionKind::KeyboardShortcuts:
    case ActionKind::FeatureSettings:
    case ActionKind::DetectStreams: return true;
    default: return false;
    }
}

}  // namespace sm
