// Every user command ends here: MainWindow::run_action opens the dialogs (no borrow of the
// application object held while one runs) and hands the rest to App::dispatch.

#include <wx/filedlg.h>
#include <wx/menu.h>

#include <filesystem>

#include "app/app.hpp"
#include "app/dialogs/add_to_collection.hpp"
#include "app/dialogs/browse.hpp"
#include "app/dialogs/collections.hpp"
#include "app/main_window/playlist_files.hpp"
#include "app/dialogs/custom_station.hpp"
#include "app/dialogs/equalizer.hpp"
#include "app/dialogs/favorites.hpp"
#include "app/dialogs/history.hpp"
#include "app/dialogs/page_streams.hpp"
#include "app/dialogs/recent.hpp"
#include "app/dialogs/features.hpp"
#include "app/dialogs/schedules.hpp"
#include "app/dialogs/hotkeys.hpp"
#include "app/dialogs/keys.hpp"
#include "app/dialogs/search.hpp"
#include "app/dialogs/station_info.hpp"
#include "app/main_window/export_report.hpp"
#include "app/dialogs/help.hpp"
#include "app/shell/playback.hpp"
#include "app/shell/shortcuts.hpp"
#include "app/controls/text.hpp"
#include "app/main_window/tray.hpp"
#include "app/shell/tuner_events.hpp"
#include "brindle/dialogs.hpp"
#include "core/base/text.hpp"
#include "core/tuner/sleep.hpp"
#include "quenby/quenby.hpp"

namespace sm {
namespace {

using K = ActionKind;

// Asked on exit both from exit_program and from the Exit case of App::dispatch.
constexpr const char* recording_question =
    "A recording is in progress. Closing Sundermere stops the recording; what has been recorded so far is "
    "saved. Close anyway?";

void announce(const SharedApp& cell, const std::string& text) {
    // When the object cannot be taken, the text is silently not announced.
    if (auto a = cell->take()) (*a)->announce(text);
}

std::string without_ampersands(std::string text) {
    // Removes every '&', so the menu label "Re&move from Favorites" becomes the button label
    // "Remove from Favorites".
    std::erase(text, '&');
    return text;
}

// The station a playing action would tune, so that the recording question can be asked with
// the object released.
std::optional<Station> station_to_tune(const App& app, const Action& action) {
    // Only these kinds change the station; every other kind gives no station, so no recording
    // question is asked for it.
    switch (action.kind) {
    case K::Play: return app.target_station();
    case K::PlayFavorite: return app.favorite_at(action.favorite());
    case K::PreviousStation:
    case K::NextStation: {
        if (!app.history_pos) return std::nullopt;
        // The position is widened to a signed value so Previous at position 0 gives -1 instead of
        // wrapping; Next at position 3 of a 4-entry history gives 4, which the next line rejects.
        const std::int64_t i = static_cast<std::int64_t>(*app.history_pos) + (action.kind == K::NextStation ? 1 : -1);
        if (i < 0 || static_cast<std::size_t>(i) >= app.station_history.size()) return std::nullopt;
        return app.station_history[static_cast<std::size_t>(i)];
    }
    default: return std::nullopt;
    }
}

// Asks the recording question for the station with nothing borrowed; false when declined.
bool ask_guard(const SharedApp& cell, const Station& station) {
    // The frame is copied out so the confirm box runs after the borrow is released.
    wxFrame* frame = nullptr;
    {
        auto a = cell->take();
        // No object, or no recording at stake for this station, lets the change go ahead without
        // asking.
        if (!a || !(*a)->guard_needed(station)) return true;
        frame = (*a)->main_window.frame;
    }
    if (!brindle::confirm(frame,
                          "A recording is in progress. Changing stations stops the recording; what has been "
                          "recorded so far is saved. Change stations anyway?",
                          "Recording in Progress"))
        return false;
    // The granted station's id is recorded for the play that follows; both callers reset it right
    // after, so it covers that one action only.
    if (auto a = cell->take()) (*a)->guard_granted = station.id;
    return true;
}

bool record_paused(const Tuner& tuner) {
    // Paused only when a recorder slot exists and its recorder says so, read under the slot's
    // mutex.
    const auto& slot = tuner.recorder();
    if (!slot) return false;
    std::lock_guard lock(slot->mutex);
    return slot->recorder && slot->recorder->paused();
}

void dispatch(const SharedApp& cell, const Action& action) {
    // The station is looked up in a borrow that ends with the lambda, so ask_guard can show its
    // question with nothing borrowed.
    if (auto station = [&]() -> std::optional<Station> {
            auto a = cell->take();
            return a ? station_to_tune(**a, action) : std::nullopt;
        }()) {
        if (!ask_guard(cell, *station)) return;
    }
    // Reached when the question was not needed or was accepted; the object is taken again because
    // ask_guard released it.
    if (auto a = cell->take()) {
        (*a)->dispatch(action);
        (*a)->guard_granted.reset();
    }
}

// A station dialog: the target station, or "No station here" and nothing.
std::optional<Station> dialog_station(const SharedApp& cell) {
    auto a = cell->take();
    if (!a) return std::nullopt;
    auto station = (*a)->target_station();
    // Announces and gives nothing when no station is targeted, so callers just skip the dialog.
    if (!station) (*a)->announce("No station here");
    return station;
}

// A snapshot of the library lists, compared before and after Browse to tell whether the tree needs
// rebuilding.
struct LibraryLists {
    std::vector<Station> favorites;
    std::vector<Folder> fav_folders;
    std::vector<Station> recent;
    std::vector<Collection> collections;
    bool operator==(const LibraryLists&) const = default;
};

LibraryLists lists_of(const Library& library) {
    return {library.favorites, library.fav_folders, library.recent, library.collections};
}

// Everything the export needs is copied out under the borrow, so the export dialog runs with
// nothing borrowed.
void export_list(const SharedApp& cell, ActionKind kind) {
    std::string name;
    std::vector<Station> stations;
    std::vector<Folder> folders;
    wxFrame* frame = nullptr;
    {
        auto a = cell->take();
        if (!a) return;
        App& app = **a;
        frame = app.main_window.frame;
        const Collection* c = dial_tree::main_collection(app.library.collections, app.settings.main_list);
        // ExportCurrentList with no main collection falls through to the last branch and exports
        // all playlists.
        if (kind == K::ExportCurrentList && c) {
            name = c->name;
            stations = c->stations;
            folders = c->folders;
        } else if (kind == K::ExportFavorites) {
            name = "Favorites";
            stations = app.library.favorites;
            folders = app.library.fav_folders;
        } else {
            name = "All Playlists";
            // Each collection becomes one top-level folder holding its stations and subfolders,
            // under the name "All Playlists".
            for (const Collection& c : app.library.collections) {
                Folder f;
                f.name = c.name;
                f.stations = c.stations;
                f.folders = c.folders;
                folders.push_back(std::move(f));
            }
        }
    }
    context_menu::export_and_report(frame, name, stations, folders,
                                    [&cell](const std::string& text) { announce(cell, text); });
}

void import_list(const SharedApp& cell, bool as_collection) {
    wxFrame* frame = nullptr;
    // When the object cannot be taken, the frame stays null and the file dialog opens with no
    // parent.
    if (auto a = cell->take()) frame = (*a)->main_window.frame;
    wxString chosen;
    {
        wxFileDialog dialog(frame, "Import Playlist", wxString(), wxString(), playlist_files::playlist_wildcard,
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dialog.ShowModal() != wxID_OK) return;
        chosen = dialog.GetPath();
    }
    if (chosen.empty()) return;
    auto a = cell->take();
    if (!a) return;
    App& app = **a;
    auto outcome = playlist_files::import_file(app.library, std::filesystem::path(std::string(chosen.fn_str())),
                                                     as_collection);
    // The library is saved and the tree rebuilt only when something was imported; the outcome's
    // message is announced either way.
    if (outcome.imported) {
        app.save_library();
        app.rebuild_tree();
    }
    app.announce(outcome.message);
}

void open_url(const SharedApp& cell) {
    wxFrame* frame = nullptr;
    if (auto a = cell->take()) frame = (*a)->main_window.frame;
    auto answer = brindle::prompt_text(frame, "Stream &URL", "Open URL");
    // A cancelled prompt or an empty answer ends quietly, with nothing announced.
    if (!answer || answer->empty()) return;
    // The answer is cleaned before the URL check, and the cleaned text is what gets played.
    const std::string text = dialogs::custom_station::clean_text(*answer);
    if (!dialogs::custom_station::is_http_url(text)) {
        announce(cell, "Not a stream URL");
        return;
    }
    Station s;
    // The id is "url:" plus the address, so opening the same address again gives the same station
    // id.
    s.id = "url:" + text;
    s.name = text;
    s.url = text;
    s.source = SourceKind(SourceKind::Tag::Custom);
    // play_asking asks the recording question first, then plays.
    MainWindow::play_asking(cell, std::move(s));
}

void exit_program(const SharedApp& cell) {
    wxFrame* frame = nullptr;
    bool recording = false;
    {
        auto a = cell->take();
        if (!a) return;
        frame = (*a)->main_window.frame;
        // Whether a recording runs is read under the borrow; the question is asked after it is
        // released.
        recording = (*a)->tuner->is_recording();
    }
    if (recording && !brindle::confirm(frame, recording_question, "Recording in Progress")) return;
    if (auto a = cell->take()) (*a)->quit();
    if (frame) frame->Close(true);  // its close handler takes the object itself
}

void browse(const SharedApp& cell) {
    // before stays empty when the object cannot be taken, and then no rebuild is attempted
    // afterwards.
    std::optional<LibraryLists> before;
    if (auto a = cell->take()) before = lists_of((*a)->library);
    // A follow-up action runs before the comparison, so library changes it makes also trigger the
    // rebuild.
    if (auto next = dialogs::browse::show(cell)) MainWindow::run_action(cell, *next);
    // The tree is rebuilt only when favorites, folders, recent or collections actually differ from
    // the snapshot.
    if (auto a = cell->take(); a && before && lists_of((*a)->library) != *before) (*a)->rebuild_tree();
}

}  // namespace

void MainWindow::run_action(const SharedApp& cell, const Action& action) {
    // run_action recurses through follow: a follow-up can open another dialog, which can in turn
    // ask for another action.
    auto follow = [&cell](std::optional<Action> next) {
        if (next) run_action(cell, *next);
    };
    // Dialog kinds are handled here with nothing borrowed while they run; every other kind goes
    // through the recording check in dispatch.
    switch (action.kind) {
    case K::ScheduledRecordings: return follow(dialogs::schedules::show(cell));
    case K::OpenSearch: return follow(dialogs::search::show(cell));
    case K::OpenBrowse: return browse(cell);
    case K::OpenFavorites: return follow(dialogs::favorites::show(cell));
    case K::OpenRecent: return follow(dialogs::recent::show(cell));
    case K::OpenCollections: return follow(dialogs::collections::show(cell));
    case K::NewCustomStation: return follow(dialogs::custom_station::show_add(cell));
    case K::SongHistory: return follow(dialogs::history::show(cell));
    case K::AddToCollection:
        // Adding to a collection gives no follow-up action.
        if (auto s = dialog_station(cell)) dialogs::add_to_collection::show(cell, *s);
        return;
    case K::Import: return import_list(cell, false);
    case K::ImportAsCollection: return import_list(cell, true);
    case K::ExportCurrentList:
    case K::ExportAllPlaylists:
    case K::ExportFavorites: return export_list(cell, action.kind);
    case K::Equalizer: return follow(dialogs::equalizer::show(cell));
    case K::GlobalHotkeys: return follow(dialogs::hotkeys::show(cell));
    case K::KeyboardShortcuts: return follow(dialogs::keys::show(cell));
    case K::FeatureSettings: return follow(dialogs::features::show(cell));
    case K::EditStation:
        if (auto s = dialog_station(cell)) follow(dialogs::custom_station::show_edit(cell, *s));
        return;
    case K::StationInfo:
        if (auto s = dialog_station(cell)) follow(dialogs::station_info::show(cell, *s));
        return;
    case K::OpenUrl: return open_url(cell);
    case K::DetectStreams: return follow(dialogs::page_streams::show(cell));
    case K::About: return help::show_about(cell);
    case K::Exit: return exit_program(cell);
    default: return dispatch(cell, action);
    }
}

void MainWindow::play_asking(const SharedApp& cell, Station station) {
    if (!ask_guard(cell, station)) return;
    if (auto a = cell->take()) {
        (*a)->play_station(std::move(station));
        (*a)->guard_granted.reset();
        (*a)->refresh_controls();
    }
}

std::optional<Station> App::target_station() const {
    // With no modal open and a tree that has a folder selected, nothing is targeted, even while a
    // station plays; an open modal skips the tree check.
    if (!modal_open && main_window.tree.tree && dial_tree::folder_selected(main_window.tree)) return std::nullopt;
    if (current_station) return current_station;
    if (tuner->current()) return tuner->current();
    return std::nullopt;
}

std::optional<Station> App::favorite_at(std::uint64_t index) const {
    // The index is zero-based and checked against the list before the cast.
    if (index >= library.favorites.size()) return std::nullopt;
    return library.favorites[static_cast<std::size_t>(index)];
}

std::optional<StationLocation> App::paste_target(const std::optional<StationLocation>& given) const {
    // A given location always wins; otherwise the tree's selection is used only with no modal
    // open, no filter typed and a tree present.
    if (given) return given;
    if (modal_open || !filter_text.empty() || !main_window.tree.tree) return std::nullopt;
    return dial_tree::selection_location(main_window.tree, library, settings.main_list);
}

std::optional<std::string> App::recording_title(double behind) const {
    // Within one second of live the current stream title is used; further back it is the title of
    // the song segment at the playback position, or none.
    if (behind < 1.0) return stream_title;
    const auto t = tuner->timeline();
    if (!t) return std::nullopt;
    auto spans = segments::snapshot(tuner->song_segments(), t->oldest_ms, t->live_ms);
    auto span = segments::find(spans, t->position_ms, segments::Which::Current);
    if (!span) return std::nullopt;
    return span->title;
}

void App::dispatch(const Action& action) {
    switch (action.kind) {
    case K::Play:
        if (auto s = target_station())
            play_station(std::move(*s));
        else
            announce("Nothing to play");
        break;
    case K::PlayPause:
        // With a timeline the key pauses and resumes output; without one it stops, or starts the
        // resume or current station.
        if (tuner->current() && tuner->timeline()) {
            const bool paused = tuner->output_paused();
            tuner->set_paused(!paused);
            if (settings.announce_status) announce(paused ? "Resumed" : "Paused");
            // Returning skips the refresh_controls call at the end of this switch.
            return;  // the next tick refreshes the controls
        }
        if (tuner->current()) {
            stop(true);
        } else if (auto s = resume_station ? resume_station : current_station) {
            play_station(std::move(*s));
        } else {
            announce("Nothing to play");
        }
        break;
    case K::Stop: stop(true); break;
    case K::Record:
        if (tuner->is_recording()) {
            stop_recording();
        } else {
            // The recording is titled after the song heard at the playback position, per
            // recording_title.
            auto started = tuner->start_recording(recording_title(playing::seconds_behind_live(*tuner)));
            announce(started ? std::string("Recording started") : started.error().fmt());
        }
        break;
    case K::RecordPause:
        if (!tuner->is_recording()) {
            announce("Not recording");
        } else if (record_paused(*tuner)) {
            tuner->set_record_paused(false);
            announce("Recording resumed");
        } else {
            tuner->set_record_paused(true);
            announce("Recording paused");
        }
        break;
    case K::RecordSongs: {
        // Flipped and saved at once, and the audio devices refreshed, so the new setting applies
        // to the next recording.
        const bool was = settings.recording.split_songs;
        settings.recording.split_songs = !was;
        save_settings();
        refresh_audio_devices();
        announce(was ? "Record each song to its own file off" : "Record each song to its own file on");
        break;
    }
    case K::SaveBuffer: save_buffer(); break;
    case K::WriteCurrentSegment: write_segment(1); break;
    case K::WritePreviousSegment: write_segment(0); break;
    case K::WriteNextSegment: write_segment(2); break;
    case K::WriteAllSegments: write_all_segments(); break;
    case K::OpenRecordFolder: open_record_folder(); break;
    case K::PreviousSegment: step_segment(false); break;
    case K::NextSegment: step_segment(true); break;
    case K::SeekBack: seek_step(-1); break;
    case K::SeekForward: seek_step(1); break;
    case K::SeekStart: seek_start(); break;
    case K::GoLive: go_live(); break;
    case K::PreviousStation: step_station_history(-1); break;
    case K::NextStation: step_station_history(1); break;
    case K::MoveToPlayingStation: move_to_playing(); break;
    case K::Mute: toggle_mute(); break;
    // Steps of 5 percent from the current volume; set_volume receives the raw value, even past the
    // ends.
    case K::VolumeUp: set_volume(playback::volume_percent(settings.volume) + 5); break;
    case K::VolumeDown: set_volume(playback::volume_percent(settings.volume) - 5); break;
    case K::SetVolume: set_volume(action.level()); break;
    case K::ToggleFavorite:
        if (auto s = target_station()) {
            announce(library.toggle_favorite(*s) ? "Added to favorites" : "Removed from favorites");
            save_library();
        } else {
            announce("No station here");
        }
        break;
    case K::CopyUrl: copy_url(); break;
    case K::Sleep: {
        // The deadline is kept in sleep_due and the timer's label is announced; SleepOff stores
        // the cancelled timer's deadline the same way.
        auto timer = sleep::start(action.minutes(), now());
        sleep_due = timer.deadline;
        announce(timer.label);
        break;
    }
    case K::SleepOff: {
        auto timer = sleep::cancel();
        sleep_due = timer.deadline;
        announce(timer.label);
        break;
    }
    case K::PlayFavorite:
        if (auto s = favorite_at(action.favorite()))
            play_station(std::move(*s));
        else
            announce("No favorite " + std::to_string(action.favorite() + 1));
        break;
    case K::AudioDevice:
        // The setting is stored and saved only when the player accepted the device; an empty
        // device is announced as "Default".
        if (player->set_device(action.device)) {
            settings.audio_device = action.device;
            save_settings();
            refresh_audio_devices();
        } else {
            announce("Failed: " + action.device.value_or("Default"));
        }
        break;
    case K::CopyStation:
    case K::CutStation: {
        const bool cut = action.kind == K::CutStation;
        // With no tree the current station is used only while a modal is open.
        auto s = main_window.tree.tree ? dial_tree::selected_station(main_window.tree, modal_open, current_station)
                                       : (modal_open ? current_station : std::nullopt);
        if (s)
            copy_station(*s, cut);
        else
            announce(cut ? "Nothing to cut" : "Nothing to copy");
        break;
    }
    case K::PasteStation:
        // Paste tries, in order: the given or selected place, next to the current station, the
        // main collection's top level, then says there is nowhere.
        if (auto place = paste_target(current_place)) {
            paste_station(*place);
        } else if (current_station) {
            paste_here(Station(*current_station));
        } else if (const Collection* c = dial_tree::main_collection(library.collections, settings.main_list)) {
            paste_station(StationLocation{c->id, {}});
        } else {
            announce("Nowhere to paste here");
        }
        break;
    case K::Help: help::show_page(*this, help::Page::Guide); break;
    case K::ViewChangelog: help::show_page(*this, help::Page::Changelog); break;
    case K::ProjectPage: help::open_project_page(*this); break;
    case K::CheckForUpdates: start_update_check(true); break;
    case K::GetStarter: load_starter_stations(false); break;
    case K::Exit: {
        // Exit can reach here too; with a recording running, declining the question leaves
        // everything as it was.
        if (tuner->is_recording() && !brindle::confirm(main_window.frame, recording_question, "Recording in Progress"))
            return;
        quit();
        // The close handler takes the object itself: the close waits until this use ends.
        if (wxFrame* frame = main_window.frame) {
            wxWeakRef<wxFrame> weak(frame);
            // CallAfter defers the close until this dispatch has returned and released the object,
            // which the close handler then takes.
            frame->CallAfter([weak] {
                if (weak) weak->Close(true);
            });
        }
        // Returning skips refresh_controls, as the window is about to close.
        return;
    }
    case K::FocusVolume:
        if (main_window.volume_slider) main_window.volume_slider->SetFocus();
        break;
    default: break;  // Close is the dialogs'; the dialog rows are MainWindow::run_action's
    }
    // Every case that breaks instead of returning refreshes the buttons, menu and volume slider.
    refresh_controls();
}

void App::refresh_controls() {
    const MainWindow& w = main_window;
    if (!w.frame) return;
    wxMenuBar* bar = w.frame->GetMenuBar();
    // This runs every tick: the item is looked up (a walk of every menu) only when its check
    // may be wrong.
    const bool recording = tuner->is_recording();
    // record_shown caches the check last set, so the menu walk happens only when the recording
    // state changed.
    if (bar && menu.record_item != wxID_NONE && menu.record_shown != recording)
        if (wxMenuItem* item = bar->FindItem(menu.record_item); item && item->IsCheckable()) {
            if (item->IsChecked() != recording) item->Check(recording);
            menu.record_shown = recording;
        }
    // The last text set is cached per button; it returns true only when a new text was applied,
    // and false when the button is missing.
    auto set_label = [](wxButton* button, std::string& shown, const std::string& text) {
        if (!button || shown == text) return false;
        const wxString label = wxString::FromUTF8(text);
        if (button->GetLabel() != label) button->SetLabel(label);
        shown = text;
        return true;
    };
    ControlsShown& shown = controls_shown;
    set_label(w.play_button, shown.play,
              !tuner->current() || (tuner->timeline() && tuner->output_paused()) ? "Play" : "Pause");
    set_label(w.mute_button, shown.mute, settings.muted ? "Unmute" : "Mute");

    std::string favorite = "&Add to Favorites";
    // A selected folder keeps the label at "Add to Favorites" whatever plays.
    const bool folder = !modal_open && w.tree.tree && dial_tree::folder_selected_now(w.tree);
    if (!folder) {
        const std::optional<Station>& s = current_station ? current_station : tuner->current();
        if (s && library.is_favorite(s->id)) favorite = "Re&move from Favorites";
    }
    // The menu item is relabelled only when the button's label changed, so no favorite button
    // means the menu label is never updated here.
    if (set_label(w.favorite_button, shown.favorite, without_ampersands(favorite)) && bar &&
        menu.favorite_item != wxID_NONE)
        brindle::set_menu_label(bar, menu.favorite_item, favorite,
                                shortcuts::menu_key_row(settings, Action(K::ToggleFavorite)));

    if (w.volume_slider) {
        const int v = playback::volume_percent(settings.volume);
        if (w.volume_slider->GetValue() != v) w.volume_slider->SetValue(v);
    }
    if (tray) tray->refresh(*this);
}

void App::apply_filter(const std::string& text) {
    // The same text again does nothing, so the pending count announcement is not pushed back.
    if (text == filter_text) return;
    filter_text = text;
    filter_due.reset();
    // Clearing the filter empties the message line and rebuilds the full tree.
    if (text.empty()) {
        show_message("");
        rebuild_tree();
        return;
    }
    const std::vector<Station> candidates = dial_tree::list_stations(library, settings.main_list);
    // A case-insensitive substring match on the station name; the indices match the rows of the
    // rebuilt tree.
    const std::string needle = text::lower(text);
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (text::lower(candidates[i].name).find(needle) != std::string::npos) matches.push_back(i);
    if (matches.empty()) {
        filter_said = "No matching stations";
    } else {
        filter_said = quenby::tr_plural("{} matching station", "{} matching stations", matches.size());
        // The first "{}" in the chosen form is replaced by the count: 3 matches give "3 matching
        // stations".
        if (const auto at = filter_said.find("{}"); at != std::string::npos)
            filter_said.replace(at, 2, std::to_string(matches.size()));
    }
    show_message("Filter: " + text + " - " + filter_said);
    // The message line is no Tab stop: the count is said, once, when typing pauses.
    filter_due = now() + filter_pause;
    rebuild_tree();
    // The first match is selected in the tree and becomes the current station, so Play acts on it.
    if (!matches.empty()) {
        if (main_window.tree.tree) dial_tree::select_row(main_window.tree, matches.front(), false);
        current_station = candidates[matches.front()];
    }
}

}  // namespace sm
