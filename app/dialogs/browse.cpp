// The Browse dialog: its window, tree, paging, and what its keys, buttons and menu do.

#include "app/dialogs/browse.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <gtk/gtk.h>

#include <iostream>
#include <limits>
#include <variant>

#include "app/app.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/browse_tree.hpp"
#include "app/main_window/playlist_files.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/main_window/library_commands.hpp"
#include "app/main_window/main_window.hpp"
#include "app/controls/tree_cursor.hpp"
#include "app/controls/tree_keys.hpp"
#include "brindle/dialogs.hpp"
#include "core/base/unicode.hpp"
#include "core/model/list_place.hpp"
#include "core/sources/subtree_walk.hpp"

namespace sm::dialogs::browse {

namespace {

// The most stations one add collects from a directory folder. on_added passes whether the count
// reached it (5,000 or more) to add_fetched_stations. An export asks for no limit at all.
constexpr std::uint64_t add_limit = 5000;
// Said instead of deleting when the row has no library item, as for every directory row.
constexpr std::string_view only_own = "Only your own stations can be deleted.";

// Where the stations of an added directory folder go.
struct AddDestination {
    struct Favorites {};
    struct Collection {
        std::string id;
    };
    struct NewCollection {
        std::string name;
    };
    struct FavoritesFolder {
        FolderPath path;
    };
    struct CollectionFolder {
        std::string id;
        FolderPath path;
    };
    // Each alternative carries just what its list needs: a collection id, a name to create, or a
    // folder path inside favorites or a collection.
    std::variant<Favorites, Collection, NewCollection, FavoritesFolder, CollectionFolder> value;

    // The list it names now; a new collection is made (or found by name) only here.
    LibraryLocation location(Library& library) const {
        // Holds the library by reference so that the NewCollection case can create the collection
        // through ensure_collection.
        struct Visit {
            Library& lib;
            LibraryLocation operator()(const Favorites&) const { return LibraryLocation::favorites(); }
            LibraryLocation operator()(const Collection& c) const { return LibraryLocation::in_collection(c.id); }
            LibraryLocation operator()(const NewCollection& c) const {
                return LibraryLocation::in_collection(lib.ensure_collection(c.name));
            }
            LibraryLocation operator()(const FavoritesFolder& f) const { return LibraryLocation::favorites(f.path); }
            LibraryLocation operator()(const CollectionFolder& f) const {
                return LibraryLocation::in_collection(f.id, f.path);
            }
        };
        return std::visit(Visit{library}, value);
    }
};

// The dialog's state, shared by every handler and by the replies still on their way. It keeps
// the application object's cell weakly: a reply outliving the program's end holds nothing.
struct View : std::enable_shared_from_this<View> {
    std::weak_ptr<AppCell> cell;
    // The dialog and its controls belong to wx; these pointers are set in show before bind runs
    // and are used only while the dialog lives.
    wxDialog* dialog = nullptr;
    wxDataViewCtrl* ctrl = nullptr;
    wxChoice* sort = nullptr;
    wxCheckBox* reverse_box = nullptr;
    // Shared with the BrowseTree built in show, which reads these rows to mirror them in the
    // control.
    std::shared_ptr<BrowseModel> model;
    std::unique_ptr<BrowseTree> tree;
    // Start from the remembered BrowseMemory and are written back to it when the dialog closes.
    // Every page fetch and every collect is asked in this order.
    StationOrder order = StationOrder::Clicks;
    bool reverse = true;
    // Given to the bridge with page and export requests and to run_modal. on_added asks it before
    // touching the tree, since an add carries a flag of its own.
    AliveFlag alive = AliveFlag::make();
    // Copied from the application object when the dialog opens, so fetches need no borrow to reach
    // the sources.
    SourcesHandle sources;

    // The application object for one step; none while another step has it.
    std::optional<AppCell::Borrow> app() const {
        auto c = cell.lock();
        if (!c) return std::nullopt;
        return c->take();
    }

    // ------------------------------------------------------------ selection

    void on_selected(App& app, RowIndex r, bool may_play = true) {
        model->selected = r;
        app.current_place = model->paste_target(r);
        auto list = model->station_list_at(r);
        if (!list) {
            app.current_station.reset();
            return;
        }
        if (may_play && app.settings.play_on_move) app.play_station_at(list->first, list->second);
        else app.current_station = list->first[list->second];
    }

    // Runs after a delete or a menu choice changed the library. Unlike on_selected it leaves the
    // paste place alone and always plays when play-on-move is on.
    void reapply_selection(App& app) {
        if (!model->selected) return;
        auto list = model->station_list_at(*model->selected);
        if (!list) return;
        if (app.settings.play_on_move) app.play_station_at(list->first, list->second);
        else app.current_station = list->first[list->second];
    }

    // The model's selection shown in the tree, then applied as the user's.
    void select(App& app, RowIndex r) {
        // Choosing the row already selected does nothing, so the station is not started again.
        if (model->selected == r) return;
        model->selected = r;
        tree->show_selection();
        on_selected(app, r);
    }

    // ------------------------------------------------------------ the library rows

    void mirror_library() {
        // Syncs the top level first, then the subtrees of the collections and custom rows. Marked
        // folders are reopened only after their rows exist, and the selection is shown last.
        tree->sync_children(std::nullopt);
        tree->sync_subtree(model->collections_row);
        tree->sync_subtree(model->custom_row);
        tree->expand_marked(std::nullopt);
        tree->show_selection();
    }

    void refresh_library_roots(App& app) {
        // Rebuilds the library rows from the current collections. The current station and place
        // are then recomputed from the selection without playing: a changed library is no move of
        // the listener's.
        model->refresh_library_roots(app.library.collections);
        mirror_library();
        const auto sel = model->selected;
        const Station* s = sel ? model->row(*sel).kind.station() : nullptr;
        app.current_station = s ? std::optional<Station>(*s) : std::nullopt;
        app.current_place = sel ? model->paste_target(*sel) : std::nullopt;
    }

    // ------------------------------------------------------------ loading

    void fetch(App& app, RowIndex r) {
        // With no ticket there is nothing to load for the row. The ticket is copied into the reply
        // so that on_page can match the answer to its request. The captured shared pointer keeps
        // the view alive until the reply arrives.
        auto ticket = model->ticket(r, order, reverse);
        if (!ticket) return;
        auto work = sources::browse(sources, ticket->node, order, reverse);
        app.bridge.request<sources::BrowseResult>(
            alive,
            [self = shared_from_this(), t = *ticket](App& a, sources::BrowseResult result) {
                self->on_page(a, t, std::move(result));
            },
            std::move(work));
    }

    void expand_row(App& app, RowIndex r) {
        // The model returns a node only when the folder still has to be fetched. The row's level
        // and its parent's level are both synced, so the tree matches before any reply.
        auto node = model->expand(r);
        tree->sync_children(r);
        tree->sync_children(model->row(r).parent);
        if (node) fetch(app, r);
    }

    void load_more(App& app, RowIndex r) {
        // For a "more" row: the model refuses when there is nothing more. The parent level is
        // synced because the row sits among its siblings, and the page is fetched under this row's
        // ticket.
        if (!model->load_more(r)) return;
        tree->sync_children(model->row(r).parent);
        fetch(app, r);
    }

    void on_page(App& app, const BrowseTicket& t, sources::BrowseResult result) {
        // Read before on_reply, which may settle the wait. A Discarded reply still refreshes the
        // tree when this ticket was the one awaited, and a Dropped one never does.
        bool was_waiting = model->waits_for(t);
        ReplyOutcome out = model->on_reply(t, order, reverse, std::move(result));
        if (out.log) std::cerr << *out.log << '\n';
        if (out.kind == ReplyOutcome::Kind::Dropped) return;
        if (out.kind == ReplyOutcome::Kind::Discarded && !was_waiting) return;
        const auto parent = model->row(t.row).parent;
        // A further page only adds rows beside the "more" row, so only its parent level is synced.
        // A first listing syncs the folder's own rows too.
        if (out.paging) {
            tree->sync_children(parent);
        } else {
            tree->sync_children(t.row);
            tree->sync_children(parent);
            const auto* f = model->row(t.row).kind.folder();
            // A folder the model holds closed is closed in the tree as well, even though GTK
            // opened it to show its rows.
            if (f && !f->expanded) tree->collapse(t.row);
        }
        tree->show_selection();
        if (out.message) app.announce(*out.message);
    }

    // A station plays as the Play command plays the current station: its own step, since the
    // play may ask a question while recording.
    void play_row(RowIndex r) {
        // The borrow is released before run_action, which takes its own. The close setting is read
        // while the borrow is still held, and the dialog ends only after the play command has run.
        const Station* s = model->row(r).kind.station();
        auto c = cell.lock();
        if (!s || !c) return;
        bool close = false;
        {
            auto a = c->take();
            if (!a) return;
            (*a)->current_station = *s;
            close = (*a)->settings.close_lists_when_playing;
        }
        MainWindow::run_action(c, Action(ActionKind::Play));
        if (close) dialog->EndModal(wxID_OK);
    }

    void activate_row(App& app, RowIndex r) {
        const auto& kind = model->row(r).kind;
        // A "more" row already loading is left alone, so a second activation does not fetch the
        // same page twice.
        if (const auto* m = kind.more()) {
            if (!m->loading) load_more(app, r);
            return;
        }
        // Station rows never get here, since the activation handler sends them to play_row. A
        // folder toggles: closing marks the model first, and opening lets the model decide whether
        // to fetch.
        auto* f = model->rows[r].kind.folder();
        if (!f) return;
        if (f->expanded) {
            f->expanded = false;
            tree->collapse(r);
        } else {
            expand_row(app, r);
            tree->expand(r);
        }
    }

    // ------------------------------------------------------------ sort

    void set_sort(StationOrder new_order, bool new_reverse) {
        // Nothing changes when neither the order nor the direction changed. Otherwise the model
        // resets the radio-browser folder; the whole tree is resynced and that folder, when there
        // is one, is closed.
        if (new_order == order && new_reverse == reverse) return;
        order = new_order;
        reverse = new_reverse;
        auto rb = model->reset_radio_browser();
        tree->sync_subtree(std::nullopt);
        // The reset folder shows closed: its rows are gone until it is listed again.
        if (rb) tree->collapse(*rb);
        tree->show_selection();
    }

    // ------------------------------------------------------------ keys

    std::optional<RowIndex> home_end_target(int code, bool ctrl) const {
        // Needs a selection; on_key checks that before calling. Ctrl+Home is the first root.
        // Ctrl+End starts at the last root and walks down through open folders to the last visible
        // row: roots [A, B], B open with [C, D], D closed, gives D.
        RowIndex sel = *model->selected;
        if (ctrl) {
            if (model->roots.empty()) return std::nullopt;
            if (code == WXK_HOME) return model->roots.front();
            RowIndex target = model->roots.back();
            for (;;) {
                const auto* f = model->row(target).kind.folder();
                if (!f || !f->expanded) break;
                auto kids = model->children_of(target);
                if (kids.empty()) break;
                target = kids.back();
            }
            return target;
        }
        // Plain Home and End stay within the selected row's level. A level the model reports empty
        // keeps the row where it is.
        auto level = model->siblings_of(sel);
        if (level.empty()) return sel;
        return code == WXK_HOME ? level.front() : level.back();
    }

    void on_key(wxKeyEvent& event) {
        // Left, Right and their Shift forms go to tree_keys first. A zero key code, or no selected
        // row, is left to the control's own handling.
        if (tree_keys::handle(*ctrl, event)) return;
        const int code = event.GetKeyCode();
        if (code == 0 || !model->selected) {
            event.Skip();
            return;
        }
        const bool ctrl = event.ControlDown(), alt = event.AltDown(), shift = event.ShiftDown();
        const bool home = code == WXK_HOME || code == WXK_NUMPAD_HOME;
        const bool end = code == WXK_END || code == WXK_NUMPAD_END;
        if (home || end) {
            // Alt or Shift with Home or End is passed on, not handled here.
            if (alt || shift) {
                event.Skip();
                return;
            }
            auto target = home_end_target(home ? WXK_HOME : WXK_END, ctrl);
            if (target && target != model->selected) {
                if (auto a = app()) select(**a, *target);
            }
            return;
        }
        const bool up = code == WXK_UP || code == WXK_NUMPAD_UP;
        const bool down = code == WXK_DOWN || code == WXK_NUMPAD_DOWN;
        // Alt or Shift with Up or Down, without Ctrl, moves the selected row within its list
        // instead of moving the cursor.
        if ((up || down) && (alt || shift) && !ctrl) {
            move(up);
            return;
        }
        // A plain Delete only; any modifier leaves the key to the control.
        if ((code == WXK_DELETE || code == WXK_NUMPAD_DELETE) && !ctrl && !alt && !shift) {
            delete_row(*model->selected);
            return;
        }
        event.Skip();
    }

    void on_char(wxKeyEvent& event) {
        if (tree_keys::handle(*ctrl, event)) return;
        // The typed character, as UTF-8, is looked up by the model among the selected row's
        // siblings. With no match, or with the row already selected, the character is still taken,
        // so GTK's search never sees it.
        const auto initial = typed_initial(event);
        if (!initial) {
            event.Skip();
            return;
        }
        std::string typed;
        unicode::append(typed, *initial);
        auto found = model->find_by_initial(typed);
        if (!found || found == model->selected) return;
        if (auto a = app()) select(**a, *found);
    }

    // ------------------------------------------------------------ moves

    void move(bool up) {
        auto a = app();
        if (!a || !model->selected) return;
        App& app = **a;
        // Folders and stations move by different rules: a folder's place may live in the
        // browse-order setting, and a station's place lives in the library.
        const bool folder = model->row(*model->selected).kind.folder() != nullptr;
        MoveOutcome out = folder ? model->move_folder(app.library, app.settings.browse_order, up)
                                 : model->move_station(app.library, up);
        switch (out.kind) {
        case MoveOutcome::Kind::None: break;
        // A library move saves the library, mirrors every library row and applies the selection
        // again, which can replay its station.
        case MoveOutcome::Kind::Library:
            app.save_library();
            mirror_library();
            on_selected(app, *model->selected);
            break;
        // A directory move changes only the saved folder order, so the settings are saved and only
        // the parent's subtree is synced and reopened.
        case MoveOutcome::Kind::Directory:
            app.save_settings();
            tree->sync_subtree(out.parent);
            tree->expand_marked(out.parent);
            tree->show_selection();
            break;
        }
        // The row is read again where the cursor lands; where it went, or why it stayed, is said.
        if (out.place) app.announce(move_words(*out.place, up));
    }

    // ------------------------------------------------------------ deleting

    void delete_row(RowIndex r) {
        // A station in a collection is removed at once, with no question. The main window's tree
        // is rebuilt as well, and the selection is applied again.
        auto item = model->library_item(r);
        std::string question;
        {
            auto a = app();
            if (!a) return;
            if (!item) {
                (*a)->announce(only_own);
                return;
            }
            if (auto* s = std::get_if<LibraryItem::Station>(&item->value)) {
                (*a)->library.remove_from_collection(s->collection, s->station_id);
                (*a)->save_library();
                (*a)->rebuild_tree();
                refresh_library_roots(**a);
                reapply_selection(**a);
                return;
            }
        }
        // The question counts the stations below the row. Label "Jazz" with 3 stations reads
        // "Delete Jazz and its 3 stations?", and with none "Delete Jazz?".
        const std::size_t n = model->subtree_stations(r).size();
        const std::string label = model->label(r);
        question = n > 0 ? "Delete " + label + " and its " + std::to_string(n) + " stations?" : "Delete " + label + "?";
        // No borrow while the question waits: the tick runs meanwhile.
        if (!questions().confirm(dialog, question, "Delete")) return;
        auto a = app();
        if (!a) return;
        // Any library item that is not a station was handled as a folder above. The library rows
        // are refreshed even when delete_collection_item reports nothing deleted.
        const auto& f = std::get<LibraryItem::Folder>(item->value);
        if ((*a)->library.delete_collection_item(f.collection, f.path)) {
            (*a)->save_library();
            (*a)->rebuild_tree();
        }
        refresh_library_roots(**a);
    }

    // ------------------------------------------------------------ the item menu

    // The menu of a row, or the text to say instead.
    std::expected<std::vector<MenuEntry>, std::string> menu_of(RowIndex r, const App& app) const {
        // Station rows get the station menu, plus Delete when the station sits in a collection
        // other than the custom stations'. The custom and collection rows get the folder menus.
        // Every other row gets the model's own entries, translated to menu entries.
        const Library& lib = app.library;
        const bool clip = app.clipboard.full();
        if (const Station* s = model->row(r).kind.station()) {
            auto out = context_menu::entries(MenuNode::of_station(*s), lib, clip);
            auto item = model->library_item(r);
            const auto* in = item ? std::get_if<LibraryItem::Station>(&item->value) : nullptr;
            if (out && in && in->collection != custom_collection_id) out->push_back(MenuEntry{MenuEntry::Kind::Delete});
            return out;
        }
        if (r == model->custom_row) return context_menu::entries(MenuNode::folder(true), lib, clip);
        if (model->collection_node(r)) return context_menu::entries(MenuNode::folder(false), lib, clip);
        std::vector<MenuEntry> out;
        // A row the model gives no menu for counts as an empty list and ends in the nothing-here
        // text.
        for (BrowseEntry e : model->own_menu(r, lib, clip).value_or(std::vector<BrowseEntry>{})) {
            using K = MenuEntry::Kind;
            switch (e) {
            case BrowseEntry::AddToFavorites: out.push_back({K::Favorite}); break;
            case BrowseEntry::AddToCollection: {
                MenuEntry m{K::AddAllCollectionMenu};
                m.collections = context_menu::collection_items(lib.collections, "");
                out.push_back(std::move(m));
                break;
            }
            case BrowseEntry::AddToFavoritesFolder: {
                MenuEntry m{K::FavoritesFolderMenu};
                folder_paths(lib.fav_folders, {}, {}, m.folders);
                out.push_back(std::move(m));
                break;
            }
            case BrowseEntry::AddToCollectionFolder: {
                MenuEntry m{K::CollectionFolderMenu};
                m.targets = lib.collection_folder_targets();
                out.push_back(std::move(m));
                break;
            }
            case BrowseEntry::Export: out.push_back({K::Export}); break;
            case BrowseEntry::NewFolder: out.push_back({K::NewFolder}); break;
            case BrowseEntry::Paste: out.push_back({K::PasteStation}); break;
            case BrowseEntry::Rename: out.push_back({K::Rename}); break;
            case BrowseEntry::Delete: out.push_back({K::Delete}); break;
            }
        }
        // Empty only when no entry applied; the text is announced and no menu opens.
        if (out.empty()) return std::unexpected(std::string(context_menu::nothing_here));
        return out;
    }

    // The menu is built under one borrow that is released before the popup. The chosen entry is
    // carried out with no borrow held, and the library rows are refreshed afterwards with a new
    // borrow.
    void show_item_menu() {
        if (!model->selected) return;
        const RowIndex r = *model->selected;
        std::vector<MenuEntry> entries;
        {
            auto a = app();
            if (!a) return;
            auto made = menu_of(r, **a);
            if (!made) {
                (*a)->announce(made.error());
                return;
            }
            entries = std::move(*made);
        }
        auto choice = questions().popup(ctrl, entries);
        if (!choice) return;
        carry_out(r, *choice);
        auto a = app();
        if (!a) return;
        refresh_library_roots(**a);
        // After the refresh, a row still holding a station is applied again, so the current
        // station follows the deletion.
        if (choice->kind == MenuChoice::Kind::DeleteCustomStation && model->row(r).kind.station())
            reapply_selection(**a);
    }

    // A right click selects its row but leaves the cursor, which the keys and a screen reader
    // follow, on the row before: the cursor goes to the row the menu is for. The selection
    // handler already took the row, so the move tells it nothing new.
    void menu_at(const wxDataViewItem& item) {
        // The cursor is moved only when the clicked row is already the model's selection. In
        // either case the menu is for the model's selection.
        const auto r = BrowseTreeModel::row_of(item);
        if (r && r == model->selected) tree_cursor::select_row_gtk(*ctrl, item);
        show_item_menu();
    }

    // A choice of the item menu for its row. Prompts and questions run with no borrow held.
    void carry_out(RowIndex r, const MenuChoice& choice) {
        using C = MenuChoice::Kind;
        // The station is copied so the commands work on their own value while the rows change.
        // Delete goes through delete_row, and nothing runs when the commands carry no run_action.
        if (const Station* s = model->row(r).kind.station()) {
            if (choice.kind == C::Delete) return delete_row(r);
            const Station station = *s;
            auto c = cell.lock();
            if (!c) return;
            auto commands = station_commands(c);
            if (commands.run_action) context_menu::run_entry(commands, station, choice);
            return;
        }
        // Directory rows take only the adding and export choices. Library rows need a paste place
        // inside a collection; anything else ends here.
        if (!model->in_library(r)) return carry_out_directory(r, choice);

        const auto target = model->paste_target(r);
        if (!target || !target->collection) return;
        switch (choice.kind) {
        case C::NewFolder: {
            // The name is asked before a borrow is taken; a cancelled prompt changes nothing, and
            // the library is saved only when add_folder succeeded.
            auto name = questions().prompt_text(dialog, "Folder name", "New Folder");
            if (!name) return;
            auto a = app();
            if (!a) return;
            Collection* coll = (*a)->library.collection(*target->collection);
            if (coll && coll->add_folder(target->path, *name)) (*a)->save_library();
            return;
        }
        case C::PasteStation: {
            if (auto a = app()) (*a)->paste_station(*target);
            return;
        }
        case C::Rename: {
            // The collection's own row renames the collection, and any deeper row renames its
            // folder. Either way the library is saved only on success.
            const bool node = model->collection_node(r).has_value();
            auto name = questions().prompt_text(dialog, node ? "Collection name" : "Folder name", "Rename");
            if (!name) return;
            auto a = app();
            if (!a) return;
            if (node) {
                if ((*a)->library.rename_collection(*target->collection, *name) == CollectionResult::Done)
                    (*a)->save_library();
            } else {
                Collection* coll = (*a)->library.collection(*target->collection);
                if (coll && coll->rename_folder(target->path, *name)) (*a)->save_library();
            }
            return;
        }
        case C::Delete: return delete_row(r);
        case C::Export: {
            // The contents are copied under the borrow, which ends before the file dialog opens.
            // An empty path means the whole collection, and a folder no longer found exports
            // nothing.
            std::vector<Station> stations;
            std::vector<Folder> folders;
            {
                auto a = app();
                if (!a) return;
                Collection* coll = (*a)->library.collection(*target->collection);
                if (!coll) return;
                if (target->path.empty()) {
                    stations = coll->stations;
                    folders = coll->folders;
                } else if (Folder* f = coll->folder_mut(target->path)) {
                    stations = f->stations;
                    folders = f->folders;
                } else {
                    return;
                }
            }
            export_and_report(model->label(r), stations, folders);
            return;
        }
        default: return;
        }
    }

    void carry_out_directory(RowIndex r, const MenuChoice& choice) {
        using C = MenuChoice::Kind;
        switch (choice.kind) {
        // Each adding choice becomes a destination that is resolved only when the stations arrive,
        // in on_added.
        case C::ToggleFavorite: return start_adding(r, {AddDestination::Favorites{}});
        case C::AddAllToCollection: return start_adding(r, {AddDestination::Collection{choice.collection_id}});
        case C::NewCollection: {
            // A new collection's name is asked first; cancelling the prompt starts no fetch.
            auto name = questions().prompt_text(dialog, "Collection name", "New Collection");
            if (name) start_adding(r, {AddDestination::NewCollection{*name}});
            return;
        }
        case C::AddToFavoritesFolder: return start_adding(r, {AddDestination::FavoritesFolder{choice.path}});
        case C::AddToCollectionFolder:
            return start_adding(r, {AddDestination::CollectionFolder{choice.collection_id, choice.path}});
        case C::Export: return start_export(r);
        default: return;
        }
    }

    void export_and_report(const std::string& name, const std::vector<Station>& stations,
                           const std::vector<Folder>& folders) {
        // Only a message the export returns is announced; with none, nothing is said.
        auto message = questions().export_playlist(dialog, name, stations, folders);
        if (!message) return;
        if (auto a = app()) (*a)->announce(*message);
    }

    // ------------------------------------------------------------ adding and exporting folders

    void start_adding(RowIndex r, AddDestination destination) {
        // A row with no key cannot be collected, and the choice does nothing.
        auto key = model->key(r);
        if (!key) return;
        auto a = app();
        if (!a) return;
        const std::string label = model->label(r);
        (*a)->announce("Adding " + label);
        // Its own flag, which nobody clears: the stations are added even after the dialog closed.
        (*a)->bridge.request<Result<sources::Collected>>(
            AliveFlag::make(),
            [self = shared_from_this(), label, destination = std::move(destination)](App& app,
                                                                                   Result<sources::Collected> got) {
                self->on_added(app, label, destination, std::move(got));
            },
            sources::collect_stations(sources, *key, order, reverse, add_limit));
    }

    // A failure is logged with its label and announced as "Not saved". A fetch with no stations
    // says "Nothing to add" and touches no list. Otherwise the destination is resolved now, and
    // 5,000 stations or more are flagged as having reached add_limit.
    void on_added(App& app, const std::string& label, const AddDestination& destination, Result<sources::Collected> got) {
        if (!got) {
            std::cerr << "browse add " << label << ": " << got.error().fmt() << '\n';
            app.announce("Not saved");
        } else {
            Folder fetched{label, std::move(got->stations), std::move(got->folders)};
            const std::size_t n = fetched.all_stations().size();
            if (n == 0) {
                app.announce("Nothing to add");
                return;
            }
            app.add_fetched_stations(destination.location(app.library), std::move(fetched), n >= add_limit);
        }
        // The tree only while the dialog is open.
        if (alive.alive()) refresh_library_roots(app);
    }

    void start_export(RowIndex r) {
        // Bound to the dialog's own flag, unlike an add. The label is captured when the export
        // starts, and the collect asks for every station.
        auto key = model->key(r);
        if (!key) return;
        auto a = app();
        if (!a) return;
        (*a)->bridge.request<Result<sources::Collected>>(
            alive,
            [self = shared_from_this(), label = model->label(r)](App& app, Result<sources::Collected> got) {
                if (!got) {
                    std::cerr << "browse export " << label << ": " << got.error().fmt() << '\n';
                    app.announce("Not saved");
                    return;
                }
                auto message = questions().export_playlist(self->dialog, label, got->stations, got->folders);
                if (message) app.announce(*message);
            },
            sources::collect_stations(sources, *key, order, reverse, std::numeric_limits<std::uint64_t>::max()));
    }

    // ------------------------------------------------------------ events

    void bind() {
        // Every handler holds the view by shared pointer, so the view lives as long as the
        // controls' bindings.
        auto self = shared_from_this();
        sort->Bind(wxEVT_CHOICE, [self](wxCommandEvent&) { self->on_sort_control(); });
        reverse_box->Bind(wxEVT_CHECKBOX, [self](wxCommandEvent&) { self->on_sort_control(); });
        ctrl->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [self](wxDataViewEvent&) {
            // Changes the tree makes while syncing are guarded and are not taken as the
            // listener's.
            if (self->tree->guarded()) return;
            auto r = BrowseTreeModel::row_of(self->ctrl->GetSelection());
            // GTK reports the selection the dialog already applied when the view is first drawn.
            if (!r || r == self->model->selected) return;
            if (auto a = self->app()) self->on_selected(**a, *r);
        });
        ctrl->Bind(wxEVT_DATAVIEW_ITEM_EXPANDING, [self](wxDataViewEvent& e) {
            if (self->tree->guarded()) return;
            auto r = BrowseTreeModel::row_of(e.GetItem());
            if (!r) return;
            // Guard for the opening row while expand_row runs, held until this handler returns.
            BrowseTree::Opening opening(*self->tree, *r);
            if (auto a = self->app()) self->expand_row(**a, *r);
        });
        // Once GTK has finished opening a row (from inside, it would count rows twice): the rows
        // below it that were open open again. A row GTK opened without asking (Shift and a click
        // on the expander, or "*", open every row below) closes again: the dialog opens only
        // what it listed itself.
        ctrl->Bind(wxEVT_DATAVIEW_ITEM_EXPANDED, [self](wxDataViewEvent& e) {
            auto r = BrowseTreeModel::row_of(e.GetItem());
            if (!r) return;
            // Runs after GTK's own opening. The weak pointer and the bounds check cover a view or
            // a row that is gone by then.
            self->ctrl->CallAfter([weak = std::weak_ptr<View>(self), row = *r] {
                auto v = weak.lock();
                if (!v || row >= v->model->rows.size()) return;
                const auto* f = v->model->rows[row].kind.folder();
                if (f && f->expanded)
                    v->tree->expand_marked(row);
                else
                    v->tree->collapse(row);
            });
        });
        ctrl->Bind(wxEVT_DATAVIEW_ITEM_COLLAPSED, [self](wxDataViewEvent& e) {
            if (self->tree->guarded()) return;
            auto r = BrowseTreeModel::row_of(e.GetItem());
            if (!r) return;
            // The model's folder is marked closed so that later mirroring does not open it again.
            if (auto* f = self->model->rows[*r].kind.folder()) f->expanded = false;
        });
        ctrl->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [self](wxDataViewEvent& e) {
            auto r = BrowseTreeModel::row_of(e.GetItem());
            if (!r) return;
            // A station plays through play_row, which takes its own borrow; folders and "more"
            // rows take one here.
            if (self->model->row(*r).kind.station()) return self->play_row(*r);
            if (auto a = self->app()) self->activate_row(**a, *r);
        });
        ctrl->Bind(wxEVT_KEY_DOWN, [self](wxKeyEvent& e) { self->on_key(e); });
        ctrl->Bind(wxEVT_CHAR, [self](wxKeyEvent& e) { self->on_char(e); });
        // The menu key opens the selected row's menu; a right click on a row goes through menu_at
        // first.
        ctrl->Bind(wxEVT_CONTEXT_MENU, [self](wxContextMenuEvent&) { self->show_item_menu(); });
        ctrl->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [self](wxDataViewEvent& e) { self->menu_at(e.GetItem()); });
    }

    void on_sort_control() {
        // The choice's index is the StationOrder value. An index outside the labels, such as -1
        // when nothing is chosen, gives the default order.
        const int index = sort->GetSelection();
        const auto value = index >= 0 && static_cast<std::size_t>(index) < station_order_labels.size()
                               ? static_cast<StationOrder>(index)
                               : StationOrder::Default;
        set_sort(value, reverse_box->GetValue());
    }
};

Questions real_questions() {
    // Each member forwards to the real pop-up, prompt, confirmation or export dialog.
    Questions q;
    q.popup = [](wxWindow* owner, const std::vector<MenuEntry>& entries) { return context_menu::popup(owner, entries); };
    q.prompt_text = [](wxWindow* parent, const std::string& message, const std::string& caption) {
        return brindle::prompt_text(parent, message, caption);
    };
    q.confirm = [](wxWindow* parent, const std::string& message, const std::string& title) {
        return brindle::confirm(parent, message, title);
    };
    q.export_playlist = [](wxWindow* parent, const std::string& name, const std::vector<Station>& stations,
                           const std::vector<Folder>& folders) {
        return playlist_files::export_playlist(parent, name, stations, folders);
    };
    return q;
}

}  // namespace

// One function-local static, built on the first call. Every prompt in the dialog goes through it,
// so assigning its members changes what all later calls run.
Questions& questions() {
    static Questions q = real_questions();
    return q;
}

std::optional<Action> show(const std::shared_ptr<AppCell>& cell) {
    auto view = std::make_shared<View>();
    view->cell = cell;
    wxWindow* parent = nullptr;
    {
        // State is taken under one borrow that ends before any window is made. Without a borrow
        // the dialog does not open.
        auto a = cell->take();
        if (!a) return std::nullopt;
        parent = (*a)->main_window.frame;
        BrowseMemory& memory = (*a)->browse_state;
        view->order = memory.order;
        view->reverse = memory.reverse;
        view->sources = (*a)->sources;
        // The memory leaves the application object until the dialog closes.
        BrowseMemory taken = std::exchange(memory, BrowseMemory{});
        view->model = std::make_shared<BrowseModel>(
            BrowseModel::open(sources::root_folders(), (*a)->library, taken, (*a)->settings.browse_order));
    }

    auto* dialog = new wxDialog(parent, wxID_ANY, "Browse");
    view->dialog = dialog;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(dialog, wxID_ANY, "Sort"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    auto* sort_row = new wxBoxSizer(wxHORIZONTAL);
    view->sort = new wxChoice(dialog, wxID_ANY);
    for (std::string_view label : station_order_labels)
        view->sort->Append(wxString::FromUTF8(label.data(), label.size()));
    // Relies on the labels being listed in StationOrder's order, as on_sort_control does.
    view->sort->SetSelection(static_cast<int>(view->order));
    view->reverse_box = new wxCheckBox(dialog, wxID_ANY, "&Reverse");
    view->reverse_box->SetValue(view->reverse);
    sort_row->Add(view->sort, 1, wxEXPAND | wxRIGHT, 5);
    sort_row->Add(view->reverse_box, 0, wxALL, 0);
    sizer->Add(sort_row, 0, wxEXPAND | wxALL, 5);
    sizer->Add(new wxStaticText(dialog, wxID_ANY, "Stations"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    // One selectable row at a time and no header row.
    view->ctrl = new wxDataViewCtrl(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_NO_HEADER);
    sizer->Add(view->ctrl, 1, wxEXPAND | wxALL, 5);
    sizer->Add(new wxButton(dialog, wxID_CANCEL, "Close"), 0, wxALL, 5);
    dialog->SetSizer(sizer);
    dialog->SetSize(640, 560);

    view->tree = std::make_unique<BrowseTree>(view->ctrl, view->model);
    tree_cursor::set_accessible_name(*view->ctrl, "Stations");
    // Type-ahead is the dialog's own, over the selected row's siblings.
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view->ctrl->GtkGetTreeView()), FALSE);
    // The first mirror of the model: all rows, then the marked folders opened, then the remembered
    // selection shown, all before any handler is bound.
    view->tree->sync_subtree(std::nullopt);
    view->tree->expand_marked(std::nullopt);
    view->tree->show_selection();
    view->bind();

    view->ctrl->SetFocus();
    // GTK gives a dialog's first control the focus when it is shown; the tree takes it back.
    dialog->CallAfter([ctrl = view->ctrl] { ctrl->SetFocus(); });
    // The remembered row is applied as the listener's place, but never played: opening a list
    // is no move of theirs.
    if (auto sel = view->model->selected) {
        if (auto a = cell->take()) view->on_selected(**a, *sel, false);
    }

    AppDialogHost host(cell);
    // The callback given to run_modal refreshes the library rows through a fresh borrow and does
    // nothing when none is available.
    auto follow_up = run_modal<Action>(host, dialog, Action(ActionKind::OpenBrowse), view->ctrl, view->alive,
                                       [view] {
                                           if (auto a = view->app()) view->refresh_library_roots(**a);
                                       });

    // The model's remembered state and the sort go back into the application object. Without a
    // borrow the memory stays as the empty value left when the dialog opened.
    if (auto a = cell->take()) {
        view->model->close_into((*a)->browse_state);
        (*a)->browse_state.reverse = view->reverse;
        (*a)->browse_state.order = view->order;
    }
    // Whatever action run_modal returned, passed on to the caller.
    return follow_up;
}

}  // namespace sm::dialogs::browse
