// What the global hotkeys do, run by the tick with the row number of each press, and the
// hotkey thread's report and restart.

#include <algorithm>

#include "app/app.hpp"
#include "app/shell/speech.hpp"

namespace sm {
namespace {

using K = ActionKind;

}  // namespace

void App::announce_hotkey_failures() {
    if (auto text = global_keys::failure_text(global_hotkeys.failed)) announce(*text);
}

void App::restart_hotkeys() {
    // The old thread gives its grabs back before the new one asks for them.
    global_hotkeys.stop();
    global_hotkeys = start_hotkeys(settings.hotkeys);
}

void App::step_favorite(bool forward) {
    const std::vector<Station>& favorites = library.favorites;
    std::optional<std::size_t> playing;
    if (const auto& current = tuner->current()) {
        auto it = std::ranges::find_if(favorites, [&](const Station& s) { return s.id == current->id; });
        if (it != favorites.end()) playing = static_cast<std::size_t>(it - favorites.begin());
    }
    const auto index = global_keys::step_index(favorites.size(), playing, forward);
    if (!index) {
        announce("No favorites");
        return;
    }
    Station station = favorites[*index];
    // The recording question is asked with the object released, after the tick.
    if (guard_needed(station)) {
        asking_steps.push_back(Action::play_favorite(*index));
        return;
    }
    play_station(std::move(station));
}

void App::hide_main_window() {
    wxFrame* frame = main_window.frame;
    if (!frame) return;
    // Hidden first, so the word goes to speech-dispatcher at once: from the window it was held
    // while the focus went elsewhere, until the window was gone, and then never shown.
    frame->Hide();
    announce("Sundermere hidden");
}

void App::run_hotkey(std::uint8_t row) {
    switch (row) {
    case 0: return dispatch(Action(K::PlayPause));
    case 1: return dispatch(Action(K::Stop));
    case 2: return dispatch(Action(K::VolumeUp));
    case 3: return dispatch(Action(K::VolumeDown));
    case 4: return step_favorite(true);
    case 5: return step_favorite(false);
    case 6: {
        std::string text;
        const auto& current = tuner->current();
        if (current && !status_text.empty()) {
            text = status_text;
        } else {
            std::optional<std::string> name;
            if (current) name = current->name;
            text = global_keys::now_playing_text(stream_title, name);
        }
        show_message(text);
        speak(text, speech::ordinary);  // asked for: whatever the announce settings say
        return;
    }
    case 7: {
        wxFrame* frame = main_window.frame;
        if (!frame) return;
        // Showing it again needs no word: the reader speaks the window that comes back.
        if (frame->IsShown())
            hide_main_window();
        else
            main_window.present();
        return;
    }
    case 8: {
        settings.eq.enabled = !settings.eq.enabled;
        const auto& current = tuner->current();
        std::optional<StationEq> own;
        if (auto it = settings.station_overrides.find(current ? current->id : std::string());
            it != settings.station_overrides.end())
            own = it->second.eq;
        apply_eq(effective_eq(own));
        save_settings();
        std::string text = settings.eq.enabled ? "Equalizer on" : "Equalizer off";
        if (current && own) text += ". This station has its own";
        announce(text);
        return;
    }
    case 9: return dispatch(Action(K::Record));
    case 10: return dispatch(Action(K::SeekBack));
    case 11: return dispatch(Action(K::SeekForward));
    case 12: return dispatch(Action(K::GoLive));
    default: return;  // a row the table does not have
    }
}

}  // namespace sm
