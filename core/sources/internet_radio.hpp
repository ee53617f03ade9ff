#pragma once
// Internet-Radio: the featured page, the genre index, a genre's pages
// through the site's own next links, and the search, read from the site's
// HTML. Only pages on the base address's origin are followed. Nothing is
// cached.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/net/html.hpp"
#include "core/net/net.hpp"
#include "core/net/url.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/rows.hpp"

namespace sm::internet_radio {

// What one station page gives.
struct ListingPage {
    std::vector<Station> stations;
    std::optional<std::string> next;  // the next page's address
};

// The most pages one search reads.
inline constexpr std::size_t search_pages = 3;

// The link resolved against the base when it is a page of the site:
// /stations/<genre>/, /stations/<genre>/page<n> (n at least 1) or /search/.
std::optional<std::string> resolve_href(const url::Url& base, std::string_view href);
// The first page of a genre, without a query.
std::optional<std::string> genre_link(const url::Url& base, std::string_view href);
std::string page_item_id(std::string_view address);
std::string element_text(const html::Element& element);

// The stations of a page and its next link; "Bad reply" for a page with
// no table and no h1.
Result<ListingPage> parse_listing(const url::Url& base, std::string_view page_address, std::string_view html);
// The station of one table row, or nothing; `streams` holds the page's
// stream addresses taken so far.
std::optional<Station> row_station(const html::Element& row, const url::Url& base, std::set<std::string>& streams);
// The genre folders of the index; "Bad reply" for a page with neither a
// genre link nor an h1.
Result<Rows> parse_genres(const url::Url& base, std::string_view html);

// The browse branch; the node ids carry no page suffix.
rt::Async<Result<Rows>> browse(sources::BrowseCall call);

// Up to three result pages for the trimmed name; a blank name asks nothing.
rt::Async<Result<std::vector<Station>>> search(std::string base, net::ClientHandle client, std::string name);

}  // namespace sm::internet_radio
