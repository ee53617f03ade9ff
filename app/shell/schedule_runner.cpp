// Scheduled recordings and alarms started and ended on time by the tick.

#include "app/shell/schedule_runner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"

namespace sm::schedule_runner {
namespace {

ScheduledRecording* find(Settings& settings, const std::string& id) {
    const auto it = std::ranges::find(settings.schedules, id, &ScheduledRecording::id);
    return it == settings.schedules.end() ? nullptr : &*it;
}

void switch_off(App& app, const std::string& id) {
    if (ScheduledRecording* s = find(app.settings, id)) {
        s->enabled = false;
        app.save_settings();
    }
}

// Seconds the running scheduled recording has still to record: its occurrence's length from the
// occurrence's start, placed on the monotonic clock when it began. None when its schedule is gone
// (it then goes on until the user stops it).
std::optional<std::uint64_t> seconds_left(const App& app, const ScheduledRecording* s) {
    if (!s) return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::seconds>(
        app.active_schedule_origin + std::chrono::minutes(s->duration_minutes) - app.now());
    return static_cast<std::uint64_t>(std::max<std::chrono::seconds::rep>(left.count(), 0));
}

// Only the running scheduled recording is looked after while it runs: `s` is its schedule (none
// when it was deleted), `left` its seconds left. True while it goes on.
bool look_after_active(App& app, const ScheduledRecording* s, std::optional<std::uint64_t> left) {
    const std::string id = *app.active_schedule;
    const std::optional<Repeat> repeat = s ? std::optional(s->repeat) : std::nullopt;
    const bool over = left && *left == 0;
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

bool fired(const App& app, const std::string& id, std::uint64_t occurrence) {
    return app.fired_schedules.contains({id, static_cast<std::int64_t>(occurrence)});
}

// The start of the schedule's occurrence that may start at this second, if any: an alarm up to
// 300 s late, a recording late by less than its duration.
std::optional<std::uint64_t> due_occurrence(const ScheduledRecording& c, std::uint64_t now) {
    if (now < c.start_unix) return std::nullopt;
    const auto [due, occurrence] = c.is_due(now);
    if (c.alarm ? !due : now > c.last_start(occurrence)) return std::nullopt;
    return occurrence;
}

// "HH:MM" of the moment in local time.
std::string local_clock(std::uint64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    char text[16] = "";
    if (::localtime_r(&t, &tm)) std::strftime(text, sizeof text, "%H:%M", &tm);
    return text;
}

// The text that says an occurrence was skipped and why, naming its station, and its start
// when other schedules of the list record or play the same station.
std::string skipped_text(const App& app, const ScheduledRecording& c, std::uint64_t occurrence,
                         std::string_view why) {
    std::string text = (c.alarm ? "Alarm skipped: " : "Scheduled recording skipped: ") + std::string(why) + " - " +
                       c.station.name;
    const auto sharing = std::ranges::count_if(app.settings.schedules,
                                               [&](const ScheduledRecording& s) { return s.station.id == c.station.id; });
    if (sharing > 1) text += ", " + local_clock(occurrence);
    return text;
}

constexpr std::string_view already_recording = "already recording";
constexpr std::string_view dialog_open = "a dialog was open";

// A check may come a second or two after the one that ended the running recording.
constexpr std::uint64_t start_slack_seconds = 5;

// Nothing starts beside the running scheduled recording. What falls due meanwhile and can still
// start once it has ended waits for that; what cannot is skipped for good and said, once.
// `left`: the running one's seconds left, none when its schedule is gone (it ends by hand).
void skip_what_cannot_wait(App& app, std::uint64_t now, std::optional<std::uint64_t> left) {
    std::optional<std::uint64_t> ends;
    if (left) ends = now + *left;
    for (const ScheduledRecording& c : app.settings.schedules) {
        if (!c.enabled) continue;
        const auto occurrence = due_occurrence(c, now);
        if (!occurrence) continue;
        if (ends && c.last_start(*occurrence) >= *ends + start_slack_seconds) continue;
        if (!first_time(app, c.id, *occurrence)) continue;
        app.announce(skipped_text(app, c, *occurrence, already_recording));
    }
}

// A dialog is open: what falls due waits for it to close, as it was then.
void hold_back(App& app, std::uint64_t now) {
    for (const ScheduledRecording& c : app.settings.schedules) {
        if (!c.enabled) continue;
        const auto occurrence = due_occurrence(c, now);
        if (occurrence && !fired(app, c.id, *occurrence))
            app.held_schedules.try_emplace({c.id, static_cast<std::int64_t>(*occurrence)}, c);
    }
}

// The dialog has closed: what it held back and can no longer start is said skipped, once; what
// can still start is left to the check. A schedule the dialog changed or deleted meanwhile is
// no longer the one that was held back, and is not spoken of.
void release_held_back(App& app, std::uint64_t now) {
    for (const auto& [key, held] : std::exchange(app.held_schedules, {})) {
        const auto occurrence = static_cast<std::uint64_t>(key.second);
        const ScheduledRecording* c = find(app.settings, held.id);
        if (!c || *c != held || due_occurrence(*c, now) == occurrence) continue;
        if (first_time(app, held.id, occurrence)) app.announce(skipped_text(app, held, occurrence, dialog_open));
    }
}

}  // namespace

void check(App& app) {
    const std::uint64_t now = app.unix_now();
    app.last_schedule_second = now;
    // The running recording ends on time whatever window is open; only starts wait for a dialog.
    if (app.active_schedule) {
        const ScheduledRecording* s = find(app.settings, *app.active_schedule);
        const std::optional<std::uint64_t> left = seconds_left(app, s);
        if (look_after_active(app, s, left)) skip_what_cannot_wait(app, now, left);
        return;
    }
    if (app.modal_open) {
        hold_back(app, now);
        return;
    }
    release_held_back(app, now);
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
            app.announce(skipped_text(app, c, *occurrence, already_recording));
            continue;
        }
        app.play_station(c.station);
        if (auto started = app.tuner->start_recording(std::nullopt); !started) {
            app.status(StatusKind::Action, started.error().fmt());
        } else {
            app.status(StatusKind::Action, "Scheduled recording started: " + c.station.name);
            app.active_schedule = c.id;
            app.active_schedule_start = *occurrence;
            app.active_schedule_origin = app.now() - std::chrono::seconds(now - *occurrence);
        }
        break;
    }
}

std::optional<std::uint64_t> next_check(const App& app) {
    if (app.active_schedule) return app.last_schedule_second + 1;
    std::optional<std::uint64_t> next;
    for (const ScheduledRecording& c : app.settings.schedules) {
        if (!c.enabled) continue;
        // Due and not yet started or skipped (it waited for a recording that has ended since, or
        // for a dialog): the next check starts it.
        if (const auto occurrence = due_occurrence(c, app.last_schedule_second);
            occurrence && !fired(app, c.id, *occurrence))
            return app.last_schedule_second + 1;
        const auto start = c.next_start_after(app.last_schedule_second);
        if (start && (!next || *start < *next)) next = start;
    }
    return next;
}

}  // namespace sm::schedule_runner
