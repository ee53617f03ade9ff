// The station tree's library edits: the collection folder behind a row, moves, removals, the
// delete question and the row that takes the selection after a deletion.

#include "core/model/dial_tree_edits.hpp"

#include <algorithm>

#include "core/model/dial_tree.hpp"

namespace sm::dial_tree {

// Walks the path one index per level, each step into the sub-folders of the folder just reached. A
// missing collection or any index past its list's end gives none. The result is a copy, so
// changing it does not touch the library; e.g. path {1, 0} is the first sub-folder of the
// collection's second folder.
std::optional<Folder> folder_at(const Library& library, const StationLocation& location) {
    if (location.is_favorites()) return std::nullopt;  // the tree shows collections only
    const Collection* c = library.collection(*location.collection);
    if (!c) return std::nullopt;
    // An empty path stands for the collection row itself, so the collection's root stations and
    // folders are wrapped under its name.
    if (location.path.empty()) return Folder{c->name, c->stations, c->folders};
    const std::vector<Folder>* list = &c->folders;
    const Folder* f = nullptr;
    for (std::size_t i : location.path) {
        if (i >= list->size()) return std::nullopt;
        f = &(*list)[i];
        list = &f->folders;
    }
    return *f;
}

// The count comes from all_stations, which lists the root and every sub-folder's stations, so a
// station held twice counts twice; e.g. a folder "Jazz" holding 3 stations gives "Delete Jazz and
// its 3 stations?".
std::string delete_question(const Folder& folder) {
    const std::size_t n = folder.all_stations().size();
    if (n == 0) return "Delete " + folder.name + "?";
    return "Delete " + folder.name + " and its " + std::to_string(n) + " stations?";
}

// With siblings [a, b, c], position 1 gives c and position 2 gives b; a lone sibling, or a
// position past the end, gives the parent.
std::optional<RowRef> selection_after_delete(const std::vector<RowRef>& siblings, std::size_t position,
                                             const std::optional<RowRef>& parent) {
    if (position >= siblings.size()) return parent;
    if (position + 1 < siblings.size()) {
        const RowRef& next = siblings[position + 1];
        const auto* deleted = std::get_if<FolderRow>(&siblings[position]);
        const auto* folder = std::get_if<FolderRow>(&next);
        // A folder's next sibling moves up into its path; a collection row keeps its own id.
        if (deleted && folder && !deleted->path.empty()) return *deleted;
        return next;
    }
    if (position > 0) return siblings[position - 1];
    return parent;
}

std::optional<Moved> move_item(Library& library, const StationLocation& location,
                               std::optional<std::size_t> station_position, bool up) {
    // Favorites rows are never moved here; only collections and what they hold.
    if (location.is_favorites()) return std::nullopt;
    if (station_position) {
        Collection* c = library.collection(*location.collection);
        // A missing collection, a bad path or a station already at its list's edge refuses the
        // move; a moved station brings no row to select.
        if (!c || !c->move_station(location.path, *station_position, up)) return std::nullopt;
        return Moved{};
    }
    // An empty path moves the collection itself and comes back as an empty path; otherwise the
    // folder's new path, whose last index moved by one.
    auto path = library.move_collection_item(*location.collection, location.path, up);
    if (!path) return std::nullopt;
    return Moved{FolderRow{*location.collection, *path}};
}

std::optional<ListPlace> place_in_list(const Library& library, const StationLocation& location,
                                       std::optional<std::size_t> station_position) {
    if (location.is_favorites()) return std::nullopt;
    // A position inside the list gives its place; the third field is always false here.
    const auto place = [](std::size_t position, std::size_t count) -> std::optional<ListPlace> {
        if (position >= count) return std::nullopt;
        return ListPlace{position, count, false};
    };
    // A collection row is placed among all collections. An unknown id leaves find_if at the end,
    // so the position equals the count and place gives none.
    if (location.path.empty() && !station_position) {
        const auto& all = library.collections;
        const auto at = std::find_if(all.begin(), all.end(), [&](const Collection& c) { return c.id == *location.collection; });
        return place(static_cast<std::size_t>(at - all.begin()), all.size());
    }
    const Collection* c = library.collection(*location.collection);
    if (!c) return std::nullopt;
    if (station_position) {
        const std::vector<Station>* list = c->stations_at(location.path);
        return list ? place(*station_position, list->size()) : std::nullopt;
    }
    const std::vector<Folder>* siblings = &c->folders;
    // Stops one level short of the path's end, so siblings is the list that holds the folder; e.g.
    // path {2, 4} looks in folder 2's sub-folders and places index 4 there.
    for (std::size_t k = 0; k + 1 < location.path.size(); ++k) {
        if (location.path[k] >= siblings->size()) return std::nullopt;
        siblings = &(*siblings)[location.path[k]].folders;
    }
    return place(location.path.back(), siblings->size());
}

bool remove_station_from(Library& library, const Station& station, const std::optional<StationLocation>& place,
                         const std::optional<std::string>& main_collection) {
    // With a place, only that one list changes and its sub-folders are left alone; false only when
    // the place does not resolve.
    if (place) {
        std::vector<Station>* list = library.stations_mut(*place);
        if (!list) return false;
        remove_station(*list, station);
        return true;
    }
    // Without a place, every copy anywhere in the main collection's tree goes.
    if (!main_collection || !library.collection(*main_collection)) return false;
    library.remove_from_collection(*main_collection, station.id);
    return true;
}

}  // namespace sm::dial_tree
