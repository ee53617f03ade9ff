#pragma once
// The main window's station tree: one main list of the library (a collection with its folders,
// or every collection), shown in a wxDataViewCtrl over a model of our own, so that screen readers
// see a GTK tree view named "Stations". Every refill is one model reset; every selection made by
// code moves the GTK cursor, so the screen reader's focus follows it. GUI thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <wx/dataview.h>

#include "core/model/dial_tree.hpp"
#include "core/model/library.hpp"
#include "core/model/station.hpp"

class wxStaticText;
class wxTextCtrl;
class wxWindow;

namespace sm {

struct Settings;

struct StationKey {
    std::size_t index = 0;
    bool operator==(const StationKey&) const = default;
};

struct FolderKey {
    std::string path_label;  // "Rock/Classic": the key of the open/closed memory
    std::string collection_id;
    FolderPath path;
    bool operator==(const FolderKey&) const = default;
};

// What a row of the control stands for.
struct NodeKey {
    using Station = StationKey;
    using Folder = FolderKey;
    std::variant<Station, Folder> key;
    bool operator==(const NodeKey&) const = default;
};

// The rows of the tree as the control asks for them; the item id of a row is its Row's address.
// A level's rows lie side by side in one block, sized before they are made and never moved: a
// large list is one allocation, not one for each row, which keeps its making cheap beside the
// window's building.
class DialTreeModel final : public wxDataViewModel {
public:
    struct Row {
        NodeKey key;
        std::string text;
        Row* parent = nullptr;
        std::size_t index = 0;  // among its parent's children
        std::vector<Row> children;

        Row() = default;
        Row(Row&&) = default;  // only as a level's block is first made
        Row(const Row&) = delete;
        Row& operator=(const Row&) = delete;
    };

    // Replaces every row; the caller resets the control's view with Cleared().
    void replace(std::vector<Row> roots) { roots_ = std::move(roots); }
    const std::vector<Row>& roots() const { return roots_; }
    static const Row* row(const wxDataViewItem& item) { return static_cast<const Row*>(item.GetID()); }
    static wxDataViewItem item(const Row* row) { return wxDataViewItem(const_cast<Row*>(row)); }
    // The row after this one in its folder, or none.
    const Row* next_sibling(const Row* row) const;

    unsigned int GetColumnCount() const override { return 1; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const override;
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;

    // How many children the control has asked for since the last reset: a fill reads each row
    // once, whatever the size of the list.
    mutable std::size_t children_listed = 0;
    // How many next-sibling steps the control has taken through next_sibling.
    mutable std::size_t siblings_walked = 0;

private:
    std::vector<Row> roots_;
};

struct DialTree {
    struct FolderItem {
        wxDataViewItem item;
        std::string collection_id;
        FolderPath path;
    };
    // Shared by every copy and by the handlers bound to the control.
    struct State {
        std::vector<Station> stations;
        std::vector<std::pair<wxDataViewItem, std::size_t>> station_items;
        std::vector<FolderItem> folder_items;
        std::optional<NodeKey> pending_selection;
        std::set<std::string> toggled;
        bool expand_default = true;
        bool suppress_events = false;
        std::size_t resets = 0;  // model resets so far (one per fill)
        // Every move of the selection (the user's, code's and fills) counts here; the last
        // answer of folder_selected_now is kept with the count it was given at.
        std::size_t selection_moves = 0;
        std::optional<std::pair<std::size_t, bool>> folder_seen;
        // The name screen readers give the tree, set once the first fill is in: GTK's
        // accessible object, once made, is told of every row a fill adds, one signal each.
        std::string accessible_name;
    };

    std::shared_ptr<State> state;
    wxStaticText* label = nullptr;
    wxDataViewCtrl* tree = nullptr;
    DialTreeModel* model = nullptr;  // owned by the control

    // The label, then the control (accessible name: the label text without "&", given at the
    // first fill).
    static DialTree create(wxWindow* parent, const std::string& label_text);

    // What the application runs for the tree's events; any may be empty.
    struct Handlers {
        std::function<void(std::size_t index)> on_select;    // a user's move to a station row
        std::function<void(std::size_t index)> on_activate;  // Enter or double click on a station row
                                                             // (on a folder they open or close it)
        std::function<void(wxKeyEvent&)> on_key;
        std::function<void(wxDataViewEvent&)> on_context_menu;
    };
    void bind(Handlers handlers) const;
};

// A fill's rows and stations, made without the control, so that any thread can make them from a
// library it holds (the start makes the first one while the window is built); the tree takes
// them as they are.
struct TreeFill {
    std::vector<Station> stations;  // the main list's, in display order
    std::vector<DialTreeModel::Row> rows;
    std::vector<std::pair<wxDataViewItem, std::size_t>> station_items;
    std::vector<DialTree::FolderItem> folder_items;
    std::vector<std::pair<std::string_view, int>> widest;  // into the rows' texts
};

// What the tree reads of the application object.
struct TreeSource {
    const Library& library;
    const Settings& settings;
    const std::string& filter_text;
};

namespace dial_tree {

inline constexpr std::string_view all_playlists = "all-playlists";

// The collection the tree shows alone; none for "all-playlists", and none when the collection
// it should show does not exist (no main_list and no "Fenwarble", as on a first start without
// the network): the tree then lists every collection.
const Collection* main_collection(const std::vector<Collection>& collections, const std::optional<std::string>& main_list);

// The stations of the main list, flattened, in display index order.
std::vector<Station> list_stations(const Library& library, const std::optional<std::string>& main_list);

// The rows of the main list, as filtered, with its stations.
TreeFill make_fill(const Library& library, const std::optional<std::string>& main_list, const std::string& filter_text);
// The same without the stations, for a caller that makes them beside the rows (list_stations).
TreeFill make_rows(const Library& library, const std::optional<std::string>& main_list, const std::string& filter_text);

// Refills the tree for the main list, the library and the filter, keeping the user's place.
void rebuild(DialTree& tree, const TreeSource& source);
// The same with the rows made already.
void rebuild(DialTree& tree, const Settings& settings, TreeFill fill);

std::optional<std::size_t> selected_index(const DialTree& tree);
bool folder_selected(const DialTree& tree);
// The same, asking the control only when the selection has moved since the last answer:
// the application asks every tick.
bool folder_selected_now(const DialTree& tree);
std::optional<NodeKey> selected_key(const DialTree& tree);

// Selects the station row with that index, if any, without counting as a user's move unless
// `notify` is set.
void select_row(DialTree& tree, std::size_t index, bool notify);

// Moves the cursor to the first shown row of the station, as select_row does without notifying;
// false when no row shows it (another list, or the filter hides it).
bool select_station(DialTree& tree, const std::string& station_id);

// The one way code selects a row: parents opened, the GTK cursor moved (so the screen reader's
// focus follows), the row brought into view, with selection events suppressed throughout.
void set_cursor(DialTree& tree, const wxDataViewItem& item);

// The station commands act on: while a dialog is open the current station, else the selected one.
std::optional<Station> selected_station(const DialTree& tree, bool modal_open,
                                        const std::optional<Station>& current_station);

std::optional<LibraryLocation> selection_location(const DialTree& tree, const Library& library,
                                                  const std::optional<std::string>& main_list);

void select_folder_later(DialTree& tree, const std::string& collection_id, const FolderPath& path);
void remember_expansion(DialTree& tree, const std::string& path_label, bool open);

// What reveal_station may change in the application object besides the tree.
struct RevealContext {
    const Library& library;
    Settings& settings;
    std::string& filter_text;
    bool modal_open = false;
    bool& reveal_pending;
    wxTextCtrl* filter_box = nullptr;        // emptied without a text event when the filter goes
    wxStaticText* message_line = nullptr;    // emptied with it
    std::function<void()> save_settings;     // after main_list changed
};

// Moves the tree to the station; true when it shows and selects it.
bool reveal_station(DialTree& tree, RevealContext& context, const Station& station);

}  // namespace dial_tree
}  // namespace sm
