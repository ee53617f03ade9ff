#pragma once
// The context menu of stations and library folders, described as data: the entries a node
// offers, the menu made of them (item ids from 11000), the pop-up that returns the chosen
// command, and carrying out a station's choice. Also the type-ahead search of the station
// lists and the folder walk of the folder submenus. GUI thread only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/library.hpp"
#include "core/model/station.hpp"

class wxKeyEvent;
class wxWindow;

namespace sm {

// One collection offered in a submenu; `holds`: it holds the station, anywhere in its tree.
struct CollectionItem {
    std::string id;
    std::string name;
    bool holds = false;
    bool operator==(const CollectionItem&) const = default;
};

// One folder offered in a submenu: its path from the list root (never empty) and its label.
struct FolderItem {
    FolderPath path;
    std::string label;
    bool operator==(const FolderItem&) const = default;
};

// What the menu is asked about.
struct MenuNode {
    enum class Kind : std::uint8_t { Station, Folder, Other };
    Kind kind = Kind::Other;
    Station station;       // Station
    bool is_root = false;  // Folder: a list's root offers no Rename and no Delete

    static MenuNode of_station(Station s) { return {Kind::Station, std::move(s), false}; }
    static MenuNode folder(bool is_root) { return {Kind::Folder, {}, is_root}; }
    static MenuNode other() { return {}; }
};

// One entry of a menu; the payload fields belong to the kinds named beside them.
struct MenuEntry {
    enum class Kind : std::uint8_t {
        Play = 0,
        Favorite = 1,
        CopyUrl = 2,
        CopyStation = 3,
        CutStation = 4,
        PasteStation = 5,
        EditStation = 6,
        StationInfo = 7,
        Export = 8,
        CollectionMenu = 9,
        CollectionList = 10,
        NewCollection = 11,
        AddAllMenu = 12,
        AddAllCollectionMenu = 13,
        FavoritesFolderMenu = 14,
        CollectionFolderMenu = 15,
        MoveMenu = 16,
        DeleteCustomStation = 17,
        Rename = 18,
        Delete = 19,
        NewFolder = 20,
    };
    Kind kind = Kind::Play;
    bool is_favorite = false;                      // Favorite
    std::vector<CollectionItem> collections;       // CollectionMenu, CollectionList, AddAllMenu, AddAllCollectionMenu
    std::vector<FolderItem> folders;               // FavoritesFolderMenu, MoveMenu
    std::vector<CollectionFolderTarget> targets;   // CollectionFolderMenu

    bool operator==(const MenuEntry&) const = default;
};

// The chosen command with its payload.
struct MenuChoice {
    enum class Kind : std::uint8_t {
        Play = 0,
        ToggleFavorite = 1,
        CopyUrl = 2,
        CopyStation = 3,
        CutStation = 4,
        PasteStation = 5,
        EditStation = 6,
        StationInfo = 7,
        Export = 8,
        AddToCollection = 9,      // collection_id
        NewCollection = 10,
        AddAllToCollection = 11,  // collection_id
        AddToFavoritesFolder = 12,  // path
        AddToCollectionFolder = 13,  // collection_id, path
        MoveToFolder = 14,        // path
        DeleteCustomStation = 15,
        Rename = 16,
        Delete = 17,
        NewFolder = 18,
    };
    Kind kind = Kind::Play;
    std::string collection_id;
    FolderPath path;

    bool operator==(const MenuChoice&) const = default;
};

// One item of the menu made of the entries: what the pop-up builds, kept as data so that its
// labels, ids and ticks can be checked without a display.
struct MenuItemPlan {
    enum class Type : std::uint8_t { Normal, Check, Separator, Submenu };
    Type type = Type::Normal;
    std::string label;  // as the menu takes it: the "&" of names doubled
    int id = 0;         // selectable items only
    bool checked = false;
    std::vector<MenuItemPlan> items;  // a submenu's

    bool operator==(const MenuItemPlan&) const = default;
};

struct MenuPlan {
    std::vector<MenuItemPlan> items;
    std::vector<MenuChoice> choices;  // the item with id first_menu_id + n stands for choices[n]
};

// Type-ahead in station lists and library trees: the next row after `current` (from the first
// row when none), wrapping, whose label's first character lower-cases (full Unicode mapping)
// as the typed character does; rows with empty labels are passed over.
std::optional<std::size_t> find_next_by_initial(const std::vector<std::string>& labels,
                                                std::optional<std::size_t> current, char32_t typed);

// Walks a folder list depth first: each folder's path and label (its name, below the parent
// label joined by " / "), then its sub-folders. A list root gives an empty path and label.
void folder_paths(const std::vector<Folder>& folders, const FolderPath& parent_path, std::string_view parent_label,
                  std::vector<FolderItem>& out);

namespace context_menu {

inline constexpr int first_menu_id = 11000;
inline constexpr std::string_view nothing_here = "Nothing to do here";

// The standard entries for a node, or the text to announce instead ("Nothing to do here").
std::expected<std::vector<MenuEntry>, std::string> entries(const MenuNode& node, const Library& library,
                                                           bool clipboard_full);

// Appends the favourites-folder and collection-folder submenus when there are such folders.
void folder_entries(const Library& library, std::vector<MenuEntry>& out);

// Every collection but the fixed "custom" one, in library order.
std::vector<CollectionItem> collection_items(const std::vector<Collection>& collections,
                                             std::string_view station_id);

// The menu made of the entries.
MenuPlan plan(const std::vector<MenuEntry>& entries);

// The choice an item id stands for; none for an id outside the table.
std::optional<MenuChoice> choice_for(const MenuPlan& plan, int id);

// The keys that open a context menu: the Menu key, and Shift+F10 for keyboards without one. The
// data views make their own context-menu event only for a right click.
bool is_menu_key(const wxKeyEvent& event);

// Shows the entries as a pop-up menu over the owner, with its first item selected so that a
// screen reader reads it at once; gives the chosen command, none when dismissed.
std::optional<MenuChoice> popup(wxWindow* owner, const std::vector<MenuEntry>& entries);

// What carrying out a station's choice calls: the shell's operations.
struct StationCommands {
    // Makes the station the one commands act on, then runs Play, ToggleFavorite, CopyUrl,
    // EditStation or StationInfo as the matching action.
    std::function<void(MenuChoice::Kind, const Station&)> run_action;
    std::function<void(const Station&, bool cut)> copy_station;
    std::function<void(const Station&)> paste_here;
    std::function<void(const std::string& name, const std::vector<Station>&, const std::vector<Folder>&)>
        export_and_report;
    std::function<void(const std::string& collection_id, const Station&)> toggle_collection;
    std::function<void(const std::string& name, const Station&)> new_collection_with_station;
    std::function<void(const FolderPath&, const Station&)> add_to_favorites_folder;
    std::function<void(const std::string& collection_id, const FolderPath&, const Station&)> add_to_collection_folder;
    std::function<void(const std::string& station_id)> delete_custom_station;
    // A one-line question (brindle::prompt_text on the parent window).
    std::function<std::optional<std::string>(const std::string& message, const std::string& caption)> prompt_text;
};

// Carries out a choice for one station. The folder commands (AddAllToCollection, MoveToFolder,
// Rename, Delete, NewFolder) are left to the caller that offered them.
void run_entry(const StationCommands& commands, const Station& station, const MenuChoice& choice);

}  // namespace context_menu

}  // namespace sm
