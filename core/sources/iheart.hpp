#pragma once
// The iHeartRadio client: live stations by genre and by city, and search.
//
// Node ids (a page suffix "@offset" may follow the station pages; a page is
// 100 stations):
//   iheart                       three folders, no request
//   iheart/all                   all live stations
//   iheart/genres, iheart/markets    one folder per genre, per city
//   iheart/genre/{id}, iheart/market/{id}    the stations of one
// Rows come in the service's order; nothing is cached.
//
// Every record reads from an object or from an array of its values in
// field order; a key given twice anywhere spoils the whole answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/context.hpp"
#include "core/sources/played_song.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/search.hpp"

namespace sm::iheart {

// The broadcaster's HLS streaming domain, whose stream addresses carry the
// station number ("https://stream.revma.ihrhls.com/zc1469/hls.m3u8").
inline constexpr std::string_view hls_domain = "revma.ihrhls.com";

// ---------------------------------------------------------------- station record

struct Market {
    std::string city;
};

struct HitGenre {
    std::string name;
};

// Stream addresses, in the order they are preferred; null reads as absent.
struct Streams {
    std::optional<std::string> secure_shoutcast_stream;
    std::optional<std::string> shoutcast_stream;
    std::optional<std::string> secure_hls_stream;
    std::optional<std::string> hls_stream;
};

// One live station. "id" is required.
struct Hit {
    std::uint64_t id = 0;
    std::string name;
    std::string freq;
    std::string band;
    std::vector<Market> markets;
    Streams streams;
    std::string call_letters;
    std::vector<HitGenre> genres;
};

// One entry of a station's track history.
struct Track {
    std::string title;
    std::string artist;
    std::optional<std::uint64_t> start_time;  // seconds since 1970 (UTC)
};

// A station's track history answer.
struct Tracks {
    std::vector<Track> data;
};

// ---------------------------------------------------------------- list and search records

// "id" and "name" are required.
struct Genre {
    std::uint64_t id = 0;
    std::string name;
    std::int64_t sort = 0;
};

struct Genres {
    std::vector<Genre> hits;
};

// A service number that real answers send as a JSON integer or as a
// decimal string ("87"): ASCII digits only, within 64 bits.
struct DecimalId {
    std::uint64_t value = 0;
    bool operator==(const DecimalId&) const = default;
};

// "marketId" is required.
struct MarketRow {
    DecimalId market_id;
    std::string city;
    std::string state_abbreviation;
};

struct Markets {
    std::vector<MarketRow> hits;
};

struct Live {
    std::uint64_t total = 0;
    std::vector<Hit> hits;
};

// "id" is required.
struct FoundStation {
    std::uint64_t id = 0;
};

struct FoundResults {
    std::vector<FoundStation> stations;
};

// "results" is required.
struct Found {
    FoundResults results;
};

// ---------------------------------------------------------------- client

// The rows of one "iheart" node; a node of no known form lists nothing and
// asks nobody.
rt::Async<sources::BrowseResult> browse(std::string base, net::ClientHandle client, std::string node_id);

// The live stations whose names match the query's name (trimmed), in the
// order the search found them: two requests, the second only when the
// first found something.
rt::Async<sources::SearchResult> search(std::string base, net::ClientHandle client,
                                        sources::SearchQuery query);

// "iheart/genre/{id}", labelled with the name as received.
BrowseItem genre_item(const Genre& genre);

// "iheart/market/{id}", labelled "City, ST" (both trimmed).
BrowseItem market_item(const MarketRow& market);

// ---------------------------------------------------------------- mapping

// The station of a hit; none without a stream address that is not empty.
std::optional<Station> to_station(Hit hit);

// The station number of a stream address on the HLS streaming domain (or a
// name under it) whose first path segment is "zc" and digits.
std::optional<std::string> stream_station_id(std::string_view address);

// "Artist - Title" (or the title alone) for each track with a title. A
// start time beyond what a point in time can hold gives a line without one.
std::vector<PlayedSong> played_lines(std::vector<Track> tracks);

// The station's last 20 tracks, in the service's order; nothing on any failure.
rt::Async<std::optional<std::vector<PlayedSong>>> track_history(SourcesHandle sources, std::string station_id);

}  // namespace sm::iheart

namespace sm::json {

template <>
struct Record<iheart::Market> {
    static constexpr auto fields = std::make_tuple(field("city", &iheart::Market::city));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<iheart::HitGenre> {
    static constexpr auto fields = std::make_tuple(field("name", &iheart::HitGenre::name));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<iheart::Streams> {
    using S = iheart::Streams;
    static constexpr auto fields = std::make_tuple(
        field("secure_shoutcast_stream", &S::secure_shoutcast_stream),
        field("shoutcast_stream", &S::shoutcast_stream), field("secure_hls_stream", &S::secure_hls_stream),
        field("hls_stream", &S::hls_stream));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<iheart::Hit> {
    using H = iheart::Hit;
    static constexpr auto fields =
        std::make_tuple(field("id", &H::id), field("name", &H::name), field("freq", &H::freq),
                        field("band", &H::band), field("markets", &H::markets), field("streams", &H::streams),
                        field("callLetters", &H::call_letters), field("genres", &H::genres));
    static constexpr auto duplicates = Duplicates::any;
};

// The track history is read as the other song histories are: objects only,
// a listed key given twice refused, unknown keys skipped however often.
template <>
struct Record<iheart::Track> {
    using T = iheart::Track;
    static constexpr auto fields = std::make_tuple(field("title", &T::title), field("artist", &T::artist),
                                                   field("startTime", &T::start_time));
    static constexpr auto form = Form::object;
};

template <>
struct Record<iheart::Tracks> {
    static constexpr auto fields = std::make_tuple(field("data", &iheart::Tracks::data));
    static constexpr auto form = Form::object;
};

template <>
struct Record<iheart::Genre> {
    using G = iheart::Genre;
    static constexpr auto fields =
        std::make_tuple(field("id", &G::id), field("name", &G::name), field("sort", &G::sort));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<iheart::Genres> {
    static constexpr auto fields = std::make_tuple(field("hits", &iheart::Genres::hits));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<iheart::MarketRow> {
    using M = iheart::MarketRow;
    static constexpr auto fields = std::make_tuple(field("marketId", &M::market_id), field("city", &M::city),
                                                   field("stateAbbreviation", &M::state_abbreviation));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<iheart::Markets> {
    static constexpr auto fields = std::make_tuple(field("hits", &iheart::Markets::hits));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<iheart::Live> {
    static constexpr auto fields =
        std::make_tuple(field("total", &iheart::Live::total), field("hits", &iheart::Live::hits));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<iheart::FoundStation> {
    static constexpr auto fields = std::make_tuple(field("id", &iheart::FoundStation::id));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<iheart::FoundResults> {
    static constexpr auto fields = std::make_tuple(field("stations", &iheart::FoundResults::stations));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<iheart::Found> {
    static constexpr auto fields = std::make_tuple(field("results", &iheart::Found::results));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Codec<iheart::DecimalId> {
    static ReadStatus read(const Value& v, iheart::DecimalId& out);
    static void write(Writer& w, const iheart::DecimalId& id) { w.uinteger(id.value); }
};

// The records with required keys: each is refused without them.
template <>
struct Codec<iheart::Hit> {
    static ReadStatus read(const Value& v, iheart::Hit& out);
};
template <>
struct Codec<iheart::Genre> {
    static ReadStatus read(const Value& v, iheart::Genre& out);
};
template <>
struct Codec<iheart::MarketRow> {
    static ReadStatus read(const Value& v, iheart::MarketRow& out);
};
template <>
struct Codec<iheart::FoundStation> {
    static ReadStatus read(const Value& v, iheart::FoundStation& out);
};
template <>
struct Codec<iheart::Found> {
    static ReadStatus read(const Value& v, iheart::Found& out);
};

}  // namespace sm::json
