// Add to Collection: the pop-up menu's entries and what a choice does.

#include "app/dialogs/add_to_collection.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/frame.h>

#include "app/app.hpp"
#include "app/main_window/library_commands.hpp"

namespace sm::dialogs::add_to_collection {

std::vector<MenuEntry> entries(const Library& library, const Station& station) {
    MenuEntry rows{MenuEntry::Kind::CollectionList};
    rows.collections = context_menu::collection_items(library.collections, station.id);
    return {std::move(rows), MenuEntry{MenuEntry::Kind::NewCollection}};
}

void show(const std::shared_ptr<AppCell>& cell, const Station& station) {
    wxWindow* owner = nullptr;
    std::vector<MenuEntry> menu;
    {
        auto a = cell->take();
        if (!a) return;
        owner = (*a)->main_window.frame;
        menu = entries((*a)->library, station);
    }
    if (!owner) return;
    const auto choice = context_menu::popup(owner, menu);
    if (!choice) return;
    // Each command takes the object for its own step; the name question runs without it.
    context_menu::run_entry(station_commands(cell), station, *choice);
}

}  // namespace sm::dialogs::add_to_collection
