// Scheduled recordings and alarms started and ended on time by the tick.

#include "app/shell/schedule_runner.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace sm::schedule_runner {
namespace {

ScheduledRecording* find(Settings& settings, const std::string& id) {
    for (auto& s : settings.schedules)
        if (s.id == id) return &s;
    return nullptr;
}

void switch_off(App& app, const std::string& id) {
    if (ScheduledRecording* s = find(app.settings, id)) {
        s->enabled = false;
        app.save_settings();
    }
}

// Only the running scheduled recording is looked after while it runs. True while it goes on.
bool look_after_active(App& app, std::uint64_t now) {
    const std::string id = *app.active_schedule;
    std::optional<Repeat> repeat;
    bool over = false;
    if (const ScheduledRecording* s = find(app.settings, id)) {
        repeat = s->repeat;
        over = now >= app.active_schedule_start + std::uint64_t{s->duration_minutes} * 60;
    }
    // Also when the schedule was deleted meanwhile: the recording goes on until the user stops it.
    if (!over && app.tuner->is_recording()) return true;
    if (app.tuner->is_recording()) {
        // Where it went is said once its writer has completed the file.
        if (const StopOutcome stopped = app.tuner->stop_recording())
            app.recordings_ending[*stopped] = RecordingEnd::Scheduled;
    }
    app.active_schedule.reset();
    if (repeat == Repeat::Once) switch_off(app, id);
    return false;
}

// Each occurrence once a run; true when this one had not been started yet.
bool first_time(App& app, const std::string& id, std::uint64_t occurrence) {
    return app.fired_schedules.insert({id, static_cast<std::int64_t>(occurrence)}).second;
}

// The start of the schedule's occurrence that may start at this second, if any: an alarm up to
// 300 s late, a recording late by less than its duration.
std::optional<std::uint64_t> due_occurrence(const ScheduledRecording& c, std::uint64_t now) {
    if (now < c.start_unix) return std::nullopt;
    const auto [due, occurrence] = c.is_due(now);
    if (c.alarm ? !due : now > c.last_start(occurrence)) return std::nullopt;
    return occurrence;
}

// A check may come a second or two after the one that ended the running recording.
constexpr std::uint64_t start_slack_seconds = 5;

// Nothing starts beside the running scheduled recording. What falls due meanwhile and can still
// start once it has ended waits for that; what cannot is skipped for good and said, once.
void skip_what_cannot_wait(App& app, std::uint64_t now) {
    std::optional<std::uint64_t> ends;  // none: the running one's schedule is gone, it ends by hand
    if (const ScheduledRecording* s = find(app.settings, *app.active_schedule))
        ends = app.active_schedule_start + std::uint64_t{s->duration_minutes} * 60;
    for (const ScheduledRecording& c : app.settings.schedules) {
        if (!c.enabled) continue;
        const auto occurrence = due_occurrence(c, now);
        if (!occurrence) continue;
        if (ends && c.last_start(*occurrence) >= *ends + start_slack_seconds) continue;
        if (!first_time(app, c.id, *occurrence)) continue;
        app.announce(c.alarm ? "Alarm skipped: already recording" : "Scheduled recording skipped: already recording");
    }
}

}  // namespace

void check(App& app) {
    const std::uint64_t now = app.unix_now();
    app.last_schedule_second = now;
    // The running recording ends on time whatever window is open; only starts wait for a dialog.
    if (app.active_schedule) {
        if (look_after_active(app, now)) skip_what_cannot_wait(app, now);
        return;
    }
    if (app.modal_open) return;
    // A copy: playing a station and switching schedules off change the settings.
    const std::vector<ScheduledRecording> schedules = app.settings.schedules;
    for (const ScheduledRecording& c : schedules) {
        if (!c.enabled) continue;
        const auto occurrence = due_occurrence(c, now);
        if (!occurrence || !first_time(app, c.id, *occurrence)) continue;
        if (c.alarm) {
            app.announce("Alarm: " + c.station.name);
            // The recording question is asked after the tick, which goes on meanwhile; a later
            // alarm waits behind an earlier one, so that they still play in list order.
            if (!app.asking_steps.empty() || app.guard_needed(c.station))
                app.asking_steps.emplace_back(c.station);
            else
                app.play_station(c.station);
            if (c.repeat == Repeat::Once) switch_off(app, c.id);
            continue;
        }
        if (app.tuner->is_recording()) {
            app.announce("Scheduled recording skipped: already recording");
            continue;
        }
        app.play_station(c.station);
        if (auto started = app.tuner->start_recording(std::nullopt); !started) {
            app.status(StatusKind::Action, started.error().fmt());
        } else {
            app.status(StatusKind::Action, "Scheduled recording started: " + c.station.name);
            app.active_schedule = c.id;
            app.active_schedule_start = *occurrence;
        }
        break;
    }
}

std::optional<std::uint64_t> next_check(const App& app) {
    if (app.active_schedule) return app.last_schedule_second + 1;
    std::optional<std::uint64_t> next;
    for (const ScheduledRecording& c : app.settings.schedules) {
        if (!c.enabled) continue;
        const auto start = c.next_start_after(app.last_schedule_second);
        if (start && (!next || *start < *next)) next = start;
    }
    return next;
}

}  // namespace sm::schedule_runner
