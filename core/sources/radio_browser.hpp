#pragma once
// The Radio Browser client: its node tree under "rb", its search, the three
// choice lists of the Search dialog and the play report.
//
// Radio Browser sorts on its server: the order and reverse flag of a browse
// or search travel in the query, and stations come back in the server's
// order. Nothing is cached; opening a node fetches again.
//
// Node ids (a page suffix "@offset" may follow; a page is 100 records):
//   rb                          five folders
//   rb/genres, rb/countries, rb/languages, rb/states    one folder per entry
//   rb/top                      top stations by votes
//   rb/genre/{tag}, rb/language/{name}                   names percent-encoded
//   rb/state/{name}             stations in that state
//   rb/country/{code}           a page, or "All stations" and the states
//   rb/country/{code}/all, rb/country/{code}/state/{name}

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/context.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/search.hpp"
#include "core/sources/station_order.hpp"

namespace sm::radio_browser {

// One entry of a list answer: a country, language, genre tag or state.
struct Named {
    std::string name;  // required
    std::string iso_3166_1;
    std::uint32_t stationcount = 0;
    std::string country;  // of a state
};

// One station of a station answer. No field is required.
struct RbStation {
    std::string stationuuid;
    std::string name;  // may hold HTML character references
    std::string url;
    std::string url_resolved;
    std::string tags;  // separated by ","
    std::string country;
    std::string state;
    std::string codec;
    std::uint32_t bitrate = 0;  // kbit/s; 0 for none
    std::string language;
    std::string homepage;
};

// Countries with this many stations or more open onto their states.
inline constexpr std::uint32_t states_from = 1000;
// Pages one opening of a state reads at most, looking for that state.
inline constexpr int state_attempts = 5;

// ---------------------------------------------------------------- requests

// The base without trailing "/", "/json", each segment as "/" and the
// segment percent-encoded, one more "/" after a first segment "states",
// then "?" and the query when there is one.
std::string api_url(std::string_view base, const std::vector<std::string>& segments, std::string_view query);

// "order={field}&reverse={true|false}", or "" for the default order.
std::string order_param(bool reverse, StationOrder order);

// A list answer of one kind ("countries", "tags" ...).
rt::Async<Result<std::vector<Named>>> list(std::string base, net::ClientHandle client, std::string kind,
                                           std::string query);

// One page of 100 station records at an offset.
rt::Async<Result<std::vector<RbStation>>> stations_page(std::string base, net::ClientHandle client,
                                                        std::vector<std::string> segments, std::string extra,
                                                        std::uint64_t offset, bool reverse,
                                                        StationOrder order);

// ---------------------------------------------------------------- browsing

// The rows of one "rb" node; an unknown node form lists nothing.
rt::Async<sources::BrowseResult> browse(SourcesHandle sources, std::string node_id, StationOrder order,
                                        bool reverse);

// Station rows of the records that map, then a More row to
// node@offset+100 when the page held 100 records or more.
Rows page_rows(std::vector<RbStation> records, std::string_view node, std::uint64_t offset);

// The same, keeping only the records of the wanted state.
Rows state_rows(std::vector<RbStation> records, std::string_view node, std::uint64_t offset,
                std::string_view wanted_state);

// "rb/country/{code}": a page of its stations, or "All stations" and one
// folder per state for a country with many.
rt::Async<sources::BrowseResult> country_node(SourcesHandle sources, std::string code, std::string node,
                                              std::uint64_t offset, StationOrder order, bool reverse);

// A state's stations from the search pages, reading on (at most five pages)
// past full pages that hold none of them.
rt::Async<sources::BrowseResult> state_page(SourcesHandle sources, std::string node, std::uint64_t offset,
                                            std::string extra, std::string wanted_state, StationOrder order,
                                            bool reverse);

// Row builders; the language and state builders skip a blank name and one
// already in `used`.
std::optional<BrowseItem> country_item(const Named& entry);
BrowseItem genre_item(const Named& entry);
std::optional<BrowseItem> language_item(const Named& entry, std::set<std::string, std::less<>>& used);
std::optional<BrowseItem> state_item(const Named& entry, std::set<std::string, std::less<>>& used);

// ---------------------------------------------------------------- search, choice lists, play report

// At most 100 stations for the name (trimmed), genre tag, country and
// language of the query, in the query's order.
rt::Async<sources::SearchResult> search(std::string base, net::ClientHandle client,
                                        sources::SearchQuery query);

// The names of the 200 largest entries of a kind ("tags", "countries",
// "languages"), sorted ignoring case.
rt::Async<Result<std::vector<std::string>>> top_list(std::string base, net::ClientHandle client,
                                                     std::string kind);

// The trimmed names that are not blank, in order, repeats kept.
std::vector<std::string> facet_names(std::vector<Named> entries);

// Tells Radio Browser that its station "rb:{uuid}" is being listened to.
// Any other id, or "rb" switched off, sends nothing; every failure is
// swallowed and nothing is retried.
rt::Async<void> report_play(SourcesHandle sources, std::string station_id);

// ---------------------------------------------------------------- station mapping

// The station of a record; none without an identifier or a stream address.
std::optional<Station> to_station(RbStation record);

// The stations of the records that map, in order.
std::vector<Station> to_stations(std::vector<RbStation> records);

// The same for the records whose trimmed state is the given one, byte for byte.
std::vector<Station> stations_in_state(std::vector<RbStation> records, std::string_view state);

// The five named references (lt gt amp quot apos) and numeric ones decoded
// in one pass; anything else stays as written. `work`, when given, receives
// the bytes looked at.
std::string decode_references(std::string_view text, std::size_t* work = nullptr);

// "Tag, Country, CODEC 128k": the parts that are not empty.
std::string info_line(const RbStation& record);

// The tags trimmed and joined by ", ", blank ones left out.
std::string genre_line(std::string_view tags);

}  // namespace sm::radio_browser

namespace sm::json {

template <>
struct Record<radio_browser::Named> {
    using N = radio_browser::Named;
    static constexpr auto fields =
        std::make_tuple(field("name", &N::name), field("iso_3166_1", &N::iso_3166_1),
                        field("stationcount", &N::stationcount), field("country", &N::country));
    static constexpr auto duplicates = Duplicates::any;
};

// "name" must be there: an entry without it spoils the answer.
template <>
struct Codec<radio_browser::Named> {
    static ReadStatus read(const Value& v, radio_browser::Named& out);
};

template <>
struct Record<radio_browser::RbStation> {
    using S = radio_browser::RbStation;
    static constexpr auto fields = std::make_tuple(
        field("stationuuid", &S::stationuuid), field("name", &S::name), field("url", &S::url),
        field("url_resolved", &S::url_resolved), field("tags", &S::tags), field("country", &S::country),
        field("state", &S::state), field("codec", &S::codec), field("bitrate", &S::bitrate),
        field("language", &S::language), field("homepage", &S::homepage));
    static constexpr auto duplicates = Duplicates::any;
};

}  // namespace sm::json
