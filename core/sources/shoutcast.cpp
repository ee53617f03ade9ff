// The SHOUTcast client's work: the form POSTs, each row read strictly from its JSON array,
// HTML entities decoded, rows to stations, the genre links of the home page, browse and search.

#include "core/sources/shoutcast.hpp"

#include <set>

#include "core/base/json.hpp"
#include "core/base/unicode.hpp"
#include "core/net/html.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/whole_list.hpp"

namespace sm::shoutcast {

namespace {

// The root node id; browse compares it with the node after the page suffix is split off.
constexpr std::string_view prefix = "shoutcast";
// Genre folder ids are this prefix followed by the encoded genre name; browse decodes the rest
// into the genrename form field.
constexpr std::string_view genre_prefix = "shoutcast/genre/";

Error invalid_response() { return Error::network("Invalid directory response"); }
Error invalid_url() { return Error::network("Invalid directory URL"); }

// Statuses 400 to 599 read as an unreachable directory.
Error unreachable() { return net::request_error(net::Failure{}); }

// Only a value of JSON type UInt passes. A string, null, negative or fractional value refuses the
// field and with it the row.
bool read_u64(const json::Value& v, std::uint64_t& out) {
    if (v.type() != json::Type::UInt) return false;
    out = *v.as_u64();
    return true;
}

// Only a JSON string passes; any other type refuses the field.
bool read_text(const json::Value& v, std::string& out) {
    const std::string* s = v.as_string();
    if (!s) return false;
    out = *s;
    return true;
}

// The six fields in order: ID, Name, Format, Bitrate, Genre, Listeners.
bool read_field(std::size_t index, const json::Value& v, Row& row) {
    // Only called with indexes 0 to 5; index 5 falls to the default and reads Listeners.
    switch (index) {
        case 0: return read_u64(v, row.id);
        case 1: return read_text(v, row.name);
        case 2: return read_text(v, row.format);
        case 3: return read_u64(v, row.bitrate);
        case 4: return read_text(v, row.genre);
        default: return read_u64(v, row.listeners);
    }
}

// Object keys matched exactly and case-sensitively, in the same index order as read_field.
constexpr std::string_view keys[] = {"ID", "Name", "Format", "Bitrate", "Genre", "Listeners"};

// Reads a row either as a 6-element array in field order or as an object. One bad field refuses
// the whole row.
std::optional<Row> read_row(const json::Value& v) {
    Row row;
    if (const json::Array* values = v.as_array()) {
        // An array of any other length is refused, not padded or cut.
        if (values->size() != 6) return std::nullopt;
        for (std::size_t i = 0; i < 6; ++i)
            if (!read_field(i, (*values)[i], row)) return std::nullopt;
        return row;
    }
    const json::Object* members = v.as_object();
    if (!members) return std::nullopt;
    bool seen[6] = {};
    // Unknown keys are skipped. A known key given twice, or a field of the wrong type, refuses the
    // row.
    for (const auto& [key, value] : *members) {
        std::size_t i = 0;
        while (i < 6 && keys[i] != key) ++i;
        if (i == 6) continue;
        if (seen[i] || !read_field(i, value, row)) return std::nullopt;
        seen[i] = true;
    }
    // All six keys must have been seen; a missing one refuses the row.
    for (bool s : seen)
        if (!s) return std::nullopt;
    return row;
}

// Only these three MIME types map to a codec; row_to_station drops rows of any other format.
std::optional<std::string_view> codec_label(std::string_view format) {
    if (format == "audio/aac" || format == "audio/aacp") return "AAC";
    if (format == "audio/mpeg") return "MP3";
    return std::nullopt;
}

// The name is encoded for the id but shown as given.
BrowseItem genre_folder(std::string_view name) {
    std::string id(genre_prefix);
    id += sources::encode_segment(name);
    return BrowseItem::folder_with_id(std::move(id), name);
}

// The answer's body as text, statuses 400 to 599 refused.
Result<std::string> body_text(Result<net::Reply> reply) {
    if (!reply) return fail(reply.error());
    // A reply with status 400 to 599 becomes the unreachable error instead of a body to parse.
    if (reply->status >= 400 && reply->status <= 599) return fail(unreachable());
    return unicode::lossy(reply->body);
}

rt::Async<Result<Rows>> station_page(std::string base, net::ClientHandle client, std::string path,
                                     url::FormPairs form, std::string_view node, std::uint64_t offset,
                                     StationOrder order, bool reverse) {
    auto found = co_await stations(std::move(base), std::move(client), std::move(path), std::move(form));
    if (!found) co_return fail(found.error());
    // The whole fetched list is sorted and paged here at offset; each page is a fresh POST.
    co_return sources::whole_list_page(node, offset, std::move(*found), order, reverse, false);
}

Rows root_rows() {
    return {BrowseItem::folder("shoutcast/top", "Top Stations"), BrowseItem::folder("shoutcast/genres", "By Genre")};
}

}  // namespace

// All or nothing: one unreadable element, or a top level that is not an array, makes the whole
// answer nullopt.
std::optional<std::vector<Row>> parse_rows(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    const json::Array* items = value->as_array();
    if (!items) return std::nullopt;
    std::vector<Row> rows;
    rows.reserve(items->size());
    for (const json::Value& item : *items) {
        auto row = read_row(item);
        if (!row) return std::nullopt;
        rows.push_back(std::move(*row));
    }
    return rows;
}

namespace detail {
// Per-thread count of bytes decode_entities has scanned; each '&' adds 13 for the 12 bytes passed
// to reference plus the '&' itself.
std::size_t& work() {
    thread_local std::size_t bytes = 0;
    return bytes;
}
}  // namespace detail

namespace {

// The character a reference after "&" names, and the reference's length up
// to and with its ";"; nothing when `s` does not begin with one. Looks at
// no more than a dozen bytes.
std::optional<std::pair<char32_t, std::size_t>> reference(std::string_view s) {
    // Named references are matched case-sensitively, so "&AMP;" stays literal.
    static constexpr std::pair<std::string_view, char32_t> named[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto& [name, c] : named)
        if (s.starts_with(name)) return std::pair{c, name.size()};
    if (!s.starts_with('#')) return std::nullopt;
    // A lone "#" has no digits and yields nothing; "#x" switches to hex.
    const bool hex = s.size() > 1 && (s[1] == 'x' || s[1] == 'X');
    std::size_t i = hex ? 2 : 1;
    const std::size_t digits_from = i;
    std::uint32_t value = 0;
    // Seven digits reach past U+10FFFF in either base; more only add zeros or overflow.
    constexpr std::size_t max_digits = 8;
    // At most eight digits are read. A ninth digit then fails the ';' test below, so the reference
    // is not decoded. Eight digits fit in uint32 in either base.
    for (; i < s.size() && i - digits_from < max_digits; ++i) {
        const char ch = s[i];
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    // Needs at least one digit and a ';' right after the digits. "#65" without ';' is refused.
    if (i == digits_from || i >= s.size() || s[i] != ';') return std::nullopt;
    // "#x41;" gives ('A', 5). Zero, values above U+10FFFF and surrogates such as "#xD800;" become
    // U+FFFD, still with their full length.
    const bool none = value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
    return std::pair{none ? char32_t{0xFFFD} : static_cast<char32_t>(value), i + 1};
}

}  // namespace

std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain text up to each '&' is copied whole; only the bytes after '&' are examined.
        const std::size_t amp = text.find('&', i);
        const std::size_t plain_end = amp == std::string_view::npos ? text.size() : amp;
        out.append(text.substr(i, plain_end - i));
        detail::work() += plain_end - i;
        if (amp == std::string_view::npos) break;
        // At most 12 bytes after '&' are passed on, enough for "#x" plus eight digits and ';'.
        const auto ref = reference(text.substr(amp + 1, 12));
        detail::work() += 13;
        if (ref) {
            unicode::append(out, ref->first);
            i = amp + 1 + ref->second;
        } else {
            // An '&' that starts no reference is kept literally, and scanning resumes right after
            // it, so "&&amp;" gives "&&".
            out += '&';
            i = amp + 1;
        }
    }
    return out;
}

std::optional<SortableStation> row_to_station(const Row& row, const url::Url& tune) {
    const std::string decoded_name = decode_entities(row.name);
    const std::string_view name = unicode::trim(decoded_name);
    // A zero id or a name blank after decoding and trimming gives no station.
    if (row.id == 0 || name.empty()) return std::nullopt;
    const auto codec = codec_label(row.format);
    if (!codec) return std::nullopt;
    const std::string decoded_genre = decode_entities(row.genre);
    const std::string_view genre = unicode::trim(decoded_genre);
    const std::string id = std::to_string(row.id);

    // The tune URL keeps any query it has and gets id appended. With no query it becomes "id=123";
    // with "a=b" it becomes "a=b&id=123".
    url::Url address = tune;
    std::string query = address.query.value_or("");
    if (!query.empty()) query += '&';
    query += url::form_encode({{"id", id}});
    address.query = std::move(query);

    // Genre "Jazz", AAC, bitrate 128, 40 listeners gives "Jazz, AAC 128k, 40 listeners"; with no
    // genre the line starts at the codec.
    std::string info;
    if (!genre.empty()) {
        info += genre;
        info += ", ";
    }
    info += *codec;
    info += ' ';
    info += std::to_string(row.bitrate);
    info += "k, ";
    info += std::to_string(row.listeners);
    info += " listeners";

    SortableStation out;
    Station& s = out.station;
    s.id = "shoutcast:" + id;
    s.name = std::string(name);
    s.url = address.href();
    s.source = SourceKind::Tag::Shoutcast;
    s.info = std::move(info);
    if (!genre.empty()) s.details.edit().genre = std::string(genre);
    s.details.edit().codec = std::string(*codec);
    // A bitrate of 0, or one too large for uint32, leaves bitrate_kbps unset.
    if (row.bitrate >= 1 && row.bitrate <= UINT32_MAX) s.details.edit().bitrate_kbps = static_cast<std::uint32_t>(row.bitrate);
    out.name = s.name;
    out.codec = std::string(*codec);
    out.tags = std::string(genre);
    out.url = s.url;
    out.popularity = row.listeners;
    // The sort key takes 0 for a bitrate that overflows uint32.
    out.bitrate = row.bitrate <= UINT32_MAX ? static_cast<std::uint32_t>(row.bitrate) : 0;
    return out;
}

rt::Async<Result<std::vector<SortableStation>>> stations(std::string base, net::ClientHandle client,
                                                         std::string path, url::FormPairs form) {
    // The form is POSTed encoded; statuses 400 to 599 fail before any parsing.
    auto text = body_text(co_await net::post_form(std::move(client), sources::join_url(base, path),
                                                  url::form_encode(form)));
    if (!text) co_return fail(text.error());
    auto rows = parse_rows(*text);
    if (!rows) co_return fail(invalid_response());
    // Every station's address is built from this one URL, so a base that cannot form it fails the
    // whole answer.
    auto tune = url::parse(sources::join_url(base, "/sbin/tunein-station.pls"));
    if (!tune) co_return fail(invalid_url());
    std::vector<SortableStation> out;
    out.reserve(rows->size());
    for (const Row& row : *rows)
        if (auto s = row_to_station(row, *tune)) out.push_back(std::move(*s));
    co_return out;
}

std::optional<std::string> find_name_param(std::string_view query) { return url::form_value(query, "name"); }

// Collects genre folders from same-origin links whose path is "/genre" in any ASCII case and whose
// query has a name, in page order.
Rows genre_links(const url::Url& page, std::string_view html_text) {
    Rows rows;
    std::set<std::string, std::less<>> taken;
    const auto doc = html::Document::parse(html_text);
    for (const html::Element& link : doc.select("a[href]")) {
        // The selector guarantees the href attribute exists; relative links resolve against the
        // page.
        auto target = url::parse(*link.attr("href"), &page);
        if (!target || !url::same_origin(*target, page)) continue;
        if (!target->username.empty() || !target->password.empty()) continue;
        // The size check makes the prefix test exact, so "/genres" or "/genre/x" are skipped.
        if (!unicode::starts_with_ascii_nocase(target->pathname(), "/genre") || target->pathname().size() != 6)
            continue;
        auto value = find_name_param(target->query.value_or(""));
        if (!value) continue;
        const std::string_view name = unicode::trim(*value);
        // Trimmed names are deduplicated; the first link for a name wins.
        if (name.empty() || taken.contains(name)) continue;
        taken.emplace(name);
        rows.push_back(genre_folder(name));
    }
    return rows;
}

// Returns the percent-decoded genre name, or an error when the bytes are not valid UTF-8.
Result<std::string> invalid_genre(std::string_view encoded) {
    std::string bytes = url::percent_decode(encoded);
    if (!unicode::is_valid_utf8(bytes)) return fail(Error::network("Invalid genre"));
    return bytes;
}

rt::Async<Result<Rows>> browse(sources::BrowseCall call) {
    const Sources& src = *call.sources;
    // No structured binding: g++ 12 cannot keep one in a coroutine frame.
    const auto split = sources::split_page(call.node);
    const std::string_view node = split.first;
    const std::uint64_t offset = split.second;
    // Root, top, genres and genre pages are tried in turn; any other node lists nothing without a
    // request.
    if (node == prefix) co_return root_rows();
    if (node == "shoutcast/top")
        co_return co_await station_page(src.shoutcast_base, src.client, "/Home/Top", url::FormPairs(), node,
                                        offset, call.order, call.reverse);
    if (node == "shoutcast/genres") {
        // The home page is fetched to read its genre links; relative links resolve against its
        // parsed URL.
        auto page = url::parse(sources::join_url(src.shoutcast_base, "/"));
        if (!page) co_return fail(invalid_url());
        net::Request request;
        request.url = page->href();
        auto text = body_text(co_await net::fetch(src.client, std::move(request)));
        if (!text) co_return fail(text.error());
        co_return genre_links(*page, *text);
    }
    if (node.starts_with(genre_prefix)) {
        auto genre = invalid_genre(node.substr(genre_prefix.size()));
        if (!genre) co_return fail(genre.error());
        // Built outside the co_await: g++ 12 miscompiles a braced list there.
        url::FormPairs form;
        form.emplace_back("genrename", std::move(*genre));
        co_return co_await station_page(src.shoutcast_base, src.client, "/Home/BrowseByGenre", std::move(form),
                                        node, offset, call.order, call.reverse);
    }
    co_return Rows{};
}

rt::Async<Result<std::vector<Station>>> search(std::string base, net::ClientHandle client, std::string name,
                                               StationOrder order, bool reverse) {
    // A name blank after trimming returns an empty list and asks nobody.
    const std::string query(unicode::trim(name));
    if (query.empty()) co_return std::vector<Station>{};
    url::FormPairs form;
    form.emplace_back("query", query);
    auto found = co_await stations(std::move(base), std::move(client), "/Search/UpdateSearch", std::move(form));
    if (!found) co_return fail(found.error());
    // The results are sorted by the requested order, then stripped to plain stations.
    sources::sort_stations(*found, order, reverse);
    co_return sources::unwrap_sortable(std::move(*found));
}

}  // namespace sm::shoutcast
