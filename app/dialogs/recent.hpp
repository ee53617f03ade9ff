#pragma once
// The Recently Played dialog: the stations played last, newest first, to play again or to add
// to or remove from the favorites. GUI thread only.

#include <memory>
#include <optional>

#include "app/shell/actions.hpp"

namespace sm {
class AppCell;
}

namespace sm::dialogs::recent {

// Runs the dialog modally over the main window; gives the follow-up action a key in it asked
// for. Holds no borrow of the application object while it runs.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

}  // namespace sm::dialogs::recent
