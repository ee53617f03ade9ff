#pragma once
// Global Hotkeys: the shortcut editor over the settings' "hotkeys"; on OK the bindings are
// saved, the hotkey thread is stopped and started again with them, and chords it could not take
// are reported. GUI thread only.

#include <memory>
#include <optional>

#include "app/shell/actions.hpp"

namespace sm {

class AppCell;

namespace dialogs::hotkeys {

// Always gives no follow-up action.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

}  // namespace dialogs::hotkeys
}  // namespace sm
