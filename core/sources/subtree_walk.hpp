#pragma once
// The walk that collects every station under a node, in a tree of folders
// like the directory's, within a budget of stations.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/model/library.hpp"
#include "core/sources/browse.hpp"

namespace sm::sources {

// Budgets of the walk: bringing a branch into the library, and exporting it.
inline constexpr std::uint64_t library_limit = 5000;
inline constexpr std::uint64_t no_limit = UINT64_MAX;

// Every station under a node, in a tree of folders like the directory's.
struct Collected {
    std::vector<Station> stations;
    std::vector<Folder> folders;
};

// Lists one node (or page) for the walk.
using Lister = std::function<rt::Async<BrowseResult>(std::string node)>;

// What the levels of one walk share.
struct Walk {
    Lister list;
    std::set<std::string, std::less<>> visited;  // folders entered
    std::uint64_t remaining = 0;                 // stations still to take
};

// One level: the node's pages and, depth first in row order, every folder
// on them not entered before. A station is kept once per level while the
// budget lasts; a More row already listed or pending at this level is not
// followed again. The first failing listing fails the whole walk.
rt::Async<Result<Collected>> collect_node(std::shared_ptr<Walk> walk, std::string node);

// The walk from a node through the dispatcher, with a budget of stations.
rt::Async<Result<Collected>> collect_stations(SourcesHandle sources, std::string node, StationOrder order,
                                              bool reverse, std::uint64_t limit);

// The same walk over another lister.
rt::Async<Result<Collected>> collect_with(Lister list, std::string node, std::uint64_t limit);

}  // namespace sm::sources
