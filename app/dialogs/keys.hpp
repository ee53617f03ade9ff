#pragma once
// Keyboard Shortcuts: the shortcut editor over the settings' "keys"; on OK the bindings are
// saved and the menu bar is rebuilt with the new chords. GUI thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/actions.hpp"
#include "brindle/shortcuts.hpp"

namespace sm {

class AppCell;
struct Settings;

namespace dialogs::keys {

// Always gives no follow-up action.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

// Runs the editor over a copy of one chord map of the settings; the edited map on OK. A dialog
// counts as open meanwhile (the object is not held), and a reveal asked for while it ran is
// carried out afterwards.
std::optional<std::map<std::string, std::string>> edit_chords(const std::shared_ptr<AppCell>& app,
                                                              const brindle::ShortcutSet& set,
                                                              std::map<std::string, std::string> Settings::*chords);

}  // namespace dialogs::keys
}  // namespace sm
