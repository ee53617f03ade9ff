#pragma once
// The station tree's folder and collection operations: the Delete key, Alt or Shift with Up
// or Down, the tree's context menu, removing a station from its list, deleting and renaming
// folders and collections, and where the selection goes after each change. They reach the
// tree and the shell through TreeEditSeam, which the main window's tree implements.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window/context_menu.hpp"
#include "core/model/dial_tree_edits.hpp"
#include "core/model/library.hpp"
#include "core/model/station.hpp"

namespace sm::dial_tree {

// What the tree edits need of the main window's station tree and of the application object.
class TreeEditSeam {
public:
    virtual ~TreeEditSeam() = default;

    // The application object.
    virtual Library& library() = 0;
    virtual bool modal_open() const = 0;
    virtual bool filter_active() const = 0;  // the filter text is not empty
    virtual bool play_on_move() const = 0;
    virtual bool clipboard_full() const = 0;
    virtual void announce(const std::string& text) = 0;
    // Writes the library; on failure reports it and announces "Not saved".
    virtual void save_library() = 0;
    // A Yes/No question and a one-line prompt, with modal_open set while they are open.
    virtual bool confirm(const std::string& message, const std::string& title) = 0;
    virtual std::optional<std::string> prompt_text(const std::string& message, const std::string& caption) = 0;
    virtual void play_station_at(std::size_t index) = 0;  // plays the shown station as a move does
    virtual void set_current_station(std::optional<Station> station) = 0;
    virtual void paste_station(const StationLocation& target) = 0;
    virtual void export_and_report(const std::string& name, const std::vector<Station>& stations,
                                   const std::vector<Folder>& folders) = 0;

    // The tree.
    virtual const std::vector<Station>& stations() const = 0;  // the list shown, by row index
    virtual std::optional<RowRef> selected() const = 0;
    // For a selected station row, its position among its parent's stations.
    virtual std::optional<std::size_t> position_in_parent() const = 0;
    struct Siblings {
        std::vector<RowRef> rows;  // the selected row's parent's rows, in order
        std::size_t position = 0;  // the selected row among them
        std::optional<RowRef> parent;  // none at the top of the tree
    };
    virtual std::optional<Siblings> selected_siblings() const = 0;
    virtual std::optional<StationLocation> selection_location() const = 0;
    virtual std::optional<std::string> main_collection_id() const = 0;
    // The main window's removal callback (remove_station_at); a tree without one leaves Delete alone.
    virtual bool has_on_delete() const = 0;
    virtual void on_delete(std::size_t index) = 0;
    virtual void select_later(const RowRef& row) = 0;  // taken by the next rebuild
    virtual void rebuild() = 0;

    // The menu.
    virtual std::optional<MenuChoice> popup(const std::vector<MenuEntry>& entries) = 0;
    virtual void run_entry(const Station& station, const MenuChoice& choice) = 0;
};

enum class TreeKey { Up, Down, Delete, Other };

// The tree's key handler; true when it took the key (else the control gets it).
bool on_key(TreeEditSeam& tree, TreeKey key, bool ctrl, bool alt, bool shift);
void on_context_menu(TreeEditSeam& tree);
// Moves the selected row one place in its list and says where it went ("3 of 7"), that it is
// already first or last, or that Custom Stations is fixed.
void move_selected(TreeEditSeam& tree, bool up);
void remove_station_at(TreeEditSeam& tree, std::size_t index);
void play_after_removal(TreeEditSeam& tree, const std::string& removed_id);
void delete_custom_station(TreeEditSeam& tree, const std::string& station_id);
bool confirm_delete_station(TreeEditSeam& tree, std::size_t index);
void delete_folder(TreeEditSeam& tree, const StationLocation& location);
void rename_folder(TreeEditSeam& tree, const StationLocation& location);

}  // namespace sm::dial_tree
