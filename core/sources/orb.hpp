#pragma once
// Online Radio Box: its genre, region and country pages and its search,
// read from the site's HTML. A node's "@n" is the site's page number.
// Nothing is cached.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/net/html.hpp"
#include "core/net/net.hpp"
#include "core/sources/mod.hpp"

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

}  // namespace sm::orb
