// The radio.net client's work: the node tree, tag lists by kind, paged station fetches, the
// search, and its playable records to stations.

#include "core/sources/radionet.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/net/url.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"

namespace sm::radionet {

namespace {

// Page size of every paged request here, written as the count= of fetch and of search.
constexpr std::uint64_t page = sources::radionet_page_size;
// At most this many non-blank genres go into a station's info; blanks are skipped before the
// count.
constexpr std::size_t most_genres = 3;

// Binds the kind as it appears in node ids to its folder label and to the Tags list it reads, so
// tag_list can pick a list from a kind string through the member pointer.
struct Kind {
    std::string_view kind;
    std::string_view label;
    std::vector<Tag> Tags::*list;
};

// The order here is the order of the kind folders under "radionet", after Top and Local: 2 + 4 = 6
// folders in all.
const std::array<Kind, 4> kinds{{
    {"genres", "By Genre", &Tags::genres},
    {"countries", "By Country", &Tags::countries},
    {"languages", "By Language", &Tags::languages},
    {"topics", "By Topic", &Tags::topics},
}};

// Exactly "valid", ignoring ASCII case.
bool is_valid_status(std::string_view status) {
    // The size check turns the prefix test into an exact match: "VALID" passes, but "valid " (size
    // 6) and "val" do not.
    return status.size() == 5 && unicode::starts_with_ascii_nocase(status, "valid");
}

// Takes the stations by value and moves each into its row; the extra reserved slot leaves room for
// the More row that fetch may append.
Rows station_rows(std::vector<Station> stations) {
    Rows rows;
    rows.reserve(stations.size() + 1);
    for (Station& s : stations) rows.push_back(BrowseItem::station(std::move(s)));
    return rows;
}

// Fetches all four tag lists in one request and lists one kind, sorted by name.
rt::Async<sources::BrowseResult> tag_list(SourcesHandle sources, std::string kind) {
    // Fetched before the kind is looked at: a failure shows whatever the kind.
    auto tags = co_await net::get_json<Tags>(sources->client,
                                             sources::join_url(sources->radionet_base, "/stations/tags"));
    if (!tags) co_return fail(tags.error());
    // An unknown kind lists nothing, though the request has already been made.
    const auto k = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& e) { return e.kind == kind; });
    if (k == kinds.end()) co_return Rows{};
    // A reference into the fetched Tags, which lives in this coroutine's frame until the rows are
    // built.
    std::vector<Tag>& list = (*tags).*(k->list);
    // Sorting (lower-cased name, index) pairs ignores case and keeps equal names in server order:
    // "jazz"(0), "Blues"(1), "Jazz"(2) sort as ("blues",1), ("jazz",0), ("jazz",2).
    std::vector<std::pair<std::string, std::size_t>> keyed;  // lower-cased name, place
    keyed.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keyed.emplace_back(text::lower(list[i].name), i);
    std::sort(keyed.begin(), keyed.end());
    Rows rows;
    rows.reserve(list.size());
    // tag_item drops tags with a blank name or an empty slug, so there can be fewer rows than
    // tags.
    for (const auto& entry : keyed)
        if (std::optional<BrowseItem> row = tag_item(kind, list[entry.second]))
            rows.push_back(std::move(*row));
    co_return rows;
}

}  // namespace

// The root and top ids are compared with the whole node id before any page suffix is split off, so
// only their plain forms reach them.
rt::Async<sources::BrowseResult> browse(SourcesHandle sources, std::string node_id) {
    if (node_id == "radionet") {
        Rows rows{BrowseItem::folder("radionet/top", "Top Stations"),
                  BrowseItem::folder("radionet/local", "Local Stations")};
        for (const Kind& k : kinds) rows.push_back(tag_kind_item(k.kind, k.label));
        co_return rows;
    }
    if (node_id == "radionet/top") {
        // The top list is one fixed request of 100 with no offset, so it never gets a More row.
        std::string path = "/stations/list-by-system-name?systemName=STATIONS_TOP&count=100";
        auto listing =
            co_await net::get_json<Listing>(sources->client, sources::join_url(sources->radionet_base, path));
        if (!listing) co_return fail(listing.error());
        co_return station_rows(to_stations(std::move(listing->playables)));
    }
    constexpr std::string_view tags_prefix = "radionet/tags/";
    // Tag lists are not paged: everything after the prefix is passed on as the kind.
    if (node_id.starts_with(tags_prefix))
        co_return co_await tag_list(std::move(sources), node_id.substr(tags_prefix.size()));

    const auto [node, offset] = sources::split_page(node_id);
    if (node == "radionet/local")
        co_return co_await fetch(sources->radionet_base, sources->client, std::string(node),
                                 "/stations/local?", offset);
    constexpr std::string_view tag_prefix = "radionet/tag/";
    if (node.starts_with(tag_prefix)) {
        const std::string_view rest = node.substr(tag_prefix.size());
        const std::size_t slash = rest.find('/');
        // A tag node with no '/' after the kind has no slug; it lists nothing and asks nobody.
        if (slash == std::string_view::npos) co_return Rows{};
        // Kind and slug are each encoded as one segment. "radionet/tag/genres/jazz" gives
        // "/stations/by-tag?tagType=genres&slug=jazz&". The trailing '&' lets fetch append count
        // and offset.
        std::string prefix = "/stations/by-tag?tagType=" + sources::encode_segment(rest.substr(0, slash));
        prefix += "&slug=";
        prefix += sources::encode_segment(rest.substr(slash + 1));
        prefix += '&';
        co_return co_await fetch(sources->radionet_base, sources->client, std::string(node),
                                 std::move(prefix), offset);
    }
    // Any other id lists nothing without a request.
    co_return Rows{};
}

rt::Async<sources::BrowseResult> fetch(std::string base, net::ClientHandle client, std::string node,
                                       std::string prefix, std::uint64_t offset) {
    // The prefix must already end in '?' or '&', because "count=" is appended to it directly.
    std::string path = std::move(prefix);
    path += "count=";
    path += std::to_string(page);
    path += "&offset=";
    path += std::to_string(offset);
    auto listing = co_await net::get_json<Listing>(std::move(client), sources::join_url(base, path));
    if (!listing) co_return fail(listing.error());
    // Counted before the records are moved out. The next offset follows records received, not rows
    // kept, so records dropped or deduplicated here neither shift nor repeat the server's paging.
    const std::uint64_t received = listing->playables.size();
    const std::uint64_t total = listing->total_count;
    Rows rows = station_rows(to_stations(std::move(listing->playables)));
    // offset + received < total, written so that it cannot wrap.
    if (received > 0 && offset < total && received < total - offset)
        rows.push_back(BrowseItem::more_at(node, offset + received));
    co_return rows;
}

rt::Async<sources::SearchResult> search(std::string base, net::ClientHandle client,
                                        sources::SearchQuery query) {
    const std::string_view name = unicode::trim(query.name);
    // Only the name is read; tag, country, language and order in the query are ignored here.
    if (name.empty()) co_return std::vector<Station>{};
    std::string path = "/stations/search?query=" + sources::encode_segment(name);
    path += "&count=";
    path += std::to_string(page);
    // A search always asks for the first page only.
    path += "&offset=0";
    auto listing = co_await net::get_json<Listing>(std::move(client), sources::join_url(base, path));
    if (!listing) co_return fail(listing.error());
    co_return to_stations(std::move(listing->playables));
}

BrowseItem tag_kind_item(std::string_view kind, std::string_view label) {
    std::string id = "radionet/tags/";
    id += kind;
    return BrowseItem::folder_with_id(std::move(id), label);
}

std::optional<BrowseItem> tag_item(std::string_view kind, const Tag& tag) {
    // The label is trimmed, but the slug goes into the id exactly as the server sent it.
    const std::string_view name = unicode::trim(tag.name);
    if (name.empty() || tag.slug.empty()) return std::nullopt;
    std::string id = "radionet/tag/";
    id += kind;
    id += '/';
    id += tag.slug;
    return BrowseItem::folder_with_id(std::move(id), name);
}

// ---------------------------------------------------------------- mapping

std::optional<Station> to_station(Playable r) {
    const std::string_view name = unicode::trim(r.name);
    const std::string_view id = unicode::trim(r.id);
    if (name.empty() || id.empty() || r.streams.empty()) return std::nullopt;

    auto has_address = [](const StreamEntry& e) { return !unicode::trim(e.url).empty(); };
    // The first entry with a "valid" status and a non-blank address wins. Failing that, the first
    // non-blank address of any status is used.
    auto chosen = std::find_if(r.streams.begin(), r.streams.end(), [&](const StreamEntry& e) {
        return is_valid_status(e.status) && has_address(e);
    });
    if (chosen == r.streams.end()) chosen = std::find_if(r.streams.begin(), r.streams.end(), has_address);
    if (chosen == r.streams.end()) return std::nullopt;
    // Only the chosen entry counts: when it is unusable, so is the station.
    const std::optional<url::Url> u = url::parse(unicode::trim(chosen->url));
    // Only http and https with a host and no user name or password are kept.
    if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty() || !u->username.empty() ||
        !u->password.empty())
        return std::nullopt;

    Station s;
    // The station id is "radionet:" followed by the trimmed record id.
    s.id = "radionet:";
    s.id += id;
    s.name = std::string(name);
    // href() stores the parsed, normalised form, which to_stations also compares for duplicates.
    s.url = u->href();
    s.source = SourceKind::Tag::RadioNet;

    std::string genres;
    std::size_t taken = 0;
    // ["Rock", " ", "Pop", "Jazz", "Soul"] gives "Rock, Pop, Jazz": the blank is skipped
    // uncounted, and the fourth non-blank genre breaks the loop.
    for (const std::string& g : r.genres) {
        const std::string_view t = unicode::trim(g);
        if (t.empty()) continue;
        if (taken++ == most_genres) break;
        if (!genres.empty()) genres += ", ";
        genres += t;
    }
    const std::string_view country = unicode::trim(r.country);
    std::string place;
    // "City, Country" made from the non-empty parts only; it is used as info only when there are
    // no genres.
    for (std::string_view part : sources::collect_nonempty({unicode::trim(r.city), country})) {
        if (!place.empty()) place += ", ";
        place += part;
    }
    // Genres take precedence over place for info; with neither, info is left as default.
    if (!genres.empty()) {
        s.info = genres;
        s.details.edit().genre = std::move(genres);
    } else if (!place.empty()) {
        s.info = std::move(place);
    }
    // The country is recorded even when the genres won the info line.
    if (!country.empty()) s.details.edit().country = std::string(country);
    return s;
}

std::vector<Station> to_stations(std::vector<Playable> records) {
    std::vector<Station> out;
    out.reserve(records.size());
    std::unordered_set<std::string> taken;
    for (Playable& r : records) {
        std::optional<Station> s = to_station(std::move(r));
        // A station whose normalised address was already taken is dropped; the first record with
        // that address wins and order is kept.
        if (!s || !taken.insert(s->url).second) continue;
        out.push_back(std::move(*s));
    }
    return out;
}

}  // namespace sm::radionet
