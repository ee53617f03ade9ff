// The Keyboard Shortcuts dialog, and the chord editing it shares with the Global Hotkeys dialog.

#include "app/dialogs/keys.hpp"

#include "app/app.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/shell/shortcuts.hpp"
#include "brindle/shortcut_editor.hpp"

namespace sm::dialogs::keys {

// The pointer to member lets one function edit either Settings::keys or Settings::hotkeys. The
// settings are only read here: the caller stores the result.
std::optional<std::map<std::string, std::string>> edit_chords(const std::shared_ptr<AppCell>& app,
                                                              const brindle::ShortcutSet& set,
                                                              std::map<std::string, std::string> Settings::*chords) {
    wxWindow* parent = nullptr;
    brindle::Bindings copy;
    {
        auto a = app->take();
        if (!a) return std::nullopt;
        parent = (*a)->main_window.frame;
        // The borrow ends with this block, before the editor runs, because the editor's run may
        // need the application.
        copy = shortcuts::bindings_from_keys((*a)->settings.*chords);
    }
    AppDialogHost host(app);
    // enter_modal and leave_editor bracket the editor so the host sees a dialog open for its whole
    // run.
    auto outer = enter_modal(host);
    auto edited = brindle::shortcuts_dialog(parent, set, copy);
    leave_editor(host, std::move(outer));
    if (!edited) return std::nullopt;
    return shortcuts::keys_from_bindings(*edited);
}

std::optional<Action> show(const std::shared_ptr<AppCell>& app) {
    auto keys = edit_chords(app, shortcuts::KeyboardShortcutSet{}, &Settings::keys);
    if (!keys) return std::nullopt;
    // If the cell cannot be taken, the edited chords are dropped and nothing is saved.
    if (auto a = app->take()) {
        (*a)->settings.keys = std::move(*keys);
        (*a)->save_settings();
        (*a)->refresh_audio_devices();  // every menu item shows its new chord
    }
    return std::nullopt;
}

}  // namespace sm::dialogs::keys
