#pragma once
// Song segments: the time-shift window divided into songs by the stream
// titles heard, the views cut from that list (spans, steps, lookups), and
// the worker that writes one segment to a file.
//
// Positions are milliseconds on the time axis of the current time-shift mode:
// the time-shift buffer's own position in PCM mode, the stream clock in
// replay mode. The list belongs to the tuner (GUI thread); the writer runs
// on the blocking pool and touches only the shared buffer or ring.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/model/settings.hpp"

namespace sm {

class EncodedRing;
class TimeshiftBuffer;

struct Segment {
    std::string title;  // trimmed
    std::uint64_t start = 0;
    bool operator==(const Segment&) const = default;
};

// One segment clipped to the held window; start < end.
struct SegmentSpan {
    std::string title;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const SegmentSpan&) const = default;
};

// One request to write segments, made by the tuner.
struct SegmentJob {
    // The PCM time-shift buffer, or the stream's encoded ring in replay mode.
    std::variant<std::shared_ptr<TimeshiftBuffer>, std::shared_ptr<EncodedRing>> source;
    std::filesystem::path folder;
    std::string station_name;
    RecordSettings settings;  // format, mp3_bitrate_kbps, mp3_vbr
    std::string extension;    // of the original format
    std::uint64_t live_ms = 0;
    std::uint64_t now = 0;  // seconds since 1970 when the request was made
    std::uint32_t rate = 0;

    bool replay() const { return std::holds_alternative<std::shared_ptr<EncodedRing>>(source); }
};

namespace segments {

struct ToLive {
    bool operator==(const ToLive&) const = default;
};
struct NoneInDirection {
    bool operator==(const NoneInDirection&) const = default;
};
using Step = std::variant<SegmentSpan, ToLive, NoneInDirection>;

enum class Which { Previous, Current, Next };

// A title that applies at `at`; `live` is the live position when it came,
// `oldest` the oldest position held.
void push(std::deque<Segment>& segments, std::string_view title, std::uint64_t live, std::uint64_t at,
          std::uint64_t oldest);
void push_at(std::deque<Segment>& segments, std::string_view title, std::uint64_t at, std::uint64_t oldest);
// The segments as ordered spans inside [oldest, live).
std::vector<SegmentSpan> snapshot(const std::deque<Segment>& segments, std::uint64_t oldest,
                                  std::uint64_t live);
// Whether a song is known in [oldest, live]: a span of the snapshot, or the latest title when it
// came at the live edge itself and no audio after it is held yet.
bool any_known(const std::deque<Segment>& segments, std::uint64_t oldest, std::uint64_t live);
std::optional<std::string> title_at(const std::deque<Segment>& segments, std::uint64_t position);
// The song to step to from a position; back within the first 3 s of a song
// goes to the one before.
Step step(const std::vector<SegmentSpan>& spans, std::uint64_t position, bool forward, bool behind_live);
std::optional<SegmentSpan> find(const std::vector<SegmentSpan>& spans, std::uint64_t position, Which which);

// Writes one span to a file named after the station, the title and the time
// the song began; returns its path.
Result<std::filesystem::path> write_worker(const SegmentJob& job, const SegmentSpan& span);
// Each span in order; the first error ends the run (files written stay).
Result<std::vector<std::filesystem::path>> write_all(const SegmentJob& job,
                                                     const std::vector<SegmentSpan>& spans);

}  // namespace segments
}  // namespace sm
