#pragma once
// The browse dispatcher: the directory roots, the registry of directory
// clients by source key, and `browse`, which sends a node to its client.

#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/sources/context.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/station_order.hpp"

namespace sm::sources {

// ---------------------------------------------------------------- the directory roots

// ("dir", "Directories"), ("net", "Networks").
Rows root_folders();

// The twelve directory roots sorted by label (`text::name_less_ci`),
// unfiltered; the Settings dialog lists them as they are.
Rows directory_folders();

// The rows without the folder rows whose id is switched off; other rows and
// the order stay.
Rows enabled_folders(Rows items, const Sources& sources);

// ---------------------------------------------------------------- browsing

// One browse request as a directory client's branch receives it.
struct BrowseCall {
    SourcesHandle sources;
    std::string node;  // the whole node id, page suffix included
    StationOrder order = StationOrder::Default;
    bool reverse = false;
};

using BrowseResult = Result<Rows>;
using BrowseBranch = rt::Async<BrowseResult> (*)(BrowseCall call);

// A directory client's entry in the dispatcher's registry.
struct Branch {
    std::string_view key;  // source key, compared as exact bytes
    BrowseBranch browse;
};

// The registry (browse.cpp): the built-in "dir" branch and every client's.
std::span<const Branch> branches();

// The rows of one node: empty when its source key or the whole id is
// switched off or no branch has the key; otherwise the branch's rows or
// error. The rows of "net" lose the folders of switched-off networks.
rt::Async<BrowseResult> browse(SourcesHandle sources, std::string node, StationOrder order, bool reverse);

// The same over another registry.
rt::Async<BrowseResult> browse_in(std::span<const Branch> registry, SourcesHandle sources, std::string node,
                                  StationOrder order, bool reverse);

}  // namespace sm::sources
