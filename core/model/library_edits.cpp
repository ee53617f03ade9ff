// The clipboard and "add to" edits: each changes the library and returns what the shell
// announces, whether to save and whether to fill the station tree again, and carry_out,
// which does those in order.

#include "core/model/library_edits.hpp"

#include <algorithm>

#include "core/model/dial_tree.hpp"

namespace sm::library_edits {

namespace {

constexpr std::string_view favorites_name = "Favorites";

// Linear scan by id; an empty list gives false.
bool holds(const std::vector<Station>& list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const Station& s) { return s.id == id; });
}

// The list at the place and the name a paste reports for it.
struct Resolved {
    // Null when the place is gone; callers check it before using the name.
    std::vector<Station>* list = nullptr;
    std::string name;
};

// Favourites take their list straight from the library, which may give null for a bad path. For a
// collection, an unknown id or an unreachable path gives an empty Resolved. A root path reports
// the collection's name, and a deeper path reports its folder's name; folder_mut is reached only
// after stations_mut found a list at that same path.
Resolved resolve(Library& library, const StationLocation& at) {
    if (at.is_favorites()) return {library.favorite_stations_mut(at.path), std::string(favorites_name)};
    Collection* c = library.collection(*at.collection);
    if (!c) return {};
    std::vector<Station>* list = c->stations_mut(at.path);
    if (!list) return {};
    if (at.path.empty()) return {list, c->name};
    return {list, c->folder_mut(at.path)->name};
}

// Announces, saves and refills the tree, with the text before the save; `say` below only
// announces.
Outcome changed(std::string text) { return {std::move(text), true, true, false}; }
Outcome say(std::string text) { return {std::move(text), false, false, false}; }

// Gives an empty name for an unknown id, so a message may end in "to ".
std::string collection_name(const Library& library, std::string_view id) {
    const Collection* c = library.collection(id);
    return c ? c->name : std::string();
}

}  // namespace

// The source is the first of these that applies: the dialog's selected place, then the main tree's
// place if the tree counts and its selected row is this station, then wherever the library locates
// it. With no source at all, a cut pasted later removes nothing and acts as a copy. The library is
// only read here.
Outcome copy_station(StationClipboard& clipboard, const Library& library, const Station& station, bool cut,
                     const Places& places) {
    std::optional<StationLocation> from = places.current_place;
    if (!from && places.tree_usable && places.tree_station_id == station.id) from = places.tree_location;
    if (!from) from = library.locate_station(station.id);

    clipboard.station = station;
    clipboard.source_collection = from ? from->collection : std::nullopt;
    clipboard.source_path = from ? from->path : FolderPath{};
    clipboard.cut = cut;
    clipboard.from_favorites = from && from->is_favorites();
    return say((cut ? "Cut " : "Copied ") + station.name);
}

// Refuses with a message when the clipboard is empty or the target list cannot be reached, and
// nothing changes.
Outcome paste_station(StationClipboard& clipboard, Library& library, const StationLocation& target) {
    if (!clipboard.full()) return say("Nothing to paste");
    Resolved to = resolve(library, target);
    if (!to.list) return say("Nowhere to paste here");
    // The clipboard may be emptied below: keep the station.
    const Station station = *clipboard.station;
    const bool present = holds(*to.list, station.id);
    const std::string already = station.name + " is already in " + to.name;

    // A copy never duplicates: if the target already holds the id, it only announces.
    if (!clipboard.cut) {
        if (present) return say(already);
        to.list->push_back(station);
    } else {
        // A cut is pasted back where it came from when both the folder path and the owner match.
        // Favourites match through the flag, and collections match through the id. For example, a
        // station cut from collection "x" at {0} and pasted into "x" {0} while still there only
        // announces, and the clipboard stays full.
        const bool from_here =
            target.is_favorites() ? clipboard.from_favorites && clipboard.source_path == target.path
                                  : clipboard.source_collection == target.collection && clipboard.source_path == target.path;
        if (from_here && present) return say(already);
        // The source list is looked up again by id and path; if that collection or folder is gone,
        // nothing is removed from it.
        if (clipboard.source_collection) {
            if (Collection* c = library.collection(*clipboard.source_collection))
                if (std::vector<Station>* list = c->stations_mut(clipboard.source_path))
                    dial_tree::remove_station(*list, station);
        }
        if (clipboard.from_favorites) {
            if (std::vector<Station>* list = library.favorite_stations_mut(clipboard.source_path))
                dial_tree::remove_station(*list, station);
        }
        // Emptied once the cut is used, even when no source list was found.
        clipboard = StationClipboard{};
        // Removing from the source list leaves other lists where they were, but look again
        // rather than lean on that.
        to = resolve(library, target);
        // When the target already held the station, the cut still leaves the source but adds no
        // second copy to the target.
        if (!present) to.list->push_back(station);
    }
    return changed("Pasted " + station.name + " into " + to.name);
}

// When the tree counts but has no place, the library is not searched; only the main collection's
// root is tried. It is used only while that collection still exists.
std::optional<StationLocation> paste_target(const Library& library, const Station& reference, const Places& places) {
    std::optional<StationLocation> target;
    if (places.current_place)
        target = places.current_place;
    else if (places.tree_usable)
        target = places.tree_location;
    else
        target = library.locate_station(reference.id);
    if (!target && places.main_collection && library.collection(*places.main_collection))
        target = StationLocation::in_collection(*places.main_collection);
    return target;
}

Outcome paste_here(StationClipboard& clipboard, Library& library, const Station& reference, const Places& places) {
    std::optional<StationLocation> target = paste_target(library, reference, places);
    if (!target) return say("Nowhere to paste here");
    return paste_station(clipboard, library, *target);
}

// A refused add gives an empty Outcome: no text, no save, no refill.
Outcome add_to_favorites_folder(Library& library, const FolderPath& path, const Station& station) {
    if (!library.add_favorite_at(path, station)) return {};
    return {"Added to favorites", true, false, false};
}

// An unknown collection gives an empty Outcome. The name is copied before the toggle changes the
// library.
Outcome toggle_collection(Library& library, std::string_view collection_id, const Station& station) {
    const Collection* c = library.collection(collection_id);
    if (!c) return {};
    // The library refuses the fixed collection without a change: saying "Removed from" would be false.
    if (collection_id == custom_collection_id) return say(std::string(LibraryError{LibraryError::Kind::CustomFixed}.fmt()));
    const std::string name = c->name;
    const bool added = library.toggle_in_collection(collection_id, station);
    return changed((added ? "Added to " : "Removed from ") + name);
}

// If the found or made collection already holds the station, it is not toggled, since toggling
// would remove it. It is still reported as added.
Outcome new_collection_with_station(Library& library, std::string_view name, const Station& station) {
    const std::string id = library.ensure_collection(name);
    const std::vector<std::string> holding = library.collection_stations(station.id);
    if (std::find(holding.begin(), holding.end(), id) == holding.end() && !library.toggle_in_collection(id, station))
        // Only the fixed collection refuses; its name typed again must not report an addition.
        return say(std::string(LibraryError{LibraryError::Kind::CustomFixed}.fmt()));
    return changed("Added to " + std::string(name));
}

Outcome add_to_collection_folder(Library& library, std::string_view collection_id, const FolderPath& path,
                                 const Station& station) {
    if (!library.collection(collection_id)) return {};
    if (!library.add_to_collection_folder(collection_id, path, station)) return {};
    return changed("Added to " + collection_name(library, collection_id));
}

// Saves before announcing and does not refill. A count of 0 still saves.
Outcome add_collection_to_collection(Library& library, std::string_view source_id, std::string_view target_id) {
    const std::size_t n = library.add_collection_to_collection(source_id, target_id);
    return {"Added " + std::to_string(n) + " to " + collection_name(library, target_id), true, false, true};
}

// The label is that of the custom-station target whose place equals the target; with no match it
// stays empty. For example, 5 stations from a fetch cut short read "Added 5 to <label>, stopped
// there".
Outcome add_fetched_stations(Library& library, const StationLocation& target, Folder folder, bool stopped) {
    const std::optional<std::size_t> n = library.merge_folder_at(target, std::move(folder));
    if (!n) return say("Not saved");
    std::string label;
    for (const StationTarget& t : library.custom_station_targets())
        if (t.location == target) {
            label = t.label;
            break;
        }
    std::string text = "Added " + std::to_string(*n) + " to " + label;
    if (stopped) text += ", stopped there";
    return changed(std::move(text));
}

// Runs in this order: save if save_first, then announce non-empty text, then a late save, then the
// refill. Only one of the two saves can run.
void carry_out(const Outcome& outcome, const std::function<void(const std::string&)>& announce,
               const std::function<void()>& save, const std::function<void()>& rebuild) {
    if (outcome.save && outcome.save_first) save();
    if (!outcome.text.empty()) announce(outcome.text);
    if (outcome.save && !outcome.save_first) save();
    if (outcome.rebuild) rebuild();
}

}  // namespace sm::library_edits
