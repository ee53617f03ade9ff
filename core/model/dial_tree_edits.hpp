#pragma once
// The station tree's edits of the library that need no GUI: the folder a row stands for,
// moving a row, removing a station from its list, the delete question and where the
// selection goes after a deletion.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/library.hpp"
#include "core/model/library_edits.hpp"
#include "core/model/list_place.hpp"
#include "core/model/station.hpp"

namespace sm::dial_tree {

// A folder or collection row (a collection's path is empty).
struct FolderRow {
    std::string collection_id;
    FolderPath path;
    bool operator==(const FolderRow&) const = default;
};

// A row of the tree: a station row by its index into the list shown, or a folder row.
using RowRef = std::variant<std::size_t, FolderRow>;

// A copy of the folder at the location; for a collection's root, a folder made of the
// collection's name, root stations and folders. None when the place does not exist.
std::optional<Folder> folder_at(const Library& library, const StationLocation& location);

// "Delete NAME and its N stations?" (every station below it, copies counted), or "Delete NAME?".
std::string delete_question(const Folder& folder);

// The row to select after the row at `position` among its siblings is deleted: the next
// sibling (a folder takes the deleted folder's path, which the next one moves into), else the
// previous one, else the parent.
std::optional<RowRef> selection_after_delete(const std::vector<RowRef>& siblings, std::size_t position,
                                             const std::optional<RowRef>& parent);

// What a move did: nothing (refused), or moved, with the folder row to select afterwards
// (a moved station is found again by its id).
struct Moved {
    std::optional<FolderRow> select_later;
    bool operator==(const Moved&) const = default;
};

// Moves the selected row one place: a station (its position among its parent's stations) in
// the station list at the location, else the folder or collection at the location.
std::optional<Moved> move_item(Library& library, const StationLocation& location,
                               std::optional<std::size_t> station_position, bool up);

// Where the selected row stands before a move, among its own kind in the list it moves in: a
// station (its position among its parent's stations) in the station list at the location; a
// folder among the folders beside it; a collection among the library's collections. None when
// the place does not exist.
std::optional<ListPlace> place_in_list(const Library& library, const StationLocation& location,
                                       std::optional<std::size_t> station_position);

// Removes every copy of the station from the list at the place; without a place, from the
// whole main collection. False when nothing was there to change (nothing to save).
bool remove_station_from(Library& library, const Station& station, const std::optional<StationLocation>& place,
                         const std::optional<std::string>& main_collection);

}  // namespace sm::dial_tree
