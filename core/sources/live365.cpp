// The Live365 client's work: the enqueue("...") texts found in a page, the flattened list
// rebuilt within a depth bound and a budget, genres and stations read from it, the search.

#include "core/sources/live365.hpp"

#include <algorithm>
#include <map>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/whole_list.hpp"

namespace sm::live365 {

namespace {

// Every malformed page, list or argument in this file fails with this one error, so callers see
// the same failure whichever part broke.
Error bad() { return sources::bad_reply(); }

// The members of an object in ascending byte order of their keys, stably.
std::vector<const json::Member*> sorted_members(const json::Object& object) {
    std::vector<const json::Member*> out;
    out.reserve(object.size());
    for (const json::Member& m : object) out.push_back(&m);
    // Keys compare byte by byte as std::string. Members with equal keys keep their order in the
    // object, so in unflatten the later of two equal "_k" members is the one whose value survives
    // insert_or_assign.
    std::stable_sort(out.begin(), out.end(), [](const json::Member* a, const json::Member* b) { return a->first < b->first; });
    return out;
}

// The k of a key "_k" ("_+k" allowed), or nothing.
std::optional<std::uint64_t> member_index(std::string_view key) {
    // A lone "_" is rejected by the size test. read_decimal takes an optional leading '+', so
    // "_12" gives 12, "_+3" gives 3, and "_x" or "_-1" give nothing.
    if (key.size() < 2 || key[0] != '_') return std::nullopt;
    return sources::read_decimal(key.substr(1));
}

// A reference: a whole number from 0 up.
std::optional<std::uint64_t> reference(const json::Value& v) { return v.as_u64(); }

// A text field: absent keeps the default, present must be a text.
bool read_text(const json::Value& v, std::string& out) {
    const std::string* s = v.as_string();
    if (!s) return false;
    out = *s;
    return true;
}

// Accepts two shapes. An array holds at most one element, which must be a text: ["Rock"] gives
// Rock and [] gives an empty name. An object is searched for "name" and other keys are ignored, so
// {"name":"Jazz","id":3} gives Jazz and {"id":3} gives an empty name. Anything else, or a name
// that is not a text, gives nothing.
std::optional<Genre> read_genre(const json::Value& v) {
    Genre g;
    if (const json::Array* values = v.as_array()) {
        if (values->size() > 1) return std::nullopt;
        if (!values->empty() && !read_text((*values)[0], g.name)) return std::nullopt;
        return g;
    }
    const json::Object* members = v.as_object();
    if (!members) return std::nullopt;
    bool seen = false;
    for (const auto& [key, value] : *members) {
        if (key != "name") continue;
        // The object is a member list that may repeat a key, and a second "name" rejects the whole
        // genre rather than picking one of the two.
        if (seen || !read_text(value, g.name)) return std::nullopt;
        seen = true;
    }
    return g;
}

// All or nothing: the value must be an array, and one item that read_one turns down fails the
// whole list instead of being skipped.
template <class T, class Read>
std::optional<std::vector<T>> read_list(const json::Value& v, Read read_one) {
    const json::Array* items = v.as_array();
    if (!items) return std::nullopt;
    std::vector<T> out;
    out.reserve(items->size());
    for (const json::Value& item : *items) {
        auto one = read_one(item);
        if (!one) return std::nullopt;
        out.push_back(std::move(*one));
    }
    return out;
}

// Field indices follow the array form of a row: 0 is the name, 1 the mount id, and every other
// index reads a genre list. read_row only ever passes 0 to 2.
bool read_row_field(std::size_t index, const json::Value& v, Row& row) {
    switch (index) {
        case 0: return read_text(v, row.name);
        case 1: return read_text(v, row.mount_id);
        default: {
            auto genres = read_list<Genre>(v, read_genre);
            if (!genres) return false;
            row.genres = std::move(*genres);
            return true;
        }
    }
}

// In the array form, fields are taken by position and a shorter array leaves the later fields
// empty, so ["A","b1"] gives a row with no genres. In the object form, fields are taken by the
// keys "name", "mountId" and "genres". Unknown keys are ignored, but a repeated known key or a
// field of the wrong type fails the row.
std::optional<Row> read_row(const json::Value& v) {
    Row row;
    if (const json::Array* values = v.as_array()) {
        // A fourth element has no field to go to, so the row is rejected rather than the extra
        // value being dropped.
        if (values->size() > 3) return std::nullopt;
        for (std::size_t i = 0; i < values->size(); ++i)
            if (!read_row_field(i, (*values)[i], row)) return std::nullopt;
        return row;
    }
    const json::Object* members = v.as_object();
    if (!members) return std::nullopt;
    constexpr std::string_view keys[] = {"name", "mountId", "genres"};
    bool seen[3] = {};
    for (const auto& [key, value] : *members) {
        std::size_t i = 0;
        while (i < 3 && keys[i] != key) ++i;
        if (i == 3) continue;
        if (seen[i] || !read_row_field(i, value, row)) return std::nullopt;
        seen[i] = true;
    }
    return row;
}

// The members of loaderData are visited in ascending key order. Members that are not objects, or
// that lack `key`, are passed over, and so is one whose list fails to read; the search then goes
// on. For example, with loaderData {"a":{"genres":5},"b":{"genres":[...]}}, "a" fails because 5 is
// not a list, and the list under "b" is returned.
template <class T, class Read>
std::optional<std::vector<T>> loader_list(const json::Value& page, std::string_view key, Read read_one) {
    // Only the type of the page is checked here. loaderData is then looked up on the page value
    // itself.
    const json::Object* top = page.as_object();
    if (!top) return std::nullopt;
    const json::Value* loader = page.find("loaderData");
    if (!loader || !loader->as_object()) return std::nullopt;
    for (const json::Member* member : sorted_members(*loader->as_object())) {
        if (!member->second.as_object()) continue;
        const json::Value* value = member->second.find(key);
        if (!value) continue;
        if (auto list = read_list<T>(*value, read_one)) return list;
    }
    return std::nullopt;
}

// The trimmed genre names of a row, empty ones left out.
std::vector<std::string> genre_names(const Row& row) {
    std::vector<std::string> out;
    for (const Genre& g : row.genres)
        if (std::string_view name = unicode::trim(g.name); !name.empty()) out.emplace_back(name);
    return out;
}

// Joins at most `count` parts with ", ". For ["Rock","Pop","Jazz","Blues"] and a count of 3 it
// gives "Rock, Pop, Jazz". A count at or above the size joins every part.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < parts.size() && i < count; ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
    return out;
}

// Reads a JSON string body (between its quotes) with JSON's own rules.
std::optional<std::string> decode_argument(std::string_view argument) {
    std::string quoted;
    quoted.reserve(argument.size() + 2);
    quoted += '"';
    quoted += argument;
    quoted += '"';
    auto value = json::parse(quoted);
    if (!value || !value->as_string()) return std::nullopt;
    return *value->as_string();
}

}  // namespace

// Every call costs one value from the budget, including calls for references that turn out null.
// An index past the list, or a depth past max_depth, gives a null value rather than a failure.
// Failure comes only from an exhausted budget, and it is passed up through every enclosing call,
// so one overrun fails the whole rebuild.
std::optional<json::Value> unflatten(const json::Array& list, std::uint64_t index, std::size_t depth,
                                     Budget& budget) {
    // The budget is tested before it is decremented, so the count never wraps below zero.
    if (budget.values == 0) return std::nullopt;
    --budget.values;
    // The root is at depth 0, so values are rebuilt down to depth max_depth and anything deeper
    // becomes null.
    if (index >= list.size() || depth > max_depth) return json::Value();
    const json::Value& entry = list[static_cast<std::size_t>(index)];
    auto take_bytes = [&](std::size_t n) {
        // The length is compared before it is subtracted, so bytes never wraps below zero.
        if (n > budget.bytes) return false;
        budget.bytes -= n;
        return true;
    };
    if (const json::Array* items = entry.as_array()) {
        json::Array out;
        out.reserve(items->size());
        for (const json::Value& item : *items) {
            // A whole number in an array is a reference to another entry, and any other item
            // becomes null. For example, with list [[1,2,"z"],"a",7], entry 0 rebuilds to
            // ["a",7,null]. This costs 3 values (the root and entries 1 and 2) and 1 byte for "a".
            if (auto k = reference(item)) {
                auto built = unflatten(list, *k, depth + 1, budget);
                if (!built) return std::nullopt;
                out.push_back(std::move(*built));
            } else {
                out.emplace_back();
            }
        }
        return json::Value(std::move(out));
    }
    if (const json::Object* members = entry.as_object()) {
        // Keyed by the text, so a later member with the same key replaces
        // the earlier one and the result comes out in key order.
        std::map<std::string, json::Value, std::less<>> out;
        // A member's own key "_k" names the list entry that holds the real key text, and the
        // member's value is a reference. For example, with list [{"_1":2,"_3":4},"b",9,"a",8],
        // entry 0 rebuilds to {"a":8,"b":9}: 3 values and 2 key bytes are charged.
        for (const json::Member* m : sorted_members(*members)) {
            auto k = member_index(m->first);
            // A member is dropped if its key is not of the form "_k", if k points past the list,
            // or if entry k is not a text.
            if (!k || *k >= list.size()) continue;
            const std::string* key = list[static_cast<std::size_t>(*k)].as_string();
            if (!key) continue;
            if (!take_bytes(key->size())) return std::nullopt;
            json::Value value;
            // A member value that is not a reference keeps the key and stores null.
            if (auto v = reference(m->second)) {
                auto built = unflatten(list, *v, depth + 1, budget);
                if (!built) return std::nullopt;
                value = std::move(*built);
            }
            out.insert_or_assign(*key, std::move(value));
        }
        json::Object object;
        object.reserve(out.size());
        for (auto& [key, value] : out) object.emplace_back(key, std::move(value));
        return json::Value(std::move(object));
    }
    // A text is charged again at every visit, because each reference gets its own copy. Numbers,
    // booleans and null entries are returned unchanged and cost only their one value.
    if (const std::string* text = entry.as_string(); text && !take_bytes(text->size())) return std::nullopt;
    return entry;
}

// Every enqueue(" argument in the page is decoded and appended in page order. The joined text is
// then split into lines, and the first line that starts with '[' is parsed as the flat list and
// rebuilt from entry 0. An unterminated or undecodable argument, a first '[' line that is not a
// JSON array, an exhausted budget, or no such line at all gives "Bad reply".
Result<json::Value> extract_page_data(std::string_view page) {
    constexpr std::string_view marker = "enqueue(\"";
    std::string buffer;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = page.find(marker, from);
        if (at == std::string_view::npos) break;
        const std::size_t start = at + marker.size();
        // The marker sits at the very end of the page, leaving no argument to read.
        if (start >= page.size()) return fail(bad());
        bool escaped = false;
        std::size_t end = start;
        for (; end < page.size(); ++end) {
            const char c = page[end];
            // Each backslash toggles the escape flag, so a pair of backslashes cancels out. In
            // a\"b" the first quote is escaped and the argument ends at the second one; in a\\"
            // the argument ends at the quote.
            if (c == '\\')
                escaped = !escaped;
            else if (c == '"' && !escaped)
                break;
            else
                escaped = false;
        }
        if (end >= page.size()) return fail(bad());
        auto decoded = decode_argument(page.substr(start, end - start));
        if (!decoded) return fail(bad());
        buffer += *decoded;
        // The next search starts from the closing quote, past this argument, so its contents are
        // never scanned for the marker again.
        from = end;
    }
    std::string_view rest = buffer;
    // Only the first line that starts with '[' is used, and later ones are never looked at. A line
    // with leading spaces does not start with '[' and is passed over. CRLF endings are cut to
    // their text.
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() != '[') continue;
        auto list = json::parse(line);
        if (!list || !list->as_array()) return fail(bad());
        // Each page gets a fresh budget, so one page's rebuild never draws on another's.
        Budget budget;
        auto value = unflatten(*list->as_array(), 0, 0, budget);
        if (!value) return fail(bad());
        return std::move(*value);
    }
    return fail(bad());
}

std::optional<std::vector<Row>> loader_rows(const json::Value& page, std::string_view key) {
    return loader_list<Row>(page, key, read_row);
}

std::optional<std::vector<Genre>> loader_genres(const json::Value& page, std::string_view key) {
    return loader_list<Genre>(page, key, read_genre);
}

// The name is lower-cased. Spaces and slashes become '-', '&' becomes 'n', and ASCII letters,
// digits and '-' are kept. For example, "R&B / Soul" with the kind "genre" gives
// "live365/genre/rnb---soul-music-radio", and the folder is shown with the trimmed name.
BrowseItem genre_slug(std::string_view kind, std::string_view name) {
    std::string slug;
    for (char c : text::lower(name)) {
        if (c == ' ' || c == '/')
            slug += '-';
        else if (c == '&')
            slug += 'n';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
            slug += c;
        // apostrophes and everything else dropped
    }
    std::string id = "live365/";
    id += kind;
    id += '/';
    id += slug;
    id += "-music-radio";
    return BrowseItem::folder_with_id(std::move(id), unicode::trim(name));
}

Rows genre_items(const std::vector<Genre>& genres) {
    Rows rows;
    rows.reserve(genres.size());
    // One folder per genre, in list order; equal names are not merged.
    for (const Genre& g : genres) rows.push_back(genre_slug("genre", g.name));
    return rows;
}

// Appends to the caller's rows, which lets browse place the sub-genre folders ahead of the
// stations.
void subgenre_items(Rows& rows, const std::vector<Genre>& genres) {
    for (const Genre& g : genres) rows.push_back(genre_slug("sub", g.name));
}

// Requires a non-blank name and a non-empty mount id made only of ASCII letters, digits, '-' and
// '_'. The mount id goes unescaped into both the station id and the stream address.
bool valid_row(const Row& row) {
    return !unicode::trim(row.name).empty() && !row.mount_id.empty() &&
           std::all_of(row.mount_id.begin(), row.mount_id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

// Rows that fail valid_row are skipped without an error. A mount id of "abc-1" gives the id
// "live365:abc-1" and the address stream_base followed by "abc-1". info shows the first three
// genre names, while the genre detail holds all of them.
std::vector<SortableStation> rows_to_stations(const std::vector<Row>& rows) {
    std::vector<SortableStation> out;
    for (const Row& row : rows) {
        if (!valid_row(row)) continue;
        const auto names = genre_names(row);
        SortableStation s;
        Station& st = s.station;
        st.id = "live365:" + row.mount_id;
        st.name = std::string(unicode::trim(row.name));
        st.url = std::string(stream_base) + row.mount_id;
        st.source = SourceKind::Tag::Live365;
        if (!names.empty()) {
            st.info = joined(names, 3);
            st.details.edit().genre = joined(names, names.size());
        }
        s.name = st.name;
        // The sort tags come from the genre detail just set, so a row without genre names sorts
        // with empty tags.
        s.tags = st.details->genre.value_or("");
        s.url = st.url;
        out.push_back(std::move(s));
    }
    return out;
}

// A network failure is passed through unchanged. The body is converted with unicode::lossy before
// extraction, so malformed bytes never reach the scanner as they stand.
rt::Async<Result<json::Value>> fetch_page(std::string base, net::ClientHandle client, std::string path) {
    auto body = co_await net::get_text(std::move(client), sources::join_url(base, path));
    if (!body) co_return fail(body.error());
    co_return extract_page_data(unicode::lossy(*body));
}

// The node "live365" lists the genres page. A node of the form "live365/genre/<slug>" or
// "live365/sub/<slug>", optionally followed by "@offset", lists that genre's page. Any other node
// gives an empty list, not an error.
rt::Async<Result<Rows>> browse(sources::BrowseCall call) {
    const Sources& src = *call.sources;
    if (call.node == "live365") {
        auto page = co_await fetch_page(src.live365_base, src.client, "/listen/genres");
        if (!page) co_return fail(page.error());
        auto genres = loader_genres(*page, "genres");
        // On the genres page a missing or unreadable list is an error, whereas station pages below
        // fall back to empty lists.
        if (!genres) co_return fail(bad());
        co_return genre_items(*genres);
    }
    const auto split = sources::split_page(call.node);
    const std::string_view node = split.first;
    const std::uint64_t offset = split.second;
    constexpr std::string_view genre_prefix = "live365/genre/";
    constexpr std::string_view sub_prefix = "live365/sub/";
    bool is_genre = false;
    std::string_view segment;
    if (node.starts_with(genre_prefix)) {
        is_genre = true;
        segment = node.substr(genre_prefix.size());
    } else if (node.starts_with(sub_prefix)) {
        segment = node.substr(sub_prefix.size());
    } else {
        co_return Rows{};
    }
    auto page = co_await fetch_page(src.live365_base, src.client, "/listen/" + std::string(segment));
    if (!page) co_return fail(page.error());
    Rows rows;
    // Sub-genre folders appear only on the first page of a genre node, so later "@offset" pages
    // hold stations alone. A page without relatedGenres adds no folders.
    if (is_genre && offset == 0) subgenre_items(rows, loader_genres(*page, "relatedGenres").value_or(std::vector<Genre>{}));
    auto stations = rows_to_stations(loader_rows(*page, "allStations").value_or(std::vector<Row>{}));
    // The whole station list is fetched at every offset and paged locally. The node is passed
    // without its "@offset" part, so the More row builds a fresh offset on the bare node.
    Rows listed = sources::whole_list_page(node, offset, std::move(stations), call.order, call.reverse, false);
    rows.insert(rows.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    co_return rows;
}

// The trimmed query is percent-encoded with encode_segment, which keeps only ASCII letters and
// digits, so "jazz fm" is sent as "jazz%20fm". A blank query returns an empty list without a
// request, and results are not sorted.
rt::Async<Result<std::vector<Station>>> search(std::string base, net::ClientHandle client, std::string query) {
    const std::string_view words = unicode::trim(query);
    if (words.empty()) co_return std::vector<Station>{};
    auto page = co_await fetch_page(std::move(base), std::move(client),
                                    "/listen/search?query=" + sources::encode_segment(words));
    if (!page) co_return fail(page.error());
    co_return sources::unwrap_sortable(rows_to_stations(loader_rows(*page, "results").value_or(std::vector<Row>{})));
}

}  // namespace sm::live365
