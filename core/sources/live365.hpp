#pragma once
// Live365: genres, sub-genres and stations read from the data its pages
// carry in their script, as JSON texts passed to enqueue("...") calls that
// hold one flattened list whose objects and lists refer to other entries
// by index. Nothing is cached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/base/runtime.hpp"
#include "core/net/net.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/station_order.hpp"

namespace sm::live365 {

// Every station plays from here, followed by its mount id.
inline constexpr std::string_view stream_base = "https://streaming.live365.com/";

// The deepest reference chain rebuilt: the root and 32 levels below it.
inline constexpr std::size_t max_depth = 32;
// What one page may rebuild: shared entries are copied at each reference,
// so a small page could otherwise ask for billions of values or bytes.
struct Budget {
    std::size_t values = 1'000'000;
    std::size_t bytes = 64u << 20;  // of texts, keys included
};

struct Genre {
    std::string name;
};

struct Row {
    std::string name;
    std::string mount_id;
    std::vector<Genre> genres;
};

// The value the flat list rebuilds from entry `index` at `depth`; nothing
// once the budget, shared by the whole rebuild and counted down, runs out.
std::optional<json::Value> unflatten(const json::Array& list, std::uint64_t index, std::size_t depth,
                                     Budget& budget);

// The rebuilt data of a page's text, or "Bad reply".
Result<json::Value> extract_page_data(std::string_view page);

// The first member of "loaderData" (in key order) whose `key` reads whole
// as a list of records.
std::optional<std::vector<Row>> loader_rows(const json::Value& page, std::string_view key);
std::optional<std::vector<Genre>> loader_genres(const json::Value& page, std::string_view key);

// The folder of one genre: "live365/<kind>/<slug>-music-radio".
BrowseItem genre_slug(std::string_view kind, std::string_view name);
Rows genre_items(const std::vector<Genre>& genres);
void subgenre_items(Rows& rows, const std::vector<Genre>& genres);

bool valid_row(const Row& row);
std::vector<SortableStation> rows_to_stations(const std::vector<Row>& rows);

// The rebuilt data of the page at the base joined with the path.
rt::Async<Result<json::Value>> fetch_page(std::string base, net::ClientHandle client, std::string path);

rt::Async<Result<Rows>> browse(sources::BrowseCall call);

// The stations of the result page, in page order; a blank query asks nothing.
rt::Async<Result<std::vector<Station>>> search(std::string base, net::ClientHandle client, std::string query);

}  // namespace sm::live365
