#include "core/tuner/tuner.hpp"

#include <algorithm>
#include <limits>

#include "core/base/unicode.hpp"
#include "core/net/live.hpp"
#include "core/net/net.hpp"
#include "core/net/url.hpp"

namespace sm {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Saturating: a `now` earlier than `then` counts as no time at all.
nanoseconds elapsed(Instant now, Instant then) {
    return now > then ? duration_cast<nanoseconds>(now - then) : nanoseconds{0};
}

std::int64_t whole_seconds(nanoseconds d) { return duration_cast<seconds>(d).count(); }

bool ascii_iequal(std::string_view a, std::string_view b) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return low(x) == low(y); });
}

bool is_codec_named(std::string_view codec) { return codec == "AAC" || codec == "MP3" || codec == "MP2"; }

// a + offset seconds in ms: 0 below zero, the maximum on overflow.
std::uint64_t offset_ms(std::uint64_t base, std::int8_t offset) {
    const std::uint64_t delta = static_cast<std::uint64_t>(offset < 0 ? -offset : offset) * 1000;
    if (offset < 0) return base > delta ? base - delta : 0;
    return base > std::numeric_limits<std::uint64_t>::max() - delta ? std::numeric_limits<std::uint64_t>::max()
                                                                    : base + delta;
}

std::pair<std::string, std::string> split_artist_track(std::string_view title) {
    const auto sep = title.find(" - ");
    if (sep == std::string_view::npos) return {"", std::string(unicode::trim(title))};
    return {std::string(unicode::trim(title.substr(0, sep))), std::string(unicode::trim(title.substr(sep + 3)))};
}

}  // namespace

// ---------------------------------------------------------------- hosts

std::vector<std::string> HostTable::claim(const std::vector<std::string>& hosts, Instant now) {
    std::vector<std::string> fresh;
    std::lock_guard lock(mutex_);
    for (const auto& host : hosts) {
        auto it = last_.find(host);
        if (it != last_.end() && whole_seconds(elapsed(now, it->second)) < 300) continue;
        last_[host] = now;
        fresh.push_back(host);
    }
    return fresh;
}

std::shared_ptr<HostTable> HostTable::process() {
    static const auto table = std::make_shared<HostTable>();
    return table;
}

// ---------------------------------------------------------------- title hold

bool TitleDebounce::holding(Instant now) const {
    return since_ && elapsed(now, *since_) < milliseconds{1500};
}

std::optional<std::string> TitleDebounce::offer(std::optional<std::string> text, Instant now) {
    if (holding(now)) {
        held_ = std::move(text);
        return std::nullopt;
    }
    since_.reset();
    return text;
}

std::optional<std::string> TitleDebounce::poll(Instant now) {
    if (!since_ || holding(now)) return std::nullopt;
    since_.reset();
    return std::exchange(held_, std::nullopt);
}

// ---------------------------------------------------------------- construction

Tuner::Tuner(EngineContext engine, TunerPorts ports, chan::Sender<TunerEvent> events)
    : engine_(std::move(engine)), ports_(std::move(ports)), events_(std::move(events)) {
    std::tie(engine_events_tx_, engine_events_rx_) = chan::unbounded<std::pair<std::uint64_t, StreamEvent>>();
    std::tie(recognition_tx_, recognition_rx_) = chan::unbounded<RecognitionReply>();
    if (!ports_.services) ports_.services = std::make_shared<NoNowPlaying>();
    if (!ports_.start_stream) ports_.start_stream = &Engine::start_stream;
    if (!ports_.wall_clock) ports_.wall_clock = [] { return std::chrono::system_clock::now(); };
    if (!ports_.hosts) ports_.hosts = HostTable::process();
    if (!ports_.warm_hosts) {
        ports_.warm_hosts = [runtime = engine_.runtime](std::vector<std::string> hosts) {
            if (runtime) rt::spawn(runtime, net::warm_hosts(std::move(hosts))).detach();
        };
    }
}

Tuner::~Tuner() {
    // Joins the replay thread and finishes a recording before the buffers go.
    drop_replay();
    if (auto open = take_recording()) (void)std::move(*open).finish();
    if (attached_) remove_taps(*attached_);
}

std::optional<Recorder> Tuner::take_recording() {
    if (!recorder_) return std::nullopt;
    std::lock_guard lock(recorder_->mutex);
    return std::exchange(recorder_->recorder, std::nullopt);
}

void Tuner::drop_replay() {
    if (replay_) replay_->stop();
    replay_.reset();
}

StreamSlot* Tuner::slot_of(std::string_view station_id) {
    for (auto& slot : slots_)
        if (slot.station.id == station_id) return &slot;
    return nullptr;
}

void Tuner::keep_slots(const std::function<bool(const StreamSlot&)>& keep) {
    std::erase_if(slots_, [&](const StreamSlot& s) { return !keep(s); });
}

std::optional<Settings> Tuner::settings_copy() const {
    if (!settings_) return std::nullopt;
    std::lock_guard lock(settings_->mutex);
    return settings_->value;
}

// ---------------------------------------------------------------- playing

void Tuner::play(const Station& station, std::vector<Station> neighbours, bool defer, Instant now) {
    if (current_ && current_->id != station.id) {
        pending_titles_.clear();
        stop_output();
    }
    title_hold_.reset(now);
    pending_neighbours_.reset();

    std::optional<Instant> attach_at = now;
    StreamSlot* slot = slot_of(station.id);
    if (current_ && current_->id == station.id && slot) {
        attach_at.reset();
    } else if (slot) {
        slot->ring->trim_to_ms(buffer::start_ms.load(std::memory_order_relaxed));
        const auto ring = slot->ring;
        const auto title = slot->title;
        const bool reconnecting = slot->reconnecting;
        attach_buffers(station, ring, now, true);
        place_title(station.id, title, now);
        if (reconnecting) emit(tuner_event::Reconnecting{station.id});
        title_hold_.offer(title, now);
        attach_at.reset();
    } else {
        if (attached_ == station.id && !(recorder_ && recorder_->is_recording())) stop_output();
        send(PlayerCommand::Tune{});
        pending_start_.reset();
    }

    current_ = station;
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

void Tuner::play_index(std::span<const Station> stations, std::size_t index, Instant now) {
    if (index >= stations.size()) return;
    const bool quick = last_tune_ && elapsed(now, *last_tune_) < milliseconds{100};
    last_tune_ = now;
    if (!quick) {
        const std::size_t from = index >= 5 ? index - 5 : 0;
        const std::size_t to = std::min(index + 6, stations.size());
        prefetch_hosts(stations.subspan(from, to - from), now);
    }
    std::vector<Station> neighbours;
    auto add = [&](const Station& s) {
        if (!live::is_live_url(s.url)) neighbours.push_back(s);
    };
    if (index > 0) add(stations[index - 1]);
    if (index + 1 < stations.size()) add(stations[index + 1]);
    play(stations[index], std::move(neighbours), quick, now);
}

void Tuner::play_fresh(const Station& station, Instant now) {
    last_tune_ = now;
    keep_slots([&](const StreamSlot& s) { return s.station.id != station.id; });
    play(station, {}, false, now);
}

void Tuner::release_neighbours() {
    keep_slots([&](const StreamSlot& s) { return current_ && s.station.id == current_->id; });
    if (pending_neighbours_) pending_neighbours_->clear();
}

void Tuner::prefetch_hosts(std::span<const Station> stations, Instant now) {
    std::vector<std::string> hosts;
    for (const auto& s : stations) {
        auto url = url::parse(s.url);
        if (!url || url->host.empty()) continue;
        if (std::ranges::find(hosts, url->host) == hosts.end()) hosts.push_back(url->host);
    }
    auto fresh = ports_.hosts->claim(hosts, now);
    if (!fresh.empty()) ports_.warm_hosts(std::move(fresh));
}

void Tuner::warm_streams(std::optional<Instant> attach_at, const std::vector<Station>& stations) {
    if (attach_at && current_ && !slot_of(current_->id)) {
        const Station station = *current_;
        auto ring = spawn_stream(station);
        attach_buffers(station, std::move(ring), *attach_at, false);
    }
    for (const auto& s : stations)
        if (!slot_of(s.id)) spawn_stream(s);
}

std::shared_ptr<PcmRing> Tuner::spawn_stream(const Station& station) {
    const std::uint64_t id = ++counter_;
    auto callback = [tx = engine_events_tx_, id](StreamEvent event) {
        tx.try_send(std::pair<std::uint64_t, StreamEvent>{id, std::move(event)});
    };
    auto handle = std::make_unique<StreamHandle>(ports_.start_stream(engine_, station, std::move(callback)));
    auto ring = handle->ring;
    slots_.push_back(StreamSlot{station, std::nullopt, std::nullopt, ring, std::move(handle), id, false});
    return ring;
}

void Tuner::attach_buffers(const Station& station, std::shared_ptr<PcmRing> ring, Instant now, bool warm) {
    const std::uint64_t generation = ++counter_;
    send(PlayerCommand::SetSource{std::move(ring), generation});
    pending_start_ = PendingStart{station.id, now, generation, warm};
    if (attached_ == station.id) {
        if (pcm_) {
            send(PlayerCommand::AttachTimeshift{pcm_, cursor_});
            paused_at_.reset();
        }
        return;
    }
    stop_output();
    const auto settings = settings_copy();
    if (!settings) return;
    const std::uint32_t minutes = settings->timeshift_minutes_for(station.id);
    const std::uint32_t rate = engine_.output_rate;
    recorder_ = std::make_shared<RecorderSlot>();
    if (settings->recognition_enabled_for(station.id))
        recognition_buffer_ = TimeshiftBuffer::with_seconds(rate, 90);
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
    pump_recording();
    if (auto open = take_recording()) (void)std::move(*open).finish();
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

void Tuner::stop() {
    stop_output();
    send(PlayerCommand::SetSource{nullptr, 0});
    pending_start_.reset();
    slots_.clear();
    pending_titles_.clear();
    current_.reset();
    pending_neighbours_.reset();
}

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
    pump_recording();

    while (auto message = engine_events_rx_.try_recv()) on_engine_event(message->first, std::move(message->second), now);

    release_titles(now);

    while (auto reply = recognition_rx_.try_recv()) recognition_result(std::move(*reply), now);
    if (!recognizing_ && (!last_recognition_ || whole_seconds(elapsed(now, *last_recognition_)) >= 45))
        recognition_trigger(now);

    for (const auto& report : reports) {
        if (!pending_start_ || report.token != pending_start_->generation) continue;
        const PendingStart start = *std::exchange(pending_start_, std::nullopt);
        const auto waited = duration_cast<milliseconds>(elapsed(report.at, start.at)).count();
        const auto ms = static_cast<std::uint32_t>(
            std::min<std::int64_t>(waited, std::numeric_limits<std::uint32_t>::max()));
        emit(tuner_event::StartLatency{start.warm, ms, start.station_id});
        emit(tuner_event::Started{start.station_id});
    }

    if (last_tune_ && elapsed(now, *last_tune_) >= milliseconds{100} && pending_neighbours_) {
        const auto stations = *std::exchange(pending_neighbours_, std::nullopt);
        warm_streams(pending_attach_at_, stations);
    }

    if (last_tune_ && whole_seconds(elapsed(now, *last_tune_)) >= 25)
        keep_slots([&](const StreamSlot& s) { return current_ && s.station.id == current_->id; });

    if (auto text = title_hold_.poll(now)) emit(tuner_event::Announce{std::move(*text)});
}

void Tuner::on_engine_event(std::uint64_t stream_id, StreamEvent event, Instant now) {
    auto it = std::ranges::find_if(slots_, [&](const StreamSlot& s) { return s.stream_id == stream_id; });
    if (it == slots_.end()) return;
    StreamSlot& slot = *it;
    const bool is_current = current_ && current_->id == slot.station.id;
    const std::string id = slot.station.id;
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, stream_event::Title>) {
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
    set_taps(current_->id, taps());
    segments_.clear();
    pending_titles_.clear();
    if (slot.title)
        if (auto t = timeline()) segments::push_at(segments_, *slot.title, t->live_ms, t->oldest_ms);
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
    if (offset > 0 && (!t || t->position_ms < due_ms)) {
        pending_titles_.push_back(PendingTitle{t.has_value(), t ? t->oldest_ms : 0, station_id, std::move(title), now,
                                               now + seconds{offset}, base, due_ms});
        return;
    }
    std::optional<TitlePosition> position;
    if (t) position = TitlePosition{t->oldest_ms, t->live_ms, due_ms, t->position_ms};
    const nanoseconds lateness = offset < 0 && !t ? nanoseconds{seconds{-offset}} : nanoseconds{0};
    on_title(station_id, std::move(title), now, position, lateness);
}

void Tuner::release_titles(Instant now) {
    if (pending_titles_.empty()) return;
    const auto t = timeline();
    std::ranges::stable_sort(pending_titles_, {}, &PendingTitle::due);
    while (!pending_titles_.empty()) {
        const PendingTitle& first = pending_titles_.front();
        if (now < first.due) break;
        if (t && t->position_ms < first.due_ms) break;
        PendingTitle entry = std::move(pending_titles_.front());
        pending_titles_.erase(pending_titles_.begin());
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
        behind = position->position_ms > position->due_ms
                     ? duration_cast<nanoseconds>(milliseconds{position->position_ms - position->due_ms})
                     : nanoseconds{0};
    }
    const WallTime wall = ports_.wall_clock();
    const WallTime heard_at = wall - duration_cast<WallTime::duration>(behind);
    const Instant started = now - behind;

    const bool same = (!title && !last_title_) || (title && last_title_ && last_title_->first == *title);
    if (!same) {
        auto previous = std::exchange(last_title_, std::nullopt);
        if (previous) {
            const auto played = duration_cast<seconds>(elapsed(started, previous->second));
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
    const std::int64_t at = since_epoch - played.count();
    ports_.services->scrobble(settings->scrobble, std::move(artist), std::move(track),
                              at > 0 ? static_cast<std::uint64_t>(at) : 0);
}

// ---------------------------------------------------------------- time-shift

std::optional<Timeline> Tuner::timeline() const {
    if (!pcm_) return std::nullopt;
    if (replay_) {
        // One reading of the clock, so that following live the position is the live edge itself.
        const std::uint64_t live = replay_->live_ms();
        return Timeline{replay_->oldest_ms(), live, replay_->position_ms(live)};
    }
    const std::uint64_t r = std::max<std::uint32_t>(pcm_->rate(), 1);
    const std::uint64_t live_frame = pcm_->total_frames();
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
    const std::int64_t wanted = static_cast<std::int64_t>(replay_->position_ms()) + std::int64_t{s} * 1000;
    const std::uint64_t target =
        std::max<std::uint64_t>(wanted > 0 ? static_cast<std::uint64_t>(wanted) : 0, replay_->oldest_ms());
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
    const bool time_shifted = pcm_ && cursor_->get_mark().has_value();
    const auto spans = segments::snapshot(segments_, t->oldest_ms, t->live_ms);
    auto step = segments::step(spans, t->position_ms, forward, time_shifted);
    const auto* target = std::get_if<SegmentSpan>(&step);
    if (!target) return step;
    stop_pump();
    if (replay_) {
        paused_at_.reset();
        restart_replay(target->start);
    } else {
        const std::uint64_t r = pcm_->rate();
        const std::uint64_t frame = (target->start * r + 999) / 1000;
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

// ---------------------------------------------------------------- recording

void Tuner::pump_recording() {
    if (!pcm_) return;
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
        p = *cursor_->get_mark() * 1000 / std::max<std::uint32_t>(pcm_->rate(), 1);
    }
    if (!pump_active_ || p < pump_ms_) {
        const auto seq = source->seq_at(p);
        pump_seq_ = seq && *seq > 0 ? std::optional(*seq - 1) : std::nullopt;
    }
    pump_active_ = true;
    pump_ms_ = p;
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
    auto opened = title && rs.split_songs
                      ? Recorder::start_named(target->folder, current_->name, *title, rs, engine_.output_rate,
                                              target->extension, record_limits_)
                      : Recorder::start(target->folder, current_->name, rs, engine_.output_rate, target->extension,
                                        record_limits_);
    if (!opened) return std::unexpected(opened.error());
    if (auto info = current_info()) opened->set_stream_info(*info);
    auto path = opened->path();
    std::optional<Recorder> dropped;
    {
        std::lock_guard lock(recorder_->mutex);
        dropped = std::exchange(recorder_->recorder, std::move(*opened));
    }
    record_song_ = title;
    pump_active_ = false;
    pump_recording();
    return path;
}

StopOutcome Tuner::stop_recording() {
    pump_recording();
    record_song_.reset();
    pump_active_ = false;
    auto open = take_recording();
    if (!open) return std::nullopt;
    return std::move(*open).finish();
}

SplitOutcome Tuner::split_recording(const std::string& title) {
    if (title.empty() || !is_recording() || record_song_ == title) return split_outcome::NotApplicable{};
    pump_recording();
    const auto target = record_target();
    if (!target || !target->settings.recording.split_songs || !current_) return split_outcome::NotApplicable{};
    auto old = take_recording();
    if (!old) return split_outcome::NotApplicable{};
    const bool paused = old->paused();
    if (auto finished = std::move(*old).finish(); !finished) {
        record_song_.reset();
        return finished.error();
    }
    RecordSettings rs = target->settings.recording;
    rs.format = target->format;
    auto opened = Recorder::start_named(target->folder, current_->name, title, rs, engine_.output_rate,
                                        target->extension, record_limits_);
    if (!opened) return opened.error();
    if (auto info = current_info()) opened->set_stream_info(*info);
    opened->set_paused(paused);
    {
        std::lock_guard lock(recorder_->mutex);
        recorder_->recorder = std::move(*opened);
    }
    record_song_ = title;
    return split_outcome::Done{};
}

bool Tuner::set_record_paused(bool paused) {
    pump_recording();
    if (!recorder_) return false;
    std::lock_guard lock(recorder_->mutex);
    if (recorder_->recorder) recorder_->recorder->set_paused(paused);
    return recorder_->recorder.has_value();
}

bool Tuner::is_recording() const { return recorder_ && recorder_->is_recording(); }

std::optional<SegmentJob> Tuner::write_segments() const {
    if (!current_) return std::nullopt;
    const auto t = timeline();
    const auto target = record_target();
    if (!t || !target) return std::nullopt;
    SegmentJob job;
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
    job.now = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
    job.rate = engine_.output_rate;
    return job;
}

// ---------------------------------------------------------------- song recognition

void Tuner::recognition_result(RecognitionReply reply, Instant now) {
    recognizing_ = false;
    auto& [station_id, song] = reply;
    if (!song || !current_ || current_->id != station_id) return;
    std::string text = song->display();
    if (last_title_ && last_title_->first == text) return;
    if (const auto t = timeline()) segments::push_at(segments_, text, t->live_ms, t->oldest_ms);
    if (StreamSlot* slot = slot_of(station_id)) slot->title = text;
    emit(tuner_event::Title{ports_.wall_clock(), text, station_id});
    last_title_ = std::pair{text, now};
    const auto settings = settings_copy();
    if (settings && settings->recognition.announce)
        if (auto held = title_hold_.offer(text, now)) emit(tuner_event::Announce{std::move(*held)});
}

void Tuner::recognition_trigger(Instant now) {
    if (!settings_ || !current_ || !recognition_buffer_) return;
    const auto settings = settings_copy();
    const auto& r = settings->recognition;
    if (!settings->recognition_enabled_for(current_->id) || r.provider != RecognitionProvider::Audd ||
        !r.audd_token || r.audd_token->empty() || (r.only_when_no_metadata && last_title_))
        return;
    if (recognition_buffer_->buffered_seconds().first < 12.0f) return;
    const auto samples = recognition_buffer_->recent(12.0f);
    auto wav = recognition_wav(samples, recognition_buffer_->rate());
    if (!wav) return;
    last_recognition_ = now;
    recognizing_ = true;
    ports_.services->recognize(*r.audd_token, std::move(*wav), current_->id, recognition_tx_);
}

Result<std::vector<std::uint8_t>> recognition_wav(std::span<const float> samples, std::uint32_t rate) {
    if (rate == 0) return std::unexpected(Error::playback("no sample rate"));
    const std::uint64_t data = static_cast<std::uint64_t>(samples.size()) * 2;
    if (data > 0xFFFF'FFFFull - 36) return std::unexpected(Error::playback("too much audio for a WAV file"));
    std::vector<std::uint8_t> out;
    out.reserve(44 + data);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF");
    u32(static_cast<std::uint32_t>(36 + data));
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    tag("data");
    u32(static_cast<std::uint32_t>(data));
    for (float f : samples) u16(static_cast<std::uint16_t>(timeshift::extend_i16(f)));
    return out;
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
        if (ascii_iequal(ext, known)) return std::string(ext);
    return "mp3";
}

}  // namespace record
}  // namespace sm
