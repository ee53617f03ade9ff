// The Internet-Radio client's work: the site's pages fetched on its own origin, station rows
// and next links read with selectors, the genre index, page nodes and the search.

#include "core/sources/internet_radio.hpp"

#include <algorithm>

#include "core/base/unicode.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"

namespace sm::internet_radio {

namespace {

// This prefix starts the node ids that carry a percent-encoded page address. page_item_id adds it
// and browse strips it.
constexpr std::string_view page_prefix = "internet-radio/page/";

// The selectors are parsed once, on first use through selectors(). page_marks tells a listing page
// from anything else, and next finds the pager link either by its class or by rel=next.
struct Selectors {
    html::Selector page_marks = *html::Selector::parse("table, h1");
    html::Selector rows = *html::Selector::parse("tr");
    html::Selector h4 = *html::Selector::parse("h4");
    html::Selector links = *html::Selector::parse("a[href]");
    html::Selector next = *html::Selector::parse(".next:not(.disabled) a[href], a[rel=next]");
    html::Selector h1 = *html::Selector::parse("h1");
};

const Selectors& selectors() {
    // A function-local static is initialised once, even when the first calls come from several
    // threads at the same time.
    static const Selectors s;
    return s;
}

// The path split at "/", empty pieces dropped.
std::vector<std::string_view> pieces(const std::string& path) {
    // For example, "/stations/jazz/" gives ["stations", "jazz"] and "//" gives nothing.
    std::vector<std::string_view> out;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        if (!piece.empty()) out.push_back(piece);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

// "page" followed by an unsigned 32-bit decimal of at least 1 ("+" allowed).
bool is_page_piece(std::string_view piece) {
    if (!piece.starts_with("page")) return false;
    auto n = sources::read_decimal(piece.substr(4));
    // "page2" passes; "page0" is refused by the lower bound.
    return n && *n >= 1 && *n <= UINT32_MAX;
}

// The link resolved on the base's origin, http or https, no user or password.
std::optional<url::Url> on_site(const url::Url& base, std::string_view href) {
    // Relative hrefs are resolved against the base. Schemes other than http and https, such as
    // mailto, are refused.
    auto link = url::parse(href, &base);
    if (!link || (link->scheme != "http" && link->scheme != "https")) return std::nullopt;
    if (!url::same_origin(*link, base) || !link->username.empty() || !link->password.empty()) return std::nullopt;
    return link;
}

// The stream address a playlist-generator link carries in its "u" pair.
std::optional<std::string> stream_of(const url::Url& base, std::string_view href) {
    // The generator link itself must be on the site's origin; the stream it carries may be on any
    // host.
    auto link = url::parse(href, &base);
    if (!link || !url::same_origin(*link, base)) return std::nullopt;
    if (link->pathname() != "/servers/tools/playlistgenerator/") return std::nullopt;
    // A link without a query simply has no "u" pair.
    auto value = url::form_value(link->query.value_or(""), "u");
    if (!value) return std::nullopt;
    auto stream = url::parse(*value);
    if (!stream || (stream->scheme != "http" && stream->scheme != "https") || stream->host.empty() ||
        !stream->username.empty() || !stream->password.empty())
        return std::nullopt;
    // The text as given: "://" and no "@" in its authority.
    const std::size_t sep = value->find("://");
    if (sep == std::string::npos) return std::nullopt;
    const std::string_view after = std::string_view(*value).substr(sep + 3);
    if (after.substr(0, after.find_first_of("/?#")).find('@') != std::string_view::npos) return std::nullopt;
    // The parsed address is returned, not the raw text.
    return stream->href();
}

rt::Async<Result<std::string>> download(net::ClientHandle client, std::string address) {
    auto body = co_await net::get_text(std::move(client), std::move(address));
    if (!body) co_return fail(body.error());
    co_return unicode::lossy(*body);
}

// The two root folders need no request.
Rows root_rows() {
    return {BrowseItem::folder("internet-radio/featured", "Featured Stations"),
            BrowseItem::folder("internet-radio/genres", "By Genre")};
}

}  // namespace

std::optional<std::string> resolve_href(const url::Url& base, std::string_view href) {
    auto link = on_site(base, href);
    if (!link) return std::nullopt;
    const std::string path = link->pathname();
    const auto parts = pieces(path);
    // Three shapes are accepted: "/stations/<genre>/", "/stations/<genre>/page3" and "/search/".
    // The query stays in the returned address, so search pages and their next links pass.
    const bool ok = (parts.size() == 2 && parts[0] == "stations") ||
                    (parts.size() == 3 && parts[0] == "stations" && is_page_piece(parts[2])) ||
                    (parts.size() == 1 && parts[0] == "search");
    if (!ok) return std::nullopt;
    return link->href();
}

std::optional<std::string> genre_link(const url::Url& base, std::string_view href) {
    auto address = resolve_href(base, href);
    if (!address) return std::nullopt;
    auto link = url::parse(*address);
    // Genre links carry no query and are exactly two segments deep, so "/stations/jazz/page2" and
    // "/search/?radio=x" are not genres.
    if (!link || link->query) return std::nullopt;
    const std::string path = link->pathname();
    const auto parts = pieces(path);
    if (parts.size() != 2 || parts[0] != "stations") return std::nullopt;
    return address;
}

std::string page_item_id(std::string_view address) {
    // The whole address is encoded as one segment, so its slashes do not split the node id; browse
    // decodes it back.
    return std::string(page_prefix) + sources::encode_segment(address);
}

std::string element_text(const html::Element& element) { return unicode::collapse(element.text()); }

std::optional<Station> row_station(const html::Element& row, const url::Url& base, std::set<std::string>& streams) {
    const Selectors& sel = selectors();
    // Rows nested in this one are read on their own.
    auto h4 = row.select_first(sel.h4, &sel.rows);
    // A row without an h4 title, or with an empty one, is not a station.
    if (!h4) return std::nullopt;
    std::string name = element_text(*h4);
    if (name.empty()) return std::nullopt;
    // Only this row's own links are read, not those of rows nested inside it.
    const auto links = row.select(sel.links, &sel.rows);
    std::optional<std::string> stream;
    for (const html::Element& link : links)
        if ((stream = stream_of(base, *link.attr("href")))) break;
    // The first generator link gives the stream. The set is shared across the page, so a stream
    // already listed by an earlier row drops this one.
    if (!stream || !streams.insert(*stream).second) return std::nullopt;

    // The id key is the segment after "/station/" in the row's first such link; without one, the
    // stream address is used.
    std::string key = *stream;
    for (const html::Element& link : links) {
        auto target = on_site(base, *link.attr("href"));
        if (!target) continue;
        const std::string path = target->pathname();
        const auto parts = pieces(path);
        if (parts.size() == 2 && parts[0] == "station") {
            key = std::string(parts[1]);
            break;
        }
    }
    std::vector<std::string> genres;
    // Genre names come from the row's links into the genre index. Empty texts and repeats are
    // skipped, and first-seen order is kept.
    for (const html::Element& link : links) {
        if (!genre_link(base, *link.attr("href"))) continue;
        std::string text = element_text(link);
        if (!text.empty() && std::find(genres.begin(), genres.end(), text) == genres.end())
            genres.push_back(std::move(text));
    }
    Station s;
    s.id = "internet-radio:" + key;
    s.name = std::move(name);
    s.url = std::move(*stream);
    s.source = SourceKind::Tag::InternetRadio;
    if (!genres.empty()) {
        std::string joined;
        for (const auto& g : genres) {
            if (!joined.empty()) joined += ", ";
            joined += g;
        }
        s.info = joined;
        s.details.edit().genre = std::move(joined);
    }
    return s;
}

Result<ListingPage> parse_listing(const url::Url& base, std::string_view page_address, std::string_view html_text) {
    const Selectors& sel = selectors();
    const auto doc = html::Document::parse(html_text);
    // A page with neither a table nor an h1 is treated as a wrong reply.
    if (doc.select(sel.page_marks).empty()) return fail(sources::bad_reply());
    ListingPage page;
    std::set<std::string> streams;
    // Rows are read in document order, with one stream set for the whole page.
    for (const html::Element& row : doc.select(sel.rows))
        if (auto s = row_station(row, base, streams)) page.stations.push_back(std::move(*s));
    for (const html::Element& link : doc.select(sel.next)) {
        // a[rel=next] also matches a link without an address: no next page.
        auto href = link.attr("href");
        if (!href) continue;
        auto address = resolve_href(base, *href);
        // A next link that points back to this page is skipped, so a page cannot list itself as
        // its own "more" row.
        if (!address || *address == page_address) continue;
        page.next = std::move(*address);
        break;
    }
    return page;
}

Result<Rows> parse_genres(const url::Url& base, std::string_view html_text) {
    const Selectors& sel = selectors();
    const auto doc = html::Document::parse(html_text);
    Rows rows;
    std::set<std::string, std::less<>> taken;
    for (const html::Element& link : doc.select(sel.links)) {
        auto address = genre_link(base, *link.attr("href"));
        if (!address) continue;
        std::string text = element_text(link);
        // An empty link text is skipped without claiming its address, so a later link with text
        // can still list that genre. For other duplicates, the first link's text wins.
        if (text.empty() || taken.contains(*address)) continue;
        rows.push_back(BrowseItem::folder_with_id(page_item_id(*address), text));
        taken.insert(std::move(*address));
    }
    // A page with no genres still counts as an answer when it has an h1; it then gives an empty
    // list.
    if (rows.empty() && doc.select(sel.h1).empty()) return fail(sources::bad_reply());
    return rows;
}

rt::Async<Result<Rows>> browse(sources::BrowseCall call) {
    const Sources& src = *call.sources;
    const std::string_view node = call.node;
    // The root answers without parsing the base or sending a request.
    if (node == "internet-radio") co_return root_rows();
    auto base = url::parse(src.internet_radio_base);
    if (!base) co_return fail(sources::bad_reply());
    std::optional<std::string> page;
    const bool genres = node == "internet-radio/genres";
    if (node == "internet-radio/featured" || genres) {
        // "Featured" is the site's root page; the genre index is "/stations/".
        page = url::join(base->href(), genres ? "/stations/" : "/");
        if (!page) co_return fail(sources::bad_reply());
    } else if (node.starts_with(page_prefix)) {
        // The page address is decoded, checked as UTF-8 and passed through resolve_href again, so
        // a node id can only reach the site's station, page and search addresses.
        const std::string text = url::percent_decode(node.substr(page_prefix.size()));
        if (!unicode::is_valid_utf8(text)) co_return fail(sources::bad_reply());
        page = resolve_href(*base, text);
        if (!page) co_return fail(sources::bad_reply());
    } else {
        co_return Rows{};
    }
    auto text = co_await download(src.client, *page);
    if (!text) co_return fail(text.error());
    if (genres) co_return parse_genres(*base, *text);
    auto listing = parse_listing(*base, *page, *text);
    if (!listing) co_return fail(listing.error());
    Rows rows;
    rows.reserve(listing->stations.size() + 1);
    for (Station& s : listing->stations) rows.push_back(BrowseItem::station(std::move(s)));
    // The next page becomes a "more" row whose id carries that page's address.
    if (listing->next) rows.push_back(BrowseItem::more(page_item_id(*listing->next)));
    co_return rows;
}

rt::Async<Result<std::vector<Station>>> search(std::string base_text, net::ClientHandle client, std::string name) {
    const std::string query(unicode::trim(name));
    // A blank name returns nothing and sends no request.
    if (query.empty()) co_return std::vector<Station>{};
    auto base = url::parse(base_text);
    if (!base) co_return fail(sources::bad_reply());
    auto joined = url::join(base->href(), "/search/");
    auto first = joined ? url::parse(*joined) : std::nullopt;
    if (!first) co_return fail(sources::bad_reply());
    url::FormPairs form;
    form.emplace_back("radio", query);
    // The query of "/search/" is replaced by the form-encoded pair radio=<name>.
    first->query = url::form_encode(form);
    std::string address = first->href();
    std::vector<Station> out;
    std::set<std::string, std::less<>> visited;
    std::set<std::string, std::less<>> streams;
    // At most search_pages pages are read. The visited set stops a chain of next links that loops
    // back, and the streams set drops stations already listed on an earlier page.
    for (std::size_t read = 0; read < search_pages; ++read) {
        if (!visited.insert(address).second) break;
        auto text = co_await download(client, address);
        // A failure on any page fails the whole search, and the stations already gathered are
        // dropped.
        if (!text) co_return fail(text.error());
        auto listing = parse_listing(*base, address, *text);
        if (!listing) co_return fail(listing.error());
        for (Station& s : listing->stations)
            if (streams.insert(s.url).second) out.push_back(std::move(s));
        if (!listing->next) break;
        address = std::move(*listing->next);
    }
    co_return out;
}

}  // namespace sm::internet_radio
