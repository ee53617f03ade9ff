#pragma once
// The Favorites dialog. GUI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell/actions.hpp"
#include "app/main_window/context_menu.hpp"

class wxWindow;

namespace sm {
class AppCell;
}

namespace sm::dialogs::favorites {

// Runs the dialog modally over the main window; gives the follow-up action a key in it asked
// for. Holds no borrow of the application object while it runs.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

// The tree's item menu: shows the entries and gives the choice, none when dismissed. It waits
// for a person, so tests answer it in their place; context_menu::popup unless replaced.
using MenuPopup = std::function<std::optional<MenuChoice>(wxWindow*, const std::vector<MenuEntry>&)>;
MenuPopup& menu_popup();

}  // namespace sm::dialogs::favorites
