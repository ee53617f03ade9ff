// Entry points whose work lands with later changes; each does nothing until then. Whoever
// builds one removes it from here.

#include <wx/event.h>

#include "app/app.hpp"
#include "app/dialogs/favorites.hpp"
#include "app/dialogs/search.hpp"
#include "app/library_commands.hpp"
#include "app/main_window.hpp"

namespace sm {

// ---- the main window's commands
void MainWindow::run_action(const std::shared_ptr<AppCell>&, const Action&) {}
void App::dispatch(const Action&) {}
void App::refresh_controls() {}
std::optional<Station> App::target_station() const { return std::nullopt; }
void App::play_station(Station) {}
void App::play_station_at(const std::vector<Station>&, std::size_t) {}
void App::reveal_station(const Station&) {}
void App::release_neighbours() {}
void App::rebuild_tree() {}

// ---- the shared station commands
context_menu::StationCommands station_commands(const std::shared_ptr<AppCell>&) { return {}; }
ListShell list_shell(const std::shared_ptr<AppCell>&) { return {}; }
void on_main_tree_key(const std::shared_ptr<AppCell>&, wxKeyEvent& event) { event.Skip(); }
void on_main_tree_menu(const std::shared_ptr<AppCell>&) {}

// ---- dialogs
namespace dialogs::search {
std::optional<Action> show(const std::shared_ptr<AppCell>&) { return std::nullopt; }
}  // namespace dialogs::search
namespace dialogs::favorites {
std::optional<Action> show(const std::shared_ptr<AppCell>&) { return std::nullopt; }
}  // namespace dialogs::favorites

}  // namespace sm
