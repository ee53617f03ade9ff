// Entry points whose work lands with later changes; each does nothing until then. Whoever
// builds one removes it from here.

#include <wx/event.h>

#include "app/app.hpp"
#include "app/later.hpp"
#include "app/main_window.hpp"

namespace sm {

// ---- recording commands, the starter list
void App::save_buffer() {}
void App::write_segment(int) {}
void App::write_all_segments() {}
void App::open_record_folder() {}
void App::load_starter_stations(bool) {}

// ---- dialogs
namespace dialogs {
std::optional<Action> schedules::show(const std::shared_ptr<AppCell>&) { return std::nullopt; }
std::optional<Action> recent::show(const std::shared_ptr<AppCell>&) { return std::nullopt; }
std::optional<Action> collections::show(const std::shared_ptr<AppCell>&) { return std::nullopt; }
std::optional<Action> custom_station::show_add(const std::shared_ptr<AppCell>&) { return std::nullopt; }
std::optional<Action> custom_station::show_edit(const std::shared_ptr<AppCell>&, const Station&) {
    return std::nullopt;
}
std::optional<Action> history::show(const std::shared_ptr<AppCell>&) { return std::nullopt; }
void add_to_collection::show(const std::shared_ptr<AppCell>&, const Station&) {}
std::optional<Action> equalizer::show(const std::shared_ptr<AppCell>&) { return std::nullopt; }
std::optional<Action> features::show(const std::shared_ptr<AppCell>&) { return std::nullopt; }
std::optional<Action> station_info::show(const std::shared_ptr<AppCell>&, const Station&) { return std::nullopt; }
std::optional<Action> page_streams::show(const std::shared_ptr<AppCell>&) { return std::nullopt; }
}  // namespace dialogs

}  // namespace sm
