// The Search dialog without its window: the query, the two requests' work and what their replies
// do.

#include "app/dialogs/search_model.hpp"

#include <utility>

#include "core/base/unicode.hpp"
#include "core/sources/networks.hpp"

namespace sm::dialogs::search {

namespace {

// A failed fetch of one list gives an empty list in its place, so one failing facet leaves the
// other two as received.
std::vector<std::string> names_or_none(Result<std::vector<std::string>> fetched) {
    return fetched ? std::move(*fetched) : std::vector<std::string>{};
}

}  // namespace

// The comparison with "Any" comes after trimming and is exact, so " Any " gives no value while
// "any" becomes the value "any".
std::optional<std::string> choice_value(std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    if (trimmed.empty() || trimmed == any_choice) return std::nullopt;
    return std::string(trimmed);
}

sources::SearchQuery query_from_fields(const Fields& fields) {
    sources::SearchQuery query;
    // An empty name is kept as it is, so every field blank or "Any" still sends a query.
    query.name = std::string(unicode::trim(fields.name));
    query.tag = choice_value(fields.genre);
    query.country = choice_value(fields.country);
    query.language = choice_value(fields.language);
    // Radio Browser's most-clicked stations first.
    query.reverse = true;
    query.order = StationOrder::Clicks;
    return query;
}

// The "Any" entry is why one extra slot is reserved; an empty list gives just ["Any"], and
// duplicates in the list stay as received.
std::vector<std::string> choice_entries(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    out.reserve(list.size() + 1);
    out.emplace_back(any_choice);
    out.insert(out.end(), list.begin(), list.end());
    return out;
}

rt::Async<FacetLists> fetch_facets(SourcesHandle sources) {
    // All three lists come from one awaited call, and each Result is judged on its own below.
    sources::SearchFacets fetched = co_await sources::search_facets(std::move(sources));
    co_return FacetLists{names_or_none(std::move(fetched.tags)), names_or_none(std::move(fetched.countries)),
                         names_or_none(std::move(fetched.languages))};
}

rt::Async<Found> find_stations(SourcesHandle sources, sources::SearchQuery query, sources::SearchTimings timings) {
    sources::SearchOutcome outcome = co_await sources::search_every_source(sources, query, timings);
    // The built-in networks are searched after the directories answer, and only by the name; the
    // full query goes with both lists to merge_search_results.
    std::vector<Station> networks = networks::search(query.name);
    Found found;
    // A directory that answered with nothing leaves failure unset, so the text is "No results"
    // rather than a failure; network matches can still fill stations when failure is set.
    if (outcome.none_answered()) found.failure = std::move(outcome.first_failure);
    found.stations = sources::merge_search_results(*sources, query, std::move(outcome.lists), std::move(networks));
    co_return found;
}

std::string nothing_found_text(const std::optional<std::string>& failure) {
    // For a failure of "timeout" this gives "Search failed: timeout".
    return failure ? "Search failed: " + *failure : std::string("No results");
}

// ---------------------------------------------------------------- the session

namespace {

// The requests' work, ending in the reply that hands the value to the session on the GUI thread.
// The session is only carried here, never touched off that thread.
template <class Deliver>
rt::Async<Reply> facets_work(SourcesHandle sources, Deliver deliver) {
    FacetLists facets = co_await fetch_facets(std::move(sources));
    // The value is moved into the reply, so it travels with the completion and deliver only runs
    // where the bridge calls the reply, on the GUI thread.
    Reply reply = [deliver = std::move(deliver), facets = std::move(facets)] { deliver(facets); };
    co_return reply;
}

template <class Deliver>
rt::Async<Reply> search_work(SourcesHandle sources, sources::SearchQuery query, sources::SearchTimings timings,
                             Deliver deliver) {
    Found found = co_await find_stations(std::move(sources), std::move(query), timings);
    // Same shape as facets_work: the found stations are bound into the reply, and deliver decides
    // on the GUI thread whether they still count.
    Reply reply = [deliver = std::move(deliver), found = std::move(found)] { deliver(found); };
    co_return reply;
}

}  // namespace

Session::Session(SourcesHandle sources, std::optional<FacetLists>& facet_cache, Ports ports,
                 sources::SearchTimings timings)
    : sources_(std::move(sources)), facet_cache_(facet_cache), ports_(std::move(ports)), timings_(timings) {}

std::shared_ptr<Session> Session::open(SourcesHandle sources, std::optional<FacetLists>& facet_cache, Ports ports,
                                       sources::SearchTimings timings) {
    // The session must be owned by a shared_ptr before the reply lambdas can hold it or search can
    // call shared_from_this.
    auto session = std::make_shared<Session>(std::move(sources), facet_cache, std::move(ports), timings);
    // The cache holds a value only after a reply with at least one non-empty list, so an empty
    // answer is asked for again on the next opening.
    if (facet_cache) {
        session->ports_.fill_choices(*facet_cache);
    } else {
        // The lambda holds a shared_ptr, so the session lives at least until this reply runs or
        // the bridge drops it.
        auto deliver = [session](const FacetLists& facets) { session->facets_arrived(facets); };
        session->ports_.request(session->alive_, facets_work(session->sources_, std::move(deliver)));
    }
    return session;
}

void Session::search(const Fields& fields) {
    sources::SearchQuery query = query_from_fields(fields);
    // Each press gets a new number and only the reply carrying the latest one is shown: press
    // twice, get 1 and 2, and the reply for 1 is ignored whether it arrives before or after the
    // reply for 2.
    const std::uint64_t generation = ++generation_;
    ports_.announce("Searching");
    auto deliver = [self = shared_from_this(), generation](const Found& found) {
        self->results_arrived(generation, found);
    };
    ports_.request(alive_, search_work(sources_, std::move(query), timings_, std::move(deliver)));
}

void Session::facets_arrived(FacetLists facets) {
    // The bridge drops replies to a closed dialog; this holds even where it is not the bridge.
    if (!alive_.alive()) return;
    // Choices are filled even when all three lists are empty, so the fields still offer "Any".
    ports_.fill_choices(facets);
    // All three empty (no network, say): keep asking on later openings.
    if (!facets.empty()) facet_cache_ = std::move(facets);
}

void Session::results_arrived(std::uint64_t generation, Found found) {
    // A stale or closed reply changes nothing, so "Searching" stays on the status line until the
    // latest search answers.
    if (!alive_.alive() || generation != generation_) return;
    if (found.stations.empty()) {
        ports_.clear_results();
        ports_.announce(nothing_found_text(found.failure));
        return;
    }
    // The status is emptied silently because show_results moves the focus to the list, which the
    // user hears instead.
    ports_.clear_status();
    ports_.show_results(std::move(found.stations));
}

}  // namespace sm::dialogs::search
