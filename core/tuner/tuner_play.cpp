// Playing a station: tuning to it, attaching its buffers (time-shift in
// memory or replayed from the encoded ring), and stopping.

#include "core/tuner/tuner.hpp"

#include <algorithm>

namespace sm {

void Tuner::drop_replay() {
    if (replay_) replay_->stop();
    replay_.reset();
}

// ---------------------------------------------------------------- playing

void Tuner::play(const Station& station, std::vector<Station> neighbours, bool defer, Instant now) {
    // Changing station tears down the old station's buffers and titles first.
    if (current_ && current_->id != station.id) {
        pending_titles_.clear();
        stop_output();
    }
    title_hold_.reset(now);
    pending_neighbours_.reset();

    // There are three cases: the same station already has a slot (nothing to attach); a warm slot
    // exists (attach it now); or there is no slot (start a stream later with `attach_at`).
    std::optional<Instant> attach_at = now;
    StreamSlot* slot = slot_of(station.id);
    if (current_ && current_->id == station.id && slot) {
        attach_at.reset();
    } else if (slot) {
        // The warm stream's backlog is trimmed to the start amount so playback begins near live.
        slot->ring->trim_to_ms(buffer::start_ms.load(std::memory_order_relaxed));
        // These are copied out while `slot` still points into `slots_`.
        const auto ring = slot->ring;
        const auto title = slot->title;
        const bool reconnecting = slot->reconnecting;
        attach_buffers(station, ring, now, true);
        place_title(station.id, title, now);
        if (reconnecting) emit(tuner_event::Reconnecting{station.id});
        title_hold_.offer(title, now);
        attach_at.reset();
    } else {
        // With a recording running, the buffers are kept, so `attach_buffers` later finds the
        // station attached and reuses them.
        if (attached_ == station.id && !(recorder_ && recorder_->is_recording())) stop_output();
        send(PlayerCommand::Tune{});
        pending_start_.reset();
    }

    current_ = station;
    // Only this station and its neighbours keep their streams.
    keep_slots([&](const StreamSlot& s) {
        if (s.station.id == station.id) return true;
        return std::ranges::any_of(neighbours, [&](const Station& n) { return n.id == s.station.id; });
    });
    if (defer) {
        pending_neighbours_ = std::move(neighbours);
        pending_attach_at_ = attach_at;
    } else {
        warm_streams(attach_at, neighbours);
    }
}

// Removing the station's slot makes `play` open a new connection.
void Tuner::play_fresh(const Station& station, Instant now) {
    last_tune_ = now;
    keep_slots([&](const StreamSlot& s) { return s.station.id != station.id; });
    play(station, {}, false, now);
}

bool Tuner::rename(std::string_view station_id, const std::string& name, const std::optional<std::string>& info) {
    auto edit = [&](Station& s) {
        if (s.id != station_id) return false;
        s.name = name;
        s.info = info;
        return true;
    };
    // Every copy is edited: warm slots, deferred neighbours and the current station. Only the last
    // edit decides the result.
    for (StreamSlot& slot : slots_) edit(slot.station);
    if (pending_neighbours_)
        for (Station& s : *pending_neighbours_) edit(s);
    return current_ && edit(*current_);
}

void Tuner::attach_buffers(const Station& station, std::shared_ptr<PcmRing> ring, Instant now, bool warm) {
    // Each attach gets a fresh generation, which a StartReport must carry to count.
    const std::uint64_t generation = ++counter_;
    send(PlayerCommand::SetSource{std::move(ring), generation});
    pending_start_ = PendingStart{station.id, now, generation, warm};
    // On re-attaching the same station, its buffers are reused and the time-shift is given back to
    // the player.
    if (attached_ == station.id) {
        if (pcm_) {
            send(PlayerCommand::AttachTimeshift{pcm_, cursor_});
            paused_at_.reset();
        }
        return;
    }
    stop_output();
    const auto settings = settings_copy();
    // Without settings, no buffers are made and `attached_` stays empty.
    if (!settings) return;
    const std::uint32_t minutes = settings->timeshift_minutes_for(station.id);
    const std::uint32_t rate = engine_.output_rate;
    recorder_ = std::make_shared<RecorderSlot>();
    if (settings->recognition_enabled_for(station.id))
        recognition_buffer_ = TimeshiftBuffer::with_seconds(rate, 90);
    // With time-shift on and the encoded ring chosen, the mode is replay unless the stream is
    // already known not to be replayable.
    if (minutes > 0) {
        if (settings->timeshift.encoded_ring) {
            ring_ = EncodedRing::make(settings->timeshift.encoded_ring_bytes());
            clock_ = StreamClock{ring_, now};
            const StreamSlot* slot = slot_of(station.id);
            if (slot && slot->info && !slot->info->replayable)
                pcm_mode(rate, minutes);
            else
                replay_mode(rate);
        } else {
            pcm_mode(rate, minutes);
        }
    }
    attached_ = station.id;
    set_taps(station.id, taps());
}

// Any replay is dropped first. With 0 minutes there is no time-shift buffer at all.
void Tuner::pcm_mode(std::uint32_t rate, std::uint32_t minutes) {
    drop_replay();
    send(PlayerCommand::SetRecorder{recorder_});
    paused_at_.reset();
    // The replay's buffer must not stay attached as if it were ours.
    pcm_.reset();
    cursor_.reset();
    if (minutes == 0) return;
    pcm_ = TimeshiftBuffer::with_minutes(rate, minutes);
    cursor_ = std::make_shared<PlayCursor>();
    send(PlayerCommand::AttachTimeshift{pcm_, cursor_});
}

// The new replay is attached before the old one is stopped, so the output is never left on a
// stopped replay's buffer.
void Tuner::replay_mode(std::uint32_t rate) {
    auto cursor = std::make_shared<PlayCursor>();
    auto replay = Replay::start(ring_, *clock_, cursor, rate);
    auto buffer = replay->buffer();
    send(PlayerCommand::AttachTimeshift{buffer, cursor});
    send(PlayerCommand::SetRecorder{recorder_});
    pcm_ = std::move(buffer);
    cursor_ = std::move(cursor);
    if (replay_) replay_->stop();
    replay_ = std::move(replay);
    paused_at_.reset();
}

void Tuner::stop_output() {
    // The pump runs first, so audio still owed to an original-format recording is copied before
    // the recording is let go.
    pump_recording();
    if (auto open = take_recording()) let_go(std::move(*open));
    if (attached_) remove_taps(*std::exchange(attached_, std::nullopt));
    drop_replay();
    send(PlayerCommand::SetRecorder{nullptr});
    paused_at_.reset();
    ring_.reset();
    clock_.reset();
    pcm_.reset();
    cursor_.reset();
    recognition_buffer_.reset();
    recorder_.reset();
    record_song_.reset();
    pump_seq_.reset();
    pump_active_ = false;
    segments_.clear();
    pending_titles_.clear();
    last_title_.reset();
}

// Unlike `stop_output`, this also detaches the source, drops every warm stream and forgets the
// current station.
void Tuner::stop() {
    stop_output();
    send(PlayerCommand::SetSource{nullptr, 0});
    pending_start_.reset();
    slots_.clear();
    pending_titles_.clear();
    current_.reset();
    pending_neighbours_.reset();
}

}  // namespace sm
