#pragma once
// The orders a listing's stations can be sorted in, and the local sort of
// the directories fetched whole.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/station.hpp"

namespace sm {

// The order a listing's stations are wanted in; the value is the index of
// the Sort choice. Values without a local key exist for Radio Browser's
// server-side sorting and leave a local list as it is.
enum class StationOrder : std::uint8_t {
    Default,
    Name,
    Votes,
    Clicks,
    ClickTrend,
    Bitrate,
    Codec,
    Country,
    State,
    Language,
    Tags,
    Url,
    Homepage,
    Favicon,
    LastCheckOk,
    LastCheckTime,
    LastClicked,
    LastChanged,
    Random,
};

// The Sort choice's labels, in value order.
inline constexpr std::array<std::string_view, 19> station_order_labels{
    "Default",  "Name",    "Votes",         "Clicks",          "Click trend",  "Bitrate",
    "Codec",    "Country", "State",         "Language",        "Tags",         "URL",
    "Homepage", "Favicon", "Last check OK", "Last check time", "Last clicked", "Last changed",
    "Random",
};

// A station of a directory fetched whole, with what it is sorted by locally.
struct SortableStation {
    std::string name;
    std::string codec;
    std::string tags;
    std::string url;
    std::uint64_t popularity = 0;
    std::uint32_t bitrate = 0;
    Station station;
};

// A sort key: a lower-cased text or a number; one order gives one kind.
using SortKey = std::variant<std::string, std::uint64_t>;

namespace sources {

// The local sort key of one station under one order; none for the orders
// without a local key and for Random.
std::optional<SortKey> sort_key(const SortableStation& station, StationOrder order);

// Sorts in place, stably, each key computed once. A list whose keys are all
// equal (or that has none) stays as it is, reverse flag or not. Random
// shuffles by a seeded generator, the wall clock's nanoseconds unless
// `seed` is given, and ignores the reverse flag.
void sort_stations(std::span<SortableStation> stations, StationOrder order, bool reverse,
                   std::optional<std::uint64_t> seed = std::nullopt);

// The plain stations, in order.
std::vector<Station> unwrap_sortable(std::vector<SortableStation> stations);

}  // namespace sources

}  // namespace sm
