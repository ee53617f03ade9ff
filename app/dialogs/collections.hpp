#pragma once
// The Collections dialog: every collection with its stations and folders as one tree, with its
// buttons, keys and item menu (the tree and the edits themselves are in collections_model).
// GUI thread only.

#include <memory>
#include <optional>

#include "app/shell/actions.hpp"

namespace sm {
class AppCell;
}

namespace sm::dialogs::collections {

// Runs the dialog modally over the main window; gives the follow-up action a key in it asked
// for. Holds no borrow of the application object while it runs.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

}  // namespace sm::dialogs::collections
