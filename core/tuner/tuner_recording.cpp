// Recording control: where a recording goes, starting, splitting at a new
// song, pausing and stopping it, the original-format pump, and saving
// songs from the buffer.

#include "core/tuner/tuner.hpp"

#include <algorithm>

#include "core/base/unicode.hpp"

namespace sm {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

}  // namespace

// Moves the open recorder out under its mutex and leaves the slot empty, so nothing else writes
// into that file afterwards.
std::optional<Recorder> Tuner::take_recording() {
    if (!recorder_) return std::nullopt;
    std::lock_guard lock(recorder_->mutex);
    return std::exchange(recorder_->recorder, std::nullopt);
}

// Ids rise by one for each recording let go; finishing_ counts finishes still in flight.
RecordingId Tuner::let_go(Recorder recorder) {
    const RecordingId id = ++recordings_;
    finishing_->fetch_add(1);
    // Sent before the count drops: whoever sees none finishing finds the event waiting.
    std::move(recorder).finish_then([events = events_, finishing = finishing_, id](Result<std::filesystem::path> r) {
        TunerEvent e = tuner_event::RecordingFinished{id, std::move(r)};
        events.try_send(e);
        finishing->fetch_sub(1);
    });
    return id;
}

// ---------------------------------------------------------------- recording

void Tuner::pump_recording() {
    // Copies the station's encoded bytes into an Original-format file: from the replay ring while
    // replaying, otherwise from pcm_'s encoded ring, up to the play position.
    if (!pcm_) return;
    // With no play mark the pump is made inactive, so that the next call with a mark looks up its
    // starting packet again.
    if (!cursor_->get_mark()) {
        pump_active_ = false;
        return;
    }
    if (!recorder_) return;
    std::lock_guard lock(recorder_->mutex);
    if (!recorder_->recorder || recorder_->recorder->format() != RecordFormat::Original) return;
    std::shared_ptr<EncodedRing> source;
    std::uint64_t p = 0;
    if (replay_) {
        if (!ring_) return;
        source = ring_;
        p = replay_->position_ms();
    } else {
        source = pcm_->encoded();
        // Frames to milliseconds, for example mark 96000 at 48000 Hz gives 2000 ms; the floor of 1
        // keeps a zero rate from dividing by zero.
        p = *cursor_->get_mark() * 1000 / std::max<std::uint32_t>(pcm_->rate(), 1);
    }
    // A fresh start or a position that went backwards looks up the packet again; pump_seq_ holds
    // the last packet exported, so seq - 1 makes the export begin at the packet that holds p.
    if (!pump_active_ || p < pump_ms_) {
        const auto seq = source->seq_at(p);
        pump_seq_ = seq && *seq > 0 ? std::optional(*seq - 1) : std::nullopt;
    }
    pump_active_ = true;
    pump_ms_ = p;
    // While paused the position is still tracked but no bytes are written.
    if (cursor_->paused.load(std::memory_order_relaxed)) return;
    auto [bytes, last] = source->export_(pump_seq_, p);
    if (bytes.empty()) return;
    (void)recorder_->recorder->write_encoded(bytes);
    pump_seq_ = last;
}

std::optional<StreamInfo> Tuner::current_info() const {
    std::optional<StreamInfo> info;
    if (current_)
        for (const auto& slot : slots_)
            if (slot.station.id == current_->id) info = slot.info;
    return info;
}

std::optional<RecordTarget> Tuner::record_target() const {
    const auto settings = settings_copy();
    if (!current_ || !settings) return std::nullopt;
    RecordTarget target{*settings, {}, settings->recording.format, {}};
    const std::optional<StreamInfo> info = current_info();
    // Original needs a replayable stream; otherwise the recording falls back to WAV.
    if (target.format == RecordFormat::Original && info && !info->replayable) target.format = RecordFormat::Wav;
    target.folder = settings->recording.dir ? std::filesystem::path(*settings->recording.dir) : record::default_dir();
    target.extension = record::extension_for(info ? std::string_view(info->codec) : "", current_->url);
    return target;
}

Result<std::filesystem::path> Tuner::start_recording(std::optional<std::string> title) {
    if (!current_) return std::unexpected(Error::playback("Nothing is playing"));
    const auto target = record_target();
    if (!recorder_ || !target) return std::unexpected(Error::playback("Recording is unavailable"));
    RecordSettings rs = target->settings.recording;
    rs.format = target->format;
    // A named file is opened only when a title is known and songs are split.
    auto opened = title && rs.split_songs
                      ? Recorder::start_named(target->folder, current_->name, *title, rs, engine_.output_rate,
                                              target->extension, record_limits_)
                      : Recorder::start(target->folder, current_->name, rs, engine_.output_rate, target->extension,
                                        record_limits_);
    if (!opened) return std::unexpected(opened.error());
    if (auto info = current_info()) opened->set_stream_info(*info);
    auto path = opened->path();
    // A recorder this replaces is held here and destroyed on return, after the lock is released.
    std::optional<Recorder> dropped;
    {
        std::lock_guard lock(recorder_->mutex);
        dropped = std::exchange(recorder_->recorder, std::move(*opened));
    }
    record_song_ = title;
    // Resetting the pump before pumping makes the new file start at the current play position.
    pump_active_ = false;
    pump_recording();
    return path;
}

StopOutcome Tuner::stop_recording() {
    // Pumped first, so the bytes up to the play position reach the file before it is taken.
    pump_recording();
    record_song_.reset();
    pump_active_ = false;
    auto open = take_recording();
    if (!open) return std::nullopt;
    return let_go(std::move(*open));
}

SplitOutcome Tuner::split_recording(const std::string& title) {
    // No split for an empty title, when nothing records, or when the title is already the song
    // being recorded.
    if (title.empty() || !is_recording() || record_song_ == title) return split_outcome::NotApplicable{};
    pump_recording();
    const auto target = record_target();
    if (!target || !target->settings.recording.split_songs || !current_) return split_outcome::NotApplicable{};
    auto old = take_recording();
    if (!old) return split_outcome::NotApplicable{};
    // The new file inherits the paused state of the old one.
    const bool paused = old->paused();
    // The song's file is completed by its writer; an error it met already ends the split here.
    const std::optional<Error> failed = old->error_so_far();
    // The old file is let go whether or not it met an error.
    const RecordingId finished = let_go(std::move(*old));
    if (failed) {
        record_song_.reset();
        return *failed;
    }
    RecordSettings rs = target->settings.recording;
    rs.format = target->format;
    auto opened = Recorder::start_named(target->folder, current_->name, title, rs, engine_.output_rate,
                                        target->extension, record_limits_);
    // If the new file cannot open, the old one is still finishing and nothing records afterwards.
    if (!opened) return opened.error();
    if (auto info = current_info()) opened->set_stream_info(*info);
    opened->set_paused(paused);
    {
        std::lock_guard lock(recorder_->mutex);
        recorder_->recorder = std::move(*opened);
    }
    record_song_ = title;
    return split_outcome::Done{finished};
}

bool Tuner::set_record_paused(bool paused) {
    pump_recording();
    if (!recorder_) return false;
    std::lock_guard lock(recorder_->mutex);
    if (recorder_->recorder) recorder_->recorder->set_paused(paused);
    // True only when a recorder was open to take the state.
    return recorder_->recorder.has_value();
}

bool Tuner::is_recording() const { return recorder_ && recorder_->is_recording(); }

std::optional<SegmentJob> Tuner::write_segments() const {
    if (!current_) return std::nullopt;
    const auto t = timeline();
    const auto target = record_target();
    if (!t || !target) return std::nullopt;
    SegmentJob job;
    // The source is the ring while replaying and pcm_ while live; replay without a ring gives no
    // job.
    if (replay_ && ring_)
        job.source = ring_;
    else if (pcm_ && !replay_)
        job.source = pcm_;
    else
        return std::nullopt;
    job.folder = target->folder;
    job.station_name = current_->name;
    job.settings = target->settings.recording;
    job.settings.format = target->format;
    job.extension = target->extension;
    job.live_ms = t->live_ms;
    const auto since_epoch = duration_cast<seconds>(ports_.wall_clock().time_since_epoch()).count();
    // A clock before the epoch gives 0.
    job.now = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
    job.rate = engine_.output_rate;
    return job;
}

namespace record {

std::string extension_for(std::string_view codec, std::string_view address) {
    if (codec == "AAC") return "aac";
    if (codec == "MP3") return "mp3";
    if (codec == "MP2") return "mp2";
    const auto cut = address.find_first_of("?#");
    std::string_view path = address.substr(0, cut);
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos) path = path.substr(slash + 1);
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "mp3";
    const std::string_view ext = path.substr(dot + 1);
    for (std::string_view known : {"mp3", "aac", "mp2", "ogg", "m4a", "flac"})
        if (unicode::equals_ascii_nocase(ext, known)) return std::string(ext);
    return "mp3";
}

}  // namespace record

}  // namespace sm
