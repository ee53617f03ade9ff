// The iHeartRadio client's work: its records read from objects or value arrays, station
// pages, genre and city lists, the search, hits to stations and the track history.

#include "core/sources/iheart.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/net/url.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/played.hpp"

namespace sm {

namespace json {

namespace {

// Reads a record whose first `required` fields must be given: as keys of an
// object, or as the first values of an array.
template <class T>
ReadStatus read_requiring(const Value& v, T& out, std::initializer_list<std::string_view> required) {
    // Only an object is checked key by key, and this happens before any field is read, so an
    // object without "id" is refused even when its other fields would read.
    if (v.as_object()) {
        for (std::string_view key : required)
            if (!v.find(key)) return read_error("missing " + std::string(key));
    }
    // An array gives its values in field order, so the required fields are its first values and it
    // must be at least that long. For example, Genre needs "id" and "name": [5] is refused, while
    // [5, "Rock"] goes on to the field reader.
    if (const Array* a = v.as_array(); a && a->size() < required.size()) return read_error("missing values");
    // The record is read into a fresh value and moved out only on success, so `out` keeps its old
    // contents when any field fails.
    T tmp{};
    if (auto r = read_fields(v, tmp); !r) return r;
    out = std::move(tmp);
    return {};
}

}  // namespace

ReadStatus Codec<iheart::DecimalId>::read(const Value& v, iheart::DecimalId& out) {
    if (const std::string* text = v.as_string()) {
        std::uint64_t n = 0;
        const char* end = text->data() + text->size();
        // The digit test refuses an empty string, signs and spaces. After that, from_chars fails
        // only on a value above 2^64-1: "87" gives 87, while "18446744073709551616" is refused as
        // out of range.
        const bool digits = !text->empty() && std::all_of(text->begin(), text->end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        // When the text is not all digits, from_chars is not called at all. The default result is
        // never read, because `!digits` is tested first.
        const auto parsed = digits ? std::from_chars(text->data(), end, n) : std::from_chars_result{};
        if (!digits || parsed.ec != std::errc{} || parsed.ptr != end) return read_error("expected a number");
        out.value = n;
        return {};
    }
    // Any value other than a string goes to the plain integer reader, so a JSON number is taken as
    // is.
    return json::read(v, out.value);
}

ReadStatus Codec<iheart::Hit>::read(const Value& v, iheart::Hit& out) {
    return read_requiring(v, out, {"id"});
}

ReadStatus Codec<iheart::Genre>::read(const Value& v, iheart::Genre& out) {
    return read_requiring(v, out, {"id", "name"});
}

ReadStatus Codec<iheart::MarketRow>::read(const Value& v, iheart::MarketRow& out) {
    return read_requiring(v, out, {"marketId"});
}

ReadStatus Codec<iheart::FoundStation>::read(const Value& v, iheart::FoundStation& out) {
    return read_requiring(v, out, {"id"});
}

ReadStatus Codec<iheart::Found>::read(const Value& v, iheart::Found& out) {
    return read_requiring(v, out, {"results"});
}

}  // namespace json

namespace iheart {

namespace {

constexpr std::uint64_t page_size = sources::page_size;

// The parts joined by ", ".
std::string join(const std::vector<std::string_view>& parts) {
    // No separator comes before the first part, so one part gives itself and no parts give an
    // empty string.
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

rt::Async<sources::BrowseResult> station_page(std::string base, net::ClientHandle client,
                                              std::string_view node, std::uint64_t offset,
                                              std::string filter) {
    // The offset and limit go in the query. The filter is either empty or already starts with "&",
    // so it can be appended as it is.
    std::string path = "/api/v2/content/liveStations?limit=" + std::to_string(page_size);
    path += "&offset=";
    path += std::to_string(offset);
    path += filter;
    // The node is copied before the request is awaited, so the "more" row is built from a string
    // this coroutine owns.
    const std::string more_node(node);
    auto page = co_await net::get_json<Live>(std::move(client), sources::join_url(base, path));
    if (!page) co_return fail(page.error());
    Rows rows;
    // One slot is reserved for the "more" row. With a total of 250, offset 100 leaves 150 > 100,
    // so a row at offset 200 follows; offset 200 leaves 50 and adds none. An offset at or past the
    // total adds none, and testing that first keeps the unsigned subtraction from wrapping.
    rows.reserve(page->hits.size() + 1);
    // Hits without a usable stream are dropped, so a page can hold fewer stations than page_size.
    for (Hit& hit : page->hits)
        if (std::optional<Station> s = to_station(std::move(hit)))
            rows.push_back(BrowseItem::station(std::move(*s)));
    // By the total alone: a page whose hits all lacked streams still has a next one.
    if (offset < page->total && page->total - offset > page_size)
        rows.push_back(BrowseItem::more_at(more_node, offset + page_size));
    co_return rows;
}

rt::Async<sources::BrowseResult> genre_list(std::string base, net::ClientHandle client) {
    auto genres = co_await net::get_json<Genres>(std::move(client),
                                                 sources::join_url(base, "/api/v2/content/genre?limit=100"));
    if (!genres) co_return fail(genres.error());
    // Genres are ordered by the service's "sort" number. The sort is stable, so genres with equal
    // numbers keep the answer's order.
    std::stable_sort(genres->hits.begin(), genres->hits.end(),
                     [](const Genre& a, const Genre& b) { return a.sort < b.sort; });
    Rows rows;
    rows.reserve(genres->hits.size());
    for (const Genre& g : genres->hits) rows.push_back(genre_item(g));
    co_return rows;
}

rt::Async<sources::BrowseResult> market_list(std::string base, net::ClientHandle client) {
    auto markets = co_await net::get_json<Markets>(
        std::move(client), sources::join_url(base, "/api/v2/content/markets?limit=1000"));
    if (!markets) co_return fail(markets.error());
    Rows rows;
    rows.reserve(markets->hits.size());
    for (const MarketRow& m : markets->hits)
        if (!unicode::trim(m.city).empty()) rows.push_back(market_item(m));
    // Only markets with a city left after trimming become rows. The rows are then ordered by label
    // without regard to case; the sort is stable, so equal labels keep the service's order.
    std::stable_sort(rows.begin(), rows.end(), [](const BrowseItem& a, const BrowseItem& b) {
        // Every row here was built by market_item as a folder, so as_folder() has a folder to
        // give.
        return text::name_less_ci(a.as_folder()->name, b.as_folder()->name);
    });
    co_return rows;
}

}  // namespace

rt::Async<sources::BrowseResult> browse(std::string base, net::ClientHandle client, std::string node_id) {
    // The "@offset" suffix is split off first, so the path checks below see only the node.
    const auto [node, offset] = sources::split_page(node_id);
    const std::vector<std::string_view> seg = sources::split_path(node);
    // A node outside the "iheart" tree lists nothing and sends no request.
    if (seg.front() != "iheart") co_return Rows{};
    if (seg.size() == 1) {
        static constexpr std::pair<std::string_view, std::string_view> fixed[] = {
            {"iheart/all", "All Stations"}, {"iheart/genres", "Genres"}, {"iheart/markets", "By City"}};
        Rows rows;
        for (const auto& pair : fixed) rows.push_back(BrowseItem::folder_from_pair(pair));
        co_return rows;
    }
    if (seg.size() == 2) {
        if (seg[1] == "all")
            co_return co_await station_page(std::move(base), std::move(client), node, offset, "");
        if (seg[1] == "genres") co_return co_await genre_list(std::move(base), std::move(client));
        if (seg[1] == "markets") co_return co_await market_list(std::move(base), std::move(client));
        co_return Rows{};
    }
    // The third segment is percent-encoded before it joins the query, so the id text cannot add
    // query pairs of its own.
    if (seg.size() == 3 && (seg[1] == "genre" || seg[1] == "market")) {
        std::string filter = seg[1] == "genre" ? "&genreId=" : "&marketId=";
        filter += sources::encode_segment(seg[2]);
        co_return co_await station_page(std::move(base), std::move(client), node, offset, std::move(filter));
    }
    co_return Rows{};
}

rt::Async<sources::SearchResult> search(std::string base, net::ClientHandle client,
                                        sources::SearchQuery query) {
    // The trimmed name is encoded as the keywords. The flags limit the search to stations, at most
    // 50 of them.
    std::string path = "/api/v3/search/all?keywords=" + sources::encode_segment(unicode::trim(query.name));
    path += "&maxRows=50&station=true&artist=false&album=false&track=false&playlist=false&podcast=false";
    // The client is copied here rather than moved, because the second request still needs it.
    auto found = co_await net::get_json<Found>(client, sources::join_url(base, path));
    if (!found) co_return fail(found.error());
    const std::vector<FoundStation>& numbers = found->results.stations;
    // Nothing found means no second request.
    if (numbers.empty()) co_return std::vector<Station>{};

    // The numbers are joined with commas, duplicates kept, and the limit equals how many were
    // found. For example, found ids 12, 7, 12 give "id=12,7,12&limit=3".
    std::string ids;
    for (const FoundStation& f : numbers) {
        if (!ids.empty()) ids += ',';
        ids += std::to_string(f.id);
    }
    path = "/api/v2/content/liveStations?id=" + ids;
    path += "&limit=";
    path += std::to_string(numbers.size());
    auto live = co_await net::get_json<Live>(std::move(client), sources::join_url(base, path));
    if (!live) co_return fail(live.error());

    // Each number's first place among those found; hits found nowhere go last.
    std::vector<std::pair<std::uint64_t, std::size_t>> places;
    places.reserve(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) places.emplace_back(numbers[i].id, i);
    // The pairs are sorted stably by id, so for an id found twice lower_bound lands on its first
    // place. With numbers [12, 7, 12], places become [(7,1), (12,0), (12,2)] and place_of(12) is
    // 0.
    std::stable_sort(places.begin(), places.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto place_of = [&](std::uint64_t id) {
        auto it = std::lower_bound(places.begin(), places.end(), id,
                                   [](const auto& p, std::uint64_t v) { return p.first < v; });
        // An id the search did not return gets numbers.size(), which sorts after every found
        // place.
        return it != places.end() && it->first == id ? it->second : numbers.size();
    };
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (place, index in the answer)
    order.reserve(live->hits.size());
    for (std::size_t i = 0; i < live->hits.size(); ++i) order.emplace_back(place_of(live->hits[i].id), i);
    // The pairs sort by place first. The answer index breaks ties, so hits sharing a place keep
    // the answer's order.
    std::sort(order.begin(), order.end());

    std::vector<Station> out;
    out.reserve(order.size());
    // Hits without a stream are dropped only now, after the order is fixed.
    for (const auto& [place, index] : order)
        if (std::optional<Station> s = to_station(std::move(live->hits[index]))) out.push_back(std::move(*s));
    co_return out;
}

BrowseItem genre_item(const Genre& genre) {
    return BrowseItem::folder_with_id("iheart/genre/" + std::to_string(genre.id), genre.name);
}

BrowseItem market_item(const MarketRow& market) {
    std::string label(unicode::trim(market.city));
    label += ", ";
    label += unicode::trim(market.state_abbreviation);
    return BrowseItem::folder_with_id("iheart/market/" + std::to_string(market.market_id.value), label);
}

// ---------------------------------------------------------------- mapping

std::optional<Station> to_station(Hit hit) {
    // A pointer to the chosen field is kept so its string can be moved into the station instead of
    // copied.
    std::optional<std::string>* chosen = nullptr;
    // The first address that is present and not empty wins: secure Shoutcast, then Shoutcast, then
    // secure HLS, then HLS.
    for (auto* address : {&hit.streams.secure_shoutcast_stream, &hit.streams.shoutcast_stream,
                          &hit.streams.secure_hls_stream, &hit.streams.hls_stream}) {
        if (*address && !(*address)->empty()) {
            chosen = address;
            break;
        }
    }
    if (!chosen) return std::nullopt;
    Station s;
    s.id = "iheart:" + std::to_string(hit.id);
    s.name = std::string(unicode::trim(hit.name));
    s.url = std::move(**chosen);

    // The frequency and band are joined by a space and trimmed again, so a missing part leaves no
    // stray space. For example, "101.1", "FM" and city "Boston" give "101.1 FM, Boston"; when all
    // three are empty, info stays unset.
    std::string frequency(unicode::trim(hit.freq));
    frequency += ' ';
    frequency += unicode::trim(hit.band);
    const std::string_view city =
        hit.markets.empty() ? std::string_view{} : unicode::trim(hit.markets[0].city);
    if (std::string info = join(sources::collect_nonempty({unicode::trim(frequency), city})); !info.empty())
        s.info = std::move(info);

    std::string genres;
    for (std::size_t i = 0; i < hit.genres.size(); ++i) {
        if (i) genres += ", ";
        genres += unicode::trim(hit.genres[i].name);
    }
    // edit() is reached only when there is a genre or call sign to store.
    if (std::string_view g = unicode::trim(genres); !g.empty()) s.details.edit().genre = std::string(g);
    if (std::string_view c = unicode::trim(hit.call_letters); !c.empty())
        s.details.edit().call_sign = std::string(c);
    s.source = SourceKind::Tag::IHeart;
    return s;
}

std::optional<std::string> stream_station_id(std::string_view address) {
    const std::optional<url::Url> u = url::parse(address);
    if (!u || u->host.empty()) return std::nullopt;
    const std::string_view host = u->host;
    // The host must be the domain itself or a name under it. The character before the suffix must
    // be a dot, so "stream.revma.ihrhls.com" passes and "xrevma.ihrhls.com" does not.
    const bool on_domain =
        host == hls_domain || (host.size() > hls_domain.size() && host.ends_with(hls_domain) &&
                               host[host.size() - hls_domain.size() - 1] == '.');
    if (!on_domain || u->path.empty()) return std::nullopt;
    const std::string_view first = u->path.front();
    // The first path segment must be longer than "zc", so the digits are never empty: "zc1469"
    // gives "1469", while "zc" alone or "zc14a" gives nothing.
    if (first.size() < 3 || !first.starts_with("zc")) return std::nullopt;
    const std::string_view digits = first.substr(2);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::string(digits);
}

std::vector<PlayedSong> played_lines(std::vector<Track> tracks) {
    std::vector<PlayedSong> out;
    // Tracks for which song_at_seconds gives nothing are left out; the rest keep the service's
    // order.
    for (const Track& t : tracks)
        if (auto song = played::song_at_seconds(t.artist, t.title, t.start_time))
            out.push_back(std::move(*song));
    return out;
}

rt::Async<std::optional<std::vector<PlayedSong>>> track_history(SourcesHandle sources,
                                                                std::string station_id) {
    // The station id goes into the path as given.
    auto answer = co_await net::get_json<Tracks>(
        sources->client, sources::join_url(sources->iheart_base, "/api/v3/live-meta/stream/" + station_id +
                                                                     "/trackHistory?limit=20"));
    // A failed request and an answer that does not decode both give nothing, so the caller cannot
    // tell them apart.
    if (!answer) co_return std::nullopt;
    co_return played_lines(std::move(answer->data));
}

}  // namespace iheart

}  // namespace sm
