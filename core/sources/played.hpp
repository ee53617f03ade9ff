#pragma once
// The song history of a station from the services that publish one: which
// service speaks for a stream address, each service's request and answer
// records, and the readers every history shares (the artist-and-title line
// and the services' time stamps, checked so that no count can overflow).
//
// Every fetch gives no list on any failure and never an error text: the
// Song History dialog then falls back to the titles heard.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/runtime.hpp"
#include "core/model/station.hpp"
#include "core/sources/context.hpp"
#include "core/sources/played_song.hpp"

namespace sm::played {

using History = std::optional<std::vector<PlayedSong>>;

// ---------------------------------------------------------------- lines and times

// "Artist - Title", or the title alone when the artist is blank; both
// trimmed. None for a blank title.
std::optional<std::string> song_line(std::string_view artist, std::string_view title);

// A date and time written "YYYY-MM-DD?hh:mm:ss" (fixed byte positions, the
// separators unread), then anything; the first "+" or "-" after the seconds
// starts a zone offset of at least four digits. Fields are not range
// checked (month 13 is January of the next year). None before 1970.
std::optional<Time> parse_iso_time(std::string_view text);

// Seconds or milliseconds since 1970; none when negative or too large to hold.
std::optional<Time> unix_seconds(std::int64_t seconds);
std::optional<Time> unix_millis(std::uint64_t millis);

// The time moved by a number of seconds; none when it would not fit.
std::optional<Time> add_seconds(Time time, std::int64_t seconds);

// The song line of an artist and a title, dated a count of seconds after
// 1970 when one is given and a time can hold it; none for a blank title.
std::optional<PlayedSong> song_at_seconds(std::string_view artist, std::string_view title,
                                          std::optional<std::uint64_t> seconds);

// The wall clock now, to the millisecond.
Time now();

// ---------------------------------------------------------------- answer records

struct Live365Track {
    std::string title;
    std::string artist;
    std::string start;
};

struct Live365Station {
    std::optional<Live365Track> current_track;
    std::vector<Live365Track> last_played;
};

struct LautArtist {
    std::string name;
};

struct LautSong {
    std::string title;
    std::optional<LautArtist> artist;
    std::string started_at;
};

struct KexpPlay {
    std::string play_type;
    std::optional<std::string> artist;
    std::optional<std::string> song;
    std::string airdate;
};

struct KexpPlays {
    std::vector<KexpPlay> results;
};

struct BbcTitles {
    std::optional<std::string> primary;
    std::optional<std::string> secondary;
};

struct BbcOffset {
    std::string label;
};

// "titles" and "offset" are required.
struct BbcSegment {
    std::string segment_type;
    BbcTitles titles;
    BbcOffset offset;
};

struct BbcSegments {
    std::vector<BbcSegment> data;
};

struct AzuraSong {
    std::string title;
    std::string artist;
    std::string text;
};

// "played_at" and "song" are required.
struct AzuraPlay {
    std::int64_t played_at = 0;
    AzuraSong song;
};

struct AzuraNow {
    std::optional<AzuraPlay> now_playing;
    std::vector<AzuraPlay> song_history;
};

struct ParadiseSong {
    std::string artist;
    std::string title;
    std::optional<std::uint64_t> play_time;  // milliseconds since 1970
};

struct ParadiseList {
    std::vector<ParadiseSong> song;
};

// Triton's XML answer: the root's "nowplaying-info" children, each with its
// "property" children (the attribute "name" and the character content).
struct TritonProperty {
    std::string name;
    std::string text;
    bool operator==(const TritonProperty&) const = default;
};

struct TritonInfo {
    std::vector<TritonProperty> properties;
    bool operator==(const TritonInfo&) const = default;
};

struct TritonList {
    std::vector<TritonInfo> infos;
    bool operator==(const TritonList&) const = default;
};

// The whole body read as Triton's answer. Malformed XML, no root element,
// a "property" without "name", or a run of "nowplaying-info" (or of
// "property" within one) broken by another element or by text and then
// resumed fails. Only the predefined entities and character references are
// decoded; a document type is passed over unexpanded.
std::expected<TritonList, std::string> read_triton(std::string_view body);

// ---------------------------------------------------------------- which service

// The host names behind each service's stream addresses.
namespace hosts {
inline constexpr std::string_view triton = "streamtheworld.com";          // ends with
inline constexpr std::string_view laut = "stream.laut.fm";                // is, or ends with "." and it
inline constexpr std::string_view live365 = "streaming.live365.com";      // is
inline constexpr std::string_view streamguys = "streamguys1.com";         // ends with (KEXP)
inline constexpr std::string_view kexp = "kexp.org";                      // ends with
inline constexpr std::string_view paradise = "stream.radioparadise.com";  // is
inline constexpr std::string_view akamai = "akamaized.net";               // ends with (BBC)
inline constexpr std::string_view bbc = "bbcmedia.co.uk";                 // ends with
}  // namespace hosts

namespace service {
struct Triton {
    std::string mount;
    bool operator==(const Triton&) const = default;
};
struct Live365 {
    std::string station;
    bool operator==(const Live365&) const = default;
};
struct LautFm {
    std::string station;
    bool operator==(const LautFm&) const = default;
};
struct AzuraCast {
    std::string base;  // the stream address's origin
    std::string short_name;
    bool operator==(const AzuraCast&) const = default;
};
struct Bbc {
    std::string service_id;  // "bbc_..."
    bool operator==(const Bbc&) const = default;
};
struct Kexp {
    bool operator==(const Kexp&) const = default;
};
struct RadioParadise {
    std::uint32_t channel = 0;
    bool operator==(const RadioParadise&) const = default;
};
}  // namespace service

using HistoryService = std::variant<service::Triton, service::Live365, service::LautFm, service::AzuraCast,
                                    service::Bbc, service::Kexp, service::RadioParadise>;

// The service a stream address names, by its host and path segments.
std::optional<HistoryService> service_for_url(std::string_view address);

// ---------------------------------------------------------------- the services

// The mount, then without "_SC", then without "AAC", each name once.
std::vector<std::string> triton_mounts(std::string_view mount);

// The songs of a Triton answer; none when it does not read.
History parse_triton(std::string_view body);
std::optional<PlayedSong> triton_song(const TritonInfo& info);

// The start time a BBC offset label gives: "now playing", or "<n> minute(s)"
// or "<n> hour(s)" before now.
std::optional<Time> bbc_offset_time(std::string_view label, Time now);

// One fetch per service, in the service's order; no list on any failure.
rt::Async<History> triton_history(SourcesHandle sources, std::string mount);
rt::Async<History> live365_history(SourcesHandle sources, std::string station);
rt::Async<History> laut_history(SourcesHandle sources, std::string station);
rt::Async<History> kexp_history(SourcesHandle sources);
rt::Async<History> bbc_history(SourcesHandle sources, std::string service_id);
rt::Async<History> azuracast_history(SourcesHandle sources, std::string base, std::string short_name);
rt::Async<History> paradise_history(SourcesHandle sources, std::uint32_t channel);

// The station's own service: iHeartRadio by id or stream address, else the
// service its address names (newest first, untimed last), else SomaFM
// through its network entry. Never fails.
rt::Async<History> station_history(SourcesHandle sources, Station station);

// Newest first, songs without a time last, equal ones in their order.
void sort_newest_first(std::vector<PlayedSong>& songs);

}  // namespace sm::played

namespace sm::json {

template <>
struct Record<played::Live365Track> {
    using T = played::Live365Track;
    static constexpr auto fields =
        std::make_tuple(field("title", &T::title), field("artist", &T::artist), field("start", &T::start));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::Live365Station> {
    using T = played::Live365Station;
    static constexpr auto fields =
        std::make_tuple(field("current-track", &T::current_track), field("last-played", &T::last_played));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::LautArtist> {
    static constexpr auto fields = std::make_tuple(field("name", &played::LautArtist::name));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::LautSong> {
    using T = played::LautSong;
    static constexpr auto fields = std::make_tuple(field("title", &T::title), field("artist", &T::artist),
                                                   field("started_at", &T::started_at));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::KexpPlay> {
    using T = played::KexpPlay;
    static constexpr auto fields =
        std::make_tuple(field("play_type", &T::play_type), field("artist", &T::artist),
                        field("song", &T::song), field("airdate", &T::airdate));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::KexpPlays> {
    static constexpr auto fields = std::make_tuple(field("results", &played::KexpPlays::results));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::BbcTitles> {
    using T = played::BbcTitles;
    static constexpr auto fields =
        std::make_tuple(field("primary", &T::primary), field("secondary", &T::secondary));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::BbcOffset> {
    static constexpr auto fields = std::make_tuple(field("label", &played::BbcOffset::label));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::BbcSegment> {
    using T = played::BbcSegment;
    static constexpr auto fields = std::make_tuple(field("segment_type", &T::segment_type),
                                                   field("titles", &T::titles), field("offset", &T::offset));
    static constexpr auto form = Form::object;
    static constexpr std::array<std::string_view, 2> required{"titles", "offset"};
};

template <>
struct Record<played::BbcSegments> {
    static constexpr auto fields = std::make_tuple(field("data", &played::BbcSegments::data));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::AzuraSong> {
    using T = played::AzuraSong;
    static constexpr auto fields =
        std::make_tuple(field("title", &T::title), field("artist", &T::artist), field("text", &T::text));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::AzuraPlay> {
    using T = played::AzuraPlay;
    static constexpr auto fields =
        std::make_tuple(field("played_at", &T::played_at), field("song", &T::song));
    static constexpr auto form = Form::object;
    static constexpr std::array<std::string_view, 2> required{"played_at", "song"};
};

template <>
struct Record<played::AzuraNow> {
    using T = played::AzuraNow;
    static constexpr auto fields =
        std::make_tuple(field("now_playing", &T::now_playing), field("song_history", &T::song_history));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::ParadiseSong> {
    using T = played::ParadiseSong;
    static constexpr auto fields = std::make_tuple(field("artist", &T::artist), field("title", &T::title),
                                                   field("play_time", &T::play_time));
    static constexpr auto form = Form::object;
};

template <>
struct Record<played::ParadiseList> {
    static constexpr auto fields = std::make_tuple(field("song", &played::ParadiseList::song));
    static constexpr auto form = Form::object;
};

}  // namespace sm::json
