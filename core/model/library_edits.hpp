#pragma once
// The user's edits of the library from the shell: the station clipboard (copy, cut, paste) and
// adding a station to favourites folders and collections. Each edit changes the library and
// says what the shell must do next (announce, save, refill the station tree); the shell owns
// the window state that picks a copy's source and a paste's target and hands it in as Places.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/library.hpp"
#include "core/model/station.hpp"

namespace sm {

// A place in the library that holds stations: the favourites or a collection, with a folder path.
using StationLocation = LibraryLocation;

// Filled by every copy or cut, emptied only by pasting a cut; never saved.
struct StationClipboard {
    std::optional<Station> station;
    std::optional<std::string> source_collection;
    FolderPath source_path;
    bool cut = false;
    bool from_favorites = false;

    bool full() const { return station.has_value(); }
    bool operator==(const StationClipboard&) const = default;
};

namespace library_edits {

// What an edit leaves the shell to do, in this order: announce the text (none when empty),
// save the library, refill the station tree. With `save_first` the save comes before the text.
struct Outcome {
    std::string text;
    bool save = false;
    bool rebuild = false;
    bool save_first = false;

    bool operator==(const Outcome&) const = default;
};

// The window state that decides where a copy comes from and where a paste goes.
struct Places {
    // The place selected in the Favorites or Collections dialog.
    std::optional<StationLocation> current_place;
    // No modal dialog is open and the filter is empty, so the main tree's selection counts.
    bool tree_usable = false;
    // Where the main tree's selection lives, and the station of its selected row.
    std::optional<StationLocation> tree_location;
    std::optional<std::string> tree_station_id;
    // The collection the main tree shows, when it shows one.
    std::optional<std::string> main_collection;
};

// Fills the clipboard; nothing leaves the library until a cut is pasted.
Outcome copy_station(StationClipboard& clipboard, const Library& library, const Station& station, bool cut,
                     const Places& places);

// Pastes the clipboard's station into the target list; pasting a cut moves every copy out of
// the list it was cut from.
Outcome paste_station(StationClipboard& clipboard, Library& library, const StationLocation& target);

// Pastes next to a station: into the place the window points at, else where the library holds
// the station, else the root of the main tree's collection.
Outcome paste_here(StationClipboard& clipboard, Library& library, const Station& reference, const Places& places);

// The target paste_here would use; none when there is nowhere to paste.
std::optional<StationLocation> paste_target(const Library& library, const Station& reference, const Places& places);

Outcome add_to_favorites_folder(Library& library, const FolderPath& path, const Station& station);
Outcome toggle_collection(Library& library, std::string_view collection_id, const Station& station);
Outcome new_collection_with_station(Library& library, std::string_view name, const Station& station);
Outcome add_to_collection_folder(Library& library, std::string_view collection_id, const FolderPath& path,
                                 const Station& station);
// The dialog that asked refreshes its own view, so the tree is not refilled.
Outcome add_collection_to_collection(Library& library, std::string_view source_id, std::string_view target_id);
// A tree fetched from a directory; `stopped` when the fetch ended before it had everything.
Outcome add_fetched_stations(Library& library, const StationLocation& target, Folder folder, bool stopped);

// Does what the outcome asks with the shell's own announce, save and refill.
void carry_out(const Outcome& outcome, const std::function<void(const std::string&)>& announce,
               const std::function<void()>& save, const std::function<void()>& rebuild);

}  // namespace library_edits

}  // namespace sm
