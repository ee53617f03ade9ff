// The Online Radio Box client's work: stations, tags, countries and page counts read from its
// HTML, browse and search; and its played-songs pages, read at the station's UTC offset.

#include "core/sources/orb.hpp"

#include <algorithm>
#include <set>

#include "core/base/task.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/played.hpp"
#include "core/sources/query_match.hpp"

namespace sm::orb {

namespace {

// Compiled once: the readers run them over every page.
struct Selectors {
    // Each selector is parsed from a fixed string, and the optional is dereferenced when the
    // static in selectors() is first built.
    html::Selector station = *html::Selector::parse("li.stations__station");
    html::Selector play = *html::Selector::parse("button.station_play");
    html::Selector tags = *html::Selector::parse("ul.stations__station__tags a");
    html::Selector flag = *html::Selector::parse("a.i-flag");
    html::Selector tag_links = *html::Selector::parse("#tags a");
    html::Selector countries = *html::Selector::parse("ul.countries__countries-list a");
    html::Selector pages = *html::Selector::parse(".pagination a");
};

const Selectors& selectors() {
    static const Selectors s;
    return s;
}

// An unsigned 32-bit decimal, one leading "+" allowed.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    // Values up to 2^64 - 1 are read first, then bounded, so "4294967296" gives nullopt instead of
    // wrapping to 0.
    auto n = sources::read_decimal(text);
    if (!n || *n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

// Takes at most count parts, joined by ", ", then trimmed. For example, tags
// {"Rock","Pop","Jazz","Blues"} with count 3 give "Rock, Pop, Jazz", and no tags give "".
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < parts.size() && i < count; ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
    return trimmed(out);
}

Rows root_rows() {
    Rows rows{BrowseItem::folder("orb/genres", "By Genre")};
    for (const auto& c : continents) rows.push_back(region_item(c));
    return rows;
}

rt::Async<Result<Rows>> station_page(const Sources& src, std::string base_id, std::string path, std::uint32_t page) {
    // Page 0 is the bare path with no "p" query.
    if (page != 0) path += "?p=" + std::to_string(page);
    auto text = co_await fetch_page(src.orb_base, src.client, std::move(path));
    if (!text) co_return fail(text.error());
    const auto doc = html::Document::parse(*text);
    Rows rows;
    for (const OrbStation& s : parse_stations(doc)) rows.push_back(BrowseItem::station(to_station(s)));
    // A "more" row is added while the current page is below the highest page number linked on the
    // page. With no pagination links the highest is 0, so page 0 gets none. The increment is done
    // in 64 bits so page 2^32 - 1 cannot wrap.
    if (page < parse_pagination(doc)) rows.push_back(BrowseItem::more_at(base_id, std::uint64_t{page} + 1));
    co_return rows;
}

}  // namespace

// The empty string fails. Since '/', '?' and '%' are excluded, a slug spliced into a request path
// adds no segments or query.
bool is_slug(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

std::string element_text(const html::Element& element) { return unicode::collapse(element.text()); }

rt::Async<Result<std::string>> fetch_page(std::string base, net::ClientHandle client, std::string path) {
    auto body = co_await net::get_text(std::move(client), sources::join_url(base, path));
    if (!body) co_return fail(body.error());
    // Non-UTF-8 bytes in the page go through unicode::lossy before any parsing.
    co_return unicode::lossy(*body);
}

std::vector<OrbStation> parse_stations(const html::Document& page) {
    const Selectors& sel = selectors();
    std::vector<OrbStation> out;
    for (const html::Element& item : page.select(sel.station)) {
        auto button = item.select_first(sel.play, &sel.station);
        if (!button) continue;
        auto stream = button->attr("stream");
        auto id = button->attr("radioid");
        auto name = button->attr("radioname");
        // An item missing any of the three button attributes is dropped.
        if (!stream || !id || !name) continue;
        OrbStation s;
        s.stream = trimmed(*stream);
        s.id = trimmed(*id);
        s.name = trimmed(*name);
        // The stream must start with "http" and be longer than three bytes.
        if (s.stream.size() <= 3 || !s.stream.starts_with("http")) continue;
        if (button->attr("streamtype") == "mpd") continue;
        if (std::string_view(s.stream).substr(0, s.stream.find('?')).ends_with(".mpd")) continue;
        // The id must be a slug because it becomes "orb:<id>" and is later split into the path
        // segments of the played-songs pages.
        if (!is_slug(s.id) || s.name.empty()) continue;
        for (const html::Element& tag : item.select(sel.tags, &sel.station))
            if (std::string text = element_text(tag); !text.empty()) s.tags.push_back(std::move(text));
        if (auto flag = item.select_first(sel.flag, &sel.station))
            if (auto title = flag->attr("title")) s.country = trimmed(*title);
        out.push_back(std::move(s));
    }
    return out;
}

Rows parse_tags(const html::Document& page) {
    std::vector<std::pair<std::string, std::string>> found;  // label, slug
    std::set<std::string, std::less<>> taken;
    for (const html::Element& link : page.select(selectors().tag_links)) {
        auto href = link.attr("href");
        // Only links under "/genre/" count. Trailing slashes are then stripped, so "/genre/jazz/"
        // gives "jazz".
        if (!href || href->size() < 7 || !href->starts_with("/genre/")) continue;
        std::string_view slug = href->substr(7);
        while (!slug.empty() && slug.back() == '/') slug.remove_suffix(1);
        // is_slug fails first on an empty slug, so back() is never called on it. Slugs ending in
        // '-' are dropped, and a repeated slug keeps only its first label.
        if (!is_slug(slug) || slug.back() == '-' || taken.contains(slug)) continue;
        taken.emplace(slug);
        found.emplace_back(element_text(link), std::string(slug));
    }
    // The sort is stable, so labels that compare equal without regard to case stay in page order.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return text::name_less_ci(a.first, b.first); });
    Rows rows;
    rows.reserve(found.size());
    for (auto& [label, slug] : found) rows.push_back(BrowseItem::folder_with_id("orb/genre/" + slug, label));
    return rows;
}

Rows parse_countries(const html::Document& page) {
    Rows rows;
    std::set<std::string, std::less<>> taken;
    for (const html::Element& link : page.select(selectors().countries)) {
        auto href = link.attr("href");
        if (!href) continue;
        std::string_view slug = *href;
        while (!slug.empty() && slug.front() == '/') slug.remove_prefix(1);
        while (!slug.empty() && slug.back() == '/') slug.remove_suffix(1);
        if (!is_slug(slug) || taken.contains(slug)) continue;
        taken.emplace(slug);
        rows.push_back(BrowseItem::folder_with_id("orb/country/" + std::string(slug), element_text(link)));
    }
    return rows;
}

std::uint32_t parse_pagination(const html::Document& page) {
    std::uint32_t highest = 0;
    for (const html::Element& link : page.select(selectors().pages)) {
        auto href = link.attr("href");
        if (!href) continue;
        // Reads the number after the last "p=" in each link, such as 12 from "?p=12", and keeps
        // the highest. Links that cannot be read are skipped.
        const std::size_t at = href->rfind("p=");
        if (at == std::string_view::npos) continue;
        if (auto n = read_u32(href->substr(at + 2))) highest = std::max(highest, *n);
    }
    return highest;
}

Station to_station(const OrbStation& record) {
    Station s;
    s.id = "orb:" + record.id;
    s.name = record.name;
    s.url = record.stream;
    s.source = SourceKind::Tag::OnlineRadioBox;
    // The info line holds the first three tags, and the genre holds all of them. details.edit() is
    // called only for non-empty values.
    if (std::string info = joined(record.tags, 3); !info.empty()) s.info = std::move(info);
    if (std::string genre = joined(record.tags, record.tags.size()); !genre.empty()) s.details.edit().genre = std::move(genre);
    if (std::string country = trimmed(record.country); !country.empty()) s.details.edit().country = std::move(country);
    return s;
}

BrowseItem region_item(const std::pair<std::string_view, std::string_view>& continent) {
    return BrowseItem::folder_with_id("orb/region/" + std::string(continent.first), continent.second);
}

rt::Async<Result<Rows>> browse(sources::BrowseCall call) {
    const Sources& src = *call.sources;
    const std::string_view id = call.node;
    if (id == "orb") co_return root_rows();
    if (id == "orb/genres") {
        auto text = co_await fetch_page(src.orb_base, src.client, "/genres/");
        if (!text) co_return fail(text.error());
        co_return parse_tags(html::Document::parse(*text));
    }
    constexpr std::string_view region = "orb/region/";
    if (id.starts_with(region)) {
        const std::string_view slug = id.substr(region.size());
        // A region id that is not a slug is a failure, while other unknown ids below give empty
        // rows.
        if (!is_slug(slug)) co_return fail(sources::bad_reply());
        auto text = co_await fetch_page(src.orb_base, src.client, "/" + std::string(slug) + "/");
        if (!text) co_return fail(text.error());
        co_return parse_countries(html::Document::parse(*text));
    }
    // The site's page number follows the first "@".
    const std::size_t at = id.find('@');
    const std::string_view base_id = id.substr(0, at);
    // A page number that cannot be read gives 0. For example, "orb/genre/rock@2" gives base
    // "orb/genre/rock" and path "/genre/rock/?p=2". "orb/country/germany@1" gives "/germany/?p=1".
    const std::uint32_t page = at == std::string_view::npos ? 0 : read_u32(id.substr(at + 1)).value_or(0);
    constexpr std::string_view genre = "orb/genre/";
    constexpr std::string_view country = "orb/country/";
    std::string path;
    if (base_id.starts_with(genre) && is_slug(base_id.substr(genre.size())))
        path = "/genre/" + std::string(base_id.substr(genre.size())) + "/";
    else if (base_id.starts_with(country) && is_slug(base_id.substr(country.size())))
        path = "/" + std::string(base_id.substr(country.size())) + "/";
    else
        co_return Rows{};
    co_return co_await station_page(src, std::string(base_id), std::move(path), page);
}

rt::Async<Result<std::vector<OrbStation>>> search_page(std::string base, net::ClientHandle client,
                                                       std::string query) {
    const std::string_view words = unicode::trim(query);
    // A blank query returns no stations without any request.
    if (words.empty()) co_return std::vector<OrbStation>{};
    // encode_segment escapes all but letters and digits, so "drum & bass" is sent as
    // "drum%20%26%20bass".
    auto text = co_await fetch_page(std::move(base), std::move(client), "/search?q=" + sources::encode_segment(words));
    if (!text) co_return fail(text.error());
    co_return parse_stations(html::Document::parse(*text));
}

rt::Async<Result<std::vector<Station>>> search(std::string base, net::ClientHandle client, std::string query) {
    auto found = co_await search_page(std::move(base), std::move(client), std::move(query));
    if (!found) co_return fail(found.error());
    std::vector<Station> out;
    out.reserve(found->size());
    for (const OrbStation& s : *found) out.push_back(to_station(s));
    co_return out;
}

// ---------------------------------------------------------------- played songs

namespace {

struct PlayedSelectors {
    html::Selector local_time = *html::Selector::parse(".station-onair__localtime nobr");
    html::Selector rows = *html::Selector::parse("table.tablelist-schedule tr");
    html::Selector row = *html::Selector::parse("tr");
    html::Selector title = *html::Selector::parse("td.track_history_item");
    html::Selector time = *html::Selector::parse("td.tablelist-schedule__time");
};

const PlayedSelectors& played_selectors() {
    static const PlayedSelectors s;
    return s;
}

// Floor division, for offsets and days before 1970.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // C++ division truncates toward zero, so one is subtracted when there is a remainder and the
    // signs differ. For example, floor_div(-7, 15) is 0 - 1 = -1.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A signed decimal: one optional sign, then only digits, within 64 bits.
std::optional<std::int64_t> read_signed(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto magnitude = sources::read_decimal(text);
    // read_decimal would accept a second '+', so "-+5" and "++5" are refused here.
    if (!magnitude || text.starts_with('+')) return std::nullopt;
    // A negative value may reach one past INT64_MAX so that INT64_MIN fits. Negation is done in
    // unsigned arithmetic, and the cast gives the negative value.
    if (*magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

// The day page's path: "/<country>/<station>/playlist/<day>?useStationLocation=1", no number for today.
std::string day_path(std::string_view country, std::string_view station, int day) {
    std::string path = "/";
    path += country;
    path += '/';
    path += station;
    path += "/playlist/";
    // For example, day 2 gives "/uk/x/playlist/2?useStationLocation=1", while day 0 is the page
    // without a number.
    if (day != 0) path += std::to_string(day);
    path += "?useStationLocation=1";
    return path;
}

}  // namespace

// Splits at the first ':'. "07:05" and "7:5" both give 425, while "24:00", "12:60" and "5" give
// nothing.
std::optional<std::int64_t> parse_clock(std::string_view text) {
    text = unicode::trim(text);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto hour = read_signed(text.substr(0, colon));
    const auto minute = read_signed(text.substr(colon + 1));
    // A minute of the day: a negative hour or minute names none.
    if (!hour || !minute || *hour < 0 || *minute < 0 || *hour > 23 || *minute > 59) return std::nullopt;
    return *hour * 60 + *minute;
}

std::string stream_key(std::string_view address) {
    std::string key = text::lower(address);
    if (const std::size_t scheme = key.find("://"); scheme != std::string::npos) key.erase(0, scheme + 3);
    key.resize(std::min(key.find_first_of("?#"), key.size()));
    while (key.ends_with('/')) key.pop_back();
    if (key.size() >= 4) {
        if (key.ends_with(".mp3") || key.ends_with(".aac"))
            key.resize(key.size() - 4);
        else if (key.size() > 4 && key.ends_with(".m3u8"))
            key.resize(key.size() - 5);
        else if (key.ends_with(".m3u") || key.ends_with(".pls"))
            key.resize(key.size() - 4);
    }
    if (key.size() >= 3 && key.ends_with("_sc")) key.resize(key.size() - 3);
    if (key.size() >= 3 && key.ends_with("aac")) key.resize(key.size() - 3);
    return key;
}

std::optional<OrbStation> pick_station(const std::vector<OrbStation>& results, const Station& station) {
    // The first result whose stream key matches wins. Only if none matches and the station has a
    // country does the second pass compare folded names and countries.
    const std::string wanted = stream_key(station.url);
    for (const OrbStation& r : results)
        if (stream_key(r.stream) == wanted) return r;
    if (!station.details->country) return std::nullopt;
    const sources::FoldedText name = sources::fold_text(station.name);
    for (const OrbStation& r : results)
        if (!r.country.empty() && sources::fold_text(r.name) == name &&
            sources::matches_query(*station.details->country, r.country))
            return r;
    return std::nullopt;
}

OrbPlayedPage parse_played_page(std::string_view text) {
    const PlayedSelectors& sel = played_selectors();
    const auto doc = html::Document::parse(text);
    // Cells may hold whole tables; the texts taken together may not pass a
    // bound proportional to the page, so nested rows cost no more than the
    // page itself.
    std::size_t budget = 4 * text.size() + 4096;
    // The lambda captures budget by reference, so one budget is shared by every cell on the page.
    // For example, a 10,000-byte page allows 44,096 bytes of text.
    auto cell_text = [&](const html::Element& cell) -> std::optional<std::string> {
        auto t = cell.text(budget);
        if (!t) return std::nullopt;
        return unicode::collapse(*t);
    };
    OrbPlayedPage page;
    if (auto local = doc.select(sel.local_time); !local.empty()) {
        if (auto t = cell_text(local.front())) {
            std::string_view clock = *t;
            // Keeps the last space-separated word and drops trailing ')'. For example, "Friday,
            // 14:05)" gives "14:05", which is 845.
            if (const std::size_t space = clock.rfind(' '); space != std::string_view::npos)
                clock.remove_prefix(space + 1);
            while (clock.ends_with(')')) clock.remove_suffix(1);
            page.local_clock = parse_clock(clock);
        }
    }
    for (const html::Element& row : doc.select(sel.rows)) {
        auto title_cell = row.select_first(sel.title, &sel.row);
        if (!title_cell) continue;
        auto title = cell_text(*title_cell);
        if (!title) break;  // the budget is spent: a hostile page
        // Rows with an empty title are skipped. A row whose time cell cannot be read is kept with
        // no clock.
        if (title->empty()) continue;
        OrbPlayedRow r{std::nullopt, std::move(*title)};
        if (auto time_cell = row.select_first(sel.time, &sel.row)) {
            auto clock = cell_text(*time_cell);
            if (!clock) break;
            r.clock = parse_clock(*clock);
        }
        page.rows.push_back(std::move(r));
    }
    return page;
}

std::vector<PlayedSong> played_songs(const std::vector<OrbPlayedPage>& pages, std::string_view station_name,
                                     played::Time now) {
    // s is now in Unix seconds, clamped at 0. u is the UTC minute of the day.
    const std::int64_t s =
        std::max<std::int64_t>(0, std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());
    const std::int64_t u = (s / 60) % 1440;
    std::optional<std::int64_t> raw;
    std::int64_t e = 0;
    // The raw offset is taken from the page's local clock (slack 7) if any page has one. Otherwise
    // it comes from the first timed row of today's page (slack 14).
    for (const OrbPlayedPage& p : pages) {
        if (p.local_clock) {
            raw = *p.local_clock - u;
            e = 7;
            break;
        }
    }
    if (!raw && !pages.empty()) {
        for (const OrbPlayedRow& r : pages.front().rows) {
            if (r.clock) {
                raw = *r.clock - u;
                e = 14;
                break;
            }
        }
    }
    std::optional<std::int64_t> offset;
    if (raw) {
        // Wraps the raw offset into -720..840, the span of UTC offsets. For example, UTC 23:50
        // (1430) against a local 01:20 (80) gives -1350 + 1440 = 90.
        if (*raw < -720) *raw += 1440;
        if (*raw >= 841) *raw -= 1440;
        // Adds the slack, then floors to a quarter hour. For example, UTC 10:00 (600) against
        // local 15:31 (931) gives floor((331 + 7) / 15) * 15 = 330, that is +5:30.
        offset = floor_div(*raw + e, 15) * 15;
    }
    // The station's local day number. If no offset was found, it is the UTC day.
    const std::int64_t day = floor_div(s + offset.value_or(0) * 60, 86400);
    const sources::FoldedText name = sources::fold_text(station_name);
    std::vector<PlayedSong> out;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::int64_t day_start = (day - static_cast<std::int64_t>(i)) * 86400;
        for (const OrbPlayedRow& row : pages[i].rows) {
            // Rows titled with the station's own name, after folding, are skipped.
            if (sources::fold_text(row.title) == name) continue;
            std::optional<played::Time> at;
            if (row.clock && offset) {
                // Converts the local clock of day (day - i) to UTC. For example, with offset 330,
                // a row at 15:00 (900) lands at day_start plus 570 minutes, 09:30 UTC. Times
                // before 1970 get no time, and future times are clamped to now.
                const std::int64_t t = (*row.clock - *offset) * 60 + day_start;
                if (t >= 0) {
                    at = played::unix_seconds(t);
                    if (at && *at > now) at = now;
                }
            } else if (!row.clock && i == 0) {
                at = now;
            }
            out.push_back(PlayedSong{row.title, at});
        }
    }
    return out;
}

rt::Async<std::vector<rt::JoinHandle<Result<std::string>>>> spawn_playlist_fetch(std::string base,
                                                                                 net::ClientHandle client,
                                                                                 std::string country,
                                                                                 std::string station) {
    // One task per day, from 0 up to played_days, is started on this coroutine's executor, so the
    // page fetches run at the same time.
    const auto ex = co_await asio::this_coro::executor;
    std::vector<rt::JoinHandle<Result<std::string>>> tasks;
    for (int day = 0; day < played_days; ++day)
        tasks.push_back(rt::spawn_on(ex, fetch_page(base, client, day_path(country, station, day))));
    co_return tasks;
}

rt::Async<std::optional<std::vector<PlayedSong>>> played(std::string base, net::ClientHandle client,
                                                         Station station) {
    std::string site_id;
    if (std::string_view id = station.id; id.starts_with("orb:")) {
        id.remove_prefix(4);
        if (!is_slug(id)) co_return std::nullopt;
        site_id = id;
    } else {
        // Without an "orb:" id the station is looked up by name, cut at the first '(', '[' or '|'.
        // For example, "Radio X (London)" is searched as "Radio X".
        std::string_view query = station.name;
        query = unicode::trim(query.substr(0, std::min(query.find_first_of("([|"), query.size())));
        if (query.empty()) co_return std::nullopt;
        auto found = co_await search_page(base, client, std::string(query));
        if (!found) co_return std::nullopt;
        auto picked = pick_station(*found, station);
        if (!picked) co_return std::nullopt;
        site_id = std::move(picked->id);
    }
    // The site id is split at its first dot into country and station, so "uk.x" reads
    // "/uk/x/playlist/". An id without a dot gives no history.
    const std::size_t dot = site_id.find('.');
    if (dot == std::string::npos) co_return std::nullopt;
    // Dropping the handles leaves the fetches running to their own end when
    // this lookup is abandoned; each is bounded by the fetch limit.
    auto tasks = co_await spawn_playlist_fetch(base, client, site_id.substr(0, dot), site_id.substr(dot + 1));
    std::vector<OrbPlayedPage> pages;
    pages.reserve(tasks.size());
    for (auto& task : tasks) {
        auto body = co_await task.join();
        // A failed fetch still adds an empty page, so index i keeps meaning i days back.
        pages.push_back(body && *body ? parse_played_page(**body) : OrbPlayedPage{});
    }
    std::vector<PlayedSong> songs = played_songs(pages, station.name, played::now());
    // No songs at all, after filtering, gives nullopt instead of an empty list.
    if (songs.empty()) co_return std::nullopt;
    co_return songs;
}

}  // namespace sm::orb
