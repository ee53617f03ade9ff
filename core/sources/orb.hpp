#pragma once
// Online Radio Box: its genre, region and country pages and its search,
// read from the site's HTML. A node's "@n" is the site's page number.
// Nothing is cached.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/net/html.hpp"
#include "core/net/net.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/played_song.hpp"
#include "core/sources/rows.hpp"

namespace sm::orb {

// One station of a station list.
struct OrbStation {
    std::string id;  // the site's station id, a slug
    std::string name;
    std::string stream;
    std::vector<std::string> tags;
    std::string country;  // the flag's title; empty without one

    bool operator==(const OrbStation&) const = default;
};

// The continents: slug, label.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> continents{{
    {"Africa", "Africa"},
    {"Asia", "Asia"},
    {"Europe", "Europe"},
    {"North-America", "North America"},
    {"Oceania", "Oceania"},
    {"South-America", "South America"},
}};

// Not empty, and only ASCII letters, digits, "-", "." and "_".
bool is_slug(std::string_view text);

// The element's text with every run of white space made one space, trimmed.
std::string element_text(const html::Element& element);

// The page at the base joined with the path, as text (invalid UTF-8 replaced).
rt::Async<Result<std::string>> fetch_page(std::string base, net::ClientHandle client, std::string path);

std::vector<OrbStation> parse_stations(const html::Document& page);
// Genre folders "orb/genre/<slug>", sorted by label.
Rows parse_tags(const html::Document& page);
// Country folders "orb/country/<slug>", in page order.
Rows parse_countries(const html::Document& page);
// The highest page number the pagination links, 0 without one.
std::uint32_t parse_pagination(const html::Document& page);

Station to_station(const OrbStation& record);
BrowseItem region_item(const std::pair<std::string_view, std::string_view>& continent);

// The browse branch; it reads the whole node id, page suffix included.
rt::Async<Result<Rows>> browse(sources::BrowseCall call);

// The stations of the first result page for the trimmed query; a blank
// query asks nothing.
rt::Async<Result<std::vector<OrbStation>>> search_page(std::string base, net::ClientHandle client,
                                                       std::string query);
rt::Async<Result<std::vector<Station>>> search(std::string base, net::ClientHandle client, std::string query);

// ---------------------------------------------------------------- played songs

// One row of a played-songs page: the minute of the day printed in its
// time cell (hour × 60 + minute), and its song text, never empty.
struct OrbPlayedRow {
    std::optional<std::int64_t> clock;
    std::string title;
    bool operator==(const OrbPlayedRow&) const = default;
};

// One played-songs page: the station's local time shown on it, and its rows.
struct OrbPlayedPage {
    std::optional<std::int64_t> local_clock;
    std::vector<OrbPlayedRow> rows;
    bool operator==(const OrbPlayedPage&) const = default;
};

// Days of played-songs pages read: today and the seven before.
inline constexpr int played_days = 8;

// The songs the station played over the last eight days, today's first,
// timed in UTC from the pages' clocks: the station found by its "orb:" id
// or by a search on its name. Nothing when nothing was found; never fails.
rt::Async<std::optional<std::vector<PlayedSong>>> played(std::string base, net::ClientHandle client,
                                                         Station station);

// Starts the fetches of the eight day pages at once, as tasks beside the
// current one; handle i fetches the page of i days ago.
rt::Async<std::vector<rt::JoinHandle<Result<std::string>>>> spawn_playlist_fetch(std::string base,
                                                                                 net::ClientHandle client,
                                                                                 std::string country,
                                                                                 std::string station);

// The search result that is the station: the same stream (by stream_key),
// else, when the station has a country, the same folded name in a country
// that matches it.
std::optional<OrbStation> pick_station(const std::vector<OrbStation>& results, const Station& station);

// A stream address reduced for comparison: lower-cased, without scheme,
// query, fragment, trailing "/", a playlist or codec ending, "_sc" or "aac".
std::string stream_key(std::string_view address);

// A played-songs page read; a page without the expected markup gives no
// clock and no rows. Linear in the page.
OrbPlayedPage parse_played_page(std::string_view text);

// "h:mm" or "hh:mm" (white space around) as a minute of the day.
std::optional<std::int64_t> parse_clock(std::string_view text);

// The songs of the pages (page i is i days ago), timed with the station's
// UTC offset worked out from the pages' clocks against `now`.
std::vector<PlayedSong> played_songs(const std::vector<OrbPlayedPage>& pages, std::string_view station_name,
                                     played::Time now);

}  // namespace sm::orb
