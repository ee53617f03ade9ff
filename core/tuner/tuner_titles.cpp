// Titles: holding a new title back by the station's metadata offset, the
// announcement debounce after a tune, and the scrobble of the song before.

#include "core/tuner/tuner.hpp"

#include <algorithm>

#include "core/base/unicode.hpp"
#include "core/tuner/durations.hpp"

namespace sm {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using tuner_time::elapsed;
using tuner_time::offset_ms;

// Splits at the first " - ": "Artist - Song - Live" gives ("Artist", "Song - Live"); without it
// the artist is empty and the whole title is the track.
std::pair<std::string, std::string> split_artist_track(std::string_view title) {
    const auto sep = title.find(" - ");
    if (sep == std::string_view::npos) return {"", std::string(unicode::trim(title))};
    return {std::string(unicode::trim(title.substr(0, sep))), std::string(unicode::trim(title.substr(sep + 3)))};
}

}  // namespace

// ---------------------------------------------------------------- title hold

bool TitleDebounce::holding(Instant now) const {
    // Holding lasts 1.5 s after since_ was set.
    return since_ && elapsed(now, *since_) < milliseconds{1500};
}

// While holding, each offer replaces the held text, so only the last survives; after the hold ends
// the text passes through and since_ is cleared.
std::optional<std::string> TitleDebounce::offer(std::optional<std::string> text, Instant now) {
    if (holding(now)) {
        held_ = std::move(text);
        return std::nullopt;
    }
    since_.reset();
    return text;
}

std::optional<std::string> TitleDebounce::poll(Instant now) {
    // Hands out the held text once, after the hold ends; it may be empty.
    if (!since_ || holding(now)) return std::nullopt;
    since_.reset();
    return std::exchange(held_, std::nullopt);
}

// ---------------------------------------------------------------- titles

std::int8_t Tuner::metadata_offset(const std::string& station_id) const {
    const auto settings = settings_copy();
    return settings ? settings->station_metadata_offset(station_id).value_or(0) : 0;
}

void Tuner::place_title(const std::string& station_id, std::optional<std::string> title, Instant now) {
    const std::int8_t offset = metadata_offset(station_id);
    const auto t = timeline();
    const std::uint64_t base = t ? t->live_ms : 0;
    const std::uint64_t due_ms = offset_ms(base, offset);
    // A positive offset queues the title until both its wall-clock due time and the play position
    // at due_ms are reached.
    if (offset > 0 && (!t || t->position_ms < due_ms)) {
        pending_titles_.push_back(PendingTitle{t.has_value(), t ? t->oldest_ms : 0, station_id, std::move(title), now,
                                               now + seconds{offset}, base, due_ms});
        return;
    }
    std::optional<TitlePosition> position;
    if (t) position = TitlePosition{t->oldest_ms, t->live_ms, due_ms, t->position_ms};
    // Without a timeline a negative offset backdates the title by that many seconds.
    const nanoseconds lateness = offset < 0 && !t ? nanoseconds{seconds{-offset}} : nanoseconds{0};
    on_title(station_id, std::move(title), now, position, lateness);
}

void Tuner::release_titles(Instant now) {
    if (pending_titles_.empty()) return;
    const auto t = timeline();
    // A stable sort keeps titles with equal due times in arrival order.
    std::ranges::stable_sort(pending_titles_, {}, &PendingTitle::due);
    while (!pending_titles_.empty()) {
        const PendingTitle& first = pending_titles_.front();
        // The first entry not yet due stops the loop, so later ones wait too.
        if (now < first.due) break;
        if (t && t->position_ms < first.due_ms) break;
        PendingTitle entry = std::move(pending_titles_.front());
        pending_titles_.erase(pending_titles_.begin());
        // Titles of a station no longer playing are dropped.
        if (!current_ || current_->id != entry.station_id) continue;
        std::optional<TitlePosition> position;
        nanoseconds lateness{0};
        if (t && entry.had_timeline)
            position = TitlePosition{entry.oldest_ms, entry.base_ms, entry.due_ms, t->position_ms};
        else if (!t)
            lateness = elapsed(now, entry.due);
        on_title(entry.station_id, std::move(entry.title), now, position, lateness);
    }
}

void Tuner::on_title(const std::string& station_id, std::optional<std::string> title, Instant now,
                     std::optional<TitlePosition> position, nanoseconds lateness) {
    nanoseconds behind = lateness;
    if (position) {
        segments::push(segments_, title.value_or(""), position->live_ms, position->due_ms, position->oldest_ms);
        // How far play is past the title's due point: position 65000 ms with due 60000 ms gives 5
        // s, by which heard_at and started are backdated.
        behind = position->position_ms > position->due_ms
                     ? duration_cast<nanoseconds>(milliseconds{position->position_ms - position->due_ms})
                     : nanoseconds{0};
    }
    const WallTime wall = ports_.wall_clock();
    const WallTime heard_at = wall - duration_cast<WallTime::duration>(behind);
    const Instant started = now - behind;

    // Two missing titles, or two equal texts, count as the same song.
    const bool same = (!title && !last_title_) || (title && last_title_ && last_title_->first == *title);
    if (!same) {
        auto previous = std::exchange(last_title_, std::nullopt);
        if (previous) {
            const auto played = duration_cast<seconds>(elapsed(started, previous->second));
            // The previous song is scrobbled only when it played at least 60 s, from its start to
            // this title's start.
            if (played.count() >= 60) scrobble_previous(previous->first, played);
        }
        if (title) last_title_ = std::pair{*title, started};
    }
    emit(tuner_event::Title{heard_at, title, station_id});
    if (auto text = title_hold_.offer(std::move(title), now)) emit(tuner_event::Announce{std::move(*text)});
}

void Tuner::scrobble_previous(const std::string& title, seconds played) {
    const auto settings = settings_copy();
    if (!settings || !current_ || !settings->scrobble_enabled_for(current_->id)) return;
    auto [artist, track] = split_artist_track(title);
    if (track.empty()) return;
    const auto since_epoch = duration_cast<seconds>(ports_.wall_clock().time_since_epoch()).count();
    // The scrobble time is its start: now minus the time played, clamped at 0.
    const std::int64_t at = since_epoch - played.count();
    ports_.services->scrobble(settings->scrobble, std::move(artist), std::move(track),
                              at > 0 ? static_cast<std::uint64_t>(at) : 0);
}

}  // namespace sm
