#pragma once
// The Collections dialog without its window: every collection with its stations and nested
// folders as one tree of numbered rows, which row a fill selects and which rows it opens, what a
// selected row stands for, the type-ahead, the item menu's entries, and the dialog's edits of
// the library (new, renamed, moved and deleted collections and folders, moved and removed
// stations, the export's list). Each edit saves through the shell and tells the window how to
// fill its tree again and whether the main window's tree must follow.
//
// Everything here runs on the GUI thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/main_window/context_menu.hpp"
#include "app/dialogs/favorites_model.hpp"
#include "core/model/library.hpp"
#include "core/model/station.hpp"

namespace sm::dialogs::collections {

enum class NodeKind : std::uint8_t { Collection, Folder, Station };

// One folder or station of the tree; collections have no node. A node's number is its position
// in the tree's node list.
struct CollectionNode {
    // A station's position in the list that holds it; none for a folder.
    std::optional<std::size_t> station;
    // A folder's own path in its collection; a station's list, empty at the collection's top.
    FolderPath path;
    // The position of its collection in display order.
    std::size_t collection = 0;

    bool is_folder() const { return !station; }
    bool operator==(const CollectionNode&) const = default;
};

// What a row of the tree shows: a collection (by its display position) or a node (by number).
struct RowRef {
    NodeKind kind = NodeKind::Collection;
    std::size_t number = 0;
    bool operator==(const RowRef&) const = default;
};

// The row a fill selects.
struct TreeItemKey {
    struct Collection {
        std::string id;
        bool operator==(const Collection&) const = default;
    };
    struct Folder {
        std::string id;
        FolderPath path;
        bool operator==(const Folder&) const = default;
    };
    // Every station of that collection with that id matches; the last one in tree order wins.
    struct StationId {
        std::string id;
        std::string station_id;
        bool operator==(const StationId&) const = default;
    };
    struct Station {
        std::string id;
        FolderPath path;
        std::size_t index = 0;
        bool operator==(const Station&) const = default;
    };

    std::variant<Collection, Folder, StationId, Station> key;

    static TreeItemKey collection(std::string id) { return {Collection{std::move(id)}}; }
    static TreeItemKey folder(std::string id, FolderPath path) { return {Folder{std::move(id), std::move(path)}}; }
    static TreeItemKey station_id(std::string id, std::string station_id) {
        return {StationId{std::move(id), std::move(station_id)}};
    }
    static TreeItemKey station(std::string id, FolderPath path, std::size_t index) {
        return {Station{std::move(id), std::move(path), index}};
    }
    bool operator==(const TreeItemKey&) const = default;
};

// Under which key a collection ("custom") or one of its folders ("custom|0/2") is remembered
// open.
std::string expansion_key(std::string_view collection_id, const FolderPath& path);

// The collections as the dialog lists them: "custom" first, then the others in library order.
std::vector<const Collection*> ordered_collections(const Library& library);

// The tree as a fill makes it: the collections in display order; under each its stations, then
// its folders; under each folder its stations, then its sub-folders.
struct CollectionTree {
    std::vector<std::string> collection_ids;          // per display position
    std::vector<CollectionNode> nodes;                // in fill order
    std::vector<RowRef> rows;                         // in tree order, a row before its contents
    std::vector<std::string> labels;                  // per row: the name as stored
    std::vector<std::optional<std::size_t>> parents;  // per row: its collection's or folder's row
    std::vector<std::vector<std::size_t>> children;   // per row: its contents in order
    std::vector<std::size_t> top;                     // the collections' rows
    std::vector<std::size_t> open;                    // rows shown open, each after its parent
    std::vector<std::size_t> node_rows;               // per node: its row
    std::optional<std::size_t> found;                 // the row the key names
    std::optional<Station> found_station;             // a copy of its station, for a station row

    bool is_container(std::size_t row) const { return rows[row].kind != NodeKind::Station; }
    // A collection's or folder's key among the open rows; none for a station.
    std::optional<std::string> expansion_key(std::size_t row) const;
    // The row of a collection (by display position) or of a node.
    std::optional<std::size_t> row_of(RowRef ref) const;
};

// Fills the tree from the library. Open are the collection and folders around the found row,
// which `expanded` then holds too, and, where every row around them is open as well, the rows
// whose keys `expanded` holds.
CollectionTree build_tree(const Library& library, const std::optional<TreeItemKey>& key,
                          std::set<std::string>& expanded);

// The key of the opening fill: the first collection in display order; none without any.
std::optional<TreeItemKey> opening_key(const Library& library);

// What every operation starts from: the selected row as the library has it now.
struct CollectionNodeInfo {
    std::string collection_id;
    std::string label;            // the collection's, folder's or station's own name
    std::string collection_name;
    FolderPath path;              // empty for a collection; a folder's own; a station's list
    std::optional<std::string> station_id;
    bool operator==(const CollectionNodeInfo&) const = default;
};

// None for a row out of range, or one whose collection, folder or station is gone.
std::optional<CollectionNodeInfo> describe(const Library& library, const CollectionTree& tree, std::size_t row);

// A station row's station; none for another row or one that is gone.
std::optional<Station> station_at(const Library& library, const CollectionTree& tree, std::size_t row);

// A station row's whole list and its index in it.
struct StationContext {
    std::vector<Station> stations;
    std::size_t index = 0;
    bool operator==(const StationContext&) const = default;
};
std::optional<StationContext> station_context(const Library& library, const CollectionTree& tree, std::size_t row);

// Where a paste goes while the row is selected: a collection's top level, the folder itself, or
// a station's list.
LibraryLocation paste_target(const CollectionNodeInfo& info);

// The key that selects the same row again: a collection, a folder, or a station by its place.
std::optional<TreeItemKey> key_of(const CollectionTree& tree, std::size_t row);

// The key of a station row after a command that may have moved it: its place while the station
// there is still the same one (a station filed twice keeps the row the user was on), else
// wherever its collection holds it.
TreeItemKey station_key(const Library& library, const CollectionNodeInfo& info, std::size_t index);

// The type-ahead: among the row's siblings of its own kind (the collections; the folders of the
// same list; the stations of the same list), the next whose name begins with the character,
// wrapping. Gives its row; none without a match.
std::optional<std::size_t> find_by_initial(const Library& library, const CollectionTree& tree, std::size_t row,
                                           char32_t typed);

// "Move to Folder"'s targets for a station: the collection's top level under its name, then
// every folder depth first ("News", "News / Local"), without the station's own list. None while
// the collection has no folder.
std::optional<std::vector<favorites::MoveTarget>> move_targets(const Library& library,
                                                               const CollectionNodeInfo& station);

// The item menu of a row. For a station, `station` is its copy.
std::vector<MenuEntry> menu_entries(const Library& library, NodeKind kind, const CollectionNodeInfo& info,
                                    const std::optional<Station>& station, bool clipboard_full);

// ---------------------------------------------------------------- edits

inline constexpr std::string_view custom_fixed = "Custom Stations cannot be changed";

// The custom stations' collection keeps its name, place and existence: renaming or deleting it
// (from its own row or one of its stations', which act on the collection) and moving its row are
// refused before any question. Its folders and stations change like any other's.
bool is_fixed(NodeKind kind, const CollectionNodeInfo& info);

// What the edits ask of the shell.
struct Ports {
    // Writes library.json (App::save_library: a failure is announced there).
    std::function<void()> save;
    // Status line, and speech when actions are announced.
    std::function<void(std::string_view text)> announce;
};

// What the window does after an edit, in this order: the main window's tree is filled again
// (when `rebuild_main`: a change it may show took effect), then the dialog's own (when `fill`).
struct Outcome {
    bool fill = false;
    std::optional<TreeItemKey> key;
    bool rebuild_main = false;
    bool operator==(const Outcome&) const = default;
};

// The collection named so in any case, made at the end when there is none ("Created collection
// <name>" is said); it is selected. A blank name changes nothing.
Outcome new_collection(Library& library, const Ports& ports, std::string_view name);

// A new folder at the end of the row's list of folders (a collection's top level, a folder's
// sub-folders, a station's list); it is selected.
Outcome new_folder(Library& library, const Ports& ports, const CollectionNodeInfo& info, std::string_view name);

// A folder row renames its folder; a collection or station row its collection.
Outcome rename(Library& library, const Ports& ports, NodeKind kind, const CollectionNodeInfo& info,
               std::string_view name);

// After the user agreed: a folder row deletes its folder with all it holds (its parent is
// selected); a collection or station row deletes the whole collection (nothing is selected).
Outcome delete_node(Library& library, const Ports& ports, NodeKind kind, const CollectionNodeInfo& info);

// Every copy of a station row's station leaves its collection, and only that one ("Removed NAME
// from COLLECTION" is said); the collection is selected.
Outcome remove_station(Library& library, const Ports& ports, const CollectionNodeInfo& info);

// Swaps the row with its neighbour in its own list; nothing crosses lists. A station row gives
// its `index`. At either end nothing moves and only a collection is written again. Where the row
// went is said ("2 of 3"), or that it stayed.
Outcome move(Library& library, const Ports& ports, NodeKind kind, const CollectionNodeInfo& info,
             std::optional<std::size_t> index, bool up);

// Moves a station row's station (the copy at `index`) to the end of another list of its
// collection; a list that holds it already keeps its own copy. It is selected there.
Outcome move_to_folder(Library& library, const Ports& ports, const CollectionNodeInfo& info, std::size_t index,
                       const FolderPath& target);

// What an export of the row writes: a folder's stations and sub-folders under its name, or, for
// a collection or station row, the collection's under the collection's name.
struct ExportList {
    std::string name;
    std::vector<Station> stations;
    std::vector<Folder> folders;
};
std::optional<ExportList> export_list(const Library& library, NodeKind kind, const CollectionNodeInfo& info);

}  // namespace sm::dialogs::collections
