// App::tick: the GUI's heartbeat, every 50 ms on the GUI thread. Everything other threads
// report reaches the GUI here, and every deadline of the application object is kept here.
// The order of the steps is fixed; none of them waits.

#include <algorithm>
#include <chrono>
#include <ctime>

#include "app/app.hpp"
#include "app/shell/schedule_runner.hpp"
#include "app/shell/speech.hpp"
#include "app/shell/status.hpp"
#include "app/shell/tick_pace.hpp"
#include "app/shell/tuner_events.hpp"

namespace sm {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// At least n whole seconds since the instant.
bool whole_seconds_since(Instant since, Instant now, long n) {
    return std::chrono::duration_cast<seconds>(now - since).count() >= n;
}

bool reached(const std::optional<Instant>& due, Instant now) { return due && now >= *due; }

// Every hotkey pressed since the last tick, in order.
void run_global_hotkeys(App& app) {
    if (!app.global_hotkeys.actions) return;
    while (auto row = app.global_hotkeys.actions.try_recv()) app.run_hotkey(*row);
}

// The frame itself holds the focus: give it to the tree.
void focus_station_tree(App& app) {
    if (wxWindow* tree = app.main_window.tree.tree) tree->SetFocus();
}

void step(App& app, std::string_view name) {
    if (app.on_tick_step) app.on_tick_step(name);
}

void watch_audio_device(App& app, Instant now) {
    auto outcome = app.player->watch_device(app.list_devices, now);
    std::string text;
    switch (outcome.kind) {
    case WatchOutcome::Kind::Nothing: return;
    case WatchOutcome::Kind::DeviceLost: text = "Device lost. Using default."; break;
    case WatchOutcome::Kind::Using: text = "Using " + outcome.name; break;
    }
    app.show_message(text);
    if (app.settings.announce_actions) app.speak(text, speech::ordinary);
    app.refresh_audio_devices();
}

}  // namespace

void App::tick() {
    // The separate status-bar window of other desktops has no counterpart here: the status
    // line is the status, so the first step is the held speech.
    speech::flush(wxWeakRef<wxWindow>(speech_window.get()));
    step(*this, "speech");

    if (!modal_open && !menu_open && main_window.frame && wxWindow::FindFocus() == main_window.frame)
        focus_station_tree(*this);

    const Instant now = this->now();
    std::vector<StartReport> reports;
    while (auto r = player->take_report()) reports.push_back(*r);
    tuner->tick(now, reports);
    step(*this, "tuner");

    bool events = false;
    while (auto e = tuner_events.try_recv()) {
        handle_tuner_event(*this, std::move(*e));
        events = true;
    }
    if (events) step(*this, "tuner_events");

    if (report_station) {
        const bool was = report_station.has_value();
        send_play_report(*this, now);
        if (was && !report_station) step(*this, "play_report");
    }

    bridge.drain(*this);
    step(*this, "bridge");

    run_global_hotkeys(*this);

    if (instance && instance->raise_requests && instance->raise_requests.try_recv()) {
        main_window.present();
        step(*this, "raise");
    }

    if (reached(sleep_due, now)) {
        sleep_due.reset();
        if (tuner->current()) {
            stop(false);
            show_message("Sleep timer: stopping");
            if (settings.announce_actions) speak("Sleep timer: stopping", speech::ordinary);
        }
        step(*this, "sleep");
    }

    // After a jump of the wall clock at once: the last check's second may lie ahead of the clock.
    if (tick_pace::take_clock_jump() || whole_seconds_since(last_schedule_check, now, 1)) {
        last_schedule_check = now;
        schedule_runner::check(*this);
        step(*this, "schedules");
    }

    // Every 2 s, and at once when the audio layer tells of a change (a resting tick waits for that).
    const bool devices_told = devices_changed && devices_changed->exchange(false);
    if (devices_told || whole_seconds_since(last_device_check, now, 2)) {
        last_device_check = now;
        watch_audio_device(*this, now);
        step(*this, "device");
    }

    // The flag is taken before the tuner is touched: the tuner uses the player itself.
    if (auto rate = player->take_rate_changed()) {
        std::optional<Station> s = tuner->current();
        tuner->set_output_rate(*rate);
        tuner->stop();
        if (s) tuner->play_fresh(*s, now);  // a fresh stream at the new rate
        heard_behind_live = false;          // it plays live: its title comes again and is said then
        step(*this, "restart");
    }

    if (reached(update_due, now)) {
        update_due.reset();
        settings.last_update_check = unix_now();
        save_settings();
        start_update_check(false);
        step(*this, "update");
    }

    if (reached(save_due, now)) {
        save_settings();
        step(*this, "save");
    }

    if (reached(status_due, now)) {
        status_due.reset();
        const std::string text = title_name;
        status::refresh(*this, text, text);
        step(*this, "status");
    }

    if (reached(filter_due, now)) {
        filter_due.reset();
        if (settings.announce_actions && !filter_text.empty()) speak(filter_said, speech::ordinary);
        step(*this, "filter");
    }

    if (whole_seconds_since(last_status_refresh, now, 1)) {
        last_status_refresh = now;
        if (tuner->current()) compose_playing_status(*this, now);
        step(*this, "playing");
    }

    refresh_controls();
}

bool tick_pace::may_rest(const App& app) {
    auto empty = [](const auto& channel) { return !channel || channel.size() == 0; };
    const Tuner& tuner = *app.tuner;
    // A file still being completed tells of its end through the tuner's events: the beat goes
    // on until it has, so that where it went is said at once.
    return !app.modal_open && !app.menu_open && app.asking_steps.empty() && !tuner.current() &&
           tuner.slots().empty() && !tuner.recorder() && tuner.recordings_finishing() == 0 && !tuner.replay() &&
           !tuner.recognizing() && app.bridge.pending() == 0 && app.bridge.waiting() == 0 && empty(app.tuner_events) &&
           empty(app.global_hotkeys.actions) && (!app.instance || empty(app.instance->raise_requests));
}

milliseconds tick_pace::wait_after_tick(const App& app) {
    if (!may_rest(app)) return beat;
    const Instant now = app.now();
    const milliseconds longest = longest_rest();
    Instant next = now + longest;
    auto sooner = [&next](Instant due) { next = std::min(next, due); };
    // Schedules run on the wall clock: the whole seconds from this one to the next start land
    // within that second. The check runs at most once a second.
    if (const auto start = schedule_runner::next_check(app)) {
        const std::uint64_t second = app.unix_now();
        const Instant at = *start > second ? now + seconds(static_cast<seconds::rep>(*start - second)) : now;
        sooner(std::max(at, app.last_schedule_check + seconds{1}));
    }
    if (!app.devices_changed)
        sooner(app.last_device_check + seconds{2});  // the audio layer cannot tell of changes
    else if (app.devices_changed->load())
        sooner(now);  // told: its wake is on the way
    if (const auto& retry = app.player->watch().retry) sooner(retry->since + DeviceWatch::retry_after);
    for (const auto& due : {app.sleep_due, app.save_due, app.update_due, app.status_due, app.filter_due})
        if (due) sooner(*due);
    // A little past the deadline: the loop may fire its timers by a clock read a moment earlier.
    constexpr milliseconds margin{5};
    const milliseconds wait = std::chrono::ceil<milliseconds>(next - now) + margin;
    return std::clamp(wait, beat, longest + margin);
}

}  // namespace sm
