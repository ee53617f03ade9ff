#pragma once
// The playback controller the GUI steps every tick: which station plays, the
// warm streams of its neighbours, the attached station's buffers (time-shift,
// recognition, recorder), titles and the events the GUI hears of.
//
// Only the GUI thread touches a Tuner. Every operation takes the monotonic
// `now` from its caller, and everything outside (the audio output, starting
// streams, host look-ups, recognition, scrobbling, the wall clock) is reached
// through the ports given at construction, so a test drives it by hand.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/channel.hpp"
#include "core/media/decode.hpp"
#include "core/media/encoded_ring.hpp"
#include "core/media/output.hpp"
#include "core/media/record.hpp"
#include "core/media/replay.hpp"
#include "core/media/segments.hpp"
#include "core/media/timeshift.hpp"
#include "core/model/settings.hpp"
#include "core/model/station.hpp"
#include "core/stream/engine.hpp"
#include "core/stream/taps.hpp"
#include "core/tuner/events.hpp"
#include "core/tuner/ports.hpp"

namespace sm {

struct StreamSlot {
    Station station;
    std::optional<std::string> title;
    std::optional<StreamInfo> info;
    std::shared_ptr<PcmRing> ring;
    std::unique_ptr<StreamHandle> handle;
    std::uint64_t stream_id = 0;
    bool reconnecting = false;
};

struct PendingStart {
    std::string station_id;
    Instant at;
    std::uint64_t generation = 0;
    bool warm = false;
    // How long the ticks have found the station's audio waiting for the output, unplayed,
    // and when they last did.
    std::chrono::nanoseconds unplayed{0};
    std::optional<Instant> unplayed_seen;
};

struct PendingTitle {
    bool had_timeline = false;
    std::uint64_t oldest_ms = 0;
    std::string station_id;
    std::optional<std::string> title;
    Instant arrived;
    Instant due;
    std::uint64_t base_ms = 0;
    std::uint64_t due_ms = 0;
};

struct Timeline {
    std::uint64_t oldest_ms = 0;
    std::uint64_t live_ms = 0;
    std::uint64_t position_ms = 0;
    bool operator==(const Timeline&) const = default;
};

struct TitlePosition {
    std::uint64_t oldest_ms = 0;
    std::uint64_t live_ms = 0;
    std::uint64_t due_ms = 0;
    std::uint64_t position_ms = 0;
};

// Where and how a recording of the playing station is written.
struct RecordTarget {
    Settings settings;
    std::filesystem::path folder;
    RecordFormat format = RecordFormat::Original;
    std::string extension;
};

// The number of a recording the tuner let go of; its RecordingFinished event carries it.
using RecordingId = std::uint64_t;

namespace split_outcome {
struct NotApplicable {
    bool operator==(const NotApplicable&) const = default;
};
struct Done {
    RecordingId finished = 0;  // the song's file that was let go of
    bool operator==(const Done&) const = default;
};
}  // namespace split_outcome
using SplitOutcome = std::variant<split_outcome::NotApplicable, split_outcome::Done, Error>;

// What stopping a recording gave: none without a recording; else the recording let go of, whose
// file its writer completes on its own (RecordingFinished tells when).
using StopOutcome = std::optional<RecordingId>;

using SegmentJump = segments::Step;
using SegmentBounds = SegmentSpan;

// Holds title announcements back for 1.5 s after a tune, so that a quick
// series of tunes speaks only the last title.
class TitleDebounce {
public:
    void reset(Instant now) {
        since_ = now;
        held_.reset();
    }
    std::optional<std::string> offer(std::optional<std::string> text, Instant now);
    std::optional<std::string> poll(Instant now);

private:
    bool holding(Instant now) const;
    std::optional<std::string> held_;
    std::optional<Instant> since_;
};

class Tuner {
public:
    Tuner(EngineContext engine, TunerPorts ports, chan::Sender<TunerEvent> events);
    ~Tuner();
    Tuner(const Tuner&) = delete;
    Tuner& operator=(const Tuner&) = delete;

    // ---- playing
    void play(const Station& station, std::vector<Station> neighbours, bool defer, Instant now);
    // A play chosen in a list: warms the neighbours and looks their hosts up ahead.
    void play_index(std::span<const Station> stations, std::size_t index, Instant now);
    // A play the user chose directly: always a new connection.
    void play_fresh(const Station& station, Instant now);
    void stop();
    // A station edited in the library: the copies of it here (what plays, warm streams, the
    // neighbours still to warm) take its new name and description from now on, so that what is
    // shown, said and recorded names it anew; the streams keep the address they were opened
    // with until it is tuned again. True when it is the current station.
    bool rename(std::string_view station_id, const std::string& name, const std::optional<std::string>& info);
    void set_output_rate(std::uint32_t rate) { engine_.output_rate = rate; }
    void apply_settings(const std::shared_ptr<SettingsCell>& settings);
    void prefetch_hosts(std::span<const Station> stations, Instant now);
    // Drops every warm stream but the current station's and the neighbours not yet warmed; a
    // current station still waiting for its deferred start keeps it.
    void release_neighbours();

    // ---- the 50 ms step
    void tick(Instant now, std::span<const StartReport> reports);

    // ---- time-shift
    std::optional<Timeline> timeline() const;
    void go_live();
    void seek_by(std::int32_t seconds);
    void set_paused(bool paused);
    void seek_to_start();
    SegmentJump jump_segment(bool forward);
    std::optional<SegmentBounds> segment_bounds(segments::Which which) const;
    // Whether the time-shift window knows a song, one whose title came at the live edge included.
    bool knows_songs() const;

    // ---- taps
    void set_taps(const std::string& station_id, StreamTaps taps);
    void remove_taps(std::string_view station_id);
    StreamTaps taps() const;

    // ---- what the GUI and tests read
    const std::optional<Station>& current() const { return current_; }
    const std::vector<StreamSlot>& slots() const { return slots_; }
    const std::optional<std::string>& attached() const { return attached_; }
    const std::deque<Segment>& song_segments() const { return segments_; }
    std::optional<std::string> current_title() const {
        return last_title_ ? std::optional(last_title_->first) : std::nullopt;
    }
    const std::shared_ptr<RecorderSlot>& recorder() const { return recorder_; }
    // The audio the listener can go back through: the time-shift buffer, or the replay's.
    const std::shared_ptr<TimeshiftBuffer>& timeshift_buffer() const { return pcm_; }
    const std::shared_ptr<TimeshiftBuffer>& recognition_buffer() const { return recognition_buffer_; }
    const std::shared_ptr<Replay>& replay() const { return replay_; }
    const std::shared_ptr<EncodedRing>& encoded_ring() const { return ring_; }
    bool recognizing() const { return recognizing_; }
    // The output's pause, as the audio callback last set it; false without a buffer.
    bool output_paused() const { return cursor_ && cursor_->paused.load(std::memory_order_relaxed); }
    // Seconds the play position lies behind the live edge as the listener would hear it: 0
    // while following live (the audio the output holds is not "behind") and without a buffer.
    double seconds_behind_live() const { return pcm_ && cursor_ ? cursor_->seconds_since(*pcm_) : 0.0; }
    // Whether the listener hears the time-shift buffer rather than following live: moved back, or
    // paused (the output marks the play position then, even before it is a second behind).
    bool time_shifted() const { return pcm_ && cursor_ && cursor_->get_mark().has_value(); }

    // ---- recording
    Result<std::filesystem::path> start_recording(std::optional<std::string> title);
    StopOutcome stop_recording();
    SplitOutcome split_recording(const std::string& title);
    // Whether a recording exists.
    bool set_record_paused(bool paused);
    bool is_recording() const;
    // Recordings let go of whose RecordingFinished has not been sent yet.
    std::size_t recordings_finishing() const { return finishing_->load(); }
    std::optional<RecordTarget> record_target() const;
    std::optional<SegmentJob> write_segments() const;
    // The original-format recording pump: copies what the listener hears
    // from the buffer while behind live.
    void pump_recording();
    // Shortened in tests only.
    void set_record_limits(RecordLimits limits) { record_limits_ = std::move(limits); }

private:
    void send(PlayerCommand command) { ports_.player->send(std::move(command)); }
    void emit(TunerEvent event) { events_.try_send(std::move(event)); }
    StreamSlot* slot_of(std::string_view station_id);
    void keep_slots(const std::function<bool(const StreamSlot&)>& keep);
    void stop_output();
    void warm_streams(std::optional<Instant> attach_at, const std::vector<Station>& stations);
    std::shared_ptr<PcmRing> spawn_stream(const Station& station);
    void attach_buffers(const Station& station, std::shared_ptr<PcmRing> ring, Instant now, bool warm);
    void pcm_mode(std::uint32_t rate, std::uint32_t minutes);
    void replay_mode(std::uint32_t rate);
    void restart_replay(std::uint64_t at_ms);
    // Fails the pending start when the output leaves its audio unplayed too long.
    void check_unplayed_start(Instant now);
    void on_engine_event(std::uint64_t stream_id, StreamEvent event, Instant now);
    void on_info(StreamSlot& slot, const StreamInfo& info);
    // The stream facts of the current station's slot, once known.
    std::optional<StreamInfo> current_info() const;
    void release_titles(Instant now);
    std::optional<Settings> settings_copy() const;
    std::int8_t metadata_offset(const std::string& station_id) const;
    void place_title(const std::string& station_id, std::optional<std::string> title, Instant now);
    void on_title(const std::string& station_id, std::optional<std::string> title, Instant now,
                  std::optional<TitlePosition> position, std::chrono::nanoseconds lateness);
    void scrobble_previous(const std::string& title, std::chrono::seconds played);
    void stop_pump();
    std::optional<Recorder> take_recording();
    // Hands the recording to its writer thread, which completes the file on its own and then
    // sends RecordingFinished; never waits.
    RecordingId let_go(Recorder recorder);
    void drop_replay();
    void recognition_result(RecognitionReply reply, Instant now);
    void recognition_trigger(Instant now);

    EngineContext engine_;
    TunerPorts ports_;
    chan::Sender<TunerEvent> events_;
    chan::Sender<std::pair<std::uint64_t, StreamEvent>> engine_events_tx_;
    chan::Receiver<std::pair<std::uint64_t, StreamEvent>> engine_events_rx_;
    chan::Sender<RecognitionReply> recognition_tx_;
    chan::Receiver<RecognitionReply> recognition_rx_;
    std::vector<StreamSlot> slots_;
    std::deque<Segment> segments_;
    std::vector<PendingTitle> pending_titles_;
    std::optional<Station> current_;
    std::optional<std::vector<Station>> pending_neighbours_;
    std::optional<Instant> pending_attach_at_;
    std::optional<PendingStart> pending_start_;
    TitleDebounce title_hold_;
    std::optional<std::string> attached_;
    std::optional<std::string> record_song_;
    std::optional<std::pair<std::string, Instant>> last_title_;
    std::optional<Instant> last_tune_;
    std::optional<Instant> last_recognition_;
    std::uint64_t counter_ = 0;
    std::shared_ptr<SettingsCell> settings_;
    std::shared_ptr<TimeshiftBuffer> pcm_;
    std::shared_ptr<PlayCursor> cursor_;
    std::shared_ptr<Replay> replay_;
    std::shared_ptr<EncodedRing> ring_;
    std::optional<StreamClock> clock_;
    std::shared_ptr<TimeshiftBuffer> recognition_buffer_;
    std::shared_ptr<RecorderSlot> recorder_;
    std::optional<std::uint64_t> paused_at_;
    std::optional<std::uint64_t> pump_seq_;
    bool pump_active_ = false;
    std::uint64_t pump_ms_ = 0;
    bool recognizing_ = false;
    RecordLimits record_limits_;
    RecordingId recordings_ = 0;
    std::shared_ptr<std::atomic<std::size_t>> finishing_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// A WAV file in memory of 12 s of interleaved stereo for recognition; the rate must not be 0.
Result<std::vector<std::uint8_t>> recognition_wav(std::span<const float> samples, std::uint32_t rate);

namespace record {
// The file extension of a recording in the original format: from the codec
// name when it is AAC, MP3 or MP2, else from the address's last path segment.
std::string extension_for(std::string_view codec, std::string_view address);
}  // namespace record

}  // namespace sm
