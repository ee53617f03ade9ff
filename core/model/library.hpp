#pragma once
// The user's station library: favorites with their folders, the recently
// played list and the collections, with library.json as their stored form.
//
// Nothing here fails with an error value: a refusal or a miss shows in the
// result (false, none, 0, or a CollectionResult). The caller saves after a change.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/model/station.hpp"

namespace sm {

// Child indices from a root folder list; empty is the root itself.
using FolderPath = std::vector<std::size_t>;

// The deepest a folder may sit (1 = in a root folder list). Chosen so that
// the stored file stays inside the reader's nesting limit: a collection
// folder at depth d is an object at level 2d+3, and a station in it carries
// its details or source object at level 2d+6.
inline constexpr std::size_t max_folder_depth = (json::max_depth - 6) / 2;
static_assert(2 * max_folder_depth + 6 <= json::max_depth);

inline constexpr std::string_view custom_collection_id = "custom";
inline constexpr std::string_view custom_collection_name = "Custom Stations";

struct Folder {
    std::string name;
    std::vector<Station> stations;
    std::vector<Folder> folders;

    bool contains(std::string_view station_id) const;
    // Copies of the tree's stations, depth first.
    std::vector<Station> all_stations() const;
    // Removes every matching station from the whole tree; true if any went.
    bool remove_station(std::string_view station_id);
    // The first sub-folder whose name matches, else a new one appended.
    // `own_depth` is this folder's depth; when a new sub-folder would pass
    // max_folder_depth, none is made and the result is null.
    Folder* ensure_child(std::string_view name, std::size_t own_depth);
    // Adds the source tree (used up) into this folder; gives the number of
    // stations added. Sub-folders that would pass max_folder_depth are not
    // made: their stations join the deepest folder the bound allows.
    std::size_t merge(Folder source, std::size_t own_depth);

    bool operator==(const Folder&) const = default;
};

struct Collection {
    std::string id;
    std::string name;
    std::vector<Station> stations;
    std::vector<Folder> folders;

    bool contains(std::string_view station_id) const;
    std::vector<Station> all_stations() const;
    const std::vector<Station>* stations_at(const FolderPath& path) const;
    std::vector<Station>* stations_mut(const FolderPath& path);
    std::vector<Folder>* folders_mut(const FolderPath& path);
    Folder* folder_mut(const FolderPath& path);
    std::optional<FolderPath> add_folder(const FolderPath& path, std::string name);
    bool rename_folder(const FolderPath& path, std::string name);
    bool delete_folder(const FolderPath& path);
    // The station's new index when it moved.
    std::optional<std::size_t> move_station(const FolderPath& path, std::size_t index, bool up);
    // The first top-level folder whose name matches, else a new one appended.
    Folder& ensure_folder(std::string_view name);
    // Finds or makes the chain of folders named by `names` (a name match at
    // each level), stopping at max_folder_depth; gives the path of the last
    // folder reached (empty for no names).
    FolderPath ensure_folder_path(std::span<const std::string> names);

    bool operator==(const Collection&) const = default;
};

// A place where stations can be put or found: the favorites (no collection
// id) or a collection, each with a folder path.
struct LibraryLocation {
    std::optional<std::string> collection;
    FolderPath path;

    static LibraryLocation favorites(FolderPath path = {}) { return {std::nullopt, std::move(path)}; }
    static LibraryLocation in_collection(std::string id, FolderPath path = {}) {
        return {std::move(id), std::move(path)};
    }
    bool is_favorites() const { return !collection.has_value(); }
    bool operator==(const LibraryLocation&) const = default;
};

struct StationTarget {
    std::string label;
    LibraryLocation location;
    bool operator==(const StationTarget&) const = default;
};

struct CollectionFolderTarget {
    std::string collection_id;
    FolderPath path;
    std::string label;
    bool operator==(const CollectionFolderTarget&) const = default;
};

struct LibraryError {
    enum class Kind { CustomFixed, NoSuchCollection };
    Kind kind;
    std::string_view fmt() const;
};

// The answer of the whole-collection rename and delete.
enum class CollectionResult : std::uint8_t { Refused = 0, NotFound = 1, Done = 2 };

struct Library {
    std::vector<Station> favorites;
    std::vector<Folder> fav_folders;
    std::vector<Station> recent;  // newest first
    std::vector<Collection> collections = {new_custom_collection()};

    // A default-built Library is the default library: the custom collection alone.
    static Collection new_custom_collection();

    // Reads library.json in the data folder; never fails (a bad file is set aside).
    static Library load(const std::filesystem::path& data_dir);
    // Writes library.json in the data folder. Folders pushed past
    // max_folder_depth by hand are folded in the file, as load would.
    Status save(const std::filesystem::path& data_dir) const;

    void ensure_custom_collection();
    void add_recent(const Station& station);

    // Favorites.
    bool is_favorite(std::string_view station_id) const;
    bool toggle_favorite(const Station& station);
    bool add_favorite_at(const FolderPath& path, const Station& station);
    void remove_favorite(std::string_view station_id);
    std::vector<Station> all_favorites() const;
    const std::vector<Station>* favorite_stations_at(const FolderPath& path) const;
    std::vector<Station>* favorite_stations_mut(const FolderPath& path);
    std::vector<Folder>* favorite_folders_mut(const FolderPath& path);
    Folder* favorite_folder_mut(const FolderPath& path);
    std::optional<FolderPath> add_favorite_folder(const FolderPath& path, std::string name);
    bool delete_favorite_folder(const FolderPath& path);
    bool rename_favorite_folder(const FolderPath& path, std::string name);

    // Across the library.
    bool update_station(std::string_view station_id, const std::string& name, const std::string& url,
                        const std::optional<std::string>& info);
    std::optional<LibraryLocation> locate_station(std::string_view station_id) const;
    // Merges a fetched tree into the place as one sub-folder (found by name
    // or made). None when the place is gone, or when the tree would reach
    // past max_folder_depth there; then nothing changes.
    std::optional<std::size_t> merge_folder_at(const LibraryLocation& at, Folder folder);
    // The station list or folder list at a place; null when it is gone.
    std::vector<Station>* stations_mut(const LibraryLocation& at);
    std::vector<Folder>* folders_mut(const LibraryLocation& at);
    // Finds or makes the chain of folders named by `names` below the place,
    // stopping at max_folder_depth; gives the place of the last folder
    // reached, or none when the place is gone.
    std::optional<LibraryLocation> ensure_folder_path(const LibraryLocation& at, std::span<const std::string> names);

    // Collections.
    const Collection* collection(std::string_view id) const;
    Collection* collection(std::string_view id);
    std::string ensure_collection(std::string_view name);
    CollectionResult rename_collection(std::string_view id, std::string name);
    CollectionResult delete_collection(std::string_view id);
    bool move_collection(std::string_view id, bool up);
    std::optional<FolderPath> move_collection_item(std::string_view id, const FolderPath& path, bool up);
    bool rename_collection_item(std::string_view id, const FolderPath& path, std::string name);
    bool delete_collection_item(std::string_view id, const FolderPath& path);
    bool toggle_in_collection(std::string_view id, const Station& station);
    bool add_to_collection_folder(std::string_view id, const FolderPath& path, const Station& station);
    void remove_from_collection(std::string_view id, std::string_view station_id);
    std::size_t add_collection_to_collection(std::string_view source_id, std::string_view target_id);
    bool contains_station(std::string_view station_id) const;
    std::vector<std::string> collection_stations(std::string_view station_id) const;

    // Custom stations and destination lists.
    std::vector<StationTarget> custom_station_targets() const;
    std::vector<CollectionFolderTarget> collection_folder_targets() const;
    Station add_custom_station(std::string name, std::string url, const LibraryLocation& at);
    void remove_custom_station(std::string_view station_id);

    bool operator==(const Library&) const = default;
};

namespace library {

// Folder names match when their full Unicode lower-case forms are equal.
bool names_match(std::string_view a, std::string_view b);

// Levels of folders in the tree, the folder itself counting 1.
std::size_t folder_height(const Folder& folder);

// Appends a new empty folder to the list at the path; gives its path, or
// none for an invalid path or when it would pass max_folder_depth.
std::optional<FolderPath> add_folder_at(std::vector<Folder>& roots, const FolderPath& path, std::string name);

// Swaps the folder at the path with its neighbour; gives its new path.
std::optional<FolderPath> move_folder_at(std::vector<Folder>& roots, const FolderPath& path, bool up);

// Every folder of the tree, depth first, with its path and its label
// (names joined by " / ", below the parent label when one is given).
std::vector<std::pair<FolderPath, std::string>> folder_labels(const std::vector<Folder>& folders,
                                                              const FolderPath& parent_path,
                                                              std::optional<std::string_view> parent_label);

// Folds folders deeper than max_folder_depth into their ancestor at the
// bound (their stations appended in depth-first order); true if any was.
bool clamp_depth(std::vector<Folder>& roots);

}  // namespace library

}  // namespace sm

namespace sm::json {

template <>
struct Record<Folder> {
    static constexpr auto fields = std::make_tuple(field("name", &Folder::name), field("stations", &Folder::stations),
                                                   field("folders", &Folder::folders));
};

template <>
struct Record<Collection> {
    static constexpr auto fields =
        std::make_tuple(field("id", &Collection::id), field("name", &Collection::name),
                        field("stations", &Collection::stations), field("folders", &Collection::folders));
};

// id, name and stations must be given.
template <>
struct Codec<Collection> {
    static ReadStatus read(const Value& v, Collection& out);
    static void write(Writer& w, const Collection& c) {
        w.begin_object();
        write_fields(w, c);
        w.end_object();
    }
};

template <>
struct Record<Library> {
    static constexpr auto fields =
        std::make_tuple(field("favorites", &Library::favorites), field("fav_folders", &Library::fav_folders),
                        field("recent", &Library::recent), field("collections", &Library::collections));
};

}  // namespace sm::json
