/*
 * App's library-editing commands each ask library_edits for an Outcome built from the clipboard
 * and the library, then pass it to carry_out. The commands that act relative to the window's
 * selection also pass a Places record taken from App's state at that moment.
 */
#include "app/library_commands.hpp"

#include "app/app.hpp"
#include "core/model/library_edits.hpp"

namespace sm {
namespace {

// Where the window points: the place a list dialog selected, else the station tree's
// selection while it counts (no dialog, no filter).
library_edits::Places places(const App& app) {
    library_edits::Places p;
    p.current_place = app.current_place;
    p.tree_usable = !app.modal_open && app.filter_text.empty();
    const DialTree& tree = app.main_window.tree;
    // Without a tree widget, as in a shell without a window, the tree location and station stay
    // unset.
    if (tree.tree) {
        p.tree_location = dial_tree::selection_location(tree, app.library, app.settings.main_list);
        if (auto station = dial_tree::selected_station(tree, false, std::nullopt)) p.tree_station_id = station->id;
    }
    // When the main_list setting finds no main collection, main_collection stays unset.
    if (const Collection* c = dial_tree::main_collection(app.library.collections, app.settings.main_list))
        p.main_collection = c->id;
    return p;
}

// Binds App's announce, save_library and rebuild_tree as the three callbacks that
// library_edits::carry_out applies the outcome through.
void carry_out(App& app, const library_edits::Outcome& outcome) {
    library_edits::carry_out(
        outcome, [&app](const std::string& text) { app.announce(text); }, [&app] { app.save_library(); },
        [&app] { app.rebuild_tree(); });
}

}  // namespace

void App::copy_station(const Station& station, bool cut) {
    // Copying and paste_here depend on what the window points at, so they pass places;
    // paste_station is given its target outright.
    carry_out(*this, library_edits::copy_station(clipboard, library, station, cut, places(*this)));
}

void App::paste_station(const StationLocation& target) {
    carry_out(*this, library_edits::paste_station(clipboard, library, target));
}

void App::paste_here(const Station& reference) {
    carry_out(*this, library_edits::paste_here(clipboard, library, reference, places(*this)));
}

void App::add_to_favorites_folder(const FolderPath& path, const Station& station) {
    carry_out(*this, library_edits::add_to_favorites_folder(library, path, station));
}

void App::toggle_collection(const std::string& collection_id, const Station& station) {
    carry_out(*this, library_edits::toggle_collection(library, collection_id, station));
}

void App::new_collection_with_station(const std::string& name, const Station& station) {
    carry_out(*this, library_edits::new_collection_with_station(library, name, station));
}

void App::add_to_collection_folder(const std::string& collection_id, const FolderPath& path, const Station& station) {
    carry_out(*this, library_edits::add_to_collection_folder(library, collection_id, path, station));
}

void App::add_collection_to_collection(const std::string& source_id, const std::string& target_id) {
    carry_out(*this, library_edits::add_collection_to_collection(library, source_id, target_id));
}

void App::add_fetched_stations(const StationLocation& target, Folder fetched, bool stopped) {
    // The fetched folder is moved into the edit, not copied.
    carry_out(*this, library_edits::add_fetched_stations(library, target, std::move(fetched), stopped));
}

}  // namespace sm
