#pragma once
// Every user setting with its default, stored as settings.json in the data
// folder. Values are brought into range right after loading; the GUI thread
// owns the one copy and hands whole copies to the engine.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/buffer.hpp"
#include "core/base/json.hpp"
#include "core/model/secret.hpp"
#include "core/model/station.hpp"

namespace sm {

// ---------------------------------------------------------------- equalizer

// Ten band gains in whole dB: 60, 170, 310, 600 Hz, 1, 3, 6, 12, 14, 16 kHz.
using EqBands = std::array<std::int8_t, 10>;

// The built-in presets; Custom stands for the user's own curve.
enum class EqPreset {
    Flat,
    BassBoost,
    TrebleBoost,
    BassAndTreble,
    Loudness,
    Classical,
    Club,
    Dance,
    FullBass,
    FullBassTreble,
    FullTreble,
    LargeHall,
    Live,
    Party,
    Pop,
    Reggae,
    Rock,
    Ska,
    Soft,
    SoftRock,
    Techno,
    Voice,
    Warm,
    Clarity,
    LaptopSpeakers,
    Custom,
};

struct SavedEqPreset {
    std::string name;
    EqBands bands{};
    std::int8_t preamp_db = 0;
    bool preamp_enabled = false;
    // Older three-band gains: read, turned into bands on load, never written.
    std::int8_t bass = 0;
    std::int8_t mid = 0;
    std::int8_t treble = 0;

    bool operator==(const SavedEqPreset&) const = default;
};

struct EqSettings {
    bool enabled = false;
    EqPreset preset = EqPreset::Flat;
    EqBands bands{};          // the curve in force, -16..16
    EqBands custom_bands{};   // the user's own curve, -16..16
    std::int8_t preamp_db = 0;  // -12..12
    bool preamp_enabled = false;
    std::int8_t custom_preamp_db = 0;  // -12..12
    bool custom_preamp_enabled = false;
    // Older three-band gains: read, turned into bands on load, never written.
    std::int8_t bass = 0;
    std::int8_t mid = 0;
    std::int8_t treble = 0;
    std::int8_t custom_bass = 0;
    std::int8_t custom_mid = 0;
    std::int8_t custom_treble = 0;
    std::optional<std::string> saved_name;  // the saved preset in force, by name
    std::vector<SavedEqPreset> saved;

    // Takes a built-in preset's gains (Custom: the user's curve and preamp switch); `enabled` and,
    // for the others, the preamp switch stay as they are.
    void apply_preset(EqPreset preset);
    // "Preamp 5 dB, off": the preamp gain and switch. The preset's name is left to whoever says
    // it: the preset list reads it itself as it changes.
    std::string describe_preamp() const;

    bool operator==(const EqSettings&) const = default;
};

// ---------------------------------------------------------------- playback, recording, services

struct TimeshiftSettings {
    bool enabled = true;
    std::uint32_t minutes = 30;  // 1..240
    bool encoded_ring = false;
    std::uint32_t max_mb = 0;  // 0..16384; 0 means 200 MiB
    std::uint32_t seek_step_seconds = 15;  // 5..60

    // The size of the ring of received bytes.
    std::uint64_t encoded_ring_bytes() const { return (max_mb == 0 ? 200ull : max_mb) * 1048576ull; }
    // A copy brought within the limits used on load.
    static TimeshiftSettings clamped(const TimeshiftSettings& t);

    bool operator==(const TimeshiftSettings&) const = default;
};

struct BufferSettings {
    std::uint32_t start_ms = 1000;  // 0..30000
    std::uint32_t refill_limit_seconds = 15;  // 1..120
    std::uint32_t hls_segments_behind = 2;  // 1..10

    // Publishes the values (already within range) as the process-wide
    // buffer:: values; GUI thread only.
    static void apply(const BufferSettings& b);
    // A copy brought within the limits used on load.
    static BufferSettings clamped(const BufferSettings& b);

    bool operator==(const BufferSettings&) const = default;
};

enum class RecordFormat { Original, Wav, Mp3, Flac };

struct RecordSettings {
    RecordFormat format = RecordFormat::Original;
    std::uint32_t mp3_bitrate_kbps = 192;  // 32..320
    bool mp3_vbr = false;
    std::optional<std::string> dir;
    bool split_songs = false;

    // A copy brought within the limits used on load.
    static RecordSettings clamped(const RecordSettings& r);

    bool operator==(const RecordSettings&) const = default;
};

enum class RecognitionProvider { Metadata, Audd };

struct RecognitionSettings {
    bool enabled = false;
    RecognitionProvider provider = RecognitionProvider::Metadata;
    std::optional<std::string> audd_token;  // stored protected
    bool only_when_no_metadata = true;
    bool announce = true;

    bool operator==(const RecognitionSettings&) const = default;
};

struct ScrobbleSettings {
    bool enabled = false;
    std::optional<std::string> listenbrainz_token;  // the four tokens are stored protected
    std::optional<std::string> lastfm_api_key;
    std::optional<std::string> lastfm_secret;
    std::optional<std::string> lastfm_session_key;
    std::optional<std::string> lastfm_base;  // plain text

    bool operator==(const ScrobbleSettings&) const = default;
};

// ---------------------------------------------------------------- per station

// A station's equalizer choice: off, a built-in preset, or a saved preset by name.
struct StationEq {
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Saved {
        std::string name;
        bool operator==(const Saved&) const = default;
    };
    std::variant<Off, EqPreset, Saved> choice;

    bool operator==(const StationEq&) const = default;
};

// Unset values leave the global setting in force.
struct StationSettings {
    std::optional<std::uint32_t> timeshift_minutes;  // 1..240 after load
    std::optional<bool> recognition;
    std::optional<bool> scrobble;
    std::optional<float> volume;  // 0..1 after load
    std::optional<StationEq> eq;
    std::optional<std::int8_t> metadata_offset_seconds;  // -30..30 after load

    bool operator==(const StationSettings&) const = default;
};

// ---------------------------------------------------------------- schedules

enum class Repeat { Once, Daily, Weekly };

struct ScheduledRecording {
    std::string id;
    Station station;
    std::uint64_t start_unix = 0;
    std::uint32_t duration_minutes = 60;  // 1..1440 after load
    Repeat repeat = Repeat::Once;
    bool enabled = true;
    bool alarm = false;

    // Whether an occurrence is due at `now` (Unix seconds), and that
    // occurrence's start: due from the start for 300 seconds.
    std::pair<bool, std::uint64_t> is_due(std::uint64_t now) const;
    // The start of the first occurrence after `second` (Unix seconds); none once a once-only
    // schedule has started.
    std::optional<std::uint64_t> next_start_after(std::uint64_t second) const;
    // The last second (Unix) at which the occurrence that starts at `occurrence` may still
    // start: 300 s after it for an alarm, the last second of its time for a recording.
    std::uint64_t last_start(std::uint64_t occurrence) const;

    bool operator==(const ScheduledRecording&) const = default;
};

// ---------------------------------------------------------------- the record

struct Settings {
    static constexpr float default_volume = 0.8f;

    bool announce_titles = true;
    bool announce_status = true;
    bool announce_actions = true;
    bool close_lists_when_playing = false;
    bool play_last_at_startup = false;
    bool play_on_move = true;
    bool expand_dial_folders = true;
    bool fm_sound = true;
    bool close_to_tray = false;
    bool maximize_on_start = false;
    std::optional<std::string> audio_device;
    float volume = default_volume;
    bool muted = false;
    EqSettings eq;
    std::map<std::string, std::string> hotkeys;  // global-hotkey id -> chord text, kept as read
    std::map<std::string, std::string> keys;     // action id -> chord text, kept as read
    std::optional<Station> last_station;
    std::optional<std::string> main_list;
    std::optional<std::uint64_t> last_update_check;
    bool check_updates = true;
    bool report_plays = true;
    TimeshiftSettings timeshift;
    BufferSettings buffers;
    RecordSettings recording;
    RecognitionSettings recognition;
    ScrobbleSettings scrobble;
    std::map<std::string, StationSettings> station_overrides;  // by station id
    std::vector<ScheduledRecording> schedules;
    std::map<std::string, std::vector<std::string>> browse_order;  // node id -> row ids
    std::set<std::string> disabled_sources;

    // settings.json in the folder, normalised; never fails (a bad file is set aside).
    static Settings load(const std::filesystem::path& data_dir);
    // Writes settings.json in the folder through a temporary file. A volume
    // that is not finite is written as normalize() would make it.
    Status save(const std::filesystem::path& data_dir) const;

    // Brings every value into range (a volume that is not a number takes its
    // default), and turns the older three-band equalizer gains into ten bands.
    void normalize();

    // Per-station values, falling back to the global ones.
    float station_volume(const std::string& station_id) const;
    std::optional<std::int8_t> station_metadata_offset(const std::string& station_id) const;
    bool scrobble_enabled_for(const std::string& station_id) const;
    std::uint32_t timeshift_minutes_for(const std::string& station_id) const;
    bool recognition_enabled_for(const std::string& station_id) const;

    bool operator==(const Settings&) const = default;
};

namespace settings_io {

// Maps and the set of settings.json: a key given twice keeps its last value.
template <class T>
json::ReadStatus read_map(const json::Value& v, std::map<std::string, T>& out) {
    const json::Object* o = v.as_object();
    if (!o) return json::read_error("expected an object");
    std::map<std::string, T> tmp;
    for (const auto& [k, item] : *o) {
        T value{};
        if (auto r = json::read(item, value); !r) return json::read_error(k + ": " + r.error());
        tmp.insert_or_assign(k, std::move(value));
    }
    out = std::move(tmp);
    return {};
}

json::ReadStatus read_text_set(const json::Value& v, std::set<std::string>& out);
void write_text_set(json::Writer& w, const std::set<std::string>& set);

}  // namespace settings_io

}  // namespace sm

namespace sm::json {

template <class M>
constexpr bool omit_always(const M&) {
    return true;
}

// Exactly ten gains.
template <>
struct Codec<EqBands> {
    static ReadStatus read(const Value& v, EqBands& out);
    static void write(Writer& w, const EqBands& bands);
};

template <>
struct EnumNames<EqPreset> {
    using T = EqPreset;
    static constexpr std::array<std::pair<T, std::string_view>, 26> names{{
        {T::Flat, "flat"},
        {T::BassBoost, "bass-boost"},
        {T::TrebleBoost, "treble-boost"},
        {T::BassAndTreble, "bass-and-treble"},
        {T::Loudness, "loudness"},
        {T::Classical, "classical"},
        {T::Club, "club"},
        {T::Dance, "dance"},
        {T::FullBass, "full-bass"},
        {T::FullBassTreble, "full-bass-treble"},
        {T::FullTreble, "full-treble"},
        {T::LargeHall, "large-hall"},
        {T::Live, "live"},
        {T::Party, "party"},
        {T::Pop, "pop"},
        {T::Reggae, "reggae"},
        {T::Rock, "rock"},
        {T::Ska, "ska"},
        {T::Soft, "soft"},
        {T::SoftRock, "soft-rock"},
        {T::Techno, "techno"},
        {T::Voice, "voice"},
        {T::Warm, "warm"},
        {T::Clarity, "clarity"},
        {T::LaptopSpeakers, "laptop-speakers"},
        {T::Custom, "custom"},
    }};
};

template <>
struct EnumNames<RecordFormat> {
    using T = RecordFormat;
    static constexpr std::array<std::pair<T, std::string_view>, 4> names{{
        {T::Original, "original"},
        {T::Wav, "wav"},
        {T::Mp3, "mp3"},
        {T::Flac, "flac"},
    }};
};

template <>
struct EnumNames<RecognitionProvider> {
    using T = RecognitionProvider;
    static constexpr std::array<std::pair<T, std::string_view>, 2> names{{
        {T::Metadata, "metadata"},
        {T::Audd, "audd"},
    }};
};

template <>
struct EnumNames<Repeat> {
    using T = Repeat;
    static constexpr std::array<std::pair<T, std::string_view>, 3> names{{
        {T::Once, "once"},
        {T::Daily, "daily"},
        {T::Weekly, "weekly"},
    }};
};

template <>
struct Record<SavedEqPreset> {
    using S = SavedEqPreset;
    static constexpr auto fields = std::make_tuple(
        field("name", &S::name), field("bands", &S::bands), field("preamp_db", &S::preamp_db),
        field("preamp_enabled", &S::preamp_enabled), field("bass", &S::bass, omit_always),
        field("mid", &S::mid, omit_always), field("treble", &S::treble, omit_always));
};

template <>
struct Record<EqSettings> {
    using S = EqSettings;
    static constexpr auto fields = std::make_tuple(
        field("enabled", &S::enabled), field("preset", &S::preset), field("bands", &S::bands),
        field("custom_bands", &S::custom_bands), field("preamp_db", &S::preamp_db),
        field("preamp_enabled", &S::preamp_enabled), field("custom_preamp_db", &S::custom_preamp_db),
        field("custom_preamp_enabled", &S::custom_preamp_enabled), field("bass", &S::bass, omit_always),
        field("mid", &S::mid, omit_always), field("treble", &S::treble, omit_always),
        field("custom_bass", &S::custom_bass, omit_always), field("custom_mid", &S::custom_mid, omit_always),
        field("custom_treble", &S::custom_treble, omit_always), field("saved_name", &S::saved_name),
        field("saved", &S::saved));
};

template <>
struct Record<TimeshiftSettings> {
    using S = TimeshiftSettings;
    static constexpr auto fields = std::make_tuple(
        field("enabled", &S::enabled), field("minutes", &S::minutes), field("encoded_ring", &S::encoded_ring),
        field("max_mb", &S::max_mb), field("seek_step_seconds", &S::seek_step_seconds));
};

template <>
struct Record<BufferSettings> {
    using S = BufferSettings;
    static constexpr auto fields =
        std::make_tuple(field("start_ms", &S::start_ms), field("refill_limit_seconds", &S::refill_limit_seconds),
                        field("hls_segments_behind", &S::hls_segments_behind));
};

template <>
struct Record<RecordSettings> {
    using S = RecordSettings;
    static constexpr auto fields =
        std::make_tuple(field("format", &S::format), field("mp3_bitrate_kbps", &S::mp3_bitrate_kbps),
                        field("mp3_vbr", &S::mp3_vbr), field("dir", &S::dir), field("split_songs", &S::split_songs));
};

template <>
struct Record<RecognitionSettings> {
    using S = RecognitionSettings;
    static constexpr auto fields = std::make_tuple(
        field("enabled", &S::enabled), field("provider", &S::provider),
        field_with("audd_token", &S::audd_token, &secret::deserialize_opt, &secret::serialize_opt),
        field("only_when_no_metadata", &S::only_when_no_metadata), field("announce", &S::announce));
};

template <>
struct Record<ScrobbleSettings> {
    using S = ScrobbleSettings;
    static constexpr auto fields = std::make_tuple(
        field("enabled", &S::enabled),
        field_with("listenbrainz_token", &S::listenbrainz_token, &secret::deserialize_opt, &secret::serialize_opt),
        field_with("lastfm_api_key", &S::lastfm_api_key, &secret::deserialize_opt, &secret::serialize_opt),
        field_with("lastfm_secret", &S::lastfm_secret, &secret::deserialize_opt, &secret::serialize_opt),
        field_with("lastfm_session_key", &S::lastfm_session_key, &secret::deserialize_opt, &secret::serialize_opt),
        field("lastfm_base", &S::lastfm_base));
};

// "off", {"off": null}, {"preset": name} or {"saved": name}.
template <>
struct Codec<StationEq> {
    static ReadStatus read(const Value& v, StationEq& out);
    static void write(Writer& w, const StationEq& eq);
};

template <>
struct Record<StationSettings> {
    using S = StationSettings;
    static constexpr auto fields = std::make_tuple(
        field("timeshift_minutes", &S::timeshift_minutes), field("recognition", &S::recognition),
        field("scrobble", &S::scrobble), field("volume", &S::volume), field("eq", &S::eq),
        field("metadata_offset_seconds", &S::metadata_offset_seconds));
};

template <>
struct Record<ScheduledRecording> {
    using S = ScheduledRecording;
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("station", &S::station), field("start_unix", &S::start_unix),
        field("duration_minutes", &S::duration_minutes), field("repeat", &S::repeat), field("enabled", &S::enabled),
        field("alarm", &S::alarm));
};

template <>
struct Record<Settings> {
    using S = Settings;
    static constexpr auto fields = std::make_tuple(
        field("announce_titles", &S::announce_titles), field("announce_status", &S::announce_status),
        field("announce_actions", &S::announce_actions), field("close_lists_when_playing", &S::close_lists_when_playing),
        field("play_last_at_startup", &S::play_last_at_startup), field("play_on_move", &S::play_on_move),
        field("expand_dial_folders", &S::expand_dial_folders), field("fm_sound", &S::fm_sound),
        field("close_to_tray", &S::close_to_tray), field("maximize_on_start", &S::maximize_on_start),
        field("audio_device", &S::audio_device), field("volume", &S::volume), field("muted", &S::muted),
        field("eq", &S::eq), field_with("hotkeys", &S::hotkeys, &sm::settings_io::read_map<std::string>),
        field_with("keys", &S::keys, &sm::settings_io::read_map<std::string>),
        field("last_station", &S::last_station), field("main_list", &S::main_list),
        field("last_update_check", &S::last_update_check), field("check_updates", &S::check_updates),
        field("report_plays", &S::report_plays), field("timeshift", &S::timeshift), field("buffers", &S::buffers),
        field("recording", &S::recording), field("recognition", &S::recognition), field("scrobble", &S::scrobble),
        field_with("station_overrides", &S::station_overrides, &sm::settings_io::read_map<StationSettings>),
        field("schedules", &S::schedules),
        field_with("browse_order", &S::browse_order, &sm::settings_io::read_map<std::vector<std::string>>),
        field_with("disabled_sources", &S::disabled_sources, &sm::settings_io::read_text_set,
                   &sm::settings_io::write_text_set));
};

}  // namespace sm::json
