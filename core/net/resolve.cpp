// The resolver's walk: what an answer's type and first bytes say, playlists read whole and
// their entries raced, the plain-http retry, and the cached stream address tried first.

#include "core/net/resolve.hpp"

#include <optional>

#include "core/net/live.hpp"
#include "core/net/page.hpp"
#include "core/net/playlist.hpp"
#include "core/net/resolve_cache.hpp"
#include "core/net/tunein_link.hpp"
#include "core/base/join_set.hpp"
#include "core/base/unicode.hpp"

namespace sm::net {

using rt::Async;

namespace {

using namespace std::chrono_literals;

// read_prefix stops once it holds at least this many bytes, so the last piece read can push it
// somewhat past 1024.
constexpr std::size_t prefix_size = 1024;

// These are compared whole against the value from content_type_of, which has already cut off
// parameters and lowered the case, so "Audio/X-MpegURL; charset=utf-8" matches. A match makes
// resolve read the whole body and lets body_limit allow 1 MiB.
constexpr std::string_view playlist_types[] = {
    "audio/x-scpls", "audio/mpegurl", "audio/x-mpegurl", "application/x-mpegurl", "application/vnd.apple.mpegurl",
};

bool is_playlist_type(std::string_view ct) {
    for (auto t : playlist_types)
        if (ct == t) return true;
    return false;
}

// Exactly the six ASCII white-space bytes. Any byte above 0x7F counts as not space.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only A–Z change; every other byte, including those above 0x7F, is copied unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Any header whose name begins with "icy-" in any letter case, such as "Icy-MetaInt", is enough.
// resolve checks this before the text/ case, so such an answer is played as audio even when it
// claims "text/html".
bool has_icy_header(const Response& response) {
    for (const auto& [name, value] : response.headers())
        if (ascii_lower(name).starts_with("icy-")) return true;
    return false;
}

// True when the first non-space byte is '<'. "  \n<html>" is true; an empty or all-space text is
// false.
bool looks_like_markup(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    return i < text.size() && text[i] == '<';
}

// Titles and groups are dropped. The order is kept, and that order is the order in which race
// starts the candidates.
std::vector<std::string> entry_urls(const std::vector<PlaylistEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(e.url);
    return out;
}

// The full read: the rest of the body after `head` (bounded in size and
// time), then a page's candidates, a playlist's entries, or an HLS playlist.
Async<Result<Resolved>> read_whole(ClientHandle client, Response response, std::string head, std::string ct,
                                   std::uint8_t depth) {
    // One deadline covers the whole body, including any head already read. Each read is given only
    // the time that is left.
    const auto deadline = rt::Clock::now() + timings(client).body_read;
    const std::string url = response.url();
    // Uses the address after redirects, so a redirect onto a known station site still gets the 2
    // MiB limit.
    const std::size_t limit = body_limit(url, ct);
    // The head bytes that read_prefix already took start the body, so nothing read earlier is
    // lost. The loop can pass the limit by the size of its last piece.
    std::string body = std::move(head);
    while (body.size() < limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - rt::Clock::now());
        if (left.count() <= 0) break;
        auto piece = co_await response.read(left);
        if (!piece) {
            if (piece.error().timed_out()) break;  // what arrived in time is used
            co_return fail(request_error(piece.error()));
        }
        // An empty piece means the body has ended.
        if (piece->empty()) break;
        body += *piece;
    }
    { auto closed = std::move(response); }  // not held open while candidates run
    std::string text = unicode::lossy(body);

    // Markup is treated as a page whether the content type says html or the text merely begins
    // with '<'. When the page scan finds no candidates, the text still falls through to the
    // playlist sniff below.
    if (ct.find("html") != std::string::npos || looks_like_markup(text)) {
        // A page of up to 2 MiB is parsed on the pool, not on a worker.
        auto scan = [url, page_text = text] { return page::embedded_streams(url, page_text); };
        // The lambda holds its own copies of url and text, because it runs away from this
        // coroutine's frame.
        auto candidates = co_await rt::blocking(std::move(scan));
        if (candidates) {
            auto found = std::move(*candidates);
            // The page's candidates are raced one level deeper. Once depth passes
            // max_resolve_depth, each candidate fails at once.
            co_return co_await race(client, std::move(found), depth + 1);
        }
    }
    auto kind = playlist::sniff(text);
    // HLS text is handed back whole. Its segments are never opened here.
    if (kind == PlaylistKind::Hls) co_return Resolved{Resolved::Hls{url, std::move(text)}};
    if (!kind) co_return fail(Error::not_a_stream());
    // PLS uses every file entry, web address or not; a non-web entry is left to fail in its own
    // race task. M3U uses only the entries parse_m3u kept.
    auto entries = *kind == PlaylistKind::Pls ? entry_urls(playlist::parse_pls(text))
                                              : entry_urls(playlist::parse_m3u(text).entries);
    co_return co_await race(client, std::move(entries), depth + 1);
}

}  // namespace

// Any byte that is neither tab nor visible ASCII empties the whole value. resolve then treats the
// answer as having no content type and sniffs its first bytes. Example: " Audio/MPEG ; charset=x"
// becomes "audio/mpeg".
std::string content_type_of(const Response& response) {
    auto value = response.header("content-type");
    if (!value) return {};
    for (unsigned char c : *value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return {};
    std::string_view v = *value;
    // find returns npos when there is no ';', and substr then keeps the whole value.
    v = v.substr(0, v.find(';'));
    while (!v.empty() && is_ascii_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_ascii_space(v.back())) v.remove_suffix(1);
    return ascii_lower(v);
}

std::size_t body_limit(std::string_view final_url, std::string_view content_type) {
    // The known-site test comes first, so a playlist type served from a known station site also
    // gets 2 MiB.
    if (page::is_known_site(final_url)) return 2 * 1024 * 1024;
    if (is_playlist_type(content_type)) return 1024 * 1024;
    return 64 * 1024;
}

// The answer is taken by reference and stays open, and the caller must play the returned bytes
// before reading on. A timeout returns what came in time, which may be nothing; any other read
// error fails.
Async<Result<std::string>> read_prefix(Response& response, std::chrono::milliseconds within) {
    const auto deadline = rt::Clock::now() + within;
    std::string buf;
    while (buf.size() < prefix_size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - rt::Clock::now());
        if (left.count() <= 0) break;
        auto piece = co_await response.read(left);
        if (!piece) {
            if (piece.error().timed_out()) break;
            co_return fail(request_error(piece.error()));
        }
        if (piece->empty()) break;
        buf += *piece;
    }
    co_return buf;
}

Async<Result<Resolved>> resolve(ClientHandle client, std::string address, std::uint8_t depth) {
    // A call from outside starts at 0, and max_resolve_depth is 2, so depths 0, 1 and 2 run and 3
    // fails. The live-site hop and every playlist or page level each add one.
    if (depth > max_resolve_depth) co_return fail(Error::not_a_stream());

    if (live::live_site(address)) {
        auto live = co_await live::ensure_helpers(client, address);
        if (!live) co_return fail(live.error());
        co_return co_await resolve(client, std::move(live->url), depth + 1);
    }

    // A TuneIn station page is swapped for its tune request before anything is opened. Depth does
    // not change for this swap.
    if (auto tuned = tunein::tune_url(address)) address = std::move(*tuned);

    auto opened = co_await open_stream(client, address);
    // One retry over plain http when a secure address could not connect at
    // all (a server without TLS on that port). Only the exact lower-case prefix.
    // Never once the server spoke TLS: a refused certificate or a handshake
    // alert must not turn into playing the same address in the clear.
    if (!opened && opened.error().connecting && !opened.error().tls_spoken &&
        address.starts_with("https://")) {
        std::string plain = "http://" + address.substr(8);
        opened = co_await open_stream(client, std::move(plain));
    }
    // After a retry, the retry's error is the one reported.
    if (!opened) co_return fail(request_error(opened.error()));
    Response response = std::move(*opened);

    // For example, a 404 fails with "HTTP 404". Redirects have already been followed by
    // open_stream, since url() below is the final address.
    if (response.status() >= 400) co_return fail(Error::network("HTTP " + std::to_string(response.status())));
    std::string url = response.url();
    std::string ct = content_type_of(response);

    // The playlist check must come before the audio/ check. Otherwise "audio/x-scpls" and
    // "audio/mpegurl" would be opened as audio streams.
    if (is_playlist_type(ct)) co_return co_await read_whole(client, std::move(response), {}, std::move(ct), depth);

    if (ct.starts_with("audio/") || ct == "application/ogg" || has_icy_header(response))
        co_return Resolved{Resolved::Stream{std::move(response), std::move(url), {}}};

    // "text/xml" and "application/json" are refused here, before the text/ case below can read
    // them.
    if (ct.starts_with("image/") || ct.ends_with("json") || ct.ends_with("xml")) co_return fail(Error::not_a_stream());

    if (ct.starts_with("text/")) co_return co_await read_whole(client, std::move(response), {}, std::move(ct), depth);

    // A missing, unreadable or unknown content type: the first KiB decides.
    auto head = co_await read_prefix(response, timings(client).body_read);
    if (!head) co_return fail(head.error());
    // An empty head means no body arrived within the body-read time.
    if (head->empty()) co_return fail(Error::not_a_stream());
    // Only the prefix is sniffed. When it is a playlist, the head goes into read_whole so those
    // bytes still count.
    if (playlist::sniff(unicode::lossy(*head)))
        co_return co_await read_whole(client, std::move(response), std::move(*head), std::move(ct), depth);
    // Anything else is audio. The head becomes the prefix that must be played first.
    co_return Resolved{Resolved::Stream{std::move(response), std::move(url), std::move(*head)}};
}

// Takes its arguments by value, so each spawned task owns its own candidate string and client
// handle.
Async<Result<Resolved>> race_task(ClientHandle client, std::string candidate, std::uint8_t depth) {
    co_return co_await resolve(std::move(client), std::move(candidate), depth);
}

Async<Result<Resolved>> race(ClientHandle client, std::vector<std::string> candidates, std::uint8_t depth) {
    // Stays not_a_stream when the list is empty or when every task ends without an outcome.
    // Otherwise it becomes the error of the failure that finished last.
    Error last = Error::not_a_stream();
    if (candidates.empty()) co_return fail(std::move(last));

    auto ex = co_await asio::this_coro::executor;
    // Whatever is still running when the race ends, by result or by being
    // dropped, is cancelled with the set.
    rt::JoinSet<Result<Resolved>> running;
    // Candidate i starts, then the loop waits up to one race step for any running task to finish.
    // With three candidates, a 500 ms step and nothing finishing, they start at 0, 0.5 s and 1 s.
    // A failure within the step starts the next candidate at once.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        running.spawn(ex, race_task(client, std::move(candidates[i]), depth));
        // The last candidate starts without a step wait. The drain loop below then waits for all
        // of them without a deadline.
        if (i + 1 == candidates.size()) break;
        auto outcome = co_await running.next(rt::Clock::now() + timings(client).race_step);
        if (!outcome || !*outcome) continue;  // the step passed, or a task ended without an outcome
        if (**outcome) co_return std::move(**outcome);
        last = (*outcome)->error();
    }
    // Success returns at once, and leaving the frame drops running, which cancels the tasks that
    // are still going.
    while (running.size() > 0) {
        auto outcome = co_await running.next();
        if (!outcome || !*outcome) continue;
        if (**outcome) co_return std::move(**outcome);
        last = (*outcome)->error();
    }
    co_return fail(std::move(last));
}

Async<Result<Resolved>> resolve_station(ClientHandle client, std::shared_ptr<SharedResolveCache> cache,
                                       std::string station_address, std::chrono::milliseconds cached_limit) {
    auto cached = cache->get(station_address);
    // A cached address equal to the station's own is skipped, since trying it would only repeat
    // the full resolve below.
    if (cached && *cached != station_address) {
        auto ex = co_await asio::this_coro::executor;
        rt::JoinSet<Result<Resolved>> attempt;
        // Started at depth 0, like the station address. Leaving this block drops the set, which
        // cancels an attempt still running after cached_limit.
        attempt.spawn(ex, race_task(client, std::move(*cached), 0));
        auto outcome = co_await attempt.next(rt::Clock::now() + cached_limit);
        if (outcome && *outcome && **outcome) {
            // The address that finally opened is remembered. That may differ from the cached one
            // after redirects, and remember erases the entry when the host changed.
            cache->remember(station_address, (**outcome)->url());
            co_return std::move(**outcome);
        }
    }
    // This path is taken on a cache miss, a failed cached attempt, or a timeout. A failed cached
    // entry is not removed here; it is only overwritten or erased by the remember below.
    auto resolved = co_await resolve(client, station_address, 0);
    if (resolved) cache->remember(station_address, resolved->url());
    co_return resolved;
}

}  // namespace sm::net
