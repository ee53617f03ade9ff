// The commands that act on what plays: live, seeking through the time-shift buffer, song
// segments, volume, mute, the station history, the playing station in the tree, the stream
// address, the buffer settings and the menu bar's device list.

#include <cmath>
#include <limits>

#include "app/app.hpp"
#include "app/controls/clipboard.hpp"
#include "app/shell/playback.hpp"
#include "app/shell/tuner_events.hpp"
#include "core/media/output.hpp"

namespace sm {

namespace playback {

// Every comparison with NaN is false, so the negated test also catches NaN, as well as zero,
// negatives and anything under one second.
std::string behind_live_text(float seconds) {
    if (!(seconds >= 1.0f)) return "Live";  // also when undefined
    // Fractions are dropped, so 59.9 seconds reads as 59.
    const double whole = std::floor(static_cast<double>(seconds));
    // Values at or above 1e15, infinity among them, are held at 1e15 before the cast, because
    // converting a double beyond the uint64 range is undefined.
    const auto s = whole >= 1e15 ? std::uint64_t{1'000'000'000'000'000} : static_cast<std::uint64_t>(whole);
    return playing::format_seconds(s) + " behind live";
}

// A positive step moves toward live: 30 s behind with step 15 gives 15. The result is kept between
// 0 (live) and the span, with a negative span read as 0: span 40, behind 30, step -15 gives
// min(40, 45) = 40.
float seek_seconds(float span, float behind, std::int32_t step) {
    return std::min(std::max(span, 0.0f), std::max(behind - static_cast<float>(step), 0.0f));
}

// NaN returns 0 before it reaches the cast, and both bounds are checked first, because converting
// an out-of-range or NaN double to an integer is undefined. For example, 1.234 gives 123.4, which
// rounds to 123.
std::int32_t volume_percent(float volume) {
    if (std::isnan(volume)) return 0;
    const double p = std::round(static_cast<double>(volume) * 100.0);
    if (p >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (p <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(p);
}

}  // namespace playback

namespace {

// Seconds behind live and the span held behind the live edge, read before a seek.
struct Window {
    // Stays 0 when the position is at or past live.
    float behind = 0;
    // Stays 0 when nothing older than live is held.
    float span = 0;
};

// Gives none when the tuner has no timeline, and the seek commands then do nothing. Each unsigned
// difference is taken only when positive, so nothing wraps. For example, live 90000, position
// 60000 and oldest 0 give 30 s behind and a 90 s span.
std::optional<Window> window(const Tuner& tuner) {
    const auto t = tuner.timeline();
    if (!t) return std::nullopt;
    Window w;
    if (t->live_ms > t->position_ms) w.behind = static_cast<float>(t->live_ms - t->position_ms) / 1000.0f;
    if (t->live_ms > t->oldest_ms) w.span = static_cast<float>(t->live_ms - t->oldest_ms) / 1000.0f;
    return w;
}

}  // namespace

void App::go_live() {
    tuner->go_live();
    // "Live" is said only when there is a timeline, but the tuner is told to go live either way.
    if (settings.announce_status && tuner->timeline()) announce("Live");
}

void App::announce_behind_live(float seconds) { announce(playback::behind_live_text(seconds)); }

void App::seek_step(int direction) {
    const auto w = window(*tuner);
    if (!w) return;
    // A configured step too large for int32 falls back to 15 s; otherwise it takes the sign of
    // direction, so 10 configured and direction -1 give -10.
    const std::uint32_t configured = settings.timeshift.seek_step_seconds;
    const std::int32_t step =
        (configured > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
             ? 15
             : static_cast<std::int32_t>(configured)) *
        direction;
    tuner->seek_by(step);
    // The announced offset comes from the window read before the seek, not from reading the
    // timeline back afterwards.
    if (settings.announce_status) announce_behind_live(playback::seek_seconds(w->span, w->behind, step));
}

void App::seek_start() {
    const auto w = window(*tuner);
    if (!w) return;
    tuner->seek_to_start();
    // The start of the buffer lies the whole span behind live, so that span read before the seek
    // is what is announced.
    if (settings.announce_status) announce_behind_live(w->span);
}

void App::step_segment(bool forward) {
    const SegmentJump jump = tuner->jump_segment(forward);
    // A jump that reaches live goes through the GoLive action rather than being handled here.
    if (std::holds_alternative<segments::ToLive>(jump)) {
        dispatch(ActionKind::GoLive);
        return;
    }
    const auto* span = std::get_if<SegmentSpan>(&jump);
    if (!span) {
        // The text names a direction only when the tuner knows song boundaries.
        announce(tuner->knows_songs() ? (forward ? "No next segment" : "No previous segment") : "No segments");
        return;
    }
    shown_title = span->title;
    const auto t = tuner->timeline();
    const std::uint64_t live = t ? t->live_ms : 0;
    // Without a timeline live is 0, and a start at or after live gives 0, so the unsigned
    // subtraction never wraps. For example, live 125000 and start 65000 give 60000 ms, and
    // format_seconds gets 60.
    const std::uint64_t behind = live > span->start ? live - span->start : 0;
    if (settings.announce_status)
        announce(span->title + " - " + playing::format_seconds(behind / 1000) + " behind live");
    else
        announce(span->title);
}

void App::set_volume(std::int32_t percent) {
    // 150 becomes 100 (1.0) and -5 becomes 0.
    const std::int32_t p = std::clamp(percent, 0, 100);
    const float v = static_cast<float>(p) / 100.0f;
    settings.volume = v;
    player->send(PlayerCommand::SetVolume{v});
    // The level is also kept as the playing station's override, so tuning back to that station
    // restores it through apply_station_volume.
    if (const auto& current = tuner->current()) settings.station_overrides[current->id].volume = v;
    // Each step pushes save_due a second further rather than saving at once.
    save_due = now() + std::chrono::seconds(1);
}

void App::toggle_mute() {
    settings.muted = !settings.muted;
    player->send(PlayerCommand::SetMuted{settings.muted});
    // Unlike volume changes, a mute change is saved at once.
    save_settings();
    announce(settings.muted ? "Muted" : "Unmuted");
}

void App::step_station_history(int step) {
    // With no position there is no history yet.
    if (!history_pos) {
        announce(step > 0 ? "No later station" : "No earlier station");
        return;
    }
    // The sum is taken in int64, so step -1 from position 0 gives -1 instead of wrapping; position
    // 3 of 5 with step +2 gives 5, which means "No later station".
    const std::int64_t i = static_cast<std::int64_t>(*history_pos) + step;
    if (i < 0) {
        announce("No earlier station");
        return;
    }
    if (static_cast<std::size_t>(i) >= station_history.size()) {
        announce("No later station");
        return;
    }
    history_pos = static_cast<std::size_t>(i);
    // The index moves without pushing onto the history, so stepping back and forth keeps the list;
    // tune still runs the recording guard.
    tune(station_history[*history_pos]);
}

void App::move_to_playing() {
    // Does nothing while a dialog is open or while nothing plays.
    if (modal_open || !tuner->current()) return;
    const Station playing = *tuner->current();
    if (!main_window.tree.tree) return;
    if (reveal_station(playing)) {
        if (wxWindow::FindFocus() != main_window.tree.tree) main_window.tree.tree->SetFocus();
        // current_station follows only when the station could be revealed.
        current_station = playing;
    } else {
        announce("The playing station is in no list");
    }
}

void App::copy_url() {
    // Copies the address of target_station, which need not be the station that plays.
    const auto station = target_station();
    if (!station) {
        announce("Nothing to copy");
        return;
    }
    announce(clipboard::copy_text(station->url) ? "Copied" : "Copy failed");
}

void App::apply_buffer_settings() {
    BufferSettings::apply(settings.buffers);
    // The refill limit is held in seconds but sent in milliseconds, so 8 goes as 8000.
    player->send(PlayerCommand::SetBuffering{settings.buffers.start_ms, settings.buffers.refill_limit_seconds * 1000});
}

void App::fill_menus() {
    // Runs once only: it returns when there is no frame or when the menu already has actions.
    if (!main_window.frame || !menu.actions.empty()) return;
    menu = menu_bar::fill(main_window.frame, settings, list_devices ? list_devices() : std::vector<std::string>{});
    controls_shown.favorite.clear();  // the new item is to show what the button says
    refresh_controls();
}

void App::refresh_audio_devices() {
    if (modal_open || !main_window.frame) return;
    // Unlike fill_menus, this rebuilds every time; it is skipped while a dialog is open, and an
    // empty list stands in when no device lister is set.
    menu = menu_bar::build(main_window.frame, settings, list_devices ? list_devices() : std::vector<std::string>{});
}

}  // namespace sm
