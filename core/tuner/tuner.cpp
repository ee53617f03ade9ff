// The tuner's own life: building it and its ports, the settings and taps
// it holds, the 50 ms tick and the engine's events about its streams.

#include "core/tuner/tuner.hpp"

#include <algorithm>
#include <limits>

#include "core/net/net.hpp"
#include "core/tuner/durations.hpp"

namespace sm {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tuner_time::elapsed;
using tuner_time::whole_seconds;
using tuner_time::offset_ms;

// Only these three exact codec names count; `on_info` relies on this to decide whether the
// recorder's extension can come from the codec alone, passing an empty address.
bool is_codec_named(std::string_view codec) { return codec == "AAC" || codec == "MP3" || codec == "MP2"; }

}  // namespace

// ---------------------------------------------------------------- construction

Tuner::Tuner(EngineContext engine, TunerPorts ports, chan::Sender<TunerEvent> events)
    : engine_(std::move(engine)), ports_(std::move(ports)), events_(std::move(events)) {
    // Each stream's callback (see `spawn_stream`) sends its slot's `stream_id` with the event, and
    // `tick` drains them on the GUI thread; being unbounded, a send never waits for the GUI.
    std::tie(engine_events_tx_, engine_events_rx_) = chan::unbounded<std::pair<std::uint64_t, StreamEvent>>();
    // Recognition replies come back here and are taken only in `tick`.
    std::tie(recognition_tx_, recognition_rx_) = chan::unbounded<RecognitionReply>();
    // Ports left empty get their default here, so a test supplies only the ones it replaces.
    if (!ports_.services) ports_.services = std::make_shared<NoNowPlaying>();
    if (!ports_.start_stream) ports_.start_stream = &Engine::start_stream;
    if (!ports_.wall_clock) ports_.wall_clock = [] { return std::chrono::system_clock::now(); };
    if (!ports_.hosts) ports_.hosts = HostTable::process();
    if (!ports_.warm_hosts) {
        // The runtime is captured by value; without one the hosts are silently not looked up, and
        // the look-up task is detached so nothing waits on it.
        ports_.warm_hosts = [runtime = engine_.runtime](std::vector<std::string> hosts) {
            if (runtime) rt::spawn(runtime, net::warm_hosts(std::move(hosts))).detach();
        };
    }
}

// Besides the replay and recording, the attached station's taps leave the engine's table, so the
// engine stops writing into this tuner's buffers.
Tuner::~Tuner() {
    // Joins the replay thread; a recording's writer completes its file on its own.
    drop_replay();
    if (auto open = take_recording()) let_go(std::move(*open));
    if (attached_) remove_taps(*attached_);
}

// Linear search that returns the first match, or nullptr. The pointer into `slots_` goes stale
// once the vector changes (`push_back`, erase).
StreamSlot* Tuner::slot_of(std::string_view station_id) {
    for (auto& slot : slots_)
        if (slot.station.id == station_id) return &slot;
    return nullptr;
}

// Erasing destroys the slot and with it its stream handle.
void Tuner::keep_slots(const std::function<bool(const StreamSlot&)>& keep) {
    std::erase_if(slots_, [&](const StreamSlot& s) { return !keep(s); });
}

// A copy taken under the cell's lock; nullopt until `apply_settings` has run.
std::optional<Settings> Tuner::settings_copy() const {
    if (!settings_) return std::nullopt;
    std::lock_guard lock(settings_->mutex);
    return settings_->value;
}

// The value is copied under the lock and the lock is released before any work. Titles still
// waiting are re-timed with the new offset: `due_ms` is recomputed from `base_ms`, and the
// wall-clock due time uses only a positive offset. Offset 4 gives arrived + 4 s; offset -3 gives
// arrived itself, so a title is never due before it came.
void Tuner::apply_settings(const std::shared_ptr<SettingsCell>& settings) {
    Settings copy;
    {
        std::lock_guard lock(settings->mutex);
        copy = settings->value;
    }
    for (auto& p : pending_titles_) {
        const std::int8_t offset = copy.station_metadata_offset(p.station_id).value_or(0);
        p.due_ms = offset_ms(p.base_ms, offset);
        p.due = p.arrived + seconds{std::max<std::int8_t>(offset, 0)};
    }
    settings_ = settings;
}

// ---------------------------------------------------------------- taps

void Tuner::set_taps(const std::string& station_id, StreamTaps taps) { engine_.taps->insert(station_id, std::move(taps)); }

void Tuner::remove_taps(std::string_view station_id) { engine_.taps->remove(station_id); }

// In replay mode the replay thread fills `pcm_` from the encoded ring, so the engine gets no PCM
// tap then. The cursor is handed out only together with a buffer.
StreamTaps Tuner::taps() const {
    StreamTaps t;
    if (!replay_) t.pcm = pcm_;
    t.recognition = recognition_buffer_;
    t.recorder = recorder_;
    t.clock = clock_;
    if (pcm_) t.cursor = cursor_;
    return t;
}

// ---------------------------------------------------------------- tick

void Tuner::tick(Instant now, std::span<const StartReport> reports) {
    // The recording pump runs before anything this tick changes the buffers.
    pump_recording();

    while (auto message = engine_events_rx_.try_recv()) on_engine_event(message->first, std::move(message->second), now);

    // Runs after the engine events, so a title that arrived this tick and is already due is
    // released now.
    release_titles(now);

    while (auto reply = recognition_rx_.try_recv()) recognition_result(std::move(*reply), now);
    // Recognition starts at once if it never ran, then every 45 whole seconds, never while a
    // request is in flight.
    if (!recognizing_ && (!last_recognition_ || whole_seconds(elapsed(now, *last_recognition_)) >= 45))
        recognition_trigger(now);

    // A report counts only if its token matches the current start's generation; reports of an
    // earlier attach are ignored. The exchange clears the start, so a second matching report does
    // nothing. The wait is clamped to the `uint32` range before StartLatency, which is sent before
    // Started.
    for (const auto& report : reports) {
        if (!pending_start_ || report.token != pending_start_->generation) continue;
        const PendingStart start = *std::exchange(pending_start_, std::nullopt);
        const auto waited = duration_cast<milliseconds>(elapsed(report.at, start.at)).count();
        const auto ms = static_cast<std::uint32_t>(
            std::min<std::int64_t>(waited, std::numeric_limits<std::uint32_t>::max()));
        emit(tuner_event::StartLatency{start.warm, ms, start.station_id});
        emit(tuner_event::Started{start.station_id});
    }
    // Runs after the reports, so a start confirmed this tick is not also failed.
    check_unplayed_start(now);

    // A deferred tune is warmed only once 100 ms pass with no newer tune. Tunes at 0 ms and 60 ms
    // defer; the first tick at or after 160 ms warms the last tune's neighbours and attaches it at
    // `pending_attach_at_`.
    if (last_tune_ && elapsed(now, *last_tune_) >= milliseconds{100} && pending_neighbours_) {
        const auto stations = *std::exchange(pending_neighbours_, std::nullopt);
        warm_streams(pending_attach_at_, stations);
    }

    // From 25 whole seconds after the last tune, every warm neighbour is dropped; only the current
    // station's slot stays.
    if (last_tune_ && whole_seconds(elapsed(now, *last_tune_)) >= 25)
        keep_slots([&](const StreamSlot& s) { return current_ && s.station.id == current_->id; });

    if (auto text = title_hold_.poll(now)) emit(tuner_event::Announce{std::move(*text)});
}

// Each tick adds the time since the last sighting, capped at `unplayed_beat`, so one long gap
// between ticks cannot fail a start alone. With a 100 ms beat and 50 ms ticks each adds 50 ms; a 2
// s stall adds 100 ms. Any tick where the conditions fail resets the count.
void Tuner::check_unplayed_start(Instant now) {
    if (!pending_start_) return;
    // Only the output can be the cause: the ring holds what the output needs to start (a slow
    // server still connecting or buffering does not count), and the listener has not paused
    // it (the output marks a pause it has taken; a dead one never does).
    const StreamSlot* slot = slot_of(pending_start_->station_id);
    // The amount the output needs before it starts, read from a shared atomic.
    const std::uint64_t needed = buffer::start_ms.load(std::memory_order_relaxed);
    const std::uint64_t held = slot ? slot->ring->buffered_ms() : 0;
    PendingStart& pending = *pending_start_;
    // `held == 0` also covers a station with no slot.
    if (held == 0 || held < needed || output_paused()) {
        pending.unplayed = {};
        pending.unplayed_seen.reset();
        return;
    }
    if (pending.unplayed_seen)
        pending.unplayed += std::min<std::chrono::nanoseconds>(elapsed(now, *pending.unplayed_seen),
                                                               engine_.timings.unplayed_beat);
    pending.unplayed_seen = now;
    // The start is failed only once the unplayed time reaches `unplayed_start`.
    if (pending.unplayed < engine_.timings.unplayed_start) return;

    const PendingStart start = *std::exchange(pending_start_, std::nullopt);
    // `slot` is non-null here, since `held` was above zero; the name is copied before the slot is
    // erased.
    const std::string name = slot->station.name;
    // As a failed stream: its slot goes, so that playing it again starts anew; and nothing of
    // it sounds should the output come back.
    keep_slots([&](const StreamSlot& s) { return s.station.id != start.station_id; });
    // Generation 0 with no ring detaches the output from any source.
    send(PlayerCommand::SetSource{nullptr, 0});
    emit(tuner_event::Failed{start.station_id, name, "the audio output is not responding"});
}

// Events of slots already removed are dropped; ids come from `counter_`, so an old stream's id
// never matches a new slot.
void Tuner::on_engine_event(std::uint64_t stream_id, StreamEvent event, Instant now) {
    auto it = std::ranges::find_if(slots_, [&](const StreamSlot& s) { return s.stream_id == stream_id; });
    if (it == slots_.end()) return;
    StreamSlot& slot = *it;
    // Both are taken before the visit because the Failed case erases the slot, after which `slot`
    // and `it` dangle.
    const bool is_current = current_ && current_->id == slot.station.id;
    const std::string id = slot.station.id;
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, stream_event::Title>) {
                // Titles of warm, not-current stations are only stored, so that tuning to them
                // shows the title at once.
                slot.title = e.text;
                if (is_current) place_title(id, e.text, now);
            } else if constexpr (std::is_same_v<E, stream_event::Info>) {
                slot.info = e.info;
                if (is_current) on_info(slot, e.info);
            } else if constexpr (std::is_same_v<E, stream_event::Buffering>) {
                slot.reconnecting = true;
                if (is_current) emit(tuner_event::Reconnecting{id});
            } else if constexpr (std::is_same_v<E, stream_event::Resumed>) {
                slot.reconnecting = false;
                if (is_current) emit(tuner_event::Reconnected{id});
            } else if constexpr (std::is_same_v<E, stream_event::Failed>) {
                const std::string name = slot.station.name;
                slots_.erase(it);
                if (is_current) emit(tuner_event::Failed{id, name, e.text});
            }
        },
        event);
}

// The recorder slot is shared with the player through SetRecorder, hence its mutex.
void Tuner::on_info(StreamSlot& slot, const StreamInfo& info) {
    if (recorder_) {
        // The facts decide where an "as received" file begins (the stream may
        // not have said its type), then its extension.
        std::lock_guard lock(recorder_->mutex);
        if (recorder_->recorder) {
            recorder_->recorder->set_stream_info(info);
            if (is_codec_named(info.codec))
                (void)recorder_->recorder->set_extension(record::extension_for(info.codec, ""));
        }
    }
    emit(tuner_event::Info{slot.station.id, info});

    // The mode switch needs the encoded ring's clock and the current station attached. A stream
    // found replayable moves to replay from the ring; one found not replayable leaves replay for
    // an in-memory buffer, which needs settings for its length.
    if (!clock_ || !current_ || attached_ != current_->id || !slot.info) return;
    bool switched = false;
    if (slot.info->replayable && !replay_ && ring_) {
        replay_mode(engine_.output_rate);
        switched = true;
    } else if (!slot.info->replayable && replay_) {
        if (const auto settings = settings_copy()) {
            pcm_mode(engine_.output_rate, settings->timeshift_minutes_for(current_->id));
            switched = true;
        }
    }
    if (!switched) return;
    // After a switch the engine is re-tapped into the new buffers. Segments and waiting titles are
    // cleared because their positions refer to the old buffer, and the known title is placed again
    // at the live edge.
    set_taps(current_->id, taps());
    segments_.clear();
    pending_titles_.clear();
    if (slot.title)
        if (auto t = timeline()) segments::push_at(segments_, *slot.title, t->live_ms, t->oldest_ms);
}

}  // namespace sm
