// The directory roots and the browse dispatcher with its registry of clients.

#include "core/sources/browse.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "core/sources/directory.hpp"
#include "core/sources/icecast.hpp"
#include "core/sources/iheart.hpp"
#include "core/sources/internet_radio.hpp"
#include "core/sources/iprd.hpp"
#include "core/sources/live365.hpp"
#include "core/sources/networks.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/orb.hpp"
#include "core/sources/radio_browser.hpp"
#include "core/sources/radionet.hpp"
#include "core/sources/shoutcast.hpp"
#include "core/sources/tunein.hpp"

namespace sm::sources {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr Pair browse_roots[] = {{"dir", "Directories"}, {"net", "Networks"}};

constexpr Pair directory_roots[] = {
    {"rb", "Radio Browser"},
    {"tunein", "TuneIn"},
    {"iheart", "iHeartRadio"},
    {"icecast", "Icecast"},
    {"shoutcast", "SHOUTcast"},
    {"internet-radio", "Internet-Radio"},
    {"iprd", "IPRD"},
    {"radionet", "Radio.net"},
    {"live365", "Live365"},
    {"orb", "Online Radio Box"},
    {"smdir", "Sundermere Directory"},
    {"recommended", "Recommended Radio Streams"},
};

}  // namespace

Rows root_folders() {
    Rows rows;
    for (const Pair& p : browse_roots) rows.push_back(BrowseItem::folder_from_pair(p));
    return rows;
}

Rows directory_folders() {
    Rows rows;
    rows.reserve(std::size(directory_roots));
    for (const Pair& p : directory_roots) rows.push_back(BrowseItem::folder_from_pair(p));
    std::stable_sort(rows.begin(), rows.end(), [](const BrowseItem& a, const BrowseItem& b) {
        return text::name_less_ci(a.as_folder()->name, b.as_folder()->name);
    });
    return rows;
}

Rows enabled_folders(Rows items, const Sources& sources) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const BrowseItem::Folder* f = items[i].as_folder();
        if (f && !sources.is_enabled(f->id)) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
    return items;
}

namespace {

// "dir": the directory roots that are switched on; a suffix is ignored.
rt::Async<BrowseResult> directory_roots_branch(BrowseCall call) {
    co_return enabled_folders(directory_folders(), *call.sources);
}

// "net": the networks, given the whole node id (they have no pages, so an id
// with a suffix lists nothing and cannot slip past the switched-off test);
// the dispatcher then drops the folders of switched-off networks.
rt::Async<BrowseResult> networks_branch(BrowseCall call) { co_return networks::browse(call.node); }

// The browse branches by source key. A directory client registers with one
// line here (and its header at the top of this file); a lambda without
// captures adapts the client's own arguments, which it takes by value:
//     {"iheart", [](BrowseCall c) { return iheart::browse(c.sources->iheart_base, c.sources->client, c.node);
//     }},
// A key without a line lists nothing. The dispatcher has checked the
// switched-off set before a branch runs; the "net" branch's folders are
// filtered by it afterwards.
constexpr Branch registry[] = {
    {"dir", &directory_roots_branch},
    {"rb",
     [](BrowseCall c) {
         return radio_browser::browse(std::move(c.sources), std::move(c.node), c.order, c.reverse);
     }},
    {"icecast",
     [](BrowseCall c) {
         return icecast::browse(std::move(c.sources), std::move(c.node), c.order, c.reverse);
     }},
    {"iprd",
     [](BrowseCall c) { return iprd::browse(std::move(c.sources), std::move(c.node), c.order, c.reverse); }},
    {"smdir",
     [](BrowseCall c) {
         return directory::list(std::move(c.node), c.sources->maker_directory, c.sources->client);
     }},
    {"recommended",
     [](BrowseCall c) {
         return directory::list(std::move(c.node), c.sources->recommended_directory, c.sources->client);
     }},
    {"net", &networks_branch},
    {"shoutcast", &shoutcast::browse},
    {"orb", &orb::browse},
    {"live365", &live365::browse},
    {"internet-radio", &internet_radio::browse},
    {"tunein", [](BrowseCall c) { return tunein::browse(std::move(c.sources), std::move(c.node)); }},
    {"iheart",
     [](BrowseCall c) {
         return iheart::browse(c.sources->iheart_base, c.sources->client, std::move(c.node));
     }},
    {"radionet", [](BrowseCall c) { return radionet::browse(std::move(c.sources), std::move(c.node)); }},
};

}  // namespace

std::span<const Branch> branches() { return registry; }

rt::Async<BrowseResult> browse(SourcesHandle sources, std::string node, StationOrder order, bool reverse) {
    return browse_in(branches(), std::move(sources), std::move(node), order, reverse);
}

rt::Async<BrowseResult> browse_in(std::span<const Branch> registry_in, SourcesHandle sources,
                                  std::string node, StationOrder order, bool reverse) {
    const std::string key(source_key(node));
    if (!sources->is_enabled(key) || !sources->is_enabled(node)) co_return Rows{};
    const auto branch =
        std::find_if(registry_in.begin(), registry_in.end(), [&](const Branch& b) { return b.key == key; });
    if (branch == registry_in.end() || !branch->browse) co_return Rows{};
    BrowseCall call;
    call.sources = sources;
    call.node = std::move(node);
    call.order = order;
    call.reverse = reverse;
    BrowseResult rows = co_await branch->browse(std::move(call));
    if (rows && key == "net") *rows = enabled_folders(std::move(*rows), *sources);
    co_return rows;
}

}  // namespace sm::sources
