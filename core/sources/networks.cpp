// The built-in networks: the compiled-in document read strictly once, its stations as
// Station records, the "net" nodes, the search and the match of a station to its entry.

#include "core/sources/networks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/browse.hpp"

namespace sm {

// Ties each JSON key of a station entry to the member json::read fills. Before reading, parse
// itself checks that slug, name and url are present.
template <>
struct json::Record<networks::NetStation> {
    static constexpr auto fields = std::make_tuple(
        field("slug", &networks::NetStation::slug), field("name", &networks::NetStation::name),
        field("url", &networks::NetStation::url), field("info", &networks::NetStation::info),
        field("history", &networks::NetStation::history));
    static constexpr auto duplicates = Duplicates::any;
};

// Ties each JSON key of a network to its member. Parse does not require "listed", and the member
// starts as false.
template <>
struct json::Record<networks::Network> {
    static constexpr auto fields = std::make_tuple(
        field("name", &networks::Network::name), field("slug", &networks::Network::slug),
        field("listed", &networks::Network::listed), field("stations", &networks::Network::stations));
    static constexpr auto duplicates = Duplicates::any;
};

namespace networks {

namespace {

// An object holding every required key; the records' own reading checks
// the types and refuses a key given twice.
std::optional<std::string> missing_key(const json::Value& v,
                                       std::initializer_list<std::string_view> required) {
    // A value that is not an object is refused before any find call, so the key loop only looks up
    // keys in objects.
    if (!v.as_object()) return "not an object";
    for (std::string_view key : required)
        if (!v.find(key)) return "no \"" + std::string(key) + "\"";
    return std::nullopt;
}

}  // namespace

// Required keys are checked before json::read so that the error names both the key and the
// position, counted from zero. For example, a third network whose second station lacks "url" gives
// "network 2: station 1: no \"url\"". The first failing network stops the whole parse, and no
// partial list is returned.
std::expected<std::vector<Network>, std::string> parse(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    const json::Array* list = doc->as_array();
    // An empty top-level array is accepted and gives an empty list.
    if (!list) return std::unexpected("not an array");
    std::vector<Network> out;
    out.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json::Value& n = (*list)[i];
        const std::string where = "network " + std::to_string(i) + ": ";
        if (auto why = missing_key(n, {"name", "slug", "stations"})) return std::unexpected(where + *why);
        // If "stations" is not an array, the per-station checks are skipped here and json::read
        // reports the wrong type instead.
        if (const json::Array* stations = n.find("stations")->as_array())
            for (std::size_t k = 0; k < stations->size(); ++k)
                if (auto why = missing_key((*stations)[k], {"slug", "name", "url"}))
                    return std::unexpected(where + "station " + std::to_string(k) + ": " + *why);
        Network net;
        if (auto r = json::read(n, net); !r) return std::unexpected(where + r.error());
        out.push_back(std::move(net));
    }
    return out;
}

const std::vector<Network>& all() {
    // A function-local static is initialised once, even with threads racing on the first call.
    // Every later call returns the same vector without locking.
    static const std::vector<Network> list = [] {
        auto parsed = parse(document());
        if (!parsed) {
            std::fputs("data/networks.json\n", stderr);
            std::abort();
        }
        // Moves the vector out of the expected so the static owns it without a copy.
        return std::move(*parsed);
    }();
    return list;
}

Station to_station(const Network& network, const NetStation& station) {
    Station s;
    // For example, network slug "bbc" and station slug "r1" give "net:bbc:r1". Slugs are joined as
    // they stand, with no escaping.
    s.id = "net:" + network.slug + ":" + station.slug;
    s.name = station.name;
    s.url = station.url;
    s.info = station.info;
    s.source = SourceKind::network(network.name);
    return s;
}

bool station_matches(const Station& station, const Network& network, const NetStation& entry) {
    const std::string_view id = station.id;
    // The length test (5 counts "net:" and the middle ':') together with the prefix, the network
    // slug at offset 4, the colon after it and the suffix forces the tail to be exactly the entry
    // slug. For "bbc" and "r1" only the 10-byte "net:bbc:r1" passes.
    const bool by_id = id.size() == 5 + network.slug.size() + entry.slug.size() && id.starts_with("net:") &&
                       id.substr(4, network.slug.size()) == network.slug &&
                       id[4 + network.slug.size()] == ':' && id.ends_with(entry.slug);
    // The address fallback is an exact string comparison. A station whose id has another form
    // still matches when its URL equals the entry's.
    return by_id || station.url == entry.url;
}

Rows browse_in(std::span<const Network> list, std::string_view node) {
    Rows rows;
    // Folders are listed only for shown networks. A "net/<slug>" node still lists every station of
    // its network, shown or not.
    if (node == "net") {
        for (const Network& n : list)
            if (n.shown()) rows.push_back(BrowseItem::folder("net/" + n.slug, n.name));
    } else if (node.size() > 4 && node.starts_with("net/")) {
        const std::string_view slug = node.substr(4);
        for (const Network& n : list)
            if (n.slug == slug)
                for (const NetStation& s : n.stations) rows.push_back(BrowseItem::station(to_station(n, s)));
    }
    // By label, each lower-cased once; equal labels keep their order.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const BrowseItem& r = rows[i];
        keys.emplace_back(text::lower(r.as_folder() ? r.as_folder()->name : r.as_station()->name), i);
    }
    std::sort(keys.begin(), keys.end());
    Rows sorted;
    sorted.reserve(rows.size());
    // Each index appears once in keys, so each row is moved out exactly once.
    for (const auto& [key, i] : keys) sorted.push_back(std::move(rows[i]));
    return sorted;
}

Rows browse(std::string_view node) { return browse_in(all(), node); }

std::vector<Station> search_in(std::span<const Network> list, std::string_view query) {
    // After trimming, the query is lower-cased with the same function used on station names. For
    // example, "  Rock" finds "Classic Rock FM".
    const std::string folded = text::lower(unicode::trim(query));
    std::vector<Station> out;
    if (folded.empty()) return out;
    for (const Network& n : list) {
        // Networks that are not shown are left out of search, although browse_in still lists their
        // stations by slug.
        if (!n.shown()) continue;
        for (const NetStation& s : n.stations)
            if (text::lower(s.name).find(folded) != std::string::npos) out.push_back(to_station(n, s));
    }
    return out;
}

std::vector<Station> search(std::string_view query) { return search_in(all(), query); }

}  // namespace networks

}  // namespace sm
