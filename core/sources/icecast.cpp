// The Icecast client's work: yp.xml read with pugixml (accepted stream types only), entries to
// stations, the download into the cache, genre folders, paged station lists and the search.

#include "core/sources/icecast.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <pugixml.hpp>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/whole_list.hpp"
#include "core/sources/xml_text.hpp"

namespace sm::icecast {

namespace {

// The node ids under "icecast": a genre folder's id is genre_prefix followed by the
// percent-encoded genre.
constexpr std::string_view all_node = "icecast/all";
constexpr std::string_view genres_node = "icecast/genres";
constexpr std::string_view genre_prefix = "icecast/genre/";

// The MIME types of the streams we take.
constexpr std::array<std::string_view, 7> accepted_types = {
    "audio/mpeg", "audio/mp3", "audio/x-mpeg", "audio/aac", "audio/aacp", "audio/ogg", "application/ogg",
};

// The text of every text node under the element, in document order. Walked
// without recursion: the nesting is the document's to choose.
std::string text_content(pugi::xml_node element) {
    // A depth-first walk: it steps into a node's first child when there is one, and otherwise
    // climbs until it finds a node with a next sibling. Every visited node is passed to
    // append_text, so "<a>x<b>y</b>z</a>" gives "xyz".
    std::string out;
    pugi::xml_node at = element.first_child();
    while (at) {
        xml_text::append_text(out, at);
        if (at.first_child()) {
            at = at.first_child();
            continue;
        }
        while (at != element && !at.next_sibling()) at = at.parent();
        if (at == element) break;
        at = at.next_sibling();
    }
    return out;
}

// The document element, when the document has exactly one and no text
// beside it.
pugi::xml_node only_root(const pugi::xml_document& doc) {
    // Comments, declarations and processing instructions at the top level are allowed. A second
    // element or any top-level text gives the empty node.
    pugi::xml_node root;
    for (pugi::xml_node n : doc.children()) {
        if (n.type() == pugi::node_element) {
            if (root) return {};
            root = n;
        } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            return {};
        }
    }
    return root;
}

// The entries of a parsed document; nothing when an entry gives a field twice.
std::optional<Directory> read_entries(const pugi::xml_document& doc) {
    const pugi::xml_node root = only_root(doc);
    if (!root) return std::nullopt;
    // Bit i of `seen` marks fields[i] as read, and the five fields fit easily in an unsigned.
    static constexpr std::pair<std::string_view, std::string RawEntry::*> fields[] = {
        {"server_name", &RawEntry::server_name}, {"listen_url", &RawEntry::listen_url},
        {"server_type", &RawEntry::server_type}, {"genre", &RawEntry::genre},
        {"bitrate", &RawEntry::bitrate},
    };
    Directory d;
    // Only direct children named "entry" are read. Unknown child elements are ignored, and a
    // missing field stays an empty string.
    for (pugi::xml_node entry : root.children("entry")) {
        RawEntry raw;
        unsigned seen = 0;
        for (pugi::xml_node child : entry.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::string_view name = child.name();
            for (std::size_t i = 0; i < std::size(fields); ++i) {
                if (fields[i].first != name) continue;
                // A repeated field refuses the whole document, not just that entry.
                if (seen & (1u << i)) return std::nullopt;
                seen |= 1u << i;
                raw.*(fields[i].second) = text_content(child);
            }
        }
        d.entries.push_back(std::move(raw));
    }
    return d;
}

// Only the five predefined entities and character references are decoded
// (by xml_text); a document type declaration is passed over, so its entities
// never expand. Read as a fragment, so that text beside the root element is
// kept and refuses the document rather than being passed over.
constexpr unsigned parse_options = xml_text::without_references(pugi::parse_default | pugi::parse_fragment);

}  // namespace

// load_buffer copies the body, so the view only has to last for this call. encoding_auto lets
// pugixml pick the encoding from the document's start.
std::optional<Directory> parse_directory(std::string_view body) {
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size(), parse_options, pugi::encoding_auto)) return std::nullopt;
    return read_entries(doc);
}

// ---------------------------------------------------------------- entries to stations

namespace {

// Decimal digits with an optional "+", at most 2^32 - 1; anything else 0.
std::uint32_t read_bitrate(std::string_view text) {
    // " +128 " gives 128. "128k", "-5" and "" give 0, and so does "4294967296", because from_chars
    // reports it as out of range.
    text = unicode::trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

}  // namespace

std::optional<IcecastEntry> to_station(const RawEntry& raw) {
    const std::string_view name = unicode::trim(raw.server_name);
    if (name.empty()) return std::nullopt;
    std::string_view type = raw.server_type;
    // The parameters after ";" are cut off before the type is lower-cased, so "audio/MPEG;
    // charset=x" is taken as "audio/mpeg".
    type = unicode::trim(type.substr(0, std::min(type.find(';'), type.size())));
    std::string mime = unicode::ascii_lower(type);
    if (std::find(accepted_types.begin(), accepted_types.end(), mime) == accepted_types.end())
        return std::nullopt;
    std::optional<std::string> address = sources::stream_address(raw.listen_url);
    // An entry is dropped when stream_address gives no address for its listen_url.
    if (!address) return std::nullopt;
    const std::string_view genre = unicode::trim(raw.genre);
    const std::uint32_t bitrate = read_bitrate(raw.bitrate);
    // A zero bitrate gives no rate text, so only the genre shows.
    const std::string rate = bitrate ? std::to_string(bitrate) + "k" : std::string();

    IcecastEntry e;
    Station& s = e.station;
    // The id comes from the encoded stream address, which is why to_entries keeps a single entry
    // per address.
    s.id = "icecast:" + sources::encode_segment(*address);
    s.name = name;
    s.url = std::move(*address);
    s.source = SourceKind::Tag::Icecast;
    // The genre and the rate are joined by ", ", as in "Jazz, 128k".
    s.info = sources::absent_if_empty(sources::join_nonempty({genre, rate}, ", "));
    Details& d = s.details.edit();
    d.genre = sources::absent_if_empty(std::string(genre));
    d.codec = mime;
    if (bitrate) d.bitrate_kbps = bitrate;
    e.genre = genre;
    e.codec = std::move(mime);
    e.bitrate = bitrate;
    return e;
}

// An entry whose address is already taken is dropped, so the first one in document order wins.
std::vector<IcecastEntry> to_entries(std::span<const RawEntry> raws) {
    sources::FirstByAddress<IcecastEntry> kept;
    for (const RawEntry& raw : raws) {
        std::optional<IcecastEntry> e = to_station(raw);
        if (e && !kept.taken(e->station.url)) kept.keep(std::move(*e));
    }
    return kept.take();
}

// ---------------------------------------------------------------- the cache

namespace {

// The body is fetched with a time limit and a byte cap, then parsed away from the worker.
rt::Async<Result<std::vector<IcecastEntry>>> download(SourcesHandle sources) {
    sources::CappedRequest request;
    request.url = sources::join_url(sources->icecast_list.base, "/yp.xml");
    request.time_limit = directory_time_limit;
    request.cap = max_directory_bytes;
    request.refuse_declared = true;
    auto body = co_await sources::fetch_capped(sources->client, std::move(request));
    if (!body) co_return fail(std::move(body.error()));
    // Read on the pool; the document is parsed where it lies, and goes as
    // soon as its entries are made.
    auto held = std::make_shared<sources::Body>(std::move(*body));
    // The lambda holds the body through a shared pointer, so it owns its input wherever
    // rt::blocking runs it.
    auto read = [held]() -> Result<std::vector<IcecastEntry>> {
        std::string text = std::move(*held).join();
        pugi::xml_document doc;
        // load_buffer_inplace parses inside `text`'s own buffer, so `text` must outlive `doc`.
        // That is why the document is reset before the text is freed.
        if (!doc.load_buffer_inplace(text.data(), text.size(), parse_options, pugi::encoding_auto))
            return fail(sources::invalid_directory());
        std::optional<Directory> d = read_entries(doc);
        if (!d) return fail(sources::invalid_directory());
        doc.reset();
        // Swapping with an empty string frees the text's memory before to_entries builds its
        // result, lowering the peak use.
        std::string().swap(text);
        return to_entries(d->entries);
    };
    co_return co_await rt::blocking(std::move(read));
}

}  // namespace

// Hands the icecast_list cache, reuse_window and `download` to sources::load_cached.
rt::Async<Result<Entries>> load_directory(SourcesHandle sources) {
    return sources::load_cached<IcecastEntry>(std::move(sources), &Sources::icecast_list, reuse_window,
                                              &download);
}

// ---------------------------------------------------------------- folders and lists

BrowseItem genre_item(std::string_view genre) {
    return BrowseItem::folder_with_id(std::string(genre_prefix) + sources::encode_segment(genre), genre);
}

// Genres are first made unique by exact bytes and sorted, then stable-sorted by their lower-cased
// form, so ties stay in byte order. For example, "Rock", "jazz", "rock" becomes "jazz", "Rock",
// "rock".
Rows genre_items(std::span<const IcecastEntry> entries) {
    std::vector<std::string_view> genres;
    for (const IcecastEntry& e : entries)
        if (!e.genre.empty()) genres.push_back(e.genre);
    std::sort(genres.begin(), genres.end());
    genres.erase(std::unique(genres.begin(), genres.end()), genres.end());
    // Each genre lower-cased once; ties in their own bytes, as they stand.
    std::vector<std::pair<std::string, std::string_view>> keyed;
    keyed.reserve(genres.size());
    for (std::string_view g : genres) keyed.emplace_back(text::lower(g), g);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Rows rows;
    rows.reserve(keyed.size());
    for (const auto& [lower, genre] : keyed) rows.push_back(genre_item(genre));
    return rows;
}

namespace {

// Copies the whole station into the sortable record along with the keys it is sorted by.
SortableStation sortable(const IcecastEntry& e) {
    SortableStation s;
    s.name = e.station.name;
    s.codec = e.codec;
    s.tags = e.genre;
    s.url = e.station.url;
    s.bitrate = e.bitrate;
    s.station = e.station;
    return s;
}

}  // namespace

std::vector<SortableStation> sorted_items(std::span<const IcecastEntry* const> chosen) {
    return sources::by_name(chosen, sortable);
}

// Both queries must already be lower-cased. An empty query matches every entry, since finding ""
// always succeeds.
bool entry_matches(std::string_view name_query, std::string_view genre_query, const IcecastEntry& entry) {
    return text::lower(entry.station.name).find(name_query) != std::string::npos &&
           text::lower(entry.genre).find(genre_query) != std::string::npos;
}

std::vector<Station> search_entries(std::span<const IcecastEntry> entries, std::string_view name,
                                    std::string_view genre, StationOrder order, bool reverse) {
    // The queries are trimmed and lower-cased once here instead of for each entry.
    const std::string name_query = text::lower(unicode::trim(name));
    const std::string genre_query = text::lower(unicode::trim(genre));
    std::vector<const IcecastEntry*> chosen;
    for (const IcecastEntry& e : entries)
        if (entry_matches(name_query, genre_query, e)) chosen.push_back(&e);
    std::vector<SortableStation> sorted = sorted_items(chosen);
    sources::sort_stations(sorted, order, reverse);
    return sources::unwrap_sortable(std::move(sorted));
}

rt::Async<Result<std::vector<Station>>> search(SourcesHandle sources, sources::SearchQuery query) {
    Result<Entries> entries = co_await load_directory(std::move(sources));
    if (!entries) co_return fail(std::move(entries.error()));
    // The lambda owns the shared list and the query, so both stay alive while it runs on the pool.
    auto find = [list = std::move(*entries), query = std::move(query)] {
        return search_entries(*list, query.name, query.tag.value_or(""), query.order, query.reverse);
    };
    co_return co_await rt::blocking(std::move(find));
}

namespace {

// One page of every station, or of the stations of one genre.
Rows station_page(const Entries& entries, std::string_view path, std::uint64_t offset, StationOrder order,
                  bool reverse) {
    // Only the all node and genre nodes reach here. A genre node keeps entries whose trimmed genre
    // equals the decoded segment byte for byte.
    const bool all = path == all_node;
    const std::string wanted =
        all ? std::string() : sources::decode_segment(path.substr(genre_prefix.size()));
    std::vector<SortableStation> kept;
    for (const IcecastEntry& e : *entries)
        if (all || e.genre == wanted) kept.push_back(sortable(e));
    return sources::whole_list_page(path, offset, std::move(kept), order, reverse, true);
}

}  // namespace

// The "icecast" root is answered without a download, and paths it does not know give empty rows
// before any request. split_page separates the page offset from the node path.
rt::Async<Result<Rows>> browse(SourcesHandle sources, std::string node, StationOrder order, bool reverse) {
    if (node == "icecast") {
        Rows rows;
        rows.push_back(BrowseItem::folder(all_node, "All Stations"));
        rows.push_back(BrowseItem::folder(genres_node, "By Genre"));
        co_return rows;
    }
    const auto [path, offset] = sources::split_page(node);
    if (path != all_node && path != genres_node && !path.starts_with(genre_prefix)) co_return Rows{};
    Result<Entries> entries = co_await load_directory(sources);
    if (!entries) co_return fail(std::move(entries.error()));
    // The genre list is built right here rather than on the pool.
    if (path == genres_node) co_return genre_items(**entries);
    // Sorting a long list is work for the pool, not for a worker.
    auto page = [list = *entries, path = std::string(path), offset, order, reverse] {
        return station_page(list, path, offset, order, reverse);
    };
    co_return co_await rt::blocking(std::move(page));
}

}  // namespace sm::icecast
