#pragma once
// The Icecast directory client: every listed stream in one XML document
// (yp.xml), downloaded at most every 15 minutes into the cache in
// `Sources`, browsed whole or by genre and searched by name and genre from
// there.
//
// Node ids: "icecast" (its two folders), "icecast/all", "icecast/genres" and
// "icecast/genre/<encoded genre>", the station lists paged by "@" and a row
// offset. Station ids: "icecast:" and the encoded stream address.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

namespace sm::icecast {

// One `entry` element: the text of its field elements.
struct RawEntry {
    std::string server_name;
    std::string listen_url;
    std::string server_type;
    std::string genre;
    std::string bitrate;
};

// The document: its `entry` elements in order.
struct Directory {
    std::vector<RawEntry> entries;
};

// One usable entry, as the cache holds it.
struct IcecastEntry {
    Station station;
    std::string genre;  // trimmed, case kept; one genre, never split
    std::string codec;  // the accepted MIME type
    std::uint32_t bitrate = 0;
};

using Entries = std::shared_ptr<const std::vector<IcecastEntry>>;

// The most body the document may have (16 MiB), the time the whole download
// may take, and how long a download is used.
inline constexpr std::size_t max_directory_bytes = 16'777'216;
inline constexpr std::chrono::seconds directory_time_limit{8};
inline constexpr std::chrono::seconds reuse_window{900};

// The document read with the XML reader. Nothing when it is not well-formed
// XML or an entry gives one of its fields twice. Entities of a document
// type declaration are never expanded.
std::optional<Directory> parse_directory(std::string_view body);

// The station of one entry; nothing without a name, with a MIME type we do
// not take or without a usable http or https address.
std::optional<IcecastEntry> to_station(const RawEntry& raw);

// The usable entries in document order, of those with one address the first.
std::vector<IcecastEntry> to_entries(std::span<const RawEntry> raws);

// The cached directory while it is younger than 15 minutes; otherwise a new
// download, held by the cache's lock from the look until it is stored.
rt::Async<Result<Entries>> load_directory(SourcesHandle sources);

// One folder per distinct genre text, sorted by its lower-cased form and
// then by its own bytes.
Rows genre_items(std::span<const IcecastEntry> entries);
BrowseItem genre_item(std::string_view genre);

// The chosen entries, in document order, as sortable stations sorted by
// lower-cased name, ties in the order given.
std::vector<SortableStation> sorted_items(std::span<const IcecastEntry* const> chosen);

// Whether the entry's lower-cased name holds the name query and its
// lower-cased genre the genre query (both already lower-cased).
bool entry_matches(std::string_view name_query, std::string_view genre_query, const IcecastEntry& entry);

// Every entry matching the name and genre (each trimmed and lower-cased;
// empty matches all), by name and then by the order. No cap.
std::vector<Station> search_entries(std::span<const IcecastEntry> entries, std::string_view name,
                                    std::string_view genre, StationOrder order, bool reverse);

// The search: every station matching the request's name and genre (tag)
// texts, by the request's order. The directory is loaded whatever the texts.
rt::Async<Result<std::vector<Station>>> search(SourcesHandle sources, sources::SearchQuery query);

// The browse branch of "icecast": the rows of one node, or the error of the
// directory's download.
rt::Async<Result<Rows>> browse(SourcesHandle sources, std::string node, StationOrder order, bool reverse);

}  // namespace sm::icecast
