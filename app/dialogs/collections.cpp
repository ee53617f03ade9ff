// The Collections dialog's window: the tree of every collection, its buttons, keys and item
// menu; the tree and the edits themselves are in app/dialogs/collections_model.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/dialog.h>

#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/dialogs/common/app_access.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/collections.hpp"
#include "app/main_window/playlist_files.hpp"
#include "app/dialogs/collections_model.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/dialogs/common/node_tree.hpp"
#include "app/main_window/library_commands.hpp"
#include "app/main_window/main_window.hpp"
#include "app/shell/speech.hpp"
#include "brindle/dialogs.hpp"

namespace sm::dialogs::collections {

namespace {

Ports ports_for(App& app) {
    Ports p;
    p.save = [&app] { app.save_library(); };
    p.announce = [&app](std::string_view text) { app.announce(text); };
    return p;
}

// The selected row as every operation starts from it.
struct Selected {
    std::size_t row = 0;
    NodeKind kind = NodeKind::Collection;
    CollectionNodeInfo info;
    std::optional<std::size_t> index;  // a station's place in its list
};

// The dialog's state, shared by its handlers. It keeps the application object's cell weakly
// and borrows it for one step at a time, never while a question, a file chooser or a menu is
// open: their loops run the tick, which needs the object.
struct CollectionsDialog : std::enable_shared_from_this<CollectionsDialog> {
    std::weak_ptr<AppCell> cell;
    wxDialog* dialog = nullptr;
    std::unique_ptr<NodeTreeView<CollectionTree>> tree;
    AliveFlag alive = AliveFlag::make();
    // The row whose selection was last made the application's: GTK reports a selection again
    // when the view is drawn, and that is no move by the user.
    std::optional<std::size_t> applied;

    std::optional<AppCell::Borrow> app() const {
        auto c = cell.lock();
        if (!c) return std::nullopt;
        return c->take();
    }
    wxDataViewCtrl* ctrl() const { return tree->control(); }
    const CollectionTree& shown() const { return tree->model().tree(); }

    std::optional<Selected> selected(const Library& library) const {
        const auto row = tree->selected();
        if (!row) return std::nullopt;
        auto info = describe(library, shown(), *row);
        if (!info) return std::nullopt;
        const RowRef ref = shown().rows[*row];
        std::optional<std::size_t> index;
        if (ref.kind == NodeKind::Station) index = shown().nodes[ref.number].station;
        return Selected{*row, ref.kind, std::move(*info), index};
    }
    std::optional<Selected> selected() const {
        auto a = app();
        if (!a) return std::nullopt;
        return selected((*a)->library);
    }

    // ------------------------------------------------------------ fills and selection

    void refill(App& app, const std::optional<TreeItemKey>& key) {
        tree->show(build_tree(app.library, key, tree->expanded));
        applied = tree->selected();
        const auto now = selected(app.library);
        app.current_place = now ? std::optional<LibraryLocation>(paste_target(now->info)) : std::nullopt;
        app.current_station = shown().found_station;
    }

    void apply(App& app, const Outcome& out) {
        if (out.rebuild_main) app.rebuild_tree();
        if (out.fill) refill(app, out.key);
    }

    // After a paste or a command of the item menu: the same row again, its list refreshed, so
    // that a screen reader keeps its place.
    void refill_keeping(App& app, std::size_t row) { refill(app, key_of(shown(), row)); }

    void refresh_after_paste() {
        const auto row = tree->selected();
        if (auto a = app()) refill(**a, row ? key_of(shown(), *row) : std::nullopt);
    }

    void on_selected() {
        if (tree->rebuilding) return;
        const auto row = tree->selected();
        if (!row || row == applied) return;
        applied = row;
        auto a = app();
        if (!a) return;
        App& app = **a;
        const auto now = selected(app.library);
        app.current_place = now ? std::optional<LibraryLocation>(paste_target(now->info)) : std::nullopt;
        if (!now || now->kind != NodeKind::Station) {
            app.current_station.reset();
            return;
        }
        auto at = station_context(app.library, shown(), *row);
        if (!at || at->index >= at->stations.size()) return;
        if (app.settings.play_on_move) app.play_station_at(at->stations, at->index);
        else app.current_station = at->stations[at->index];
    }

    // ------------------------------------------------------------ Enter

    void on_activated(const wxDataViewItem& item) {
        const auto row = tree->model().node_of(item);
        if (!row) return;
        if (shown().is_container(*row)) {
            const bool was = std::exchange(tree->rebuilding, true);
            if (ctrl()->IsExpanded(item)) ctrl()->Collapse(item);
            else ctrl()->Expand(item);
            tree->rebuilding = was;
            return;
        }
        play(*row, true);
    }

    // The station becomes the current one and the Play command plays it; Enter may close.
    void play(std::size_t row, bool may_close) {
        auto c = cell.lock();
        if (!c) return;
        bool close = false;
        {
            auto a = c->take();
            if (!a) return;
            auto station = station_at((*a)->library, shown(), row);
            if (!station) return;
            (*a)->current_station = std::move(*station);
            close = may_close && (*a)->settings.close_lists_when_playing;
        }
        MainWindow::run_action(c, Action(ActionKind::Play));
        if (close) dialog->EndModal(wxID_OK);
    }

    // ------------------------------------------------------------ the edits

    // Announces the refusal of a change to the custom stations' collection; true when refused.
    bool refused(const Selected& s) {
        if (!is_fixed(s.kind, s.info)) return false;
        if (auto a = app()) (*a)->announce(custom_fixed);
        return true;
    }

    void new_collection() {
        auto name = brindle::prompt_text(ctrl(), "Collection name", "New Collection");
        if (!name) return;
        // Said once the dialog is back, after the reader's words about it.
        speech::hold();
        if (auto a = app()) apply(**a, collections::new_collection((*a)->library, ports_for(**a), *name));
    }

    void new_folder(const Selected& s) {
        auto name = brindle::prompt_text(ctrl(), "Folder name", "New Folder");
        if (!name) return;
        if (auto a = app()) apply(**a, collections::new_folder((*a)->library, ports_for(**a), s.info, *name));
    }

    void rename(const Selected& s) {
        if (refused(s)) return;
        const bool folder = s.kind == NodeKind::Folder;
        auto name = brindle::prompt_text(ctrl(), folder ? "Folder name" : "Collection name", "Rename");
        if (!name) return;
        if (auto a = app()) apply(**a, collections::rename((*a)->library, ports_for(**a), s.kind, s.info, *name));
    }

    void delete_node(const Selected& s) {
        if (refused(s)) return;
        const std::string& name = s.kind == NodeKind::Folder ? s.info.label : s.info.collection_name;
        if (!brindle::confirm(ctrl(), "Delete " + name + "?", "Delete")) return;
        if (auto a = app()) apply(**a, collections::delete_node((*a)->library, ports_for(**a), s.kind, s.info));
    }

    void remove_station(const Selected& s) {
        if (s.kind != NodeKind::Station) return;
        if (auto a = app()) apply(**a, collections::remove_station((*a)->library, ports_for(**a), s.info));
    }

    void move(const Selected& s, bool up) {
        if (auto a = app()) apply(**a, collections::move((*a)->library, ports_for(**a), s.kind, s.info, s.index, up));
    }

    void export_node(const Selected& s) {
        std::optional<ExportList> list;
        if (auto a = app()) list = export_list((*a)->library, s.kind, s.info);
        if (!list) return;
        auto message = playlist_files::export_playlist(ctrl(), list->name, list->stations, list->folders);
        if (!message) return;
        if (auto a = app()) (*a)->announce(*message);
    }

    // ------------------------------------------------------------ type-ahead

    void find_by_initial(char32_t typed) {
        const auto row = tree->selected();
        if (!row) return;
        std::optional<std::size_t> target;
        if (auto a = app()) target = collections::find_by_initial((*a)->library, shown(), *row, typed);
        // With the object free: the selection handler takes it.
        if (target && target != row) tree->select(*target);
    }

    // ------------------------------------------------------------ the item menu

    void show_menu() {
        std::optional<Selected> s;
        std::optional<Station> station;
        std::vector<MenuEntry> entries;
        {
            auto a = app();
            if (!a) return;
            const Library& lib = (*a)->library;
            s = selected(lib);
            if (!s) return;
            if (s->kind == NodeKind::Station) {
                station = station_at(lib, shown(), s->row);
                if (!station) return;
            }
            entries = menu_entries(lib, s->kind, s->info, station, (*a)->clipboard.full());
        }
        auto choice = context_menu::popup(ctrl(), entries);
        if (!choice) return;
        using C = MenuChoice::Kind;
        switch (choice->kind) {
        case C::Rename: return rename(*s);
        case C::Delete: return delete_node(*s);
        case C::AddAllToCollection:
            if (auto a = app()) {
                // Added stations go to the end of the target's own list.
                auto held = [&] {
                    const Collection* target = (*a)->library.collection(choice->collection_id);
                    return target ? target->stations.size() : 0;
                };
                const std::size_t before = held();
                (*a)->add_collection_to_collection(s->info.collection_id, choice->collection_id);
                if (held() != before) (*a)->rebuild_tree();
                refill(**a, TreeItemKey::collection(s->info.collection_id));
            }
            return;
        case C::MoveToFolder:
            if (auto a = app())
                apply(**a, move_to_folder((*a)->library, ports_for(**a), s->info, s->index.value_or(0), choice->path));
            return;
        case C::Export:
            if (!station) return export_node(*s);
            break;
        case C::PasteStation:
            if (!station) {
                if (auto a = app()) {
                    (*a)->paste_station(paste_target(s->info));
                    refill_keeping(**a, s->row);
                }
                return;
            }
            break;
        default: break;
        }
        if (!station) return;
        // The shared station commands take the object for their own steps.
        if (auto c = cell.lock()) context_menu::run_entry(station_commands(c), *station, *choice);
        if (auto a = app()) refill(**a, station_key((*a)->library, s->info, s->index.value_or(0)));
    }

    // A right click selects its row but leaves the cursor, which the keys and a screen reader
    // follow, on the row before: the cursor goes to the row the menu is for.
    void menu_at(const wxDataViewItem& item) {
        if (const auto row = tree->model().node_of(item)) tree->select(*row);
        show_menu();
    }

    // ------------------------------------------------------------ keys and events

    void on_key(wxKeyEvent& event) {
        handle_tree_key(*ctrl(), event,
                        {.remove =
                             [this] {
                                 if (const auto s = selected()) {
                                     if (s->kind == NodeKind::Station) remove_station(*s);
                                     else delete_node(*s);
                                 }
                             },
                         .rename =
                             [this] {
                                 if (const auto s = selected()) rename(*s);
                             },
                         // Shift moves folders only; the key is taken all the same.
                         .move =
                             [this](bool up, bool alt) {
                                 if (const auto s = selected(); s && (alt || s->kind == NodeKind::Folder)) move(*s, up);
                             },
                         .menu = [this] { show_menu(); }});
    }

    // A button acts on the selected row; with none it does nothing.
    template <class Step>
    void on_button(wxButton* button, Step step) {
        button->Bind(wxEVT_BUTTON, [self = shared_from_this(), step](wxCommandEvent&) {
            if (const auto s = self->selected()) step(*self, *s);
        });
    }

    struct Buttons {
        wxButton *add, *add_folder, *rename, *remove, *remove_station, *up, *down, *export_button;
    };

    void bind(const Buttons& b) {
        auto self = shared_from_this();
        ctrl()->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [self](wxDataViewEvent&) { self->on_selected(); });
        ctrl()->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [self](wxDataViewEvent& e) { self->on_activated(e.GetItem()); });
        ctrl()->Bind(wxEVT_KEY_DOWN, [self](wxKeyEvent& e) { self->on_key(e); });
        ctrl()->Bind(wxEVT_CHAR, [self](wxKeyEvent& e) {
            handle_tree_char(*self->ctrl(), e, [&self](char32_t typed) { self->find_by_initial(typed); });
        });
        ctrl()->Bind(wxEVT_CONTEXT_MENU, [self](wxContextMenuEvent&) { self->show_menu(); });
        ctrl()->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [self](wxDataViewEvent& e) { self->menu_at(e.GetItem()); });
        b.add->Bind(wxEVT_BUTTON, [self](wxCommandEvent&) { self->new_collection(); });
        on_button(b.add_folder, [](CollectionsDialog& d, const Selected& s) { d.new_folder(s); });
        on_button(b.rename, [](CollectionsDialog& d, const Selected& s) { d.rename(s); });
        on_button(b.remove, [](CollectionsDialog& d, const Selected& s) { d.delete_node(s); });
        on_button(b.remove_station, [](CollectionsDialog& d, const Selected& s) { d.remove_station(s); });
        on_button(b.up, [](CollectionsDialog& d, const Selected& s) { d.move(s, true); });
        on_button(b.down, [](CollectionsDialog& d, const Selected& s) { d.move(s, false); });
        on_button(b.export_button, [](CollectionsDialog& d, const Selected& s) { d.export_node(s); });
    }
};

}  // namespace

std::optional<Action> show(const std::shared_ptr<AppCell>& cell) {
    auto view = std::make_shared<CollectionsDialog>();
    view->cell = cell;
    const auto frame = main_frame(cell);
    if (!frame) return std::nullopt;
    wxWindow* parent = *frame;

    auto window = tree_dialog_window(
        parent, "Collections",
        [&view](wxDialog* dialog) {
            view->tree = std::make_unique<NodeTreeView<CollectionTree>>(dialog, "Collections");
            return view->ctrl();
        },
        {{{wxID_ANY, "&New"},
          {wxID_ANY, "New &Folder\u2026"},
          {wxID_ANY, "&Rename"},
          {wxID_ANY, "&Delete"},
          {wxID_ANY, "Remove &Station"},
          {wxID_CANCEL, "Close"}},
         {{wxID_ANY, "Move &Up"}, {wxID_ANY, "Move &Down"}, {wxID_ANY, "&Export\u2026"}}});
    wxDialog* dialog = window.dialog;
    view->dialog = dialog;
    const auto& first = window.buttons[0];
    const auto& second = window.buttons[1];

    {
        auto a = cell->take();
        if (!a) {
            dialog->Destroy();
            return std::nullopt;
        }
        // The first collection, closed: nothing is current and nothing plays.
        view->refill(**a, opening_key((*a)->library));
    }
    view->bind({first[0], first[1], first[2], first[3], first[4], second[0], second[1], second[2]});

    view->ctrl()->SetFocus();
    // GTK gives a dialog's first control the focus when it is shown; the tree takes it back.
    dialog->CallAfter([ctrl = view->ctrl()] { ctrl->SetFocus(); });

    AppDialogHost host(cell);
    return run_modal<Action>(host, dialog, Action(ActionKind::OpenCollections), view->ctrl(), view->alive,
                             [view] { view->refresh_after_paste(); });
}

}  // namespace sm::dialogs::collections
