// The tuner's events turned into what the user sees and hears, the play report, and the playing
// status.

#include "app/shell/tuner_events.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "app/app.hpp"
#include "app/shell/speech.hpp"
#include "app/shell/status.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/radio_browser.hpp"

namespace sm {

namespace playing {

std::string format_seconds(std::uint64_t s) {
    char buf[48];
    if (s < 3600)
        std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s % 3600 / 60), static_cast<unsigned long long>(s % 60));
    return buf;
}

std::string details(const Facts& f) {
    std::vector<std::string> parts;
    if (f.played_seconds) parts.push_back(format_seconds(*f.played_seconds) + " played");
    if (f.behind_live >= 1.0)
        parts.push_back(format_seconds(static_cast<std::uint64_t>(f.behind_live)) + " behind live");
    if (f.paused)
        parts.emplace_back("Paused");
    else if (f.behind_live < 1.0)
        parts.emplace_back("Live");
    if (f.recording == RecordingState::Paused)
        parts.emplace_back("Recording paused");
    else if (f.recording == RecordingState::Recording)
        parts.emplace_back("Recording");
    if (!f.stream_info.empty()) parts.push_back(f.stream_info);
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += " - ";
        out += p;
    }
    return out;
}

double seconds_behind_live(const Tuner& tuner) { return tuner.seconds_behind_live(); }

}  // namespace playing

namespace {

constexpr auto report_after = std::chrono::seconds(10);

bool is_current(const App& app, const std::string& station_id) {
    return app.tuner->current() && app.tuner->current()->id == station_id;
}

// Straight to the message line and the speech window, not through App::status.
void say(App& app, std::string_view text, std::optional<std::uint8_t> priority) {
    app.show_message(text);
    if (priority) app.speak(text, *priority);
}

playing::RecordingState recording_state(const Tuner& tuner) {
    const auto& slot = tuner.recorder();
    if (!slot) return playing::RecordingState::None;
    std::lock_guard lock(slot->mutex);
    if (!slot->recorder) return playing::RecordingState::None;
    return slot->recorder->paused() ? playing::RecordingState::Paused : playing::RecordingState::Recording;
}

// Song titles are compared as the song segments keep them, trimmed.
bool same_song(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return unicode::trim(*a) == unicode::trim(*b);
}

void say_title(App& app, const std::string& title) {
    say(app, title, app.settings.announce_titles ? std::optional<std::uint8_t>(speech::title) : std::nullopt);
    app.shown_title = title;
}

void split_at(App& app, const std::string& title) {
    auto outcome = app.tuner->split_recording(title);
    if (auto* e = std::get_if<Error>(&outcome)) app.status(StatusKind::Action, e->fmt());
    // The last song's file is completed meanwhile; only a failure at its end is said.
    if (auto* done = std::get_if<split_outcome::Done>(&outcome))
        app.recordings_ending[done->finished] = RecordingEnd::Split;
}

}  // namespace

void handle_tuner_event(App& app, TunerEvent event) {
    std::visit(
        [&app](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, tuner_event::Started>) {
                const Instant now = app.now();
                app.audio_started = now;
                app.report_station = e.station_id;
                app.report_since = now;
                if (is_current(app, e.station_id)) app.status(StatusKind::Connection, app.tuner->current()->name);
            } else if constexpr (std::is_same_v<E, tuner_event::Title>) {
                if (!is_current(app, e.station_id)) return;
                app.stream_title = e.title;
                const std::string& name = app.tuner->current()->name;
                // Behind live the station text names the song heard; the playing status keeps it.
                if (!app.tuner->time_shifted()) status::set_station_text(app, e.title ? name + " - " + *e.title : name);
                app.heard.set_station(e.station_id);
                app.heard.push_title(e.title, e.heard_at);
                if (e.title && playing::seconds_behind_live(*app.tuner) < 1.0) split_at(app, *e.title);
            } else if constexpr (std::is_same_v<E, tuner_event::Announce>) {
                // Behind live the song is not heard yet: the playing status says its title when the
                // play position reaches it, and going back live says the one then heard.
                if (app.tuner->time_shifted()) return;
                say_title(app, e.text);
            } else if constexpr (std::is_same_v<E, tuner_event::RecordingFinished>) {
                app.recording_finished(e.recording, e.outcome);
            } else if constexpr (std::is_same_v<E, tuner_event::Reconnecting>) {
                say(app, "Connection lost. Reconnecting.", speech::urgent);
            } else if constexpr (std::is_same_v<E, tuner_event::Reconnected>) {
                say(app, "Reconnected",
                    app.settings.announce_actions ? std::optional<std::uint8_t>(speech::ordinary) : std::nullopt);
            } else if constexpr (std::is_same_v<E, tuner_event::Failed>) {
                std::string text = "Failed: " + e.text;
                const bool current = is_current(app, e.station_id);
                if (current) {
                    if (const auto& note = app.tuner->current()->details->unavailable) text += " - " + *note;
                }
                say(app, text, speech::urgent);
                if (current) {
                    // Nothing plays: no time played, no title, the failure on the status line.
                    app.audio_started.reset();
                    app.stream_title.reset();
                    app.shown_title.reset();
                    app.failure = text;
                    app.status_due.reset();
                    status::refresh(app, text, text);
                }
            }
            // Info and the start latency: nothing; the facts are read from the tuner when needed.
        },
        event);
}

void send_play_report(App& app, Instant now) {
    if (!app.report_station || !is_current(app, *app.report_station)) return;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - app.report_since) < report_after) return;
    std::string id = std::move(*app.report_station);
    app.report_station.reset();
    if (!app.settings.report_plays) return;
    // Only directories that count plays act on it; the answer is dropped.
    app.bridge.request<bool>(
        AliveFlag::make(), {},
        [](SourcesHandle sources, std::string station_id) -> rt::Async<bool> {
            co_await radio_browser::report_play(std::move(sources), std::move(station_id));
            co_return true;
        }(app.sources, std::move(id)));
}

void compose_playing_status(App& app, Instant now) {
    const auto& current = app.tuner->current();
    if (!current || app.failure) return;
    const double behind = playing::seconds_behind_live(*app.tuner);
    const bool paused = app.tuner->output_paused();
    const bool shifted = app.tuner->time_shifted();
    const std::string name = current->name;

    // Behind live, paused included, the title said and shown is the one of the song at the play
    // position; following live, the station's latest.
    std::string text;
    if (shifted) {
        std::optional<std::string> t;
        if (const auto line = app.tuner->timeline())
            t = segments::title_at(app.tuner->song_segments(), line->position_ms);
        if (t) {
            if (!same_song(app.shown_title, t)) say_title(app, *t);
            app.shown_title = t;
            if (behind >= 1.0) split_at(app, *t);
            text = name + " - " + *t;
        } else {
            app.shown_title.reset();
            text = name;
        }
    } else {
        // Back at the live edge, the song now heard may have come while the listener was behind
        // and gone unsaid. Otherwise it was said as it came: leaving the live edge (a pause) must
        // not say it again.
        if (app.heard_behind_live && app.stream_title && !same_song(app.shown_title, app.stream_title))
            say_title(app, *app.stream_title);
        app.shown_title = app.stream_title;
        text = app.stream_title ? name + " - " + *app.stream_title : name;
    }
    app.heard_behind_live = shifted;
    if (text != app.title_name) status::set_station_text(app, text);
    if (app.title_name.empty() || app.status_due) return;

    playing::Facts facts;
    if (app.audio_started)
        facts.played_seconds =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *app.audio_started).count());
    facts.behind_live = behind;
    facts.paused = paused;
    facts.recording = recording_state(*app.tuner);
    for (const auto& slot : app.tuner->slots())
        if (slot.station.id == current->id && slot.info) facts.stream_info = slot.info->describe();
    const std::string d = playing::details(facts);
    if (d.empty())
        status::refresh(app, app.title_name, app.title_name);
    else
        status::refresh(app, app.title_name + " - " + d, d);
}

}  // namespace sm
