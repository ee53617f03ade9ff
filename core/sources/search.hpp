#pragma once
// Searching every directory at once: the query, the registry of the
// directories' searches, deadlines, the merged result and the Search
// dialog's facets.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/model/station.hpp"
#include "core/sources/context.hpp"
#include "core/sources/station_order.hpp"

namespace sm::sources {

// What the Search dialog asks for. Radio Browser reads every field; the
// other directories read only the name.
struct SearchQuery {
    std::string name;                // the words typed, possibly none
    std::optional<std::string> tag;  // genre; absent or empty: not asked for
    std::optional<std::string> country;
    std::optional<std::string> language;
    bool reverse = false;
    StationOrder order = StationOrder::Default;
};

using SearchResult = Result<std::vector<Station>>;
using SearchFn = rt::Async<SearchResult> (*)(SourcesHandle sources, SearchQuery query);

// A directory's entry in the search registry.
struct SearchSlot {
    std::string_view key;  // source key asked of the switched-off set
    bool needs_name;       // asked only when the name is not blank
    SearchFn search;       // none: the client is not built, the list stays empty
};

// The registry (search.cpp): the ten directories in the order their results
// are merged.
std::span<const SearchSlot> search_slots();

// Time limits of the search; tests shorten them.
struct SearchTimings {
    std::chrono::milliseconds deadline{8'000};  // per directory, from its start
};

// One list per slot, in slot order.
using SearchLists = std::vector<std::vector<Station>>;

// A search of every directory: the lists, and how the directories asked fared.
struct SearchOutcome {
    SearchLists lists;  // one per slot, in slot order
    std::size_t asked = 0;
    std::size_t answered = 0;
    // The text of the first directory in slot order that failed or ran out of time.
    std::optional<std::string> first_failure;

    // Directories were asked and not one answered: an empty result says nothing of stations.
    bool none_answered() const { return asked > 0 && answered == 0; }
};

// What a directory that gives no answer before its deadline has failed with.
inline constexpr std::string_view search_timed_out = "Timed out";

// Every switched-on directory searched at once, each abandoned at its own
// deadline. Never fails: a directory skipped, failing or too slow gives an
// empty list, and the outcome tells which answered.
rt::Async<SearchOutcome> search_every_source(SourcesHandle sources, SearchQuery query, SearchTimings timings = {});
rt::Async<SearchOutcome> search_every_source_in(std::span<const SearchSlot> registry, SourcesHandle sources,
                                                SearchQuery query, SearchTimings timings = {});

// The lists alone.
rt::Async<SearchLists> search_all_sources(SourcesHandle sources, SearchQuery query,
                                          SearchTimings timings = {});

// The same over another registry.
rt::Async<SearchLists> search_all_in(std::span<const SearchSlot> registry, SourcesHandle sources,
                                     SearchQuery query, SearchTimings timings = {});

// The lists, then the networks' stations, as one list in the order met: a
// network station only while its network is switched on, only stations that
// hold every word of the name, and each stream address once (the first wins).
std::vector<Station> merge_search_results(const Sources& sources, const SearchQuery& query, SearchLists lists,
                                          std::vector<Station> networks);

// The Search dialog's choice lists, each its own fetch's names or error.
struct SearchFacets {
    Result<std::vector<std::string>> tags;
    Result<std::vector<std::string>> countries;
    Result<std::vector<std::string>> languages;
};

// The three lists fetched from Radio Browser at once; with "rb" switched
// off three empty lists and no request.
rt::Async<SearchFacets> search_facets(SourcesHandle sources);

}  // namespace sm::sources
