// The Favorites dialog's window: its tree, buttons, keys and item menu.

#include "app/dialogs/favorites.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>

#include <cstdint>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/dialogs/common/app_access.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/favorites_model.hpp"
#include "app/dialogs/favorites_tree.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/main_window/main_window.hpp"
#include "brindle/dialogs.hpp"

namespace sm::dialogs::favorites {

namespace {

// The answers a question gave before the application object was taken for the edit: questions
// run their own loops, in which the tick needs the object.
Ports ports_for(App& app, std::optional<std::string> name = std::nullopt, bool agreed = false) {
    // Both save and announce capture app by reference, so the Ports are only valid while the
    // borrow that supplied app lasts; each caller uses them within one statement. prompt_name
    // ignores its text and returns the name given here, and confirm returns agreed.
    Ports p;
    p.save = [&app] { app.save_library(); };
    p.announce = [&app](std::string_view text) { app.announce(text); };
    p.prompt_name = [name = std::move(name)](std::string_view) { return name; };
    p.confirm = [agreed](std::string_view) { return agreed; };
    return p;
}

// The dialog's state, shared by its handlers. It keeps the application object's cell weakly
// and borrows it for one step at a time.
struct FavoritesDialog : std::enable_shared_from_this<FavoritesDialog> {
    // The cell is held weakly; each step borrows the application through app() or cell.lock().
    std::weak_ptr<AppCell> cell;
    wxDialog* dialog = nullptr;
    // The tree owns the data view control and its model. ctrl() and every node lookup go through
    // it.
    std::unique_ptr<FavoritesTree> tree;
    AliveFlag alive = AliveFlag::make();
    // The node whose selection was last made the application's: GTK reports a selection again
    // when the view is drawn, and that is no move by the user.
    std::optional<std::size_t> applied;

    // This gives no borrow when the cell is gone or take gives none. Callers keep the result in a
    // short scope so the borrow ends before any question or action runs.
    std::optional<AppCell::Borrow> app() const {
        auto c = cell.lock();
        if (!c) return std::nullopt;
        return c->take();
    }
    wxDataViewCtrl* ctrl() const { return tree->control(); }

    // ------------------------------------------------------------ fills and selection

    void refill(App& app, const std::optional<FavoriteKey>& key) {
        // The tree is refilled from the library and selects key if it is found.
        tree->fill(app.library, key);
        // Recording the new selection as applied means the selection event raised by the refill is
        // not taken as a user move.
        applied = tree->selected();
        const auto node = tree->selected_node();
        // The paste target becomes the selected node's place, or none when nothing is selected.
        app.current_place = node ? std::optional<LibraryLocation>(paste_target(*node)) : std::nullopt;
        app.current_station = tree->model().tree().found_station;
    }

    static void make_current(App& app, const StationContext& at) {
        // An index past the end of the list does nothing.
        if (at.index >= at.stations.size()) return;
        // With play on move set, the station plays. Otherwise it only becomes the current station.
        if (app.settings.play_on_move) app.play_station_at(at.stations, at.index);
        else app.current_station = at.stations[at.index];
    }

    void apply(App& app, const Outcome& out) {
        // The refill comes first, so the selection change acts on the rebuilt tree.
        if (out.fill) refill(app, out.key);
        if (out.select) make_current(app, *out.select);
    }

    void on_selected() {
        // Selection events raised while the tree is being rebuilt are ignored.
        if (tree->rebuilding) return;
        const auto number = tree->selected();
        // A repeat of the node already applied is a redraw report, not a move, and is ignored.
        if (!number || number == applied) return;
        applied = number;
        // The node is copied out of the model before the application is borrowed.
        const FavoriteNode node = tree->model().tree().nodes[*number];
        auto a = app();
        if (!a) return;
        App& app = **a;
        // A folder only sets the paste target and clears the current station. A station also
        // becomes current, or plays, through make_current.
        app.current_place = paste_target(node);
        if (node.is_folder()) {
            app.current_station.reset();
            return;
        }
        if (auto at = station_context(app.library, node)) make_current(app, *at);
    }

    // ------------------------------------------------------------ Enter

    void on_activated(const wxDataViewItem& item) {
        // Activating a folder toggles it open or closed. rebuilding is raised while it does so, so
        // the selection events this causes are ignored. exchange restores any outer value.
        const auto number = tree->model().node_of(item);
        if (!number) return;
        if (tree->model().tree().nodes[*number].is_folder()) {
            const bool was = std::exchange(tree->rebuilding, true);
            if (ctrl()->IsExpanded(item)) ctrl()->Collapse(item);
            else ctrl()->Expand(item);
            tree->rebuilding = was;
            return;
        }
        // Play acts on the selected node, which the activated row has normally just become.
        const auto node = tree->selected_node();
        if (node) play(*node, true);
    }

    // The station becomes the current one and the Play command plays it; Enter may close.
    void play(const FavoriteNode& node, bool may_close) {
        auto c = cell.lock();
        if (!c) return;
        bool close = false;
        {
            // This borrow ends before run_action, which is handed the cell and not the borrow.
            auto a = c->take();
            if (!a) return;
            auto station = station_at((*a)->library, node);
            if (!station) return;
            (*a)->current_station = std::move(*station);
            // Closing happens only for Enter, and only when the setting asks for it. The menu's
            // Play passes false and keeps the dialog open.
            close = may_close && (*a)->settings.close_lists_when_playing;
        }
        MainWindow::run_action(c, Action(ActionKind::Play));
        if (close) dialog->EndModal(wxID_OK);
    }

    // ------------------------------------------------------------ the edits

    void new_folder() {
        // The selection is read, and the prompt runs, before any borrow is taken, because the
        // prompt runs its own loop. The answer then reaches the edit through ports_for.
        const auto selected = tree->selected_node();
        auto name = brindle::prompt_text(ctrl(), "Folder name", "New Folder");
        if (!name) return;
        if (auto a = app()) apply(**a, favorites::new_folder((*a)->library, ports_for(**a, name), selected));
    }

    void rename(const FavoriteNode& node) {
        // A station is renamed through Edit Station instead.
        if (!node.is_folder()) return edit_station(node);
        auto name = brindle::prompt_text(ctrl(), "Folder name", "Rename");
        if (!name) return;
        if (auto a = app()) apply(**a, rename_folder((*a)->library, ports_for(**a, name), node));
    }

    // F2 on a station: a station is renamed in Edit Station, whose first field is its name. The
    // row shows a new name at once and keeps the cursor.
    void edit_station(const FavoriteNode& node) {
        auto c = cell.lock();
        if (!c) return;
        {
            auto a = c->take();
            if (!a) return;
            auto station = station_at((*a)->library, node);
            if (!station) return;
            (*a)->current_station = std::move(*station);
        }
        MainWindow::run_action(c, Action(ActionKind::EditStation));
        // The borrow is taken again after the action has finished. The tree is refilled around the
        // same node so a new name shows.
        if (auto a = app()) refill_keeping(**a, node);
    }

    void move(const FavoriteNode& node, bool up) {
        if (auto a = app()) apply(**a, move_item((*a)->library, ports_for(**a), node, up));
    }

    void remove_node(const FavoriteNode& node) {
        // Only folders are confirmed. A station is removed with agreed left false.
        bool agreed = false;
        if (node.is_folder()) {
            std::string name;
            {
                auto a = app();
                if (!a) return;
                // The folder's name is read in its own scope, so the borrow is released before the
                // confirmation loop runs.
                const Folder* folder = (*a)->library.favorite_folder_mut(node.path);
                if (!folder) return;
                name = folder->name;
            }
            agreed = brindle::confirm(ctrl(), "Delete " + name + "?", "Delete");
            if (!agreed) return;
        }
        if (auto a = app()) apply(**a, remove((*a)->library, ports_for(**a, std::nullopt, agreed), node));
    }

    void export_all() {
        // The favorites are copied into a snapshot, so the file chooser runs with no borrow held.
        // The export writes the contents as they were when Export was pressed.
        Library snapshot;
        {
            auto a = app();
            if (!a) return;
            snapshot.favorites = (*a)->library.favorites;
            snapshot.fav_folders = (*a)->library.fav_folders;
        }
        wxFileDialog chooser(ctrl(), wxString::FromUTF8(export_message.data(), export_message.size()), wxString(),
                             wxString::FromUTF8(export_file_name.data(), export_file_name.size()),
                             wxString::FromUTF8(export_wildcard.data(), export_wildcard.size()),
                             wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        // Cancel, or an empty path, exports nothing.
        if (chooser.ShowModal() != wxID_OK) return;
        const wxString chosen = chooser.GetPath();
        if (chosen.empty()) return;
        if (auto a = app()) export_favorites(snapshot, ports_for(**a), std::filesystem::path(chosen.utf8_string()));
    }

    // After a paste: the same node again, its list refreshed, so a screen reader keeps its place.
    void refill_keeping(App& app, const std::optional<FavoriteNode>& node) {
        // The refill selects the same node by its key, or selects nothing when no node was given.
        refill(app, node ? std::optional<FavoriteKey>(key_of(*node)) : std::nullopt);
    }

    void refresh_after_paste() {
        const auto node = tree->selected_node();
        if (auto a = app()) refill_keeping(**a, node);
    }

    // ------------------------------------------------------------ type-ahead

    void find_by_initial(char32_t typed) {
        const auto node = tree->selected_node();
        if (!node) return;
        std::optional<std::size_t> target;
        {
            auto a = app();
            if (!a) return;
            Library& lib = (*a)->library;
            std::vector<std::string> labels;
            FavoriteNode wanted = *node;
            std::size_t position = node->index;
            if (node->is_folder()) {
                // A folder's siblings are its parent's subfolders. The parent path is the node's
                // path without its last step, and an empty parent means the top-level folders.
                const FolderPath parent(node->path.begin(), node->path.end() - 1);
                const std::vector<Folder>* siblings = &lib.fav_folders;
                if (!parent.empty()) {
                    const Folder* up = lib.favorite_folder_mut(parent);
                    if (!up) return;
                    siblings = &up->folders;
                }
                for (const Folder& f : *siblings) labels.push_back(f.name);
                // A folder's place among its siblings is the last step of its path. A station uses
                // node->index in its list.
                position = node->path.back();
                // When find_next_by_initial gives no index, nothing moves.
                auto found = find_next_by_initial(labels, position, typed);
                if (!found) return;
                wanted.path.back() = *found;
            } else {
                const std::vector<Station>* list = lib.favorite_stations_at(node->path);
                if (!list) return;
                for (const Station& s : *list) labels.push_back(s.name);
                auto found = find_next_by_initial(labels, position, typed);
                if (!found) return;
                wanted.index = *found;
            }
            // The matching node is looked up by number in the shown tree. When it is not shown,
            // target stays empty and the selection is left alone.
            const auto& nodes = tree->model().tree().nodes;
            for (std::size_t n = 0; n < nodes.size(); ++n)
                if (nodes[n] == wanted) target = n;
        }
        // With the object free: the selection handler takes it.
        if (target && target != tree->selected()) tree->select(*target);
    }

    // ------------------------------------------------------------ the item menu

    void show_menu() {
        // The entries are built under a borrow, and the menu is shown after it ends. The station
        // is copied so later actions do not depend on the borrow.
        const auto node = tree->selected_node();
        if (!node) return;
        std::vector<MenuEntry> entries;
        std::optional<Station> station;
        {
            auto a = app();
            if (!a) return;
            const Library& lib = (*a)->library;
            // A Paste entry is offered only while the clipboard is full.
            const bool clip = (*a)->clipboard.full();
            using K = MenuEntry::Kind;
            if (node->is_folder()) {
                entries = {{K::Rename}, {K::Delete}};
                if (clip) entries.push_back({K::PasteStation});
            } else {
                station = station_at(lib, *node);
                if (!station) return;
                entries = {{K::Play}, {K::CopyStation}, {K::CutStation}};
                // A Move submenu appears only when move_targets gives a list.
                if (auto targets = move_targets(lib, *node)) {
                    MenuEntry m{K::MoveMenu};
                    for (auto& t : *targets) m.folders.push_back({std::move(t.path), std::move(t.label)});
                    entries.push_back(std::move(m));
                }
                if (clip) entries.push_back({K::PasteStation});
                entries.push_back({K::Delete});
            }
        }
        // The popup is taken from menu_popup, so whatever it holds decides the choice.
        auto choice = menu_popup()(ctrl(), entries);
        if (!choice) return;
        using C = MenuChoice::Kind;
        switch (choice->kind) {
        // Play from the menu never closes the dialog.
        case C::Play: return play(*node, false);
        case C::CopyStation:
        case C::CutStation:
            // The same call serves both entries, and its flag says whether the copy is a cut.
            if (auto a = app()) (*a)->copy_station(*station, choice->kind == C::CutStation);
            return;
        case C::MoveToFolder:
            if (auto a = app()) apply(**a, move_to_folder((*a)->library, ports_for(**a), *station, choice->path));
            return;
        case C::PasteStation:
            if (auto a = app()) {
                // On a station, the paste goes through paste_here with that station. On a folder,
                // it goes into that folder's favorites location. Both then refill around the same
                // node.
                if (station) (*a)->paste_here(*station);
                else (*a)->paste_station(LibraryLocation::favorites(node->path));
                refill_keeping(**a, node);
            }
            return;
        case C::Rename: return rename(*node);
        case C::Delete: return remove_node(*node);
        default: return;
        }
    }

    // A right click selects its row but leaves the cursor, which the keys and a screen reader
    // follow, on the row before: the cursor goes to the row the menu is for.
    void menu_at(const wxDataViewItem& item) {
        // Selecting the row first means show_menu reads that node as the selected one.
        if (const auto number = tree->model().node_of(item)) tree->select(*number);
        show_menu();
    }

    // ------------------------------------------------------------ keys and events

    void on_key(wxKeyEvent& event) {
        // The node is read once, before the key is dispatched. Each action then does nothing when
        // no row is selected, and the second move flag is ignored.
        const auto node = tree->selected_node();
        handle_tree_key(*ctrl(), event,
                        {.remove =
                             [&] {
                                 if (node) remove_node(*node);
                             },
                         .rename =
                             [&] {
                                 if (node) rename(*node);
                             },
                         .move =
                             [&](bool up, bool) {
                                 if (node) move(*node, up);
                             },
                         .menu = [this] { show_menu(); }});
    }

    void bind(wxButton* add, wxButton* remove_button, wxButton* up, wxButton* down, wxButton* export_button) {
        // The handlers hold strong pointers, so the view lives as long as the control's bindings
        // do, even after show returns.
        auto self = shared_from_this();
        ctrl()->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [self](wxDataViewEvent&) { self->on_selected(); });
        ctrl()->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [self](wxDataViewEvent& e) { self->on_activated(e.GetItem()); });
        ctrl()->Bind(wxEVT_KEY_DOWN, [self](wxKeyEvent& e) { self->on_key(e); });
        ctrl()->Bind(wxEVT_CHAR, [self](wxKeyEvent& e) {
            // Typed characters go to find_by_initial, which jumps among siblings by their first
            // letter.
            handle_tree_char(*self->ctrl(), e, [&self](char32_t typed) { self->find_by_initial(typed); });
        });
        ctrl()->Bind(wxEVT_CONTEXT_MENU, [self](wxContextMenuEvent&) { self->show_menu(); });
        // A right click on an item moves the cursor to it before the menu opens. The plain
        // context-menu event uses the current selection.
        ctrl()->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [self](wxDataViewEvent& e) { self->menu_at(e.GetItem()); });
        add->Bind(wxEVT_BUTTON, [self](wxCommandEvent&) { self->new_folder(); });
        remove_button->Bind(wxEVT_BUTTON, [self](wxCommandEvent&) {
            if (auto node = self->tree->selected_node()) self->remove_node(*node);
        });
        up->Bind(wxEVT_BUTTON, [self](wxCommandEvent&) {
            if (auto node = self->tree->selected_node()) self->move(*node, true);
        });
        down->Bind(wxEVT_BUTTON, [self](wxCommandEvent&) {
            if (auto node = self->tree->selected_node()) self->move(*node, false);
        });
        export_button->Bind(wxEVT_BUTTON, [self](wxCommandEvent&) { self->export_all(); });
    }
};

}  // namespace

MenuPopup& menu_popup() {
    // The holder is a static returned by reference, so it can be replaced. By default it shows the
    // shared context menu.
    static MenuPopup popup = [](wxWindow* owner, const std::vector<MenuEntry>& entries) {
        return context_menu::popup(owner, entries);
    };
    return popup;
}

std::optional<Action> show(const std::shared_ptr<AppCell>& cell) {
    auto view = std::make_shared<FavoritesDialog>();
    view->cell = cell;
    // Without a main frame, the dialog is not opened and no action is given.
    const auto frame = main_frame(cell);
    if (!frame) return std::nullopt;
    wxWindow* parent = *frame;

    auto window = tree_dialog_window(
        parent, "Favorites",
        [&view](wxDialog* dialog) {
            // The tree is created inside this factory, so its control is parented to the dialog
            // being built.
            view->tree = std::make_unique<FavoritesTree>(dialog);
            return view->ctrl();
        },
        {{{wxID_ANY, "New &Folder\u2026"},
          {wxID_ANY, "&Remove"},
          {wxID_ANY, "Move &Up"},
          {wxID_ANY, "Move &Down"},
          {wxID_ANY, "&Export\u2026"},
          {wxID_CANCEL, "Close"}}});
    wxDialog* dialog = window.dialog;
    view->dialog = dialog;
    // The first button row keeps the order given above: 0 New Folder, 1 Remove, 2 Move Up, 3 Move
    // Down, 4 Export. Close uses wxID_CANCEL and is not bound here.
    const auto& buttons = window.buttons[0];

    {
        auto a = cell->take();
        if (!a) {
            // If the application cannot be borrowed, the dialog is destroyed before it is shown.
            dialog->Destroy();
            return std::nullopt;
        }
        App& app = **a;
        // The refill runs before any handler is bound, so its selection events reach no handler.
        view->refill(app, opening_key(app.library));
        const FavoriteTree& shown = view->tree->model().tree();
        // The first station is selected for the listener, not chosen by them: it becomes the
        // current station and never plays, whatever play on move says.
        if (auto first = shown.first_station()) {
            // The index is checked against the list before the station is read.
            if (auto at = station_context(app.library, shown.nodes[*first]); at && at->index < at->stations.size())
                app.current_station = at->stations[at->index];
        }
    }
    // Binding comes after the first fill, so the initial selection is never handled as a user
    // move.
    view->bind(buttons[0], buttons[1], buttons[2], buttons[3], buttons[4]);

    view->ctrl()->SetFocus();
    // GTK gives a dialog's first control the focus when it is shown; the tree takes it back.
    dialog->CallAfter([ctrl = view->ctrl()] { ctrl->SetFocus(); });

    AppDialogHost host(cell);
    // run_modal also gets a callback that refills the tree around the selected node.
    return run_modal<Action>(host, dialog, Action(ActionKind::OpenFavorites), view->ctrl(), view->alive,
                             [view] { view->refresh_after_paste(); });
}

}  // namespace sm::dialogs::favorites
