// Time-shift control: the timeline, going live, seeking, pausing and the
// jumps between songs, on either buffer.

#include "core/tuner/tuner.hpp"

#include <algorithm>
#include <limits>

namespace sm {

// ---------------------------------------------------------------- time-shift

std::optional<Timeline> Tuner::timeline() const {
    // No PCM buffer means no timeline.
    if (!pcm_) return std::nullopt;
    if (replay_) {
        // One reading of the clock, so that following live the position is the live edge itself.
        const std::uint64_t live = replay_->live_ms();
        return Timeline{replay_->oldest_ms(), live, replay_->position_ms(live)};
    }
    const std::uint64_t r = std::max<std::uint32_t>(pcm_->rate(), 1);
    const std::uint64_t live_frame = pcm_->total_frames();
    // Live, the play position is the mark, or, without one, behind_live_frames; frames become
    // milliseconds through a rate floored at 1.
    const std::uint64_t play = cursor_->get_mark().value_or(cursor_->behind_live_frames(*pcm_));
    return Timeline{pcm_->oldest_frame() * 1000 / r, live_frame * 1000 / r, play * 1000 / r};
}

void Tuner::stop_pump() {
    pump_recording();
    pump_active_ = false;
}

void Tuner::restart_replay(std::uint64_t at_ms) {
    auto buffer = replay_->seek(at_ms);
    send(PlayerCommand::AttachTimeshift{buffer, replay_->cursor()});
    send(PlayerCommand::SeekBy{-180});
    // pcm_ and cursor_ are replaced after the player gets the new buffer, so later timeline reads
    // use it.
    pcm_ = std::move(buffer);
    cursor_ = replay_->cursor();
}

void Tuner::go_live() {
    stop_pump();
    if (replay_) {
        paused_at_.reset();
        auto buffer = replay_->restart_live();
        send(PlayerCommand::AttachTimeshift{buffer, replay_->cursor()});
        pcm_ = std::move(buffer);
        cursor_ = replay_->cursor();
    } else {
        send(PlayerCommand::GoLive{});
    }
}

void Tuner::seek_by(std::int32_t s) {
    stop_pump();
    if (!replay_) {
        send(PlayerCommand::SeekBy{s});
        return;
    }
    // The target is clamped at zero and at the oldest kept millisecond: from 5000 ms, s = -10
    // gives -5000, hence 0, then the oldest.
    const std::int64_t wanted = static_cast<std::int64_t>(replay_->position_ms()) + std::int64_t{s} * 1000;
    const std::uint64_t target =
        std::max<std::uint64_t>(wanted > 0 ? static_cast<std::uint64_t>(wanted) : 0, replay_->oldest_ms());
    // Forward to or past live goes live; past the loaded buffer end rebuilds it there; inside it
    // the player seeks itself. Backward, only a target before the buffer start rebuilds.
    if (s > 0) {
        if (target >= replay_->live_ms())
            go_live();
        else if (target > replay_->buffer_end_ms())
            restart_replay(target);
        else
            send(PlayerCommand::SeekBy{s});
    } else if (s < 0) {
        if (target < replay_->buffer_start_ms())
            restart_replay(target);
        else
            send(PlayerCommand::SeekBy{s});
    } else {
        send(PlayerCommand::SeekBy{0});
    }
}

void Tuner::set_paused(bool paused) {
    if (!replay_) {
        send(PlayerCommand::SetPaused{paused});
    } else if (paused) {
        // The paused position is kept so that resuming can rebuild the buffer if its start has
        // moved past it meanwhile.
        paused_at_ = replay_->position_ms();
        send(PlayerCommand::SetPaused{true});
    } else {
        const auto at = std::exchange(paused_at_, std::nullopt);
        if (at && *at < replay_->buffer_start_ms())
            restart_replay(*at);
        else
            send(PlayerCommand::SetPaused{false});
    }
}

void Tuner::seek_to_start() {
    stop_pump();
    if (replay_)
        restart_replay(replay_->oldest_ms());
    else
        send(PlayerCommand::SeekBy{std::numeric_limits<std::int32_t>::min()});
}

SegmentJump Tuner::jump_segment(bool forward) {
    const auto t = timeline();
    if (!t) return segments::NoneInDirection{};
    const auto spans = segments::snapshot(segments_, t->oldest_ms, t->live_ms);
    auto step = segments::step(spans, t->position_ms, forward, time_shifted());
    const auto* target = std::get_if<SegmentSpan>(&step);
    if (!target) return step;
    stop_pump();
    if (replay_) {
        paused_at_.reset();
        restart_replay(target->start);
    } else {
        const std::uint64_t r = pcm_->rate();
        // Milliseconds to frames, rounded up: 1234 ms at 44100 Hz is 54419.4 frames, giving 54420.
        const std::uint64_t frame = (target->start * r + 999) / 1000;
        // The mark is set before the seek is sent, so the timeline reports the target at once.
        cursor_->set_mark(frame);
        send(PlayerCommand::SeekTo{frame});
    }
    return step;
}

std::optional<SegmentBounds> Tuner::segment_bounds(segments::Which which) const {
    const auto t = timeline();
    if (!t) return std::nullopt;
    return segments::find(segments::snapshot(segments_, t->oldest_ms, t->live_ms), t->position_ms, which);
}

bool Tuner::knows_songs() const {
    const auto t = timeline();
    return t && segments::any_known(segments_, t->oldest_ms, t->live_ms);
}

}  // namespace sm
