#pragma once
// The IPRD catalogue client: the whole station list as one JSON file,
// downloaded at most once an hour into the cache in `Sources`, browsed by
// country and by genre and searched by name from there.
//
// Node ids: "iprd" (its two folders), "iprd/countries", "iprd/genres",
// "iprd/country/<encoded country>" and "iprd/genre/<encoded genre>", the
// last two paged by "@" and a row offset. Station ids: "iprd:" and the
// record's id.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/model/station.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/context.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/search.hpp"
#include "core/sources/station_order.hpp"

namespace sm::iprd {

// One stream of a catalogue record.
struct RawStream {
    std::string url;
    std::string format;
    std::uint32_t bitrate = 0;  // kbit/s; 0 unknown
};

// One station record of the catalogue.
struct Raw {
    std::string id;
    std::string name;
    std::string country;
    std::vector<std::string> language;
    std::vector<std::string> genres;
    std::string website;
    std::vector<RawStream> streams;  // in order of preference
};

// One usable station of the catalogue, as the cache holds it.
struct CatalogEntry {
    Station station;
    std::string country;              // trimmed, case kept
    std::vector<std::string> genres;  // trimmed, lower-cased, in record order
    std::string codec;                // the chosen stream's format as the station has it
    std::uint32_t bitrate = 0;
};

using Catalog = std::shared_ptr<const std::vector<CatalogEntry>>;

// The most body the catalogue may have (64 MiB), the time the whole download
// may take, and how long a download is used.
inline constexpr std::size_t max_catalog_bytes = 67'108'864;
inline constexpr std::chrono::seconds catalog_time_limit{30};
inline constexpr std::chrono::seconds reuse_window{3600};

// The stations of the records in catalogue order: records without a name or
// a usable stream left out, and of those with one stream address the first.
std::vector<CatalogEntry> to_stations(std::span<const Raw> records);

// The catalogue text (held in pieces) read record by record straight into
// its stations, never into a tree. Any departure from the record rules (a
// wrong type, a null, a key given twice, text after the document) gives
// "Invalid directory".
Result<std::vector<CatalogEntry>> read_catalog(std::span<const std::string> pieces);

// The cached catalogue while it is younger than an hour; otherwise a new
// download, held by the cache's lock from the look until it is stored.
rt::Async<Result<Catalog>> load_catalog(SourcesHandle sources);

// One folder per distinct country (exact text), sorted without regard to case.
Rows country_items(std::span<const CatalogEntry> entries);
BrowseItem country_item(std::string_view country);

// The hundred genres most listed (ties by text), sorted by text.
Rows genre_items(std::span<const CatalogEntry> entries);
BrowseItem genre_item(std::string_view genre);

// The chosen entries, in catalogue order, as sortable stations sorted by
// lower-cased name, ties in the order given.
std::vector<SortableStation> sorted_items(std::span<const CatalogEntry* const> chosen);

// Up to 100 stations whose lower-cased name holds the query (trimmed and
// lower-cased; empty finds nothing), by name and then by the order.
std::vector<Station> search_entries(std::span<const CatalogEntry> entries, std::string_view name,
                                    StationOrder order, bool reverse);

// The search: up to 100 stations whose name holds the request's name text,
// by the request's order. A blank name finds nothing and downloads nothing;
// the other fields of the request do not apply here.
rt::Async<Result<std::vector<Station>>> search(SourcesHandle sources, sources::SearchQuery query);

// The browse branch of "iprd": the rows of one node, or the error of the
// catalogue's download.
rt::Async<Result<Rows>> browse(SourcesHandle sources, std::string node, StationOrder order, bool reverse);

}  // namespace sm::iprd
