#pragma once
// The Browse dialog's rows, with no toolkit: the directories' folders and stations fetched a
// page at a time, the user's collections beside them, the page cache, the saved folder order,
// which reply a row still waits for, and the answers the dialog's actions need about a row.
//
// Rows are only ever appended while the dialog is open, so a row's index is its identity:
// tree items, replies and moves keep indices safely. A row that leaves its parent stays in
// `rows`, unreachable.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/model/library.hpp"
#include "core/model/list_place.hpp"
#include "core/model/station.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/station_order.hpp"

namespace sm {

using RowIndex = std::size_t;
// Every listing fetched, under the node id it was fetched for (later pages with their "@" suffix).
using PageCache = std::unordered_map<std::string, Rows>;
// Saved order of folder rows: parent node id ("" for the top level) to its folder children's ids.
using FolderOrder = std::unordered_map<std::string, std::vector<std::string>>;
// The settings' form of the same (`Settings::browse_order`).
using SavedFolderOrder = std::map<std::string, std::vector<std::string>>;

struct ChildState {
    struct NotLoaded {
        bool operator==(const NotLoaded&) const = default;
    };
    struct Loading {
        RowIndex placeholder;
        bool operator==(const Loading&) const = default;
    };
    struct Loaded {
        std::vector<RowIndex> rows;
        bool operator==(const Loaded&) const = default;
    };
    std::variant<NotLoaded, Loading, Loaded> value;

    bool not_loaded() const { return std::holds_alternative<NotLoaded>(value); }
    const Loading* loading() const { return std::get_if<Loading>(&value); }
    const Loaded* loaded() const { return std::get_if<Loaded>(&value); }
    Loaded* loaded() { return std::get_if<Loaded>(&value); }
};

struct RowKind {
    struct Folder {
        std::string id;
        std::string name;
        ChildState children;
        bool expanded = false;
    };
    struct Station {
        sm::Station station;
    };
    // "Load More", or "Loading" while its page is fetched. `wait` tells one fetch from a later one.
    struct More {
        std::string id;
        bool loading = false;
        std::uint64_t wait = 0;
    };
    // The placeholder under a folder whose listing is fetched.
    struct Loading {};

    std::variant<Folder, Station, More, Loading> value;

    Folder* folder() { return std::get_if<Folder>(&value); }
    const Folder* folder() const { return std::get_if<Folder>(&value); }
    const sm::Station* station() const {
        auto* s = std::get_if<Station>(&value);
        return s ? &s->station : nullptr;
    }
    More* more() { return std::get_if<More>(&value); }
    const More* more() const { return std::get_if<More>(&value); }
    bool is_placeholder() const { return std::holds_alternative<Loading>(value); }
};

struct BrowseRow {
    std::optional<RowIndex> parent;
    RowKind kind;
};

// What the Browse dialog keeps between openings for the program's run; never written to a file.
struct BrowseMemory {
    std::vector<std::string> path;  // ids from a top-level row down to the last selected row
    PageCache pages;
    bool reverse = true;
    StationOrder order = StationOrder::Clicks;

    // When the switched-off sources change: the path and the cached listings go.
    void forget_listings() {
        path.clear();
        pages.clear();
    }
};

// One fetch: the row it is for, the node asked, the order it was asked in and which wait of
// the row it answers.
struct BrowseTicket {
    RowIndex row = 0;
    std::string node;
    StationOrder order = StationOrder::Default;
    bool reverse = false;
    std::uint64_t wait = 0;
};

// What became of a reply.
struct ReplyOutcome {
    enum class Kind {
        Applied,    // merged (or a failure recorded) into the row
        Dropped,    // the row no longer waits for this reply; nothing cached
        Discarded,  // asked under another order or reverse flag; its row, if still waiting, reset
    };
    Kind kind = Kind::Dropped;
    bool paging = false;                 // the row is a paging row
    std::optional<std::string> message;  // "<label> failed: <reason>", to announce
    std::optional<std::string> log;      // "browse <node>: <error>", for the standard error stream
};

// A collection folder: its collection and the folder path.
struct CollectionFolder {
    std::string collection;
    FolderPath path;
    bool operator==(const CollectionFolder&) const = default;
};

// A library station row: its list and its place among the list's stations.
struct StationPlace {
    std::string collection;
    FolderPath path;
    std::size_t position = 0;
    bool operator==(const StationPlace&) const = default;
};

// What a row stands for in the library.
struct LibraryItem {
    struct Station {
        std::string collection;
        std::string station_id;
        bool operator==(const Station&) const = default;
    };
    struct Folder {
        std::string collection;
        FolderPath path;
        bool operator==(const Folder&) const = default;
    };
    std::variant<Station, Folder> value;
    bool operator==(const LibraryItem&) const = default;
};

// The result of a move by Alt or Shift and an arrow.
struct MoveOutcome {
    enum class Kind {
        None,       // nothing moved, nothing to save
        Library,    // the library changed (save it); the library rows were rebuilt
        Directory,  // a directory folder moved; `browse_order` changed (save the settings)
    };
    Kind kind = Kind::None;
    std::optional<RowIndex> parent;  // the level that changed; none for the top level
    // Where the row is now among its own kind in its list, also when it could not move; none
    // for a row that never moves.
    std::optional<ListPlace> place;
};

// An entry of the item menu that the Browse dialog gathers itself (the station rows, the
// custom root and the collection nodes get the main window's station and collection menus).
enum class BrowseEntry {
    AddToFavorites,         // "&Add to Favorites"
    AddToCollection,        // "Add to &Collection" ▸ collections, "&New Collection…"
    AddToFavoritesFolder,   // "Add to Favorites &Folder" ▸
    AddToCollectionFolder,  // "Add to Collection F&older" ▸
    Export,                 // "&Export…"
    NewFolder,              // "New &Folder…"
    Paste,                  // "&Paste Station"
    Rename,                 // "&Rename"
    Delete,                 // "&Delete"
};

inline constexpr std::string_view collections_root_id = "collections";
inline constexpr std::string_view radio_browser_root_id = "rb";

class BrowseModel {
public:
    // The top level: a folder per root item, then "Collections" and the custom collection's
    // root (named after the library's "custom" collection), none listed; the library roots filled.
    static BrowseModel build(const Rows& root_folders, const Library& library, PageCache pages);

    std::optional<RowIndex> selected;
    std::vector<BrowseRow> rows;
    std::vector<RowIndex> roots;
    PageCache pages;
    std::set<RowIndex> announced_roots;
    FolderOrder folder_order;
    RowIndex collections_row = 0;
    RowIndex custom_row = 0;

    // ---------------------------------------------------------------- opening and closing

    // Opening: the rows built over the remembered page cache (taken out of the memory), the
    // remembered path walked, then the saved order applied to the top level.
    static BrowseModel open(const Rows& root_folders, const Library& library, BrowseMemory& memory,
                            const SavedFolderOrder& saved);
    // Closing: the selected row's path and every listing fetched go back into the memory.
    void close_into(BrowseMemory& memory);

    // Walks the remembered ids down through listings already here or cached, selecting the last
    // row found; no fetch. With nothing found the first top-level row is selected.
    void restore(const std::vector<std::string>& path);
    // Takes the saved order (left empty when there is none) and applies it to the top level.
    void load_folder_order(const SavedFolderOrder& saved);
    // The ids of the selected row and its ancestors, top-level row first.
    std::vector<std::string> selected_path() const;

    // ---------------------------------------------------------------- rows

    const BrowseRow& row(RowIndex r) const { return rows.at(r); }
    // A folder's or paging row's node id, a station's id; none for a placeholder.
    std::optional<std::string> key(RowIndex r) const;
    std::string label(RowIndex r) const;
    // The text the tree shows: a library folder (not "Collections") adds a space and the number
    // of station rows below it; every other row its label.
    std::string display_text(RowIndex r) const;
    // A folder not listed yet or loading, or listed with rows: expanding it means something.
    bool has_expander(RowIndex r) const;
    // The placeholder while loading, the listing when listed, nothing otherwise.
    std::vector<RowIndex> children_of(RowIndex r) const;
    // The row's siblings: its parent's children, or the top level.
    std::vector<RowIndex> siblings_of(RowIndex r) const;
    // The row just below the top level that holds this row (a top-level row is its own).
    RowIndex top_row(RowIndex r) const;
    // The top-level row above this row (or the row itself).
    RowIndex root_of(RowIndex r) const;
    bool in_library(RowIndex r) const;
    // Each step up, the row is among its parent's children (at the top, among the roots).
    bool attached(RowIndex r) const;
    void set_children(RowIndex r, std::vector<RowIndex> list);
    RowIndex append(std::optional<RowIndex> parent, RowKind kind);

    // ---------------------------------------------------------------- listing and loading

    // Marks a folder expanded and lists it from the cache, or sets it loading and gives the
    // node id to fetch. Nothing for a folder loading or listed, or another row.
    std::optional<std::string> expand(RowIndex r);
    // Sets a "Load More" row loading and gives its node id; nothing when it already loads.
    std::optional<std::string> load_more(RowIndex r);
    // The fetch for a row that waits, with the order it is asked in.
    std::optional<BrowseTicket> ticket(RowIndex r, StationOrder order, bool reverse) const;
    // True while the row waits for exactly this fetch.
    bool waits_for(const BrowseTicket& ticket) const;
    // Puts a waiting row back as it was before its load: a folder not listed and collapsed (a
    // selection on its placeholder goes to the folder), a paging row "Load More".
    void reset_wait(RowIndex r);
    // A reply, given the order and reverse flag the dialog shows now.
    ReplyOutcome on_reply(const BrowseTicket& ticket, StationOrder order, bool reverse, Result<Rows> result);
    // Merges a page into a waiting row (none: the fetch failed, for the reason given); gives
    // "<label> failed: <reason>" once per top row until a new load starts there.
    std::optional<std::string> apply_page(RowIndex r, std::optional<Rows> items, std::string_view reason = {});
    std::vector<RowIndex> add_listing(RowIndex parent, const Rows& items);
    std::vector<RowIndex> add_items(RowIndex parent, const Rows& items, std::set<std::string>& seen);
    // Reorders the folder rows of the list in place by the saved order of that parent; station,
    // paging and placeholder rows keep their slots.
    void apply_folder_order(std::optional<RowIndex> parent, std::vector<RowIndex>& list) const;
    // A new sort order: radio-browser listings leave the cache; the "rb" row and every folder
    // below it become unlisted and collapsed, and a selection below it moves to it. Gives the
    // "rb" row when there is one.
    std::optional<RowIndex> reset_radio_browser();

    // ---------------------------------------------------------------- the library rows

    // Rebuilds "Collections" and the custom root from the library; rows keep their index while
    // their id stays, and a lost selection goes to the nearest surviving ancestor's child.
    void refresh_library_roots(const std::vector<Collection>& collections);
    void fill_library_folder(RowIndex r, const std::vector<Station>& stations, const std::vector<Folder>& folders,
                             const std::string& base_id);
    RowIndex upsert_child(RowIndex parent, const std::vector<RowIndex>& existing, RowKind kind,
                          std::set<RowIndex>& used);

    // ---------------------------------------------------------------- queries

    // Copies of the stations of the loaded rows under the row, the row included, in display order.
    std::vector<Station> subtree_stations(RowIndex r) const;
    // A station row's sibling stations and its position among them.
    std::optional<std::pair<std::vector<Station>, std::size_t>> station_list_at(RowIndex r) const;
    // The next sibling of the selected row (wrapping, never the row itself) whose label begins
    // with the typed character (UTF-8), compared lower-cased.
    std::optional<RowIndex> find_by_initial(std::string_view typed) const;

    std::optional<std::pair<std::string, std::string>> collection_node(RowIndex r) const;
    std::optional<CollectionFolder> folder_location(RowIndex r) const;
    std::optional<StationPlace> station_location(RowIndex r) const;
    std::optional<LibraryLocation> paste_target(RowIndex r) const;
    std::optional<LibraryItem> library_item(RowIndex r) const;
    // The entries the dialog gathers itself for a row, in menu order; none for the rows whose
    // menu is the main window's. An empty list: "Nothing to do here".
    std::optional<std::vector<BrowseEntry>> own_menu(RowIndex r, const Library& library, bool clipboard) const;

    // ---------------------------------------------------------------- moves

    // The selected folder one place up or down: in the library (collections and folders; the
    // roots stay) or, in the directories, among the folder rows of its level, remembered in
    // `folder_order` and `saved`.
    MoveOutcome move_folder(Library& library, SavedFolderOrder& saved, bool up);
    // The selected library station one place up or down in its list.
    MoveOutcome move_station(Library& library, bool up);

private:
    std::uint64_t next_wait_ = 0;

    void reset_subtree(RowIndex r);
    std::optional<RowIndex> library_list_row(const std::string& collection, const FolderPath& path) const;
};

}  // namespace sm
