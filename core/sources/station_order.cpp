// Sorting a directory's stations locally: keys, the stable sort, the seeded
// shuffle.

#include "core/sources/station_order.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/base/text.hpp"

namespace sm::sources {

std::optional<SortKey> sort_key(const SortableStation& station, StationOrder order) {
    switch (order) {
        // Text keys are lower-cased, so letter case does not split the order.
        case StationOrder::Name:
            return SortKey(text::lower(station.name));
        // Votes, clicks and click trend all sort by the one popularity number. Orders not listed
        // here, Random included, reach default and give no key.
        case StationOrder::Votes:
        case StationOrder::Clicks:
        case StationOrder::ClickTrend:
            return SortKey(station.popularity);
        case StationOrder::Bitrate:
            return SortKey(static_cast<std::uint64_t>(station.bitrate));
        case StationOrder::Codec:
            return SortKey(text::lower(station.codec));
        case StationOrder::Tags:
            return SortKey(text::lower(station.tags));
        case StationOrder::Url:
            return SortKey(text::lower(station.url));
        default:
            return std::nullopt;
    }
}

namespace {

// Moves the stations so that position i receives the one that stood at
// order[i], by swaps along each cycle: every record moves once.
void apply_order(std::span<SortableStation> stations, const std::vector<std::size_t>& order) {
    // order must be a permutation of 0..n-1 with n equal to the span's size. For order {2,0,1}
    // over A,B,C: swapping 0 and 2 gives C,B,A, swapping 2 and 1 gives C,A,B, and the cycle closes
    // when from equals start.
    std::vector<bool> placed(order.size(), false);
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (placed[start]) continue;
        std::size_t at = start;
        for (;;) {
            placed[at] = true;
            const std::size_t from = order[at];
            if (from == start) break;
            std::swap(stations[at], stations[from]);
            at = from;
        }
    }
}

template <class Key>
void sort_by_keys(std::span<SortableStation> stations, std::vector<std::pair<Key, std::size_t>> keyed) {
    // Positions make every pair distinct, so an unstable sort gives the stable order.
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::size_t> order;
    order.reserve(keyed.size());
    for (const auto& k : keyed) order.push_back(k.second);
    apply_order(stations, order);
}

// A wall clock set before 1970 gives the seed 1 instead of a negative count.
std::uint64_t clock_seed() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns < 0) return 1;
    return static_cast<std::uint64_t>(ns);
}

}  // namespace

void sort_stations(std::span<SortableStation> stations, StationOrder order, bool reverse,
                   std::optional<std::uint64_t> seed) {
    if (order == StationOrder::Random) {
        // With fewer than two stations there is nothing to shuffle, and the clock is not read.
        if (stations.size() < 2) return;
        std::uint64_t state = seed ? *seed : clock_seed();
        std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
        keyed.reserve(stations.size());
        for (std::size_t i = 0; i < stations.size(); ++i) {
            // This is a 64-bit linear congruential step that wraps modulo 2^64. Only the high 31
            // bits become the key, since the low bits of such a generator repeat with short
            // periods. Ties fall back to the position, so one seed always gives one shuffle.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            keyed.emplace_back(state >> 33, i);
        }
        sort_by_keys(stations, std::move(keyed));
        return;
    }
    if (stations.empty()) return;
    // Whether an order has a key depends only on the order, so when the first station gets one,
    // every station does. That is why the dereference in the loop below is unchecked.
    std::optional<SortKey> first = sort_key(stations[0], order);
    if (!first) return;
    std::vector<std::pair<SortKey, std::size_t>> keyed;
    keyed.reserve(stations.size());
    bool all_equal = true;
    keyed.emplace_back(std::move(*first), 0);
    for (std::size_t i = 1; i < stations.size(); ++i) {
        keyed.emplace_back(*sort_key(stations[i], order), i);
        if (keyed.back().first != keyed.front().first) all_equal = false;
    }
    // Returning here also skips the reverse, so a list of equal keys is never flipped.
    if (all_equal) return;
    sort_by_keys(stations, std::move(keyed));
    // The list is reversed after the stable sort, so equal keys end up in reverse of their first
    // order. Keys b,a,a′ sort to a,a′,b and reverse to b,a′,a.
    if (reverse) std::reverse(stations.begin(), stations.end());
}

std::vector<Station> unwrap_sortable(std::vector<SortableStation> stations) {
    std::vector<Station> out;
    out.reserve(stations.size());
    // Only the wrapped stations are kept; the sort fields are dropped.
    for (SortableStation& s : stations) out.push_back(std::move(s.station));
    return out;
}

}  // namespace sm::sources
