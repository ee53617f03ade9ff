#pragma once
// The Search dialog without its window: the query read from the fields, the two requests'
// work (the genre, country and language choices; the search of every directory and the
// networks), and what their replies do. The window gives the session its seams: a way to run
// work on the runtime with the reply coming back on the GUI thread (the shell's bridge), the
// announcer, and the few things it does with its own controls.
//
// Everything here but the requests' work runs on the GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/model/station.hpp"
#include "app/shell/bridge.hpp"
#include "core/sources/context.hpp"
#include "core/sources/search.hpp"

namespace sm::dialogs::search {

// The choice lists of the Genre, Country and Language fields, as received.
struct FacetLists {
    std::vector<std::string> tags;
    std::vector<std::string> countries;
    std::vector<std::string> languages;

    bool empty() const { return tags.empty() && countries.empty() && languages.empty(); }
    bool operator==(const FacetLists&) const = default;
};

// What the fields hold when "Search" is pressed.
struct Fields {
    std::string name;
    std::string genre;
    std::string country;
    std::string language;
};

// The first entry of every choice list, and no value when typed.
inline constexpr std::string_view any_choice = "Any";

// A choice field's text as a query value: trimmed; blank, or exactly "Any", is no value.
std::optional<std::string> choice_value(std::string_view text);

// The query of the fields: the name trimmed (possibly empty), the three choices by
// choice_value, most-clicked first.
sources::SearchQuery query_from_fields(const Fields& fields);

// The entries of one choice list: "Any", then the list in the order received.
std::vector<std::string> choice_entries(const std::vector<std::string>& list);

// The facet request's work: Radio Browser's three lists, a failed fetch giving an empty list
// (no request at all while Radio Browser is switched off).
rt::Async<FacetLists> fetch_facets(SourcesHandle sources);

// What a search found.
struct Found {
    std::vector<Station> stations;
    // Set when directories were asked and not one answered: the first one's failure.
    std::optional<std::string> failure;
};

// The search request's work: every switched-on directory and the built-in networks, merged into
// one list (each stream address once, every word of the name present).
rt::Async<Found> find_stations(SourcesHandle sources, sources::SearchQuery query, sources::SearchTimings timings);

// What the dialog says of a search that found nothing: "No results" only when a directory
// answered (or none was asked); else that the search failed, and why.
std::string nothing_found_text(const std::optional<std::string>& failure);

// A reply as the GUI thread receives it: the completion with the work's value bound.
using Reply = std::function<void()>;

// What the session asks of the shell and of its window.
struct Ports {
    // Runs the work on the runtime and calls its reply later on the GUI thread, only while the
    // flag still holds (the bridge's request).
    std::function<void(AliveFlag alive, rt::Async<Reply> work)> request;
    // Status line, and speech when actions are announced.
    std::function<void(std::string_view text)> announce;
    // Empties the status line without speaking.
    std::function<void()> clear_status;
    // Adds "Any" and the lists to the three choices, leaving what they show as it is.
    std::function<void(const FacetLists& facets)> fill_choices;
    // Shows the stations with the first selected and focused, moves the focus to the list,
    // runs the list's selection once and sets the favorites button's label.
    std::function<void(std::vector<Station> stations)> show_results;
    // Empties the result list.
    std::function<void()> clear_results;
};

// One opening of the dialog.
class Session : public std::enable_shared_from_this<Session> {
public:
    // Fills the choices from the cache when it holds lists, otherwise asks for them. The cache
    // is the application's, kept for the program's run: it must outlive every reply.
    static std::shared_ptr<Session> open(SourcesHandle sources, std::optional<FacetLists>& facet_cache,
                                         Ports ports, sources::SearchTimings timings = {});

    // "Search" pressed: announces "Searching" and sends the query; a search still running is
    // not stopped, but its reply no longer counts.
    void search(const Fields& fields);

    // The flag handed with every request; the runner clears it when the dialog ends.
    const AliveFlag& alive() const { return alive_; }
    // Presses of "Search" so far.
    std::uint64_t generation() const { return generation_; }

    Session(SourcesHandle sources, std::optional<FacetLists>& facet_cache, Ports ports,
            sources::SearchTimings timings);

private:
    void facets_arrived(FacetLists facets);
    void results_arrived(std::uint64_t generation, Found found);

    SourcesHandle sources_;
    std::optional<FacetLists>& facet_cache_;
    Ports ports_;
    sources::SearchTimings timings_;
    AliveFlag alive_ = AliveFlag::make();
    std::uint64_t generation_ = 0;
};

}  // namespace sm::dialogs::search
