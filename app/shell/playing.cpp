// Playing and switching stations: the recording guard, the back/forward station history, the
// recent list, the last station, the per-station volume and the equalizer in force.

#include <gtk/gtk.h>

#include <cstdio>

#include "app/app.hpp"
#include "app/shell/status.hpp"
#include "brindle/dialogs.hpp"

namespace sm {
namespace {

// The station history holds at most this many entries; the oldest one goes first.
constexpr std::size_t history_limit = 50;
// How long a per-station volume change waits before the settings are saved.
constexpr auto volume_save_delay = std::chrono::seconds(1);

EqParams eq_params(const EqSettings& eq) {
    // Loudness goes to the player as a flag of its own; the other presets reach it only through
    // their bands.
    return EqParams{eq.enabled, eq.preset == EqPreset::Loudness, eq.bands, eq.preamp_enabled, eq.preamp_db};
}

std::optional<StationEq> override_eq(const Settings& settings, const std::string& station_id) {
    auto it = settings.station_overrides.find(station_id);
    // A station with no override entry gives none, and the global equalizer then applies.
    if (it == settings.station_overrides.end()) return std::nullopt;
    return it->second.eq;
}

}  // namespace

bool App::guard_needed(const Station& station) const {
    if (!tuner->is_recording()) return false;
    // A guard is needed only while recording, and only when nothing plays or the station differs
    // from the playing one; tuning the recorded station again asks nothing.
    return !tuner->current() || tuner->current()->id != station.id;
}

bool App::recording_guard(const Station& station) {
    // Returns true to go ahead.
    if (!guard_needed(station)) return true;
    // The caller may have asked already, with the object released around the question.
    if (guard_granted && *guard_granted == station.id) {
        // A grant is used once and cleared, so a later change to the same station asks again.
        guard_granted.reset();
        return true;
    }
    return brindle::confirm(main_window.frame,
                            "A recording is in progress. Changing stations stops the recording; what has been "
                            "recorded so far is saved. Change stations anyway?",
                            "Recording in Progress");
}

void App::keep_playing_after_no(std::optional<std::size_t> moved_to) {
    const std::optional<Station> playing = tuner->current();
    if (!playing) return;
    // Moving the cursor back is skipped when there is no row moved to, when a dialog is open, or
    // when there is no tree.
    if (moved_to && !modal_open && main_window.tree.tree) {
        const std::vector<Station>& shown = main_window.tree.state->stations;
        std::optional<std::size_t> back;
        const auto distance = [&](std::size_t i) { return i > *moved_to ? i - *moved_to : *moved_to - i; };
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (shown[i].id == playing->id && (!back || distance(i) < distance(*back))) back = i;
        if (back) {
            // Read by the reader as the cursor lands: that row is what plays.
            dial_tree::select_row(main_window.tree, *back, false);
            current_station = *playing;
            return;
        }
    }
    // Nothing to put the cursor on: the listener hears what plays, whatever announce_actions says.
    const std::string text = "Still playing " + playing->name;
    show_message(text);
    speak(text, 10);
}

void App::play_station(Station station) {
    if (!recording_guard(station)) return;
    push_station_history(station);
    // guard_answered is true because the guard has already passed above, so tune does not ask
    // again.
    tune(std::move(station), true);
}

void App::tune(Station s, bool guard_answered) {
    if (!guard_answered && !recording_guard(s)) return;
    // The old recording stops before the new connection; stop_recording marks it Stopped, so
    // recording_finished can say where it was saved.
    stop_recording();
    tuned_by_move = false;
    // Everything noted about the old station is cleared first, so none of it is reported for the
    // new one.
    stream_title.reset();
    shown_title.reset();
    heard_behind_live = false;
    audio_started.reset();  // the new station's audio has not started
    failure.reset();
    status::set_station_text(*this, s.name);
    heard.set_station(s.id);
    // Always a new connection: a warm stream of this station is dropped first.
    tuner->play_fresh(s, now());
    // While a dialog is open, current_station is left as it was.
    if (!modal_open) current_station = s;
    resume_station.reset();
    // The row and the focus are read before reveal_station moves the cursor; the check below
    // compares against them.
    const std::optional<std::string> row_before = tree_station_id();
    const bool tree_focused_before = tree_has_focus();
    reveal_station(s);
    if (!modal_open && main_window.frame && main_window.tree.tree) {
        const wxWindow* focus = wxWindow::FindFocus();
        bool inside = false;
        for (const wxWindow* w = focus; w; w = w->GetParent())
            if (w == main_window.frame) {
                inside = true;
                break;
            }
        // Focus moves to the tree only when it is already inside the main frame, so tuning from
        // another top-level window does not pull focus over.
        if (inside && focus != main_window.tree.tree) main_window.tree.tree->SetFocus();
    }
    // The station tree's cursor (or the focus) came to the station's row: the reader has just
    // said its name, so the connection status does not say it again.
    if (tree_has_focus() && tree_station_id() == s.id && (row_before != s.id || !tree_focused_before))
        tuned_by_move = true;
    apply_station_volume(s.id);
    reapply_station_eq();
    library.add_recent(s);
    save_library();
    // The settings are saved only when the last station has changed.
    if (settings.last_station && *settings.last_station == s) return;
    settings.last_station = std::move(s);
    save_settings();
}

void App::play_station_at(const std::vector<Station>& list, std::size_t index) {
    if (index >= list.size()) return;
    const Station& s = list[index];
    if (!recording_guard(s)) {
        // After a refusal there is no row to put the cursor back on, so what still plays is shown
        // and spoken.
        keep_playing_after_no(std::nullopt);
        return;
    }
    // Set at once: the station was reached by moving onto its row, which the reader has already
    // spoken.
    tuned_by_move = true;
    stream_title.reset();
    shown_title.reset();
    heard_behind_live = false;
    audio_started.reset();
    failure.reset();
    current_station = s;
    // Unlike tune, this keeps resume_station set to the station and skips the recent list and the
    // last station.
    resume_station = s;
    heard.set_station(s.id);
    status::set_station_text(*this, s.name);
    tuner->play_index(list, index, now());
    apply_station_volume(s.id);
    reapply_station_eq();
    if (settings.play_on_move) push_station_history(s);
    reveal_station(s);
}

void App::push_station_history(const Station& s) {
    // Pushing the station already at the position does nothing.
    if (history_pos && *history_pos < station_history.size() && station_history[*history_pos].id == s.id) return;
    // Entries after the position are cut off before appending. For example, A B C at position 0
    // plus D gives A D at position 1; past 50 entries the first one is dropped.
    station_history.resize(history_pos ? std::min(*history_pos + 1, station_history.size()) : 0);
    station_history.push_back(s);
    if (station_history.size() > history_limit) station_history.erase(station_history.begin());
    history_pos = station_history.size() - 1;
}

void App::apply_station_volume(const std::string& station_id) {
    const float v = settings.station_volume(station_id);
    // Nothing is sent or saved when the station's volume equals the current one.
    if (v == settings.volume) return;
    settings.volume = v;
    player->send(PlayerCommand::SetVolume{v});
    save_due = now() + volume_save_delay;
}

EqSettings App::effective_eq(const std::optional<StationEq>& station_eq) const {
    // Starts from the global settings. Off disables the equalizer. A preset enables it, with
    // Custom taking the stored custom values. A saved preset found by name is copied into both the
    // active and the custom fields. A name no longer saved leaves the global settings unchanged.
    EqSettings e = settings.eq;
    if (!station_eq) return e;
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, StationEq::Off>) {
                e.enabled = false;
            } else if constexpr (std::is_same_v<C, EqPreset>) {
                if (c == EqPreset::Custom) {
                    e.bands = e.custom_bands;
                    e.preamp_db = e.custom_preamp_db;
                    e.preamp_enabled = e.custom_preamp_enabled;
                    e.preset = EqPreset::Custom;
                } else {
                    e.apply_preset(c);
                }
                e.enabled = true;
            } else {
                for (const SavedEqPreset& p : e.saved) {
                    if (p.name != c.name) continue;
                    e.bands = e.custom_bands = p.bands;
                    e.preamp_db = e.custom_preamp_db = p.preamp_db;
                    e.preamp_enabled = e.custom_preamp_enabled = p.preamp_enabled;
                    e.preset = EqPreset::Custom;
                    e.saved_name = p.name;
                    e.enabled = true;
                    break;
                }
            }
        },
        station_eq->choice);
    return e;
}

void App::apply_eq(const EqSettings& e) {
    // Skips the player message when the settings equal the last ones sent, so repeated calls after
    // tuning send nothing.
    if (e == last_eq) return;
    last_eq = e;
    player->send(PlayerCommand::SetEq{eq_params(e)});
}

void App::set_global_eq(EqSettings e) {
    settings.eq = std::move(e);
    // The playing station's override still wins over the new global settings.
    reapply_station_eq();
    save_settings();
}

void App::set_station_eq(const std::string& station_id, const std::optional<StationEq>& station_eq) {
    // Applies only when the station is the one playing; other stations get their equalizer through
    // reapply_station_eq when they are tuned.
    if (tuner->current() && tuner->current()->id == station_id) apply_eq(effective_eq(station_eq));
}

void App::reapply_station_eq() {
    std::optional<StationEq> eq;
    if (const auto& current = tuner->current()) eq = override_eq(settings, current->id);
    apply_eq(effective_eq(eq));
}

void App::stop_recording() {
    if (!tuner->is_recording()) return;
    // Marked Stopped only when the tuner returns the recording's id; recording_finished looks that
    // mark up.
    if (const StopOutcome stopped = tuner->stop_recording()) recordings_ending[*stopped] = RecordingEnd::Stopped;
}

void App::recording_finished(RecordingId recording, const Result<std::filesystem::path>& outcome) {
    const auto it = recordings_ending.find(recording);
    if (it == recordings_ending.end()) return;  // let go of by the tuner itself: nothing to say
    const RecordingEnd end = it->second;
    // The entry is erased before the announcement, and a failure is announced whatever kind of end
    // it was.
    recordings_ending.erase(it);
    if (!outcome)
        announce(outcome.error().fmt());
    else if (end == RecordingEnd::Stopped)
        announce("Recording saved to " + outcome->string());
    else if (end == RecordingEnd::Scheduled)
        announce("Scheduled recording saved to " + outcome->string());
}

std::optional<std::string> App::tree_station_id() const {
    if (!main_window.tree.tree) return std::nullopt;
    const auto i = dial_tree::selected_index(main_window.tree);
    // Gives none with no selection, or with a selection beyond the station list.
    if (!i || *i >= main_window.tree.state->stations.size()) return std::nullopt;
    return main_window.tree.state->stations[*i].id;
}

bool App::tree_has_focus() const {
    // wx's note of the focus can outlast a hide: the window is asked whether it is on screen and
    // has the keyboard, now.
    wxFrame* frame = main_window.frame;
    if (!frame || !frame->IsShown() || frame->IsIconized()) return false;
    GtkWidget* widget = frame->GetHandle();
    // The frame's GTK window must be the active one; if it is not, the tree counts as unfocused
    // even when wx still notes it as the focus.
    if (!widget || !GTK_IS_WINDOW(widget) || !gtk_window_is_active(GTK_WINDOW(widget))) return false;
    const wxWindow* focus = wxWindow::FindFocus();
    for (const wxWindow* w = focus; w; w = w->GetParent())
        if (w == main_window.tree.tree) return true;
    return false;
}

bool App::reveal_station(const Station& station) {
    if (!main_window.tree.tree) return false;
    dial_tree::RevealContext context{library,
                                     settings,
                                     filter_text,
                                     modal_open,
                                     reveal_pending,
                                     main_window.filter,
                                     main_window.message_line,
                                     [this] { save_settings(); }};
    // Returns whether the tree could show the station.
    return dial_tree::reveal_station(main_window.tree, context, station);
}

void App::release_neighbours() { tuner->release_neighbours(); }

void App::rebuild_tree() {
    if (!main_window.tree.tree) return;
    // Rebuilt from the library, the settings and the current filter text.
    dial_tree::rebuild(main_window.tree, TreeSource{library, settings, filter_text});
}

}  // namespace sm
