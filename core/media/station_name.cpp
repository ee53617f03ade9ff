// The "Name Automatically" lookup: each kind of answer tried for a name (headers, playlist
// entries, transport streams, known sites), placeholder names refused, the address as fallback.

#include "core/media/station_name.hpp"

#include <algorithm>
#include <array>

#include "core/base/unicode.hpp"
#include "core/media/hls.hpp"
#include "core/net/live.hpp"
#include "core/net/page.hpp"
#include "core/net/playlist.hpp"
#include "core/net/resolve.hpp"
#include "core/net/tunein_link.hpp"
#include "core/net/url.hpp"

namespace sm::net {

using rt::Async;

namespace {

constexpr std::array<std::string_view, 3> name_headers = {"icy-name", "ice-name", "x-audiocast-name"};

constexpr std::array<std::string_view, 9> placeholders = {
    "", "-", "n/a", "noname", "stream", "no name", "unnamed", "unknown", "unspecified",
};

constexpr std::array<std::string_view, 16> generic_words = {
    "chunklist", "playlist", "index", "master", "manifest", "stream", "live",  "listen",
    "radio",     "hls",      "audio", "icecast", "shoutcast", "mp3",  "aac",   "media",
};

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Where transport-stream packets start (the first offset below 188 with a
// sync byte there and one packet on), or nothing yet.
std::optional<std::size_t> ts_sync(std::string_view bytes) {
    for (std::size_t o = 0; o < 188 && o + 188 < bytes.size(); ++o)
        if (bytes[o] == 0x47 && bytes[o + 188] == 0x47) return o;
    return std::nullopt;
}

// Reads the stream on while its service name may still come. The reader
// starts from the first byte on every call, so it is asked again only when
// a further whole packet has arrived: at most one call per packet of the
// capped read. It gives the first name in the stream, which more bytes
// cannot change: a placeholder there ends the wait at once, where reading
// on to the cap would take a live stream far beyond the lookup's limit.
Async<std::optional<std::string>> ts_name(Response& answer, std::string bytes, std::size_t cap) {
    std::optional<std::pair<std::size_t, std::size_t>> asked;  // sync offset, whole packets
    while (bytes.size() <= cap) {
        auto sync = ts_sync(bytes);
        std::pair<std::size_t, std::size_t> now{sync.value_or(0), sync ? (bytes.size() - *sync) / 188 : 0};
        if (sync && now != asked) {
            asked = now;
            if (auto name = hls::ts_service_name(bytes)) co_return clean_name(*name);
        }
        auto piece = co_await answer.read();
        if (!piece || piece->empty()) break;
        bytes += *piece;
    }
    co_return std::nullopt;
}

// The first entry of a playlist held in `text`: its title, else its address's name.
Async<Result<std::string>> name_from_playlist(ClientHandle client, std::string text, PlaylistKind kind,
                                              std::uint8_t depth) {
    auto entries = kind == PlaylistKind::Pls ? playlist::parse_pls(text) : playlist::parse_m3u(text).entries;
    if (entries.empty()) co_return fail(Error::not_a_stream());
    PlaylistEntry first = std::move(entries.front());
    if (first.title)
        if (auto accepted = clean_name(*first.title)) co_return strip_rank_prefix(*accepted);
    co_return co_await find_name(std::move(client), std::move(first.url), depth + 1);
}

// The streams a known station site's page names, tried one after the other.
Async<Result<std::string>> name_from_site(ClientHandle client, Response answer, std::string bytes,
                                          std::uint8_t depth) {
    const std::string page_url = answer.url();
    while (bytes.size() < timings(client).name_page_bytes) {
        auto piece = co_await answer.read();
        if (!piece) co_return fail(request_error(piece.error()));
        if (piece->empty()) break;
        bytes += *piece;
    }
    { auto closed = std::move(answer); }
    auto streams = co_await page::embedded_streams_on_pool(page_url, unicode::lossy(bytes));
    if (streams)
        for (auto& stream : *streams) {
            auto name = co_await find_name(client, std::move(stream), depth + 1);
            if (name) co_return name;
        }
    co_return fail(Error::not_a_stream());
}

// The lookup from the typed address, kept off the local network when that
// address is public. A live video page is not connected to (yt-dlp reads it).
Async<Result<std::string>> lookup(ClientHandle client, std::string address) {
    if (live::live_site(address)) client = refusing_local(client);
    else if (auto parsed = url::parse(address)) client = co_await page::client_for_start(client, *parsed);
    else client = refusing_local(client);
    co_return co_await find_name(std::move(client), std::move(address), 0);
}

}  // namespace

Async<std::optional<std::string>> station_name(ClientHandle client, std::string address) {
    const auto& limits = timings(client);
    const auto limit = live::is_live_url(address) ? limits.name_lookup_live : limits.name_lookup;
    auto found = co_await rt::with_timeout(limit, lookup(std::move(client), std::move(address)));
    if (!found || !*found) co_return std::nullopt;
    co_return std::move(**found);
}

Async<Result<std::string>> find_name(ClientHandle client, std::string address, std::uint8_t depth) {
    if (depth > max_resolve_depth) co_return fail(Error::not_a_stream());

    if (live::live_site(address)) {
        auto live = co_await live::ensure_helpers(client, address);
        if (!live) co_return fail(live.error());
        co_return std::move(live->name);
    }
    if (auto tuned = tunein::tune_url(address)) address = std::move(*tuned);

    auto opened = co_await open_stream(client, address);
    if (!opened) co_return fail(request_error(opened.error()));
    Response answer = std::move(*opened);
    if (answer.status() >= 400) co_return fail(Error::network("HTTP " + std::to_string(answer.status())));
    const std::string final_url = answer.url();

    for (auto header : name_headers) {
        auto value = answer.header(header);
        if (!value) continue;
        std::string text = unicode::is_valid_utf8(*value) ? *value : unicode::latin1_to_utf8(*value);
        if (auto accepted = clean_name(text)) co_return std::move(*accepted);
    }

    auto head = co_await read_prefix(answer, timings(client).body_read);
    if (!head) co_return fail(head.error());

    if (page::is_known_site(final_url) && content_type_of(answer).find("html") != std::string::npos)
        co_return co_await name_from_site(client, std::move(answer), std::move(*head), depth);

    std::string text = unicode::lossy(*head);
    auto kind = playlist::sniff(text);
    if (kind == PlaylistKind::Pls || kind == PlaylistKind::M3u) {
        { auto closed = std::move(answer); }
        co_return co_await name_from_playlist(client, std::move(text), *kind, depth);
    }

    if (hls::looks_like_ts(*head))
        if (auto name = co_await ts_name(answer, std::move(*head), timings(client).name_ts_bytes))
            co_return std::move(*name);
    co_return name_from_address(final_url);
}

std::optional<std::string> clean_name(std::string_view candidate) {
    std::string_view name = unicode::trim(candidate);
    std::string lower = unicode::ascii_lower(name);
    for (auto p : placeholders)
        if (lower == p) return std::nullopt;
    if (lower.starts_with("http://") || lower.starts_with("https://")) return std::nullopt;
    if (lower.starts_with("service") && all_digits(std::string_view(lower).substr(7))) return std::nullopt;
    return std::string(name);
}

std::string strip_rank_prefix(std::string_view name) {
    if (!name.starts_with("(#")) return std::string(name);
    std::string_view rest = name.substr(2);
    auto close = rest.find(") ");
    if (close == std::string_view::npos) return std::string(name);
    return std::string(unicode::trim(rest.substr(close + 2)));
}

std::string name_from_address(std::string_view address) {
    auto a = url::parse(address);
    if (!a) return std::string(address);
    for (auto it = a->path.rbegin(); it != a->path.rend(); ++it) {
        std::string_view stem = std::string_view(*it).substr(0, it->find('.'));
        std::string lower = unicode::ascii_lower(stem);
        if (lower.empty() || all_digits(lower)) continue;
        bool generic = false;
        for (auto word : generic_words) generic = generic || lower.starts_with(word);
        if (generic) continue;
        std::string name = unicode::lossy(url::decode_percent(stem));
        std::ranges::replace(name, '_', ' ');
        return name;
    }
    if (a->host.empty()) return std::string(address);
    std::string_view host = a->host;
    while (host.starts_with("www.")) host.remove_prefix(4);
    return std::string(host);
}

}  // namespace sm::net
