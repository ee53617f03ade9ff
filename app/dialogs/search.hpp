#pragma once
// The Search dialog. GUI thread only.

#include <memory>
#include <optional>

#include "app/shell/actions.hpp"

namespace sm {
class AppCell;
}

namespace sm::sources {
struct SearchTimings;
}

namespace sm::dialogs::search {

// Runs the dialog modally over the main window; gives the follow-up action a key in it asked
// for. Holds no borrow of the application object while it runs.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

// How long each directory may take to answer a search; tests shorten it.
sources::SearchTimings& timings();

}  // namespace sm::dialogs::search
