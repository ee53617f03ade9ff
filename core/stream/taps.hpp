#pragma once
// Where a station's data must also go besides its PCM ring: the tuner fills
// this table; the stream task and the decode thread read their station's
// entry for every chunk and every block of audio.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/media/encoded_ring.hpp"
#include "core/media/record.hpp"
#include "core/media/timeshift.hpp"

namespace sm {

// Every member is optional and shared; an absent one skips its writes.
struct StreamTaps {
    std::shared_ptr<TimeshiftBuffer> pcm;
    std::shared_ptr<TimeshiftBuffer> recognition;
    std::shared_ptr<RecorderSlot> recorder;
    std::optional<StreamClock> clock;
    std::shared_ptr<PlayCursor> cursor;

    // The listener hears live audio: no cursor, or one at the live edge and not paused.
    bool follows_live() const {
        return !cursor || (!cursor->get_mark() && !cursor->paused.load(std::memory_order_relaxed));
    }

    // The stream task, for each received piece: the original-format recording
    // while the listener hears live audio (behind live the tuner copies from
    // the buffer instead), then the stream's encoded ring, stamped by its clock.
    void write_received(std::span<const std::uint8_t> piece,
                        std::optional<std::string_view> codec_hint) const;
    // The decode thread, for each decoding step: the bytes the decoder used,
    // into the live time-shift buffer's encoded part, stamped with the
    // position at which their audio will begin.
    void write_consumed(std::span<const std::uint8_t> bytes) const;
    // The decode thread, after the ring push: the time-shift and recognition
    // buffers, and the PCM recording while the listener hears live audio.
    void write_decoded(std::span<const float> samples) const;
};

// Station id to taps, under one mutex held for a single look-up, insert or removal.
class TapsMap {
public:
    // Copies of the station's handles; nothing when it has no entry.
    std::optional<StreamTaps> lookup(std::string_view station_id) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(station_id);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    // Inserts or replaces; a replaced entry's handles are released outside the lock.
    void insert(const std::string& station_id, StreamTaps taps) {
        std::lock_guard lock(mutex_);
        std::swap(map_[station_id], taps);
    }
    void remove(std::string_view station_id) {
        std::optional<StreamTaps> gone;
        std::lock_guard lock(mutex_);
        auto it = map_.find(station_id);
        if (it == map_.end()) return;
        gone = std::move(it->second);
        map_.erase(it);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, StreamTaps, std::less<>> map_;
};

}  // namespace sm
