// The shared station commands over the application object, and the library edits the application
// object makes.

#include "app/main_window/library_commands.hpp"

#include <wx/event.h>

#include <utility>

#include "app/app.hpp"
#include "app/main_window/export_report.hpp"
#include "app/main_window/main_tree_seam.hpp"
#include "app/shell/status.hpp"
#include "app/shell/tuner_events.hpp"
#include "brindle/dialogs.hpp"
#include "core/model/library_edits.hpp"

namespace sm {
namespace {

// Where the window points: the place a list dialog selected, else the station tree's
// selection while it counts (no dialog, no filter).
library_edits::Places places(const App& app) {
    // The tree's location and selected station are read whenever the control exists, even when a
    // dialog is open or a filter is set; tree_usable records whether they count, and library_edits
    // chooses between them and current_place.
    library_edits::Places p;
    p.current_place = app.current_place;
    p.tree_usable = !app.modal_open && app.filter_text.empty();
    const DialTree& tree = app.main_window.tree;
    if (tree.tree) {
        p.tree_location = dial_tree::selection_location(tree, app.library, app.settings.main_list);
        // Passing false and no current station makes selected_station answer from the tree's
        // selection alone; the dialog case is already carried by tree_usable above.
        if (auto station = dial_tree::selected_station(tree, false, std::nullopt)) p.tree_station_id = station->id;
    }
    // main_collection is left unset for "all-playlists" and when the collection the tree should
    // show does not exist, as main_collection gives none then.
    if (const Collection* c = dial_tree::main_collection(app.library.collections, app.settings.main_list))
        p.main_collection = c->id;
    return p;
}

// The outcome decides which of the three callbacks run; each acts on this same object: an
// announcement, a save of the library, a refill of the station tree.
void carry_out(App& app, const library_edits::Outcome& outcome) {
    library_edits::carry_out(
        outcome, [&app](const std::string& text) { app.announce(text); }, [&app] { app.save_library(); },
        [&app] { app.rebuild_tree(); });
}

// Only four menu kinds have an action of their own; every other kind, a play entry among them,
// becomes Play.
ActionKind action_of(MenuChoice::Kind kind) {
    switch (kind) {
        case MenuChoice::Kind::ToggleFavorite: return ActionKind::ToggleFavorite;
        case MenuChoice::Kind::CopyUrl: return ActionKind::CopyUrl;
        case MenuChoice::Kind::EditStation: return ActionKind::EditStation;
        case MenuChoice::Kind::StationInfo: return ActionKind::StationInfo;
        default: return ActionKind::Play;
    }
}

// Runs one step with the application object; nothing while another use holds it.
template <class Step>
void with_app(const SharedApp& cell, Step&& step) {
    // The borrow lives only to the end of this statement. When another use holds the object the
    // step is dropped without a word, so a caller that needs to know whether it ran must record it
    // inside the step.
    if (auto app = cell->take()) step(**app);
}

}  // namespace

context_menu::StationCommands station_commands(const SharedApp& cell) {
    context_menu::StationCommands c;
    c.run_action = [cell](MenuChoice::Kind kind, const Station& station) {
        // set is true only when the borrow succeeded and current_station was written. run_action,
        // which gets the cell itself, is called after that borrow has ended, and only then, so the
        // action runs on the station just chosen.
        bool set = false;
        with_app(cell, [&](App& app) {
            app.current_station = station;
            set = true;
        });
        if (set) MainWindow::run_action(cell, Action(action_of(kind)));
    };
    c.copy_station = [cell](const Station& station, bool cut) {
        with_app(cell, [&](App& app) { app.copy_station(station, cut); });
    };
    c.paste_here = [cell](const Station& station) {
        with_app(cell, [&](App& app) { app.paste_here(station); });
    };
    c.export_and_report = [cell](const std::string& name, const std::vector<Station>& stations,
                                 const std::vector<Folder>& folders) {
        // The parent is found under a short borrow; if the object is held, parent stays null and
        // the dialog gets no owner.
        wxWindow* parent = nullptr;
        with_app(cell, [&](App& app) { parent = dialog_parent(app); });
        // The file dialog runs its own loop: the object stays free while it is open.
        context_menu::export_and_report(parent, name, stations, folders, [cell](const std::string& text) {
            with_app(cell, [&](App& app) { app.announce(text); });
        });
    };
    c.toggle_collection = [cell](const std::string& id, const Station& station) {
        with_app(cell, [&](App& app) { app.toggle_collection(id, station); });
    };
    c.new_collection_with_station = [cell](const std::string& name, const Station& station) {
        with_app(cell, [&](App& app) { app.new_collection_with_station(name, station); });
    };
    c.add_to_favorites_folder = [cell](const FolderPath& path, const Station& station) {
        with_app(cell, [&](App& app) { app.add_to_favorites_folder(path, station); });
    };
    c.add_to_collection_folder = [cell](const std::string& id, const FolderPath& path,
                                        const Station& station) {
        with_app(cell, [&](App& app) { app.add_to_collection_folder(id, path, station); });
    };
    c.delete_custom_station = [cell](const std::string& station_id) {
        // The seam holds the object for the whole deletion; when it is held elsewhere the delete
        // does nothing.
        if (auto seam = MainTreeSeam::take(cell)) dial_tree::delete_custom_station(*seam, station_id);
    };
    c.prompt_text = [cell](const std::string& message,
                           const std::string& caption) -> std::optional<std::string> {
        wxWindow* parent = nullptr;
        bool was_open = false;
        bool taken = false;
        with_app(cell, [&](App& app) {
            parent = dialog_parent(app);
            // exchange keeps the earlier value, so a prompt opened while a dialog is already open
            // puts modal_open back to true rather than clearing it.
            was_open = std::exchange(app.modal_open, true);
            taken = true;
        });
        // No object, no prompt: the caller sees the same empty answer as a cancelled prompt.
        if (!taken) return std::nullopt;
        auto text = brindle::prompt_text(parent, message, caption);
        // The flag is restored only if the object can be taken again once the prompt has returned.
        with_app(cell, [&](App& app) { app.modal_open = was_open; });
        return text;
    };
    return c;
}

ListShell list_shell(const SharedApp& cell) {
    // The list reads the library and the settings between its own steps; a read that finds the
    // object in use sees an empty library and the default settings, and so changes nothing.
    static const Library no_library;
    // The two fallbacks are function-local statics, made once and shared by every ListShell.
    static const Settings no_settings;
    ListShell s;
    s.library = [cell]() -> const Library& {
        auto app = cell->take();
        return app ? (*app)->library : no_library;
    };
    s.settings = [cell]() -> const Settings& {
        auto app = cell->take();
        return app ? (*app)->settings : no_settings;
    };
    s.clipboard_full = [cell] {
        auto app = cell->take();
        // A held object counts as an empty clipboard, so paste entries stay off.
        return app && (*app)->clipboard.full();
    };
    s.play_station_at = [cell](const std::vector<Station>& stations, std::size_t row) {
        with_app(cell, [&](App& app) { app.play_station_at(stations, row); });
    };
    s.set_current_station = [cell](const Station& station) {
        with_app(cell, [&](App& app) { app.current_station = station; });
    };
    s.announce = [cell](const std::string& text) { with_app(cell, [&](App& app) { app.announce(text); }); };
    s.commands = station_commands(cell);
    return s;
}

void on_main_tree_key(const SharedApp& cell, wxKeyEvent& event) {
    if (context_menu::is_menu_key(event)) {
        on_main_tree_menu(cell);
        return;
    }
    // Only Up, Down and Delete take the seam; any other key goes on to the control without
    // borrowing the object.
    dial_tree::TreeKey key = dial_tree::TreeKey::Other;
    switch (event.GetKeyCode()) {
        case WXK_UP:
        case WXK_NUMPAD_UP: key = dial_tree::TreeKey::Up; break;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN: key = dial_tree::TreeKey::Down; break;
        case WXK_DELETE:
        case WXK_NUMPAD_DELETE: key = dial_tree::TreeKey::Delete; break;
        default: break;
    }
    auto seam = key == dial_tree::TreeKey::Other ? std::nullopt : MainTreeSeam::take(cell);
    // A key goes on to the control when the object is held or when dial_tree::on_key does not take
    // it, e.g. a plain Up with no modifier keys that it lets through.
    if (!seam || !dial_tree::on_key(*seam, key, event.ControlDown(), event.AltDown(), event.ShiftDown()))
        event.Skip();
}

void on_main_tree_menu(const SharedApp& cell) {
    if (auto seam = MainTreeSeam::take(cell)) dial_tree::on_context_menu(*seam);
}

bool App::update_station(const std::string& station_id, const std::string& name, const std::string& url,
                         const std::optional<std::string>& info) {
    // Copies first: the arguments may point into a station that is being changed.
    const Station changed{station_id, name, url, {}, info, {}};
    // Only stations whose id matches are touched, and only name, url and info change; every other
    // field of each copy stays as it was.
    auto update = [&](Station& s) {
        if (s.id != changed.id) return;
        s.name = changed.name;
        s.url = changed.url;
        s.info = changed.info;
    };
    for (Station& s : station_history) update(s);
    // Each of these four optional stations is updated only when it holds a value.
    for (std::optional<Station>* s : {&settings.last_station, &current_station, &resume_station, &clipboard.station})
        if (*s) update(**s);
    // What plays goes on, under the new name at once: the window title, "now playing" and a
    // recording started from now on take it from the tuner's copy.
    if (tuner->rename(changed.id, changed.name, changed.info)) {
        // Shown text changes only when the tuner reports that it renamed its copy; otherwise the
        // status line is left alone.
        status::set_station_text(*this, changed.name);
        compose_playing_status(*this, now());
    }
    // The return value is the library's answer alone; history, settings, current, resume and
    // clipboard copies are updated whether or not the library held the station.
    return library.update_station(changed.id, changed.name, changed.url, changed.info);
}

void App::copy_station(const Station& station, bool cut) {
    // Copying needs places to know which station and which list the cut comes from.
    carry_out(*this, library_edits::copy_station(clipboard, library, station, cut, places(*this)));
}

// An explicit target location is given, so no places are needed here, unlike paste_here.
void App::paste_station(const StationLocation& target) {
    carry_out(*this, library_edits::paste_station(clipboard, library, target));
}

void App::paste_here(const Station& reference) {
    carry_out(*this, library_edits::paste_here(clipboard, library, reference, places(*this)));
}

void App::add_to_favorites_folder(const FolderPath& path, const Station& station) {
    carry_out(*this, library_edits::add_to_favorites_folder(library, path, station));
}

void App::toggle_collection(const std::string& collection_id, const Station& station) {
    carry_out(*this, library_edits::toggle_collection(library, collection_id, station));
}

void App::new_collection_with_station(const std::string& name, const Station& station) {
    carry_out(*this, library_edits::new_collection_with_station(library, name, station));
}

void App::add_to_collection_folder(const std::string& collection_id, const FolderPath& path, const Station& station) {
    carry_out(*this, library_edits::add_to_collection_folder(library, collection_id, path, station));
}

void App::add_collection_to_collection(const std::string& source_id, const std::string& target_id) {
    carry_out(*this, library_edits::add_collection_to_collection(library, source_id, target_id));
}

void App::add_fetched_stations(const StationLocation& target, Folder fetched, bool stopped) {
    // The fetched folder is moved into the edit; stopped is passed through for the edit to report.
    carry_out(*this, library_edits::add_fetched_stations(library, target, std::move(fetched), stopped));
}

}  // namespace sm
