// The Global Hotkeys dialog: the shortcut editor over the settings' "hotkeys", then the hotkey
// thread restarted.

#include "app/dialogs/hotkeys.hpp"

#include "app/app.hpp"
#include "app/dialogs/keys.hpp"
#include "app/shell/global_keys.hpp"

namespace sm::dialogs::hotkeys {

std::optional<Action> show(const std::shared_ptr<AppCell>& app) {
    auto chords = keys::edit_chords(app, sm::hotkeys::HotkeySet{}, &Settings::hotkeys);
    if (!chords) return std::nullopt;
    if (auto a = app->take()) {
        (*a)->settings.hotkeys = std::move(*chords);
        (*a)->save_settings();
        (*a)->restart_hotkeys();
        (*a)->announce_hotkey_failures();
    }
    return std::nullopt;
}

}  // namespace sm::dialogs::hotkeys
