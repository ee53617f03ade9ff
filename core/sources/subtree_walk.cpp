// Walking a directory's subtree depth first, every page and folder once.

#include "core/sources/subtree_walk.hpp"

#include "core/sources/station_order.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/context.hpp"

namespace sm::sources {

rt::Async<Result<Collected>> collect_node(std::shared_ptr<Walk> walk, std::string node) {
    Collected out;
    // seen belongs to this level only, so a station listed under two folders is kept in both.
    std::set<std::string, std::less<>> seen;  // station ids kept at this level
    // Pages listed or pending at this level: a More row back to one of them
    // would be fetched forever.
    std::set<std::string, std::less<>> pages{node};
    // pending is a stack. When a page has several More rows, the last one found is listed first.
    std::vector<std::string> pending{std::move(node)};
    while (!pending.empty()) {
        std::string id = std::move(pending.back());
        pending.pop_back();
        // Once the budget is spent, no further page is fetched, and what was collected so far is
        // returned as a success.
        if (walk->remaining == 0) break;
        BrowseResult rows = co_await walk->list(std::move(id));
        if (!rows) co_return fail(rows.error());
        for (BrowseItem& row : *rows) {
            if (BrowseItem::Folder* f = row.as_folder()) {
                // visited is shared by the whole walk, so a folder reachable twice is entered only
                // under its first appearance in depth-first order. A folder met after the budget
                // is spent is left out entirely.
                if (walk->remaining == 0 || !walk->visited.insert(f->id).second) continue;
                // The sub-level shares walk, so the stations it takes come off the same budget.
                Result<Collected> sub = co_await collect_node(walk, f->id);
                // One failing listing discards everything collected at every level.
                if (!sub) co_return fail(sub.error());
                out.folders.push_back(
                    Folder{std::move(f->name), std::move(sub->stations), std::move(sub->folders)});
            } else if (Station* s = row.as_station()) {
                if (walk->remaining == 0 || !seen.insert(s->id).second) continue;
                out.stations.push_back(std::move(*s));
                --walk->remaining;
            } else if (BrowseItem::More* m = row.as_more()) {
                if (pages.insert(m->id).second) pending.push_back(std::move(m->id));
            }
        }
    }
    co_return out;
}

rt::Async<Result<Collected>> collect_with(Lister list, std::string node, std::uint64_t limit) {
    auto walk = std::make_shared<Walk>();
    walk->list = std::move(list);
    walk->remaining = limit;
    // The start node is marked as entered, so a folder row leading back to it is not walked again.
    walk->visited.insert(node);
    co_return co_await collect_node(std::move(walk), std::move(node));
}

rt::Async<Result<Collected>> collect_stations(SourcesHandle sources, std::string node, StationOrder order,
                                              bool reverse, std::uint64_t limit) {
    // The lister keeps the handle, the order and the reverse flag, so every page of the walk is
    // listed with the same sort.
    Lister list = [sources, order, reverse](std::string id) {
        return browse(sources, std::move(id), order, reverse);
    };
    return collect_with(std::move(list), std::move(node), limit);
}

}  // namespace sm::sources
