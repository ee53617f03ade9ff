// The TuneIn client's work: OPML requests asked for JSON, outlines to folder and station rows
// (duplicates dropped), browse, search and describe.

#include "core/sources/tunein.hpp"

#include <unordered_set>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/net/url.hpp"
#include "core/sources/node_id.hpp"

namespace sm {

namespace json {

ReadStatus Codec<tunein::Description>::read(const Value& v, tunein::Description& out) {
    // Reads into a temporary, so `out` keeps its old value when any field fails to read.
    if (const Array* a = v.as_array(); a && a->size() != 5) return read_error("expected five values");
    tunein::Description tmp;
    if (auto r = read_fields(v, tmp); !r) return r;
    out = std::move(tmp);
    return {};
}

}  // namespace json

namespace tunein {

namespace {

// Stripped from the names of unavailable stations only.
constexpr std::string_view not_supported = " - Not Supported";

std::string trimmed(std::string_view s) { return std::string(unicode::trim(s)); }

// The row of a link outline, if it gives one.
std::optional<BrowseItem> link_row(const Outline& o) {
    // A location id such as "r0" becomes node "tunein/r0", which browse turns into the query
    // "id=r0".
    if (!o.guide_id.empty() && o.guide_id.front() == 'r')
        return BrowseItem::folder_with_id("tunein/" + o.guide_id, unicode::trim(o.text));
    if (o.key == "podcast" || o.key == "nextShows") return std::nullopt;
    const std::optional<url::Url> u = url::parse(o.url);
    if (!u || !u->query) return std::nullopt;
    const std::string_view query = *u->query;
    // Walks the '&'-separated pieces; `start <= size` also visits an empty last piece. For
    // "c=music&filter=p:12" the pieces are "c=music" and "filter=p:12", and the second refuses the
    // link.
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        if (piece == "c=podcast" || piece.starts_with("filter=p")) return std::nullopt;
        start = end + 1;
    }
    // Only Browse links give rows; a link to any other verb yields nothing.
    if (!u->pathname().ends_with("/Browse.ashx")) return std::nullopt;
    std::string id = "tunein/";
    // The whole query becomes the node id; since it holds "=", browse later sends it back
    // unchanged.
    id += query;
    if (o.key == "nextStations") return BrowseItem::more(std::move(id));
    return BrowseItem::folder_with_id(std::move(id), unicode::trim(o.text));
}

Station station_of(std::string_view base, const Outline& o) {
    Station s;
    s.id = "tunein:" + o.guide_id;
    const bool unavailable = o.key == "unavailable";
    std::string_view name = unicode::trim(o.text);
    if (unavailable && name.ends_with(not_supported)) name.remove_suffix(not_supported.size());
    s.name = std::string(name);
    // The stream address is a Tune request for the encoded guide_id, with the accepted formats
    // added.
    std::string query = "id=" + sources::encode_segment(o.guide_id);
    query += '&';
    query += formats;
    s.url = opml_url(base, "Tune", query);
    s.source = SourceKind::Tag::TuneIn;
    if (std::string sub = trimmed(o.subtext); !sub.empty()) {
        // For an unavailable station the subtext is also recorded as the reason, besides being its
        // info line.
        if (unavailable) s.details.edit().unavailable = sub;
        s.info = std::move(sub);
    }
    return s;
}

std::optional<BrowseItem> own_row(std::string_view base, const Outline& o) {
    if (o.type == "link") return link_row(o);
    // Audio rows count only when they are stations whose guide_id starts with 's'; anything else
    // gives no row of its own.
    if (o.type == "audio" && o.item == "station" && !o.guide_id.empty() && o.guide_id.front() == 's')
        return BrowseItem::station(station_of(base, o));
    return std::nullopt;
}

// A Browse or Search answer walked into rows.
rt::Async<Result<Rows>> fetch_rows(SourcesHandle sources, std::string verb, std::string query) {
    const std::string address = opml_url(sources->tunein_base, verb, query);
    auto reply = co_await net::get_json<Reply>(sources->client, address);
    if (!reply) co_return fail(reply.error());
    Rows rows;
    // The outlines are moved in, so the walk can release each one after its rows are taken.
    outline_items(sources->tunein_base, std::move(reply->body), rows);
    co_return rows;
}

}  // namespace

std::string opml_url(std::string_view base, std::string_view verb, std::string_view query) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string out(base);
    out += '/';
    out += verb;
    out += ".ashx?";
    out += query;
    return out;
}

rt::Async<sources::BrowseResult> browse(SourcesHandle sources, std::string node_id) {
    if (node_id == "tunein") {
        static constexpr std::pair<std::string_view, std::string_view> fixed[] = {
            {"tunein/c=local", "Local Radio"}, {"tunein/c=music", "Music"},  {"tunein/c=talk", "Talk"},
            {"tunein/c=sports", "Sports"},     {"tunein/r0", "By Location"},
        };
        Rows rows;
        // The root answers from the fixed table without any request.
        for (const auto& pair : fixed) rows.push_back(BrowseItem::folder_from_pair(pair));
        co_return rows;
    }
    constexpr std::string_view prefix = "tunein/";
    // Any node outside "tunein/" gives an empty result rather than a failure.
    if (!node_id.starts_with(prefix)) co_return Rows{};
    const std::string_view rest = std::string_view(node_id).substr(prefix.size());
    // "tunein/c=music" sends "c=music" as is; "tunein/s123" sends "id=s123".
    std::string query =
        rest.find('=') != std::string_view::npos ? std::string(rest) : "id=" + sources::encode_segment(rest);
    // Link queries may already name formats, so the list is added only when absent, keeping one
    // formats key.
    if (query.find("formats=") == std::string::npos) {
        query += '&';
        query += formats;
    }
    query += "&render=json";
    auto rows = co_await fetch_rows(std::move(sources), "Browse", std::move(query));
    // Repeats are removed only on a successful browse; search keeps them.
    if (rows) dedupe_stations(*rows);
    co_return rows;
}

void outline_items(std::string_view base, std::vector<Outline> outlines, Rows& rows) {
    for (Outline& o : outlines) {
        if (std::optional<BrowseItem> row = own_row(base, o)) rows.push_back(std::move(*row));
        // Depth is bounded by the reader's limit: 63 levels of outlines.
        outline_items(base, std::move(o.children), rows);
        o = Outline{};  // done with it: released before the next one
    }
}

rt::Async<sources::SearchResult> search(SourcesHandle sources, std::string text) {
    // The trimmed text is encoded as one query value.
    std::string query = "query=" + sources::encode_segment(unicode::trim(text));
    query += "&types=station&";
    query += formats;
    query += "&render=json";
    auto rows = co_await fetch_rows(std::move(sources), "Search", std::move(query));
    if (!rows) co_return fail(rows.error());
    std::vector<Station> out;
    // Folder and More rows of a Search answer are dropped; only stations are returned.
    for (BrowseItem& row : *rows)
        if (Station* s = row.as_station()) out.push_back(std::move(*s));
    co_return out;
}

rt::Async<Result<Details>> describe(SourcesHandle sources, std::string guide_id) {
    std::string query = "id=" + sources::encode_segment(guide_id);
    query += "&render=json";
    auto described =
        co_await net::get_json<Described>(sources->client, opml_url(sources->tunein_base, "Describe", query));
    if (!described) co_return fail(described.error());
    Details d;
    // An empty description list is a success with every detail absent.
    if (described->body.empty()) co_return d;
    const Description& first = described->body.front();
    // A field is set only by a present, non-blank value, stored trimmed.
    auto keep = [](std::optional<std::string>& field, const std::optional<std::string>& text) {
        if (!text) return;
        if (std::string_view t = unicode::trim(*text); !t.empty()) field = std::string(t);
    };
    keep(d.genre, first.genre_name);
    keep(d.location, first.location);
    keep(d.slogan, first.slogan);
    keep(d.language, first.language);
    keep(d.homepage, first.url);
    co_return d;
}

void dedupe_stations(Rows& rows) {
    std::unordered_set<std::string> seen;
    // `kept` is the write position; the rows before it are those retained, in their original
    // order. For rows [A, folder, A, B] the result is [A, folder, B].
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A failed insert means an earlier station already had this id, so the row is skipped.
        if (const Station* s = rows[i].as_station(); s && !seen.insert(s->id).second) continue;
        if (kept != i) rows[kept] = std::move(rows[i]);
        ++kept;
    }
    // Everything past the retained rows holds moved-from leftovers and is cut off.
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
}

}  // namespace tunein

}  // namespace sm
