// Export of a list from a menu, with its outcome announced.

#include "app/main_window/export_report.hpp"

#include "app/main_window/playlist_files.hpp"

namespace sm::context_menu {

void export_and_report(wxWindow* parent, const std::string& name, const std::vector<Station>& stations,
                       const std::vector<Folder>& folders, const std::function<void(const std::string&)>& announce) {
    auto message = playlist_files::export_playlist(parent, name, stations, folders);
    if (message && announce) announce(*message);
}

}  // namespace sm::context_menu
