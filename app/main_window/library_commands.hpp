#pragma once
// The shell's side of the shared station commands: what the context menus, the station lists
// and the station tree's edit keys call. Each callback borrows the application object for its
// own step only, since menus and questions run modal loops in which the tick takes it.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <memory>

#include "app/main_window/context_menu.hpp"
#include "app/main_window/station_list.hpp"

class wxKeyEvent;

namespace sm {

class AppCell;

context_menu::StationCommands station_commands(const std::shared_ptr<AppCell>& app);
ListShell list_shell(const std::shared_ptr<AppCell>& app);

// The station tree's Delete, Alt/Shift+Up/Down and context menu; a key it does not take is
// skipped on to the control.
void on_main_tree_key(const std::shared_ptr<AppCell>& app, wxKeyEvent& event);
void on_main_tree_menu(const std::shared_ptr<AppCell>& app);

}  // namespace sm
