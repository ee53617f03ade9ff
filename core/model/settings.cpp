// Loading, saving and normalizing the settings: ranges clamped, the older three-band
// equalizer carried over, per-station overrides looked up, scheduled recordings checked.

#include "core/model/settings.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/lib.hpp"

namespace sm {

namespace {

// A day and a week in seconds, and how long after an occurrence's start it still counts as due
// (300 s, five minutes).
constexpr std::uint64_t day_seconds = 86400;
constexpr std::uint64_t week_seconds = 604800;
constexpr std::uint64_t due_window_seconds = 300;

std::filesystem::path settings_path(const std::filesystem::path& data_dir) { return data_dir / "settings.json"; }

template <class T>
T clamp_to(T v, T lo, T hi) {
    return std::clamp(v, lo, hi);
}

// Widened to int before clamping, so clamp_gain(-20, 16) gives -16; also used for the metadata
// offset with a limit of 30.
std::int8_t clamp_gain(std::int8_t v, int limit) {
    return static_cast<std::int8_t>(std::clamp<int>(v, -limit, limit));
}

// Bands all 0 take the older three-band gains: 1-3 bass, 4-6 mid, 7-10 treble.
void fill_from_legacy(EqBands& bands, std::int8_t bass, std::int8_t mid, std::int8_t treble) {
    // Any band not 0 means the ten bands are already set and the older gains are ignored. Else
    // bass 4, mid -2 and treble 6 give bands 0 to 2 at 4, 3 to 5 at -2 and 6 to 9 at 6.
    if (std::any_of(bands.begin(), bands.end(), [](std::int8_t b) { return b != 0; })) return;
    for (std::size_t i = 0; i < bands.size(); ++i) bands[i] = i < 3 ? bass : i < 6 ? mid : treble;
}

void clamp_bands(EqBands& bands) {
    for (auto& b : bands) b = clamp_gain(b, 16);
}

// NaN has no place in the range: the global volume takes its default and a
// station's own volume is dropped, so the global one applies.
float clamp_volume(float v) { return std::isnan(v) ? Settings::default_volume : std::clamp(v, 0.0f, 1.0f); }

// The NaN test comes first so that clamp_volume's default never stands in for a station's own
// volume. Infinities clamp to 0 or 1.
void clamp_volumes(Settings& s) {
    s.volume = clamp_volume(s.volume);
    for (auto& [id, o] : s.station_overrides) {
        if (o.volume && std::isnan(*o.volume)) o.volume.reset();
        if (o.volume) o.volume = clamp_volume(*o.volume);
    }
}

// True when the global volume and every set station volume are finite; save then writes the
// settings unchanged.
bool volumes_finite(const Settings& s) {
    if (!std::isfinite(s.volume)) return false;
    return std::all_of(s.station_overrides.begin(), s.station_overrides.end(), [](const auto& entry) {
        return !entry.second.volume || std::isfinite(*entry.second.volume);
    });
}

// Null when the station has no override; each caller then falls back to the global value.
const StationSettings* find_override(const Settings& s, const std::string& id) {
    auto it = s.station_overrides.find(id);
    return it == s.station_overrides.end() ? nullptr : &it->second;
}

}  // namespace

// ---------------------------------------------------------------- buffers

void BufferSettings::apply(const BufferSettings& b) {
    // The refill limit is stored in milliseconds. Each store is relaxed, so the three values carry
    // no order between them. The values are taken as given, so they should have gone through
    // clamped first.
    buffer::start_ms.store(b.start_ms, std::memory_order_relaxed);
    buffer::refill_limit_ms.store(b.refill_limit_seconds * 1000u, std::memory_order_relaxed);
    buffer::hls_segments_behind.store(b.hls_segments_behind, std::memory_order_relaxed);
}

BufferSettings BufferSettings::clamped(const BufferSettings& b) {
    BufferSettings out = b;
    // Only an upper bound of 30000 ms; 0 is kept.
    out.start_ms = std::min<std::uint32_t>(out.start_ms, 30000);
    out.refill_limit_seconds = clamp_to<std::uint32_t>(out.refill_limit_seconds, 1, 120);
    out.hls_segments_behind = clamp_to<std::uint32_t>(out.hls_segments_behind, 1, 10);
    return out;
}

TimeshiftSettings TimeshiftSettings::clamped(const TimeshiftSettings& t) {
    TimeshiftSettings out = t;
    out.minutes = clamp_to<std::uint32_t>(out.minutes, 1, 240);
    out.max_mb = std::min<std::uint32_t>(out.max_mb, 16384);
    out.seek_step_seconds = clamp_to<std::uint32_t>(out.seek_step_seconds, 5, 60);
    return out;
}

RecordSettings RecordSettings::clamped(const RecordSettings& r) {
    RecordSettings out = r;
    out.mp3_bitrate_kbps = clamp_to<std::uint32_t>(out.mp3_bitrate_kbps, 32, 320);
    return out;
}

// ---------------------------------------------------------------- schedules

std::pair<bool, std::uint64_t> ScheduledRecording::is_due(std::uint64_t now) const {
    // Never due before the first start.
    if (now < start_unix) return {false, 0};
    std::uint64_t occurrence = start_unix;
    if (repeat != Repeat::Once) {
        std::uint64_t period = repeat == Repeat::Daily ? day_seconds : week_seconds;
        // The latest start at or before now on the period's grid. Start 1000, daily, now 87600:
        // (87600 - 1000) % 86400 = 200, so the occurrence is 87400, and 200 <= 300 makes it due.
        occurrence = now - (now - start_unix) % period;
    }
    // The occurrence is returned even when it is not due.
    return {now - occurrence <= due_window_seconds, occurrence};
}

std::optional<std::uint64_t> ScheduledRecording::next_start_after(std::uint64_t second) const {
    if (second < start_unix) return start_unix;
    if (repeat == Repeat::Once) return std::nullopt;
    const std::uint64_t period = repeat == Repeat::Daily ? day_seconds : week_seconds;
    // The next grid point strictly after `second`: start 1000, daily, second 87400 gives 87400 - 0
    // + 86400 = 173800. A second exactly on an occurrence gives the following one.
    return second - (second - start_unix) % period + period;
}

std::uint64_t ScheduledRecording::last_start(std::uint64_t occurrence) const {
    // An alarm may begin only within the due window. A recording may begin up to the last second
    // of its duration: 60 minutes from occurrence 0 gives 3599. The widening to 64 bits keeps the
    // product from overflowing.
    if (alarm) return occurrence + due_window_seconds;
    return occurrence + std::uint64_t{duration_minutes} * 60 - 1;
}

// ---------------------------------------------------------------- settings

Settings Settings::load(const std::filesystem::path& data_dir) {
    // The ranges hold only after normalize; the values read are taken as they come.
    Settings s = lib::load_json<Settings>(settings_path(data_dir));
    s.normalize();
    return s;
}

Status Settings::save(const std::filesystem::path& data_dir) const {
    // A value that is not finite has no number the reader takes back, and one
    // refused value would set the whole file aside, tokens included.
    if (volumes_finite(*this)) return lib::save_json(settings_path(data_dir), *this);
    // Only the copy is clamped; the settings in memory keep their values.
    Settings copy = *this;
    clamp_volumes(copy);
    return lib::save_json(settings_path(data_dir), copy);
}

void Settings::normalize() {
    clamp_volumes(*this);

    // The older gains are carried over before the bands are clamped, so they too end within ±16.
    // They are zeroed afterwards, so a second normalize leaves the bands as they are.
    fill_from_legacy(eq.bands, eq.bass, eq.mid, eq.treble);
    fill_from_legacy(eq.custom_bands, eq.custom_bass, eq.custom_mid, eq.custom_treble);
    for (auto& p : eq.saved) fill_from_legacy(p.bands, p.bass, p.mid, p.treble);
    // Preamps are held within ±12 dB, bands within ±16.
    eq.preamp_db = clamp_gain(eq.preamp_db, 12);
    eq.custom_preamp_db = clamp_gain(eq.custom_preamp_db, 12);
    clamp_bands(eq.bands);
    clamp_bands(eq.custom_bands);
    eq.bass = eq.mid = eq.treble = eq.custom_bass = eq.custom_mid = eq.custom_treble = 0;
    for (auto& p : eq.saved) {
        // A saved preset's preamp is kept as the user stored it.
        clamp_bands(p.bands);
        p.bass = p.mid = p.treble = 0;
    }

    buffers = BufferSettings::clamped(buffers);

    timeshift = TimeshiftSettings::clamped(timeshift);
    recording = RecordSettings::clamped(recording);

    // A scheduled recording lasts from 1 to 1440 minutes, a full day.
    for (auto& s : schedules) s.duration_minutes = clamp_to<std::uint32_t>(s.duration_minutes, 1, 1440);

    for (auto& [id, o] : station_overrides) {
        // A station's timeshift keeps the global range of 1 to 240 minutes; its metadata offset
        // stays within ±30.
        if (o.timeshift_minutes) o.timeshift_minutes = clamp_to<std::uint32_t>(*o.timeshift_minutes, 1, 240);
        if (o.metadata_offset_seconds) o.metadata_offset_seconds = clamp_gain(*o.metadata_offset_seconds, 30);
    }
}

float Settings::station_volume(const std::string& station_id) const {
    const StationSettings* o = find_override(*this, station_id);
    // A set station volume wins over the global one.
    return o && o->volume ? *o->volume : volume;
}

std::optional<std::int8_t> Settings::station_metadata_offset(const std::string& station_id) const {
    const StationSettings* o = find_override(*this, station_id);
    // The override's own optional, so nothing when the station has no override or no offset.
    return o ? o->metadata_offset_seconds : std::nullopt;
}

bool Settings::scrobble_enabled_for(const std::string& station_id) const {
    if (!scrobble.enabled) return false;
    const StationSettings* o = find_override(*this, station_id);
    // Off globally wins over every override. An override can only turn scrobbling off, and only
    // with an explicit false; an unset value leaves it on.
    return !(o && o->scrobble == false);
}

std::uint32_t Settings::timeshift_minutes_for(const std::string& station_id) const {
    // 0 whenever timeshift is off globally, whatever the station sets.
    if (!timeshift.enabled) return 0;
    const StationSettings* o = find_override(*this, station_id);
    return o && o->timeshift_minutes ? *o->timeshift_minutes : timeshift.minutes;
}

bool Settings::recognition_enabled_for(const std::string& station_id) const {
    const StationSettings* o = find_override(*this, station_id);
    // A set station value wins either way, so an override can turn recognition on even when it is
    // off globally.
    return o && o->recognition ? *o->recognition : recognition.enabled;
}

namespace settings_io {

// Read as a list, then gathered into the set, so duplicates collapse. A failed read leaves `out`
// untouched.
json::ReadStatus read_text_set(const json::Value& v, std::set<std::string>& out) {
    std::vector<std::string> items;
    if (auto r = json::read(v, items); !r) return r;
    out = std::set<std::string>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return {};
}

void write_text_set(json::Writer& w, const std::set<std::string>& set) {
    w.begin_array();
    // Written in the set's sorted order.
    for (const auto& s : set) w.string(s);
    w.end_array();
}

}  // namespace settings_io

}  // namespace sm

namespace sm::json {

ReadStatus Codec<EqBands>::read(const Value& v, EqBands& out) {
    const Array* a = v.as_array();
    // Exactly as many gains as the bands hold, neither more nor fewer.
    if (!a || a->size() != out.size()) return read_error("expected ten band gains");
    // Filled into a copy, so a gain refused partway leaves `out` unchanged.
    EqBands tmp{};
    for (std::size_t i = 0; i < tmp.size(); ++i)
        if (auto r = json::read((*a)[i], tmp[i]); !r) return r;
    out = tmp;
    return {};
}

void Codec<EqBands>::write(Writer& w, const EqBands& bands) {
    w.begin_array();
    for (auto b : bands) w.integer(b);
    w.end_array();
}

ReadStatus Codec<StationEq>::read(const Value& v, StationEq& out) {
    // As a string, only "off" is taken.
    if (const std::string* s = v.as_string()) {
        if (*s != "off") return read_error("bad equalizer choice");
        out.choice = StationEq::Off{};
        return {};
    }
    const Object* o = v.as_object();
    // As an object, exactly one member, whose key chooses the kind.
    if (!o || o->size() != 1) return read_error("bad equalizer choice");
    const auto& [key, value] = o->front();
    if (key == "off") {
        // {"off": null} is the object form of off; any other value is refused.
        if (!value.is_null()) return read_error("bad equalizer choice");
        out.choice = StationEq::Off{};
    } else if (key == "preset") {
        EqPreset p{};
        if (auto r = json::read(value, p); !r) return r;
        out.choice = p;
    } else if (key == "saved") {
        const std::string* name = value.as_string();
        if (!name) return read_error("bad saved preset name");
        out.choice = StationEq::Saved{*name};
    } else {
        return read_error("bad equalizer choice");
    }
    return {};
}

void Codec<StationEq>::write(Writer& w, const StationEq& eq) {
    // Off is always written as the plain string, though the reader also takes the object form.
    if (std::holds_alternative<StationEq::Off>(eq.choice)) {
        w.string("off");
        return;
    }
    w.begin_object();
    if (const EqPreset* p = std::get_if<EqPreset>(&eq.choice)) {
        w.key("preset");
        // A preset is written by its enum name.
        w.string(enum_name(*p));
    } else {
        w.key("saved");
        w.string(std::get<StationEq::Saved>(eq.choice).name);
    }
    w.end_object();
}

}  // namespace sm::json
