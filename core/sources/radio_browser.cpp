// The Radio Browser client's work: request addresses with the server-side order, the node
// tree with its country and state pages, search, the facet lists, the play report, records
// to stations with HTML references decoded.

#include "core/sources/radio_browser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/net/url.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"

namespace sm {

namespace json {

// The entry is read into a scratch value and copied to `out` only on success, so a failed read
// leaves `out` as it was. An object without "name" and an empty array are both refused with
// "missing name" before any field is read.
ReadStatus Codec<radio_browser::Named>::read(const Value& v, radio_browser::Named& out) {
    if (v.as_object() && !v.find("name")) return read_error("missing name");
    if (const Array* a = v.as_array(); a && a->empty()) return read_error("missing name");
    radio_browser::Named tmp;
    if (auto r = read_fields(v, tmp); !r) return r;
    out = std::move(tmp);
    return {};
}

}  // namespace json

namespace radio_browser {

namespace {

// This is the query for the name-ordered lists of countries, languages and states. Broken stations
// are left out of their counts.
constexpr std::string_view name_order = "order=name&hidebroken=true";
// This is the query for the genre tags and the Search dialog's choice lists: the 200 entries with
// the most stations, largest first.
constexpr std::string_view by_station_count = "limit=200&order=stationcount&reverse=true&hidebroken=true";
// This value is the limit of each station request and the step between one page's offset and the
// next More row's offset.
constexpr std::uint64_t page_size = sources::page_size;

// Returns an owned copy of the trimmed text, so it can be kept as a row name or a key in a `used`
// set.
std::string trimmed(std::string_view s) { return std::string(unicode::trim(s)); }

// node@offset+100, unless that offset cannot be written.
void add_more(Rows& rows, std::string_view node, std::uint64_t offset) {
    // The check keeps `offset + page_size` from wrapping. For example, with a 100-record page, an
    // offset of max - 50 gets no More row instead of one pointing near zero.
    if (offset <= std::numeric_limits<std::uint64_t>::max() - page_size)
        rows.push_back(BrowseItem::more_at(node, offset + page_size));
}

// `records` is the number of records the server sent, not the number of stations that mapped. A
// full page of 100 records with 3 unmappable ones still gives 97 station rows plus a More row.
Rows with_more(std::vector<Station> stations, std::size_t records, std::string_view node,
               std::uint64_t offset) {
    Rows rows;
    rows.reserve(stations.size() + 1);
    for (Station& s : stations) rows.push_back(BrowseItem::station(std::move(s)));
    if (records >= page_size) add_more(rows, node, offset);
    return rows;
}

// Only the record's state is trimmed. The wanted state is compared byte for byte as given.
bool in_state(const RbStation& r, std::string_view state) { return unicode::trim(r.state) == state; }

// A page of a station list made into rows.
rt::Async<sources::BrowseResult> page_of(SourcesHandle sources, std::vector<std::string> segments,
                                         std::string node, std::uint64_t offset, StationOrder order,
                                         bool reverse) {
    // Plain station lists carry no filter of their own, so the extra query is empty and only
    // order, limit and offset are sent.
    auto page = co_await stations_page(sources->rb_base, sources->client, std::move(segments), "", offset,
                                       reverse, order);
    if (!page) co_return fail(page.error());
    co_return page_rows(std::move(*page), node, offset);
}

// A whole list made into rows by one builder.
template <class Build>
rt::Async<sources::BrowseResult> listing(SourcesHandle sources, std::string kind, std::string_view query,
                                         Build build) {
    // A failed request turns the whole node into a failure; no partial list is shown.
    auto entries = co_await list(sources->rb_base, sources->client, std::move(kind), std::string(query));
    if (!entries) co_return fail(entries.error());
    Rows rows;
    rows.reserve(entries->size());
    // `used` is shared by all builder calls of one listing, so a builder that checks it drops
    // repeats within this one answer only.
    std::set<std::string, std::less<>> used;
    for (const Named& entry : *entries)
        if (std::optional<BrowseItem> row = build(entry, used)) rows.push_back(std::move(*row));
    co_return rows;
}

// The five fixed names, compared exactly.
std::optional<char32_t> named_reference(std::string_view r) {
    // Names are case-sensitive: "AMP" or "Lt" is not decoded.
    static constexpr std::array<std::pair<std::string_view, char32_t>, 5> names{
        {{"lt", U'<'}, {"gt", U'>'}, {"amp", U'&'}, {"quot", U'"'}, {"apos", U'\''}}};
    for (const auto& [name, c] : names)
        if (r == name) return c;
    return std::nullopt;
}

// "#" and a decimal, or "#x" / "#X" and a hexadecimal number: one leading
// "+" allowed; the value must be a Unicode scalar value.
std::optional<char32_t> numeric_reference(std::string_view r) {
    // At least one character must follow "#", which also makes `digits[0]` below safe to read.
    if (r.size() < 2 || r[0] != '#') return std::nullopt;
    std::string_view digits = r.substr(1);
    int base = 10;
    if (digits[0] == 'x' || digits[0] == 'X') {
        digits.remove_prefix(1);
        base = 16;
    }
    // `from_chars` does not accept a sign, so one "+" is removed here by hand. "#x+41" and "#+65"
    // both give 'A'. "#x" and "#+" leave no digits and are refused.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Trailing junk such as "#65a" is refused, and so is an out-of-range value that `from_chars`
    // reports as an error.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    // Surrogate code points cannot be written as UTF-8 characters, so 0xD800–0xDFFF are refused,
    // as is anything above the last code point.
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
    return static_cast<char32_t>(value);
}

}  // namespace

// ---------------------------------------------------------------- requests

std::string api_url(std::string_view base, const std::vector<std::string>& segments, std::string_view query) {
    // Segments are percent-encoded one by one, so a name containing "/" stays one path segment.
    std::string out = sources::join_url(base, "/json");
    for (const std::string& segment : segments) {
        out += '/';
        out += sources::encode_segment(segment);
    }
    // With segments {"states", "Bavaria"} the address ends in "/json/states/Bavaria/". With
    // {"states"} alone it ends in "/json/states/".
    if (!segments.empty() && segments.front() == "states") out += '/';
    if (!query.empty()) {
        out += '?';
        out += query;
    }
    return out;
}

std::string order_param(bool reverse, StationOrder order) {
    static constexpr std::array<std::string_view, 19> fields{
        "",         "name",    "votes",       "clickcount",    "clicktrend",     "bitrate",
        "codec",    "country", "state",       "language",      "tags",           "url",
        "homepage", "favicon", "lastcheckok", "lastchecktime", "clicktimestamp", "changetimestamp",
        "random",
    };
    // The order's enum value indexes the table. Index 0, or any value past the table, gives "",
    // and the server's default order is used. An order with value 2 gives
    // "order=votes&reverse=false".
    const auto index = static_cast<std::size_t>(order);
    if (index >= fields.size() || fields[index].empty()) return {};
    std::string out = "order=";
    out += fields[index];
    out += reverse ? "&reverse=true" : "&reverse=false";
    return out;
}

rt::Async<Result<std::vector<Named>>> list(std::string base, net::ClientHandle client, std::string kind,
                                           std::string query) {
    std::vector<std::string> segments{std::move(kind)};
    std::string address = api_url(base, segments, query);
    co_return co_await net::get_json<std::vector<Named>>(std::move(client), std::move(address));
}

rt::Async<Result<std::vector<RbStation>>> stations_page(std::string base, net::ClientHandle client,
                                                        std::vector<std::string> segments, std::string extra,
                                                        std::uint64_t offset, bool reverse,
                                                        StationOrder order) {
    // Parts are joined in this order: the caller's filter, the order, then hidebroken, limit and
    // offset. With extra "state=Ohio", value 1 not reversed and offset 200 on a 100-record page,
    // the query is "state=Ohio&order=name&reverse=false&hidebroken=true&limit=100&offset=200".
    std::string query = std::move(extra);
    if (std::string p = order_param(reverse, order); !p.empty()) {
        if (!query.empty()) query += '&';
        query += p;
    }
    if (!query.empty()) query += '&';
    query += "hidebroken=true&limit=";
    query += std::to_string(page_size);
    query += "&offset=";
    query += std::to_string(offset);
    std::string address = api_url(base, segments, query);
    co_return co_await net::get_json<std::vector<RbStation>>(std::move(client), std::move(address));
}

// ---------------------------------------------------------------- browsing

rt::Async<sources::BrowseResult> browse(SourcesHandle sources, std::string node_id, StationOrder order,
                                        bool reverse) {
    // `split_page` separates any "@offset" suffix from the node. Only the node part is matched
    // below, while the offset goes to the paged requests.
    const auto [node_part, offset] = sources::split_page(node_id);
    const std::string node(node_part);
    const std::vector<std::string_view> seg = sources::split_path(node);
    // A node outside the "rb" tree lists nothing rather than failing.
    if (seg.front() != "rb") co_return Rows{};

    if (seg.size() == 1) {
        static constexpr std::pair<std::string_view, std::string_view> fixed[] = {
            {"rb/genres", "By Genre"}, {"rb/countries", "By Country"}, {"rb/languages", "By Language"},
            {"rb/states", "By State"}, {"rb/top", "Top Stations"},
        };
        Rows rows;
        for (const auto& pair : fixed) rows.push_back(BrowseItem::folder_from_pair(pair));
        co_return rows;
    }
    const std::string_view word = seg[1];
    if (seg.size() == 2) {
        if (word == "top") {
            // "topvote" uses the same paging as the other station lists, so its More rows continue
            // to "rb/top@100", "rb/top@200" and so on.
            std::vector<std::string> segments{"stations", "topvote"};
            co_return co_await page_of(sources, std::move(segments), node, offset, order, reverse);
        }
        if (word == "countries") {
            // Each lambda adapts a row builder to the (entry, used) call that `listing` makes. The
            // country and genre lambdas ignore `used`, so their repeats are kept.
            auto build = [](const Named& e, auto&) { return country_item(e); };
            co_return co_await listing(sources, "countries", name_order, build);
        }
        if (word == "languages") {
            auto build = [](const Named& e, auto& used) { return language_item(e, used); };
            co_return co_await listing(sources, "languages", name_order, build);
        }
        if (word == "genres") {
            auto build = [](const Named& e, auto&) { return std::optional<BrowseItem>(genre_item(e)); };
            co_return co_await listing(sources, "tags", by_station_count, build);
        }
        if (word == "states") {
            auto build = [](const Named& e, auto& used) { return state_item(e, used); };
            co_return co_await listing(sources, "states", name_order, build);
        }
        co_return Rows{};
    }
    if (seg.size() == 3) {
        if (word == "language" || word == "genre") {
            // The name is decoded from the node id and passed raw, because `api_url` encodes it
            // again. Decoding first avoids encoding it twice.
            std::vector<std::string> segments{"stations", word == "genre" ? "bytagexact" : "bylanguageexact",
                                              sources::decode_segment(seg[2])};
            co_return co_await page_of(sources, std::move(segments), node, offset, order, reverse);
        }
        if (word == "country") {
            // The country code is passed as it appears in the node id, without decoding.
            co_return co_await country_node(sources, std::string(seg[2]), node, offset, order, reverse);
        }
        if (word == "state") {
            // The decoded name serves two uses: encoded, it filters the server search, and raw, it
            // keeps only exact matches in `state_rows`.
            std::string state = sources::decode_segment(seg[2]);
            std::string extra = "state=" + sources::encode_segment(state);
            co_return co_await state_page(sources, node, offset, std::move(extra), std::move(state), order,
                                          reverse);
        }
        co_return Rows{};
    }
    if (seg.size() == 4 && word == "country" && seg[3] == "all") {
        std::vector<std::string> segments{"stations", "bycountrycodeexact", std::string(seg[2])};
        co_return co_await page_of(sources, std::move(segments), node, offset, order, reverse);
    }
    // For a state under a country, the country code is added to the filter, so same-named states
    // of other countries are not fetched.
    if (seg.size() == 5 && word == "country" && seg[3] == "state") {
        std::string state = sources::decode_segment(seg[4]);
        std::string extra = "state=" + sources::encode_segment(state);
        extra += "&countrycode=";
        extra += sources::encode_segment(seg[2]);
        co_return co_await state_page(sources, node, offset, std::move(extra), std::move(state), order,
                                      reverse);
    }
    co_return Rows{};
}

// The count is taken before mapping, since `to_stations` drops records and the More decision
// depends on the raw page size.
Rows page_rows(std::vector<RbStation> records, std::string_view node, std::uint64_t offset) {
    const std::size_t count = records.size();
    return with_more(to_stations(std::move(records)), count, node, offset);
}

Rows state_rows(std::vector<RbStation> records, std::string_view node, std::uint64_t offset,
                std::string_view wanted_state) {
    const std::size_t count = records.size();
    return with_more(stations_in_state(std::move(records), wanted_state), count, node, offset);
}

rt::Async<sources::BrowseResult> country_node(SourcesHandle sources, std::string code, std::string node,
                                              std::uint64_t offset, StationOrder order, bool reverse) {
    // The full country list is fetched only to read this country's station count. An unknown code
    // lists nothing.
    auto countries = co_await list(sources->rb_base, sources->client, "countries", std::string(name_order));
    if (!countries) co_return fail(countries.error());
    const auto entry = std::find_if(countries->begin(), countries->end(),
                                    [&](const Named& e) { return e.iso_3166_1 == code; });
    if (entry == countries->end()) co_return Rows{};
    // Below `states_from` stations, the country node is a plain paged list. At or above it, the
    // node opens onto "All stations" and state folders.
    if (entry->stationcount < states_from) {
        std::vector<std::string> segments{"stations", "bycountrycodeexact", code};
        co_return co_await page_of(sources, std::move(segments), std::move(node), offset, order, reverse);
    }
    // The states request is addressed by the country's name, not by its code.
    std::vector<std::string> segments{"states", std::move(entry->name)};
    std::string address = api_url(sources->rb_base, segments, name_order);
    auto states = co_await net::get_json<std::vector<Named>>(sources->client, std::move(address));
    if (!states) co_return fail(states.error());
    const std::string prefix = "rb/country/" + code;
    Rows rows;
    rows.reserve(states->size() + 1);
    // "All stations" comes first and points to "rb/country/{code}/all", the paged list of the
    // whole country.
    rows.push_back(BrowseItem::folder_with_id(prefix + "/all", "All stations"));
    std::set<std::string, std::less<>> used;
    for (const Named& state : *states) {
        std::string name = trimmed(state.name);
        // Blank names and repeats after trimming are skipped. The folder id carries the encoded
        // trimmed name.
        if (name.empty() || used.contains(name)) continue;
        rows.push_back(BrowseItem::folder_with_id(prefix + "/state/" + sources::encode_segment(name), name));
        used.insert(std::move(name));
    }
    co_return rows;
}

rt::Async<sources::BrowseResult> state_page(SourcesHandle sources, std::string node, std::uint64_t offset,
                                            std::string extra, std::string wanted_state, StationOrder order,
                                            bool reverse) {
    std::uint64_t page_offset = offset;
    // Pages are read while four things all hold: the attempt count is under `state_attempts`, the
    // page is full, it holds no station of the wanted state, and the next offset cannot wrap.
    // Starting at offset 0, two full pages without a match lead to returning the third page, read
    // at offset 200.
    for (int attempt = 1;; ++attempt) {
        std::vector<std::string> segments{"stations", "search"};
        auto page = co_await stations_page(sources->rb_base, sources->client, std::move(segments), extra,
                                           page_offset, reverse, order);
        if (!page) co_return fail(page.error());
        const bool read_on = attempt < state_attempts && page->size() >= page_size &&
                             std::none_of(page->begin(), page->end(),
                                          [&](const RbStation& r) { return in_state(r, wanted_state); }) &&
                             page_offset <= std::numeric_limits<std::uint64_t>::max() - page_size;
        if (read_on) {
            page_offset += page_size;
            continue;
        }
        // `page_offset` is the offset of the page actually returned, not the one asked for, so its
        // More row continues past the pages already skipped (to 300 in the example above). The
        // last attempt is returned even with no matching record.
        co_return state_rows(std::move(*page), node, page_offset, wanted_state);
    }
}

std::optional<BrowseItem> country_item(const Named& entry) {
    // A country without a code has no node id and is left out.
    if (entry.iso_3166_1.empty()) return std::nullopt;
    return BrowseItem::folder_with_id("rb/country/" + entry.iso_3166_1, unicode::trim(entry.name));
}

BrowseItem genre_item(const Named& entry) {
    // The id encodes the tag as the server sent it, untrimmed, so `bytagexact` gets the exact tag.
    // Only the label is trimmed.
    return BrowseItem::folder_with_id("rb/genre/" + sources::encode_segment(entry.name),
                                      unicode::trim(entry.name));
}

std::optional<BrowseItem> language_item(const Named& entry, std::set<std::string, std::less<>>& used) {
    std::string name = trimmed(entry.name);
    // Repeats are found after trimming, so "French" and " French " give one folder.
    if (name.empty() || used.contains(name)) return std::nullopt;
    BrowseItem row = BrowseItem::folder_with_id("rb/language/" + sources::encode_segment(name), name);
    used.insert(std::move(name));
    return row;
}

std::optional<BrowseItem> state_item(const Named& entry, std::set<std::string, std::less<>>& used) {
    std::string name = trimmed(entry.name);
    // Repeats are found by state name alone. A second "Georgia" from another country is dropped
    // and the first one's label is kept.
    if (name.empty() || used.contains(name)) return std::nullopt;
    const std::string_view country = unicode::trim(entry.country);
    std::string label = name;
    // The country, when present, is added to the label: "Bavaria (Germany)".
    if (!country.empty()) {
        label += " (";
        label += country;
        label += ')';
    }
    BrowseItem row = BrowseItem::folder_with_id("rb/state/" + sources::encode_segment(name), label);
    used.insert(std::move(name));
    return row;
}

// ---------------------------------------------------------------- search, choice lists, play report

rt::Async<sources::SearchResult> search(std::string base, net::ClientHandle client,
                                        sources::SearchQuery query) {
    std::string q;
    // Each present value is written as "key=value&", so the next part appends directly. Empty
    // values, and absent ones given as "", send nothing.
    auto pair = [&](std::string_view key, std::string_view value) {
        if (value.empty()) return;
        q += key;
        q += '=';
        q += sources::encode_segment(value);
        q += '&';
    };
    pair("name", unicode::trim(query.name));
    pair("tag", query.tag.value_or(""));
    pair("country", query.country.value_or(""));
    pair("language", query.language.value_or(""));
    if (std::string p = order_param(query.reverse, query.order); !p.empty()) {
        q += p;
        q += '&';
    }
    // The query ends with the limit and hidebroken. No offset is sent, so a search returns the
    // first page only.
    q += "limit=";
    q += std::to_string(page_size);
    q += "&hidebroken=true";
    std::vector<std::string> segments{"stations", "search"};
    std::string address = api_url(base, segments, q);
    auto records = co_await net::get_json<std::vector<RbStation>>(std::move(client), std::move(address));
    if (!records) co_return fail(records.error());
    co_return to_stations(std::move(*records));
}

rt::Async<Result<std::vector<std::string>>> top_list(std::string base, net::ClientHandle client,
                                                     std::string kind) {
    // The 200-entry limit comes from `by_station_count`. The server's largest-first order is then
    // replaced by the case-insensitive sort.
    auto entries =
        co_await list(std::move(base), std::move(client), std::move(kind), std::string(by_station_count));
    if (!entries) co_return fail(entries.error());
    std::vector<std::string> names = facet_names(std::move(*entries));
    // A stable sort keeps the server's order between names that compare equal ignoring case.
    // Repeats are kept, since `facet_names` does not remove them.
    std::stable_sort(names.begin(), names.end(), text::name_less_ci);
    co_return names;
}

std::vector<std::string> facet_names(std::vector<Named> entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const Named& e : entries)
        if (std::string name = trimmed(e.name); !name.empty()) names.push_back(std::move(name));
    return names;
}

rt::Async<void> report_play(SourcesHandle sources, std::string station_id) {
    // Ids from other sources are ignored, so only "rb:" stations are reported.
    if (!station_id.starts_with("rb:")) co_return;
    if (!sources->is_enabled("rb")) co_return;
    // After the three-byte "rb:" prefix comes the station's uuid, giving ".../json/url/{uuid}".
    std::vector<std::string> segments{"url", station_id.substr(3)};
    std::string address = api_url(sources->rb_base, segments, "");
    // Whatever comes back, or nothing, changes nothing.
    (void)co_await net::get_text(sources->client, std::move(address));
}

// ---------------------------------------------------------------- station mapping

std::optional<Station> to_station(RbStation r) {
    // The resolved address is preferred, and `url` is used only when it is empty. The reference
    // lets the chosen string be moved into the station at the end.
    std::string& address = r.url_resolved.empty() ? r.url : r.url_resolved;
    // A record without a uuid would give a bare "rb:" id, and one without an address cannot be
    // played, so both are dropped.
    if (r.stationuuid.empty() || address.empty()) return std::nullopt;
    Station s;
    s.id = "rb:" + r.stationuuid;
    // References are decoded before trimming, so a decoded leading or trailing character such as a
    // space from "&#32;" is trimmed too.
    s.name = trimmed(decode_references(r.name));
    if (s.name.empty()) {
        // A blank name falls back to the address's host, and then to the whole address when there
        // is no host.
        std::optional<std::string> host = url::host_of(address);
        s.name = host && !host->empty() ? std::move(*host) : address;
    }
    if (std::string info = info_line(r); !info.empty()) s.info = std::move(info);
    // Details are set only from text that is not blank after trimming, so blank server fields stay
    // unset rather than empty.
    auto keep = [](std::optional<std::string>& field, std::string_view text) {
        if (std::string_view t = unicode::trim(text); !t.empty()) field = std::string(t);
    };
    Details& d = s.details.edit();
    keep(d.genre, genre_line(r.tags));
    keep(d.country, r.country);
    keep(d.language, r.language);
    keep(d.codec, r.codec);
    keep(d.homepage, r.homepage);
    // A bitrate of 0 means unknown and leaves the detail unset.
    if (r.bitrate != 0) d.bitrate_kbps = r.bitrate;
    s.url = std::move(address);
    s.source = SourceKind::Tag::RadioBrowser;
    return s;
}

std::vector<Station> to_stations(std::vector<RbStation> records) {
    std::vector<Station> out;
    out.reserve(records.size());
    for (RbStation& r : records)
        if (std::optional<Station> s = to_station(std::move(r))) out.push_back(std::move(*s));
    return out;
}

std::vector<Station> stations_in_state(std::vector<RbStation> records, std::string_view state) {
    std::vector<Station> out;
    for (RbStation& r : records) {
        // The state filter runs before mapping, so records of other states are never converted.
        if (!in_state(r, state)) continue;
        if (std::optional<Station> s = to_station(std::move(r))) out.push_back(std::move(*s));
    }
    return out;
}

std::string decode_references(std::string_view text, std::size_t* work) {
    // A reference is at most seven characters between "&" and ";", so a
    // look for the ";" never reads past the next eight bytes: linear however
    // many "&" the text holds.
    constexpr std::size_t longest = 7;
    std::string out;
    out.reserve(text.size());
    std::size_t looked = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Each pass copies the plain text up to the next "&" in one append and then tries to
        // decode one reference there.
        const std::size_t amp = text.find('&', i);
        const std::size_t plain_end = amp == std::string_view::npos ? text.size() : amp;
        out.append(text, i, plain_end - i);
        looked += plain_end - i;
        if (amp == std::string_view::npos) break;
        // Only the next eight bytes after "&" are searched for ";", so the reference between them
        // is at most seven bytes.
        const std::string_view ahead = text.substr(amp + 1, longest + 1);
        const std::size_t semi = ahead.find(';');
        // The count covers the plain bytes, the "&", and either the reference through its ";" or,
        // when no ";" is found, the whole window searched.
        looked += 1 + (semi == std::string_view::npos ? ahead.size() : semi + 1);
        std::optional<char32_t> c;
        if (semi != std::string_view::npos) {
            const std::string_view r = ahead.substr(0, semi);
            c = named_reference(r);
            if (!c) c = numeric_reference(r);
        }
        if (c) {
            unicode::append(out, *c);
            // On success, decoding resumes just after the ";".
            i = amp + 1 + semi + 1;
        } else {
            out += '&';
            // On failure, only the "&" is consumed and the next bytes are scanned again. "&&amp;"
            // becomes "&&": the first "&" stays, and the second starts a valid "&amp;".
            i = amp + 1;
        }
    }
    if (work) *work = looked;
    return out;
}

std::string info_line(const RbStation& r) {
    std::string_view first_tag = r.tags;
    // Only the text before the first comma is taken as the tag. With tags " Jazz ,blues" the tag
    // is "Jazz".
    first_tag = unicode::trim(first_tag.substr(0, first_tag.find(',')));
    const std::string tag = sources::upper_first(first_tag);
    const std::string_view codec = unicode::trim(r.codec);
    std::string format(codec);
    // The bitrate follows the codec with a space, as in "MP3 128k". With no codec it stands alone
    // as "128k".
    if (r.bitrate != 0) {
        if (!format.empty()) format += ' ';
        format += std::to_string(r.bitrate);
        format += 'k';
    }
    std::string out;
    // Empty parts are left out. Tags "Jazz", country "France", codec "MP3" and bitrate 128 give
    // "Jazz, France, MP3 128k".
    for (std::string_view part : sources::collect_nonempty({tag, unicode::trim(r.country), format})) {
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

std::string genre_line(std::string_view tags) {
    std::string out;
    std::size_t start = 0;
    // The loop runs while `start <= size`, so the piece after the last comma is read too. " rock,
    // ,pop " gives "rock, pop", and "" gives "".
    while (start <= tags.size()) {
        std::size_t comma = tags.find(',', start);
        if (comma == std::string_view::npos) comma = tags.size();
        const std::string_view piece = unicode::trim(tags.substr(start, comma - start));
        if (!piece.empty()) {
            if (!out.empty()) out += ", ";
            out += piece;
        }
        // After the last piece, `start` becomes size + 1, which ends the loop.
        start = comma + 1;
    }
    return out;
}

}  // namespace radio_browser

}  // namespace sm
