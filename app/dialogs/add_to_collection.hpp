#pragma once
// Add to Collection: a pop-up menu over the main window that puts one station into a collection
// or takes it out again, or makes a new collection with it. GUI thread only.

#include <memory>
#include <vector>

#include "app/main_window/context_menu.hpp"
#include "core/model/library.hpp"
#include "core/model/station.hpp"

namespace sm {
class AppCell;
}

namespace sm::dialogs::add_to_collection {

// The menu's rows: a check item per collection but the custom stations', in library order,
// checked where the collection holds the station anywhere; a separator after them when there
// is one; then "New Collection…".
std::vector<MenuEntry> entries(const Library& library, const Station& station);

// Shows the menu and carries out the choice: a collection toggles the station in it, a new
// collection is asked for by name. Holds no borrow of the application object while the menu or
// the question is open.
void show(const std::shared_ptr<AppCell>& app, const Station& station);

}  // namespace sm::dialogs::add_to_collection
