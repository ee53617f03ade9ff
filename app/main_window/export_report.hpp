#pragma once
// Export of a list from a menu: the file is asked for and written, then the outcome announced.

#include <functional>
#include <string>
#include <vector>

#include "core/model/library.hpp"

class wxWindow;

namespace sm::context_menu {

// Runs the export dialog for the list ("<name>.m3u" proposed) and announces what it gives back
// ("Exported <count>" or "Not saved"); a cancelled dialog announces nothing.
void export_and_report(wxWindow* parent, const std::string& name, const std::vector<Station>& stations,
                       const std::vector<Folder>& folders, const std::function<void(const std::string&)>& announce);

}  // namespace sm::context_menu
