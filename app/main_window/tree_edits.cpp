// The station tree's folder and collection operations, keys and context menu, and where the
// selection goes after each.

#include "app/main_window/tree_edits.hpp"

namespace sm::dial_tree {

namespace {

// Used as the caption of the Yes/No question for both station and folder deletion.
constexpr std::string_view delete_title = "Delete";  // the menu's "&Delete"
constexpr std::string_view rename_title = "Rename";  // the menu's "&Rename"

// True only at the top level of the Custom collection (empty path); its subfolders and every
// favourites location give false, and the favourites test comes first so `collection` is read only
// for collection locations.
bool is_custom_root(const StationLocation& at) {
    return !at.is_favorites() && *at.collection == custom_collection_id && at.path.empty();
}

// The selected row's index into stations(); none when nothing is selected or the selection is any
// other kind of row, such as a folder.
std::optional<std::size_t> selected_station_row(const TreeEditSeam& tree) {
    auto row = tree.selected();
    if (!row) return std::nullopt;
    if (const auto* index = std::get_if<std::size_t>(&*row)) return *index;
    return std::nullopt;
}

// A selected folder row always maps to a collection location, never to favourites; station rows
// and an empty selection give none.
std::optional<StationLocation> selected_folder_location(const TreeEditSeam& tree) {
    auto row = tree.selected();
    if (!row) return std::nullopt;
    if (const auto* folder = std::get_if<FolderRow>(&*row))
        return StationLocation::in_collection(folder->collection_id, folder->path);
    return std::nullopt;
}

// Builds an entry with only its kind set; every other field keeps MenuEntry's defaults.
MenuEntry entry(MenuEntry::Kind kind) { return MenuEntry{.kind = kind}; }

// The folder is looked up afresh, so a folder gone from the library is announced instead of
// offered. Paste appears only with something on the clipboard, and Rename and Delete are left out
// for the Custom root. Export uses the copy taken before the popup opened, and choices of any
// other kind are ignored.
void folder_menu(TreeEditSeam& tree, const StationLocation& location) {
    const std::optional<Folder> folder = folder_at(tree.library(), location);
    if (!folder) {
        tree.announce(std::string(context_menu::nothing_here));
        return;
    }
    std::vector<MenuEntry> entries;
    if (tree.clipboard_full()) entries.push_back(entry(MenuEntry::Kind::PasteStation));
    if (!is_custom_root(location)) {
        entries.push_back(entry(MenuEntry::Kind::Rename));
        entries.push_back(entry(MenuEntry::Kind::Delete));
    }
    entries.push_back(entry(MenuEntry::Kind::Export));
    const auto choice = tree.popup(entries);
    if (!choice) return;
    switch (choice->kind) {
        case MenuChoice::Kind::PasteStation: tree.paste_station(location); break;
        case MenuChoice::Kind::Export: tree.export_and_report(folder->name, folder->stations, folder->folders); break;
        case MenuChoice::Kind::Rename: rename_folder(tree, location); break;
        case MenuChoice::Kind::Delete: delete_folder(tree, location); break;
        default: break;
    }
}

void station_menu(TreeEditSeam& tree) {
    const auto row = selected_station_row(tree);
    const bool has_station = row && *row < tree.stations().size();
    const MenuNode node = has_station ? MenuNode::of_station(tree.stations()[*row]) : MenuNode::other();
    auto entries = context_menu::entries(node, tree.library(), tree.clipboard_full());
    if (!entries) {
        tree.announce(entries.error());
        return;
    }
    const auto location = tree.selection_location();
    // Delete is added unless the selection lies anywhere inside the Custom collection, at any
    // path; favourites, other collections and an unknown location all get it.
    if (!(location && !location->is_favorites() && *location->collection == custom_collection_id))
        entries->push_back(entry(MenuEntry::Kind::Delete));
    const auto choice = tree.popup(*entries);
    if (!choice) return;
    if (choice->kind == MenuChoice::Kind::Delete) {
        if (confirm_delete_station(tree, *row)) remove_station_at(tree, *row);
        return;
    }
    tree.run_entry(node.station, *choice);
}

}  // namespace

// Alt or Shift (or both) with Up or Down moves the row, but Ctrl blocks it. Delete only counts
// with no modifier. On a station row the key is taken even when the answer is No; it is passed on
// only when the tree has no removal callback.
bool on_key(TreeEditSeam& tree, TreeKey key, bool ctrl, bool alt, bool shift) {
    if ((key == TreeKey::Up || key == TreeKey::Down) && (alt || shift) && !ctrl) {
        move_selected(tree, key == TreeKey::Up);
        return true;
    }
    if (key != TreeKey::Delete || ctrl || alt || shift) return false;
    if (auto row = selected_station_row(tree)) {
        if (!tree.has_on_delete()) return false;
        if (confirm_delete_station(tree, *row)) tree.on_delete(*row);
        return true;
    }
    if (auto location = selected_folder_location(tree)) {
        delete_folder(tree, *location);
        return true;
    }
    return false;
}

// Folder rows get the folder menu; a station row, no selection or any other row gets the station
// menu.
void on_context_menu(TreeEditSeam& tree) {
    if (auto location = selected_folder_location(tree))
        folder_menu(tree, *location);
    else
        station_menu(tree);
}

// Nothing happens, and nothing is said, while a dialog is open or a filter is on. A station row
// moves by its position among its parent's stations; a folder row passes no position, so the
// folder itself moves.
void move_selected(TreeEditSeam& tree, bool up) {
    if (tree.modal_open() || tree.filter_active()) return;
    const auto location = tree.selection_location();
    if (!location) return;
    std::optional<std::size_t> position;
    if (selected_station_row(tree)) {
        position = tree.position_in_parent();
        if (!position) return;
    }
    if (!position && is_custom_root(*location)) {
        tree.announce(std::string(LibraryError{LibraryError::Kind::CustomFixed}.fmt()));
        return;
    }
    // The place is read before the move, so the words count from where the row started; it is
    // announced even when the move fails, as with a row already first.
    const auto before = place_in_list(tree.library(), *location, position);
    const auto moved = move_item(tree.library(), *location, position, up);
    if (moved) {
        // The select request must come before rebuild(), which is what takes it.
        if (moved->select_later) tree.select_later(*moved->select_later);
        tree.save_library();
        tree.rebuild();
    }
    // The rebuild puts the cursor on the row, which is read again; where it went is not.
    if (before) tree.announce(move_words(list_place(before->position, before->count, up, moved.has_value()), up));
}

// The station is copied before the library changes, because the rebuild replaces stations(). With
// a dialog open or a filter on, no place is passed, so remove_station_from gets only the station
// and the main collection's id.
void remove_station_at(TreeEditSeam& tree, std::size_t index) {
    if (index >= tree.stations().size()) return;
    const Station station = tree.stations()[index];
    const bool was_selected = selected_station_row(tree) == index;
    std::optional<StationLocation> place;
    if (!tree.modal_open() && !tree.filter_active()) place = tree.selection_location();
    if (!remove_station_from(tree.library(), station, place, tree.main_collection_id())) return;
    tree.save_library();
    tree.rebuild();
    if (was_selected) play_after_removal(tree, station.id);
}

// Only with play_on_move set: plays whatever station row the rebuild left selected, but not when
// that row still shows the removed id or is out of range.
void play_after_removal(TreeEditSeam& tree, const std::string& removed_id) {
    if (!tree.play_on_move()) return;
    const auto row = selected_station_row(tree);
    if (!row || *row >= tree.stations().size() || tree.stations()[*row].id == removed_id) return;
    tree.play_station_at(*row);
}

// The dialog state and the selection are read before the removal and the rebuild change them; with
// a dialog open nothing is played afterwards.
void delete_custom_station(TreeEditSeam& tree, const std::string& station_id) {
    const bool modal = tree.modal_open();
    const auto row = selected_station_row(tree);
    const bool was_selected = row && *row < tree.stations().size() && tree.stations()[*row].id == station_id;
    tree.library().remove_custom_station(station_id);
    tree.save_library();
    tree.rebuild();
    if (!modal && was_selected) play_after_removal(tree, station_id);
}

// An index past the list gives false without asking; otherwise it asks, for example "Delete Jazz
// FM?".
bool confirm_delete_station(TreeEditSeam& tree, std::size_t index) {
    if (index >= tree.stations().size()) return false;
    const std::string name = tree.stations()[index].name;
    return tree.confirm("Delete " + name + "?", std::string(delete_title));
}

void delete_folder(TreeEditSeam& tree, const StationLocation& location) {
    if (is_custom_root(location)) {
        tree.announce(std::string(LibraryError{LibraryError::Kind::CustomFixed}.fmt()));
        return;
    }
    const std::optional<Folder> folder = folder_at(tree.library(), location);
    if (!folder) return;
    // Read before the question: nothing of the tree is held while it is open.
    const auto siblings = tree.selected_siblings();
    if (!tree.confirm(delete_question(*folder), std::string(delete_title))) return;
    std::optional<RowRef> next;
    // The next selection comes from the siblings as they were before the delete.
    if (siblings) next = selection_after_delete(siblings->rows, siblings->position, siblings->parent);
    // A failed delete leaves everything as it was: nothing is saved and nothing is rebuilt.
    if (!tree.library().delete_collection_item(*location.collection, location.path)) return;
    tree.save_library();
    if (next) tree.select_later(*next);
    tree.rebuild();
    // The current station follows the new selection; a folder or an empty selection clears it.
    const auto row = selected_station_row(tree);
    if (row && *row < tree.stations().size())
        tree.set_current_station(tree.stations()[*row]);
    else
        tree.set_current_station(std::nullopt);
}

void rename_folder(TreeEditSeam& tree, const StationLocation& location) {
    // An empty path means the collection itself, so the caption says "Collection name"; otherwise
    // it says "Folder name".
    const auto name = tree.prompt_text(location.path.empty() ? "Collection name" : "Folder name",
                                       std::string(rename_title));
    // Cancel and an empty name both leave things unchanged, and favourites locations are never
    // renamed.
    if (!name || name->empty()) return;
    if (location.is_favorites()) return;
    if (!tree.library().rename_collection_item(*location.collection, location.path, *name)) return;
    tree.save_library();
    tree.rebuild();
}

}  // namespace sm::dial_tree
