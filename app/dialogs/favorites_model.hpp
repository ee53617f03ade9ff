#pragma once
// The Favorites dialog without its window: the tree of favourite stations and folders as
// numbered nodes, which node a fill selects and which folders it opens, and the dialog's edits
// of the library (new, renamed, moved and deleted folders, moved and removed stations, export).
// Each edit saves through the shell and tells the window how to fill its tree again.
//
// Everything here runs on the GUI thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/library.hpp"
#include "core/model/station.hpp"

namespace sm::dialogs::favorites {

enum class NodeKind : std::uint8_t { Folder, Station };

// One node of the tree. A node's number is its position in the tree's node list.
struct FavoriteNode {
    NodeKind kind = NodeKind::Station;
    // A station's position in the station list of the folder that holds it.
    std::size_t index = 0;
    // A folder's own path; a station's folder, empty at the top level.
    FolderPath path;

    bool is_folder() const { return kind == NodeKind::Folder; }
    bool operator==(const FavoriteNode&) const = default;
};

// The node a fill selects.
struct FavoriteKey {
    struct Station {
        FolderPath path;
        std::size_t index = 0;
        bool operator==(const Station&) const = default;
    };
    struct Folder {
        FolderPath path;
        bool operator==(const Folder&) const = default;
    };
    // Every station node of that id matches; the last one in tree order is selected.
    struct StationId {
        std::string id;
        bool operator==(const StationId&) const = default;
    };

    std::variant<Station, Folder, StationId> key;

    static FavoriteKey station(FolderPath path, std::size_t index) { return {Station{std::move(path), index}}; }
    static FavoriteKey folder(FolderPath path) { return {Folder{std::move(path)}}; }
    static FavoriteKey station_id(std::string id) { return {StationId{std::move(id)}}; }
    bool operator==(const FavoriteKey&) const = default;
};

// A folder's path as remembered among the open folders: "0", "0/2".
std::string path_key(const FolderPath& path);

// The tree as a fill makes it: under the root the top-level stations, then the top-level
// folders; under each folder its stations, then its sub-folders.
struct FavoriteTree {
    std::vector<FavoriteNode> nodes;                  // in tree order, a folder before its contents
    std::vector<std::string> labels;                  // per node: the name as stored
    std::vector<std::optional<std::size_t>> parents;  // per node: its folder's node, none at the top
    std::vector<std::vector<std::size_t>> children;   // per node: its contents in order (folders only)
    std::vector<std::size_t> top;                     // the nodes under the root, in order
    std::vector<std::size_t> open;                    // folders shown open, each after its parent
    std::optional<std::size_t> found;                 // the node the key names
    std::optional<Station> found_station;             // a copy of its station, for a station node

    // The first station node in tree order.
    std::optional<std::size_t> first_station() const;
    bool is_container(std::size_t node) const { return nodes[node].is_folder(); }
    // A folder's path key, by which it is remembered open; none for a station.
    std::optional<std::string> expansion_key(std::size_t node) const;
};

// Fills the tree from the favourites. Open are the folders around the found node and, where
// every folder around them is open too, the folders whose path keys `expanded` holds.
FavoriteTree build_tree(const Library& library, const std::optional<FavoriteKey>& key,
                        const std::set<std::string>& expanded);

// The key of the opening fill: the first favourite (top level first, then every folder depth
// first), or none without favourites.
std::optional<FavoriteKey> opening_key(const Library& library);

// The key that selects this same node again.
FavoriteKey key_of(const FavoriteNode& node);

// Where a paste goes while the node is selected: its folder, or the folder itself.
LibraryLocation paste_target(const FavoriteNode& node);

// A station node's station; none for a folder, a folder gone or an index past the end.
std::optional<Station> station_at(const Library& library, const FavoriteNode& node);

// A station node's whole folder list and its index in it.
struct StationContext {
    std::vector<Station> stations;
    std::size_t index = 0;
    bool operator==(const StationContext&) const = default;
};

// None for a folder node or a folder gone.
std::optional<StationContext> station_context(const Library& library, const FavoriteNode& node);

// A place a station can be moved to: "Favorites" (the top level) or a folder, labelled with the
// folder names from the top joined by " / ".
struct MoveTarget {
    FolderPath path;
    std::string label;
    bool operator==(const MoveTarget&) const = default;
};

// Drops every target whose path equals `path`; the others keep their order.
void remove_targets_at_path(std::vector<MoveTarget>& targets, const FolderPath& path);

// "Move to Folder"'s targets for a station node: "Favorites", then every folder depth first,
// without the station's own folder. None while there is no top-level folder (no such item).
std::optional<std::vector<MoveTarget>> move_targets(const Library& library, const FavoriteNode& station);

// What the edits ask of the shell and the user.
struct Ports {
    // Writes library.json (App::save_library: a failure is announced there).
    std::function<void()> save;
    // Status line, and speech when actions are announced.
    std::function<void(std::string_view text)> announce;
    // Asks for a folder name under this caption; none when cancelled.
    std::function<std::optional<std::string>(std::string_view caption)> prompt_name;
    // Asks a yes-or-no question under the caption "Delete".
    std::function<bool(std::string_view question)> confirm;
};

// What the window does after an edit, in this order: fill the tree again with the key (when
// `fill`), then make the station at `select` current, playing it when play_on_move is on.
struct Outcome {
    bool fill = false;
    std::optional<FavoriteKey> key;
    std::optional<StationContext> select;
    bool operator==(const Outcome&) const = default;
};

// A new folder in the selected folder, or in the selected station's folder, or at the top level
// with nothing selected; it is selected after the fill.
Outcome new_folder(Library& library, const Ports& ports, const std::optional<FavoriteNode>& selected);

// Renames a folder node; renaming to the same name still saves.
Outcome rename_folder(Library& library, const Ports& ports, const FavoriteNode& folder);

// Swaps the node with its neighbour in its own list; at either end nothing changes and nothing
// is written, but the tree is filled again with the node selected. Where it went is said ("3 of
// 3"), or that it is already first or last.
Outcome move_item(Library& library, const Ports& ports, const FavoriteNode& node, bool up);

// Moves the station (every copy of it in the favourites) to the end of the target folder's list.
// A target that is gone changes nothing.
Outcome move_to_folder(Library& library, const Ports& ports, const Station& station, const FolderPath& target);

// A station goes without a question ("Removed NAME from favorites" is said) and its place in
// the list is selected again (the next station, or the new last one); a folder, with all it
// holds, after the user agreed.
Outcome remove(Library& library, const Ports& ports, const FavoriteNode& node);

// The file chooser of the export.
inline constexpr std::string_view export_message = "&Export\u2026";
inline constexpr std::string_view export_file_name = "Favorites.m3u";
inline constexpr std::string_view export_wildcard =
    "Playlists (*.m3u;*.m3u8;*.m3u_plus;*.pls)|*.m3u;*.m3u8;*.m3u_plus;*.pls";

// Writes every favourite to the chosen file as M3U (each folder's stations under their folder
// path) and announces "Exported " and the number of stations, folders included; a failure
// goes to the standard error stream and is announced as "Not saved".
void export_favorites(const Library& library, const Ports& ports, const std::filesystem::path& path);

}  // namespace sm::dialogs::favorites
