// The search across every directory and its registry of the clients'
// searches.

#include "core/sources/search.hpp"

#include <unordered_set>

#include "core/base/task.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/icecast.hpp"
#include "core/sources/iheart.hpp"
#include "core/sources/internet_radio.hpp"
#include "core/sources/iprd.hpp"
#include "core/sources/live365.hpp"
#include "core/sources/orb.hpp"
#include "core/sources/query_match.hpp"
#include "core/sources/radio_browser.hpp"
#include "core/sources/radionet.hpp"
#include "core/sources/shoutcast.hpp"
#include "core/sources/started_tasks.hpp"
#include "core/sources/tunein.hpp"

namespace sm::sources {

namespace {

// The searches in the order their results are merged. A directory client
// registers by filling its slot (and its header at the top of this file); a
// lambda without captures adapts the client's own arguments, which it takes
// by value:
//     {"tunein", true,
//      [](SourcesHandle s, SearchQuery q) { return tunein::search(std::move(s), std::move(q)); }},
// An empty slot gives an empty list and asks nobody. Only Radio Browser
// searches by genre, country or language alone; every other directory
// needs a name.
constexpr SearchSlot search_registry[] = {
    {"rb", false,
     [](SourcesHandle s, SearchQuery q) {
         return radio_browser::search(s->rb_base, s->client, std::move(q));
     }},
    {"tunein", true,
     [](SourcesHandle s, SearchQuery q) { return tunein::search(std::move(s), std::move(q.name)); }},
    {"iheart", true,
     [](SourcesHandle s, SearchQuery q) { return iheart::search(s->iheart_base, s->client, std::move(q)); }},
    {"icecast", true,
     [](SourcesHandle s, SearchQuery q) { return icecast::search(std::move(s), std::move(q)); }},
    {"shoutcast", true,
     [](SourcesHandle s, SearchQuery q) {
         return shoutcast::search(s->shoutcast_base, s->client, std::move(q.name), q.order, q.reverse);
     }},
    {"internet-radio", true,
     [](SourcesHandle s, SearchQuery q) {
         return internet_radio::search(s->internet_radio_base, s->client, std::move(q.name));
     }},
    {"iprd", true, [](SourcesHandle s, SearchQuery q) { return iprd::search(std::move(s), std::move(q)); }},
    {"radionet", true,
     [](SourcesHandle s, SearchQuery q) {
         return radionet::search(s->radionet_base, s->client, std::move(q));
     }},
    {"live365", true,
     [](SourcesHandle s, SearchQuery q) {
         return live365::search(s->live365_base, s->client, std::move(q.name));
     }},
    {"orb", true,
     [](SourcesHandle s, SearchQuery q) { return orb::search(s->orb_base, s->client, std::move(q.name)); }},
};

}  // namespace

std::span<const SearchSlot> search_slots() { return search_registry; }

rt::Async<SearchOutcome> search_every_source(SourcesHandle sources, SearchQuery query, SearchTimings timings) {
    return search_every_source_in(search_slots(), std::move(sources), std::move(query), timings);
}

rt::Async<SearchOutcome> search_every_source_in(std::span<const SearchSlot> registry, SourcesHandle sources,
                                                SearchQuery query, SearchTimings timings) {
    const bool has_name = !unicode::trim(query.name).empty();
    const auto ex = co_await asio::this_coro::executor;
    detail::Started<SearchResult> running(registry.size());
    std::vector<rt::Clock::time_point> deadlines(registry.size());
    for (std::size_t i = 0; i < registry.size(); ++i) {
        const SearchSlot& slot = registry[i];
        if (!slot.search || (slot.needs_name && !has_name) || !sources->is_enabled(slot.key)) continue;
        deadlines[i] = rt::Clock::now() + timings.deadline;
        running.tasks[i] = rt::spawn_on(ex, slot.search(sources, query));
    }
    SearchOutcome outcome;
    outcome.lists.resize(registry.size());
    for (std::size_t i = 0; i < registry.size(); ++i) {
        rt::JoinHandle<SearchResult>& task = running.tasks[i];
        if (!task.valid()) continue;
        ++outcome.asked;
        const auto now = rt::Clock::now();
        const auto left = deadlines[i] > now ? deadlines[i] - now : rt::Clock::duration::zero();
        // Waiting for the task's end, not inside it: a search that ignores
        // cancellation still loses only its own results.
        auto done = co_await rt::with_timeout(left, task.join());
        task.cancel();
        std::optional<std::string> failure;
        if (!done)
            failure = std::string(search_timed_out);
        else if (!*done)
            failure = bad_reply().fmt();  // the search threw
        else if (!**done)
            failure = (**done).error().fmt();
        if (failure) {
            if (!outcome.first_failure) outcome.first_failure = std::move(failure);
            continue;
        }
        ++outcome.answered;
        outcome.lists[i] = std::move(***done);
    }
    co_return outcome;
}

rt::Async<SearchLists> search_all_sources(SourcesHandle sources, SearchQuery query, SearchTimings timings) {
    return search_all_in(search_slots(), std::move(sources), std::move(query), timings);
}

rt::Async<SearchLists> search_all_in(std::span<const SearchSlot> registry, SourcesHandle sources,
                                     SearchQuery query, SearchTimings timings) {
    SearchOutcome outcome = co_await search_every_source_in(registry, std::move(sources), std::move(query), timings);
    co_return std::move(outcome.lists);
}

std::vector<Station> merge_search_results(const Sources& sources, const SearchQuery& query, SearchLists lists,
                                          std::vector<Station> networks) {
    std::size_t total = networks.size();
    for (const auto& list : lists) total += list.size();
    std::vector<Station> out;
    // Room for every station up front: the set keeps views of kept addresses.
    out.reserve(total);
    std::unordered_set<std::string_view> taken;
    taken.reserve(total);
    auto offer = [&](Station& s) {
        if (!station_matches(s, query.name) || taken.contains(s.url)) return;
        out.push_back(std::move(s));
        taken.insert(out.back().url);
    };
    for (auto& list : lists)
        for (Station& s : list) offer(s);
    for (Station& s : networks) {
        // "net:" network ":" station: the station goes with its network.
        if (const std::size_t colon = s.id.find(':'); colon != std::string::npos) {
            const std::size_t end = s.id.find(':', colon + 1);
            std::string id = "net/";
            id += std::string_view(s.id).substr(colon + 1, end == std::string::npos ? end : end - colon - 1);
            if (!sources.is_enabled(id)) continue;
        }
        offer(s);
    }
    return out;
}

rt::Async<SearchFacets> search_facets(SourcesHandle sources) {
    SearchFacets facets{std::vector<std::string>{}, std::vector<std::string>{}, std::vector<std::string>{}};
    if (!sources->is_enabled("rb")) co_return facets;
    const auto ex = co_await asio::this_coro::executor;
    Result<std::vector<std::string>>* results[] = {&facets.tags, &facets.countries, &facets.languages};
    const char* kinds[] = {"tags", "countries", "languages"};
    detail::Started<Result<std::vector<std::string>>> running(3);
    for (std::size_t i = 0; i < 3; ++i)
        running.tasks[i] =
            rt::spawn_on(ex, radio_browser::top_list(sources->rb_base, sources->client, kinds[i]));
    for (std::size_t i = 0; i < 3; ++i) {
        auto done = co_await running.tasks[i].join();
        // A fetch ends without a value only when it threw.
        *results[i] = done ? std::move(*done) : Result<std::vector<std::string>>(fail(bad_reply()));
    }
    co_return facets;
}

}  // namespace sm::sources
