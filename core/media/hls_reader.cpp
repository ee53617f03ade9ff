// The HLS reader's task: playlists and segments fetched with caps and time limits, keys and
// init sections, reload pacing while the playlist grows, chunks and titles handed on.

#include "core/media/hls_reader.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <limits>

#include "core/base/buffer.hpp"
#include "core/base/task.hpp"
#include "core/base/unicode.hpp"
#include "core/media/hls.hpp"
#include "core/net/url.hpp"

namespace sm::hls {

using rt::Async;
using Clock = rt::Clock;

namespace {

// Network errors with fixed texts, used for caps that are exceeded and for time limits that run
// out.
Error too_large() { return Error::network("Too large"); }
Error no_data() { return Error::network("No data"); }

// Whole seconds as a clock duration, saturating.
Clock::duration seconds_of(std::uint64_t s) {
    using Sec = std::chrono::duration<std::uint64_t>;
    // Comparing seconds against the clock's maximum first keeps the cast below from overflowing.
    // Larger values saturate to the maximum duration.
    constexpr auto max_seconds =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count());
    if (s >= max_seconds) return Clock::duration::max();
    return std::chrono::duration_cast<Clock::duration>(Sec(s));
}

Clock::duration saturating_mul(Clock::duration d, int k) {
    // Saturates instead of overflowing. k must be positive; the only caller passes 3.
    if (d > Clock::duration::max() / k) return Clock::duration::max();
    return d * k;
}

Clock::time_point saturating_add(Clock::time_point t, Clock::duration d) {
    // Saturates at the latest time point instead of overflowing.
    if (t.time_since_epoch() > Clock::duration::max() - d) return Clock::time_point::max();
    return t + d;
}

// Within this a limit is handed to the client; beyond it there is none.
constexpr Clock::duration longest_limit = std::chrono::hours(24 * 365);

// Unlike the playlist's number reader, the whole trimmed text must be digits. A Content-Length
// such as "12x" gives nothing, and the early cap check is then skipped.
std::optional<std::uint64_t> parse_length(std::string_view s) {
    s = unicode::trim_ascii(s);
    if (s.empty()) return std::nullopt;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        v = v > (max - digit) / 10 ? max : v * 10 + digit;
    }
    return v;
}

// A status of 400 or above fails with its number, for example "HTTP 404". A declared length over
// the cap fails before any body is read.
Async<Result<Fetched>> fetch_whole(net::ClientHandle client, net::Request request, std::size_t cap) {
    auto answer = co_await net::open(client, std::move(request));
    if (!answer) co_return fail(net::request_error(answer.error()));
    if (answer->status() >= 400) co_return fail(Error::network("HTTP " + std::to_string(answer->status())));
    if (auto length = answer->header("content-length")) {
        if (auto n = parse_length(*length); n && *n > cap) co_return fail(too_large());
    }
    std::vector<std::uint8_t> body;
    for (;;) {
        auto piece = co_await answer->read();
        if (!piece) co_return fail(net::request_error(piece.error()));
        // An empty piece marks the end of the body.
        if (piece->empty()) break;
        // The body never grows past the cap, so cap - body.size() cannot wrap.
        if (piece->size() > cap - body.size()) co_return fail(too_large());
        body.insert(body.end(), piece->begin(), piece->end());
    }
    // The URL the answer reports is returned with the body. Callers use it as the base for
    // relative addresses.
    co_return Fetched{answer->url(), SharedBytes(std::move(body))};
}

}  // namespace

Async<Result<Fetched>> fetch_bytes(net::ClientHandle client, std::string url, std::optional<ByteRange> range,
                                   Clock::duration limit, std::size_t cap) {
    net::Request request;
    request.url = std::move(url);
    if (range) {
        // The header's range is inclusive. For example, length 1000 at offset 200 gives
        // "bytes=200-1199". A length of 0 is treated as 1, and an end past the 64-bit range fails
        // as not a stream.
        const std::uint64_t offset = range->offset.value_or(0);
        const std::uint64_t span = std::max<std::uint64_t>(range->length, 1) - 1;
        if (offset > std::numeric_limits<std::uint64_t>::max() - span) co_return fail(Error::not_a_stream());
        request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + span));
    }
    auto whole = fetch_whole(client, std::move(request), cap);
    // Limits of a year or more mean no time limit. Otherwise, running out of time fails with "No
    // data".
    if (limit >= longest_limit) co_return co_await std::move(whole);
    auto in_time = co_await rt::with_timeout(limit, std::move(whole));
    if (!in_time) co_return fail(no_data());
    co_return std::move(*in_time);
}

// The body is capped at max_playlist_bytes. The URL the fetch reports is kept for resolving the
// playlist's relative URIs.
Async<Result<FetchedPlaylist>> fetch_playlist(net::ClientHandle client, std::string url, Clock::duration limit) {
    auto fetched = co_await fetch_bytes(std::move(client), std::move(url), std::nullopt, limit, max_playlist_bytes);
    if (!fetched) co_return fail(fetched.error());
    const auto& body = fetched->body;
    auto playlist = parse_playlist(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!playlist) co_return fail(playlist.error());
    co_return FetchedPlaylist{std::move(fetched->url), std::move(*playlist)};
}

std::optional<std::vector<std::uint8_t>> decrypt_aes128(std::span<const std::uint8_t> data,
                                                        std::span<const std::uint8_t, 16> key,
                                                        const std::array<std::uint8_t, 16>& iv) {
    // CBC needs a non-empty whole number of 16-byte blocks, and OpenSSL takes the length as an
    // int.
    if (data.empty() || data.size() % 16 != 0 || data.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    struct Ctx {
        EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
        ~Ctx() { EVP_CIPHER_CTX_free(p); }
    } ctx;
    if (!ctx.p || EVP_DecryptInit_ex(ctx.p, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1)
        return std::nullopt;
    // OpenSSL's own padding check is turned off, and the PKCS#7 padding is checked by hand below.
    EVP_CIPHER_CTX_set_padding(ctx.p, 0);
    // The 16 spare bytes leave room for whatever the final call writes.
    std::vector<std::uint8_t> plain(data.size() + 16);
    int n = 0, tail = 0;
    if (EVP_DecryptUpdate(ctx.p, plain.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.p, plain.data() + n, &tail) != 1)
        return std::nullopt;
    plain.resize(static_cast<std::size_t>(n + tail));
    if (plain.empty()) return std::nullopt;
    const std::uint8_t pad = plain.back();
    // For example, a last byte of 0x04 needs the last four bytes all to be 0x04, and those four
    // are then removed. A pad byte of 0 or above 16 gives nothing.
    if (pad < 1 || pad > 16 || pad > plain.size()) return std::nullopt;
    for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
        if (plain[i] != pad) return std::nullopt;
    plain.resize(plain.size() - pad);
    return plain;
}

// EXTINF titles are refused only when the host ends with untitled_host_suffix. A URL without a
// readable host allows them. ID3 titles are used either way.
bool extinf_titles_allowed(std::string_view playlist_url) {
    auto host = url::host_of(playlist_url);
    return !host || !host->ends_with(untitled_host_suffix);
}

// Relative URIs are resolved against base. Any scheme other than http or https gives nothing.
std::optional<std::string> resolve_address(std::string_view base, std::string_view uri) {
    auto parsed = url::parse(uri, base);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
    return parsed->href();
}

namespace {

// What the reader keeps from pass to pass.
struct Reader {
    net::ClientHandle client;
    chan::Sender<SharedBytes> chunks;
    chan::Sender<std::string> titles;

    std::string base_url;
    std::string playlist_url;
    MediaPlaylist playlist;
    // One target duration; it paces reloads and sets how long a stall may last.
    Clock::duration target{};
    // The time limit for each fetch after the first playlist.
    Clock::duration fetch_limit{};
    // The first media sequence number not yet fetched. Earlier numbers are skipped on every pass.
    std::uint64_t next_sequence = 0;
    Clock::time_point last_reload;
    // When the last segment with audio was handed on; used to detect a stall.
    Clock::time_point last_data;
    // The error of the most recent failed reload, cleared by a successful one.
    std::optional<Error> last_error;
    // Carried from segment to segment and from pass to pass until a METHOD=NONE key clears it.
    std::optional<Key> current_key;
    // Holds a single key, keyed by its resolved address.
    std::optional<std::pair<std::string, std::array<std::uint8_t, 16>>> key_cache;
    // Where the previous byte range ended; a range without an offset starts here.
    std::uint64_t range_cursor = 0;
    bool titles_allowed = true;
    bool init_sent = false;
    // Whether the pass just run fetched any new segment; this sets the next reload delay.
    bool found_new = false;
};

// The key bytes for the current key; nothing skips the segment.
Async<std::optional<std::array<std::uint8_t, 16>>> segment_key(Reader& r) {
    // A key without a URI, or one that does not resolve to http(s), gives nothing, and the segment
    // is then skipped.
    if (!r.current_key->uri) co_return std::nullopt;
    auto address = resolve_address(r.base_url, *r.current_key->uri);
    if (!address) co_return std::nullopt;
    // The same address as last time reuses the held key without fetching it again.
    if (r.key_cache && r.key_cache->first == *address) co_return r.key_cache->second;
    auto fetched = co_await fetch_bytes(r.client, *address, std::nullopt, r.fetch_limit, max_key_bytes);
    // The key body must be exactly 16 bytes.
    if (!fetched || fetched->body.size() != 16) co_return std::nullopt;
    std::array<std::uint8_t, 16> key;
    std::copy_n(fetched->body.data(), 16, key.begin());
    r.key_cache.emplace(std::move(*address), key);
    co_return key;
}

// One segment, number `number`: fetched, decrypted, split, handed over.
// False when the stream side is gone.
Async<bool> fetch_segment(Reader& r, const Segment& segment, std::optional<ByteRange> range, std::uint64_t number) {
    // Every failure here, whether the key, the address, two fetch tries, decryption or an empty
    // payload, skips the segment and returns true. Only a failed send on the chunk channel returns
    // false.
    std::optional<std::array<std::uint8_t, 16>> key;
    if (r.current_key) {
        key = co_await segment_key(r);
        if (!key) co_return true;
    }
    auto address = resolve_address(r.base_url, segment.uri);
    if (!address) co_return true;
    std::optional<Fetched> fetched;
    // A segment gets two fetch tries before it is skipped.
    for (int attempt = 0; attempt < 2 && !fetched; ++attempt) {
        auto got = co_await fetch_bytes(r.client, *address, range, r.fetch_limit, max_segment_bytes);
        if (got) fetched = std::move(*got);
    }
    if (!fetched) co_return true;
    SharedBytes bytes = std::move(fetched->body);
    if (key) {
        // The IV comes from the current key's IV attribute or from this segment's sequence number.
        auto plain = decrypt_aes128(bytes.span(), *key, segment_iv(*r.current_key, number));
        if (!plain) co_return true;
        bytes = SharedBytes(std::move(*plain));
    }
    auto payload = segment_payload(bytes);
    if (payload.audio.empty()) co_return true;
    r.last_data = Clock::now();
    std::optional<std::string> title = std::move(payload.title);
    // An ID3 title is preferred. The EXTINF title is used only when there is none and the host
    // allows it.
    if (!title && r.titles_allowed && segment.title) {
        std::string_view t = unicode::trim(*segment.title);
        if (!t.empty()) title = std::string(t);
    }
    // The titles channel is unbounded, and a failed send is ignored.
    if (title && !title->empty()) (void)r.titles.try_send(std::move(*title));
    // The chunk channel is bounded, so this wait slows fetching to the consumer's pace. Its result
    // is whether the receiving side still exists.
    co_return co_await r.chunks.send(std::move(payload.audio));
}

// The first segment's initialisation section, once. False ends the task
// with success (the stream side is gone).
Async<Result<bool>> send_init_section(Reader& r) {
    // Only the first segment with a map is used. If none has one, init_sent stays false and the
    // next pass looks again. Once sent, the map is not fetched again, even if a later playlist
    // changes it.
    for (const auto& s : r.playlist.segments) {
        if (!s.map) continue;
        auto address = resolve_address(r.base_url, s.map->uri);
        // A map address that does not resolve fails the whole task, unlike a segment address.
        if (!address) co_return fail(Error::not_a_stream());
        std::optional<ByteRange> range;
        // A map range without an offset starts at 0, not at the range cursor.
        if (s.map->range) range = ByteRange{s.map->range->length, s.map->range->offset.value_or(0)};
        auto fetched = co_await fetch_bytes(r.client, *address, range, r.fetch_limit, max_segment_bytes);
        if (!fetched) co_return fail(fetched.error());
        if (!co_await r.chunks.send(std::move(fetched->body))) co_return false;
        r.init_sent = true;
        break;
    }
    co_return true;
}

enum class PassEnd { Reload, Done };

// One pass over the playlist held; Done when the stream side went away.
Async<Result<PassEnd>> pass(Reader& r) {
    // Keys and the range cursor are updated for every listed segment, including those already
    // fetched, so their state is right when the first new segment is reached.
    r.found_new = false;
    if (!r.init_sent) {
        auto sent = co_await send_init_section(r);
        if (!sent) co_return fail(sent.error());
        if (!*sent) co_return PassEnd::Done;
    }
    std::uint64_t number = r.playlist.media_sequence;
    bool first = true;
    for (const auto& s : r.playlist.segments) {
        // Numbers start at the playlist's media sequence and step up once per segment, saturating
        // at the maximum.
        if (!first && number != std::numeric_limits<std::uint64_t>::max()) ++number;
        first = false;
        if (s.key) {
            if (s.key->method == "NONE")
                r.current_key.reset();
            else
                r.current_key = s.key;
        }
        std::optional<ByteRange> range;
        if (s.range) {
            // A range without an offset continues where the previous range ended.
            const std::uint64_t offset = s.range->offset.value_or(r.range_cursor);
            range = ByteRange{s.range->length, offset};
            r.range_cursor = offset > std::numeric_limits<std::uint64_t>::max() - s.range->length
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : offset + s.range->length;
        }
        // Segments handled on an earlier pass, or left out by the starting skip, are passed over.
        if (number < r.next_sequence) continue;
        r.next_sequence = number == std::numeric_limits<std::uint64_t>::max() ? number : number + 1;
        r.found_new = true;
        if (!co_await fetch_segment(r, s, range, number)) co_return PassEnd::Done;
    }
    // With ENDLIST, every segment has now been tried, so the task ends with success.
    if (r.playlist.end_list) co_return PassEnd::Done;
    // With no audio for three target durations the task fails. For example, a target of 6 s allows
    // 18 s. It fails with the last reload error when there is one, and with "No data" otherwise.
    if (Clock::now() - r.last_data > saturating_mul(r.target, 3)) {
        if (r.last_error) co_return fail(*r.last_error);
        co_return fail(no_data());
    }
    co_return PassEnd::Reload;
}

}  // namespace

Async<Status> reader_task(net::ClientHandle client, std::string url, std::optional<std::string> playlist_text,
                          chan::Sender<SharedBytes> chunks, chan::Sender<std::string> titles) {
    Reader r{client, std::move(chunks), std::move(titles)};
    // The URL must resolve on its own to an http or https address.
    if (!resolve_address(url, url)) co_return fail(Error::not_a_stream());

    Playlist playlist;
    // Text supplied by the caller is parsed instead of fetched, and the URL as given becomes the
    // base.
    if (playlist_text) {
        auto parsed = parse_playlist(*playlist_text);
        if (!parsed) co_return fail(parsed.error());
        playlist = std::move(*parsed);
        r.base_url = url;
    } else {
        auto fetched = co_await fetch_playlist(client, url, first_fetch_limit);
        if (!fetched) co_return fail(fetched.error());
        playlist = std::move(fetched->playlist);
        r.base_url = std::move(fetched->url);
    }
    r.playlist_url = url;
    // Only one master level is followed. If the chosen playlist is a master again, the media check
    // below fails it as not a stream.
    if (auto* master = std::get_if<MasterPlaylist>(&playlist)) {
        const Variant* variant = choose_variant(master->variants);
        if (!variant) co_return fail(unsupported_format());
        auto uri = audio_rendition(master->renditions, *variant).value_or(variant->uri);
        auto address = resolve_address(r.base_url, uri);
        if (!address) co_return fail(Error::not_a_stream());
        r.playlist_url = std::move(*address);
        auto fetched = co_await fetch_playlist(client, r.playlist_url, first_fetch_limit);
        if (!fetched) co_return fail(fetched.error());
        playlist = std::move(fetched->playlist);
        r.base_url = std::move(fetched->url);
    }
    auto media = check_media_playlist(std::move(playlist));
    if (!media) co_return fail(media.error());
    r.playlist = std::move(*media);

    r.titles_allowed = extinf_titles_allowed(r.playlist_url);
    // The target is at least 1 s and the fetch limit at least 2 s. For example, TARGETDURATION 0
    // gives 1 s and 2 s; 10 gives 10 s for both.
    r.target = seconds_of(std::max<std::uint64_t>(r.playlist.target_duration, 1));
    r.fetch_limit = seconds_of(std::max<std::uint64_t>(r.playlist.target_duration, 2));

    const std::uint64_t n = r.playlist.segments.size();
    const std::uint64_t behind = buffer::hls_segments_behind.load();
    // A live playlist starts the given number of segments from its end; a playlist with ENDLIST
    // starts at its first segment. For example, 10 segments with hls_segments_behind at 3 skip 7,
    // so next_sequence becomes media_sequence + 7. With fewer segments than that setting, nothing
    // is skipped.
    const std::uint64_t skip = r.playlist.end_list || n < behind ? 0 : n - behind;
    const std::uint64_t sequence = r.playlist.media_sequence;
    r.next_sequence = sequence > std::numeric_limits<std::uint64_t>::max() - skip
                          ? std::numeric_limits<std::uint64_t>::max()
                          : sequence + skip;
    // The stall timer starts now, so the first segments have three target durations to arrive.
    r.last_reload = r.last_data = Clock::now();

    for (;;) {
        auto ended = co_await pass(r);
        if (!ended) co_return fail(ended.error());
        if (*ended == PassEnd::Done) co_return Status{};

        // After new segments the next reload waits a full target duration from the last reload;
        // otherwise it waits half of one. For example, a 6 s target gives 6 s or 3 s.
        const auto wait = r.found_new ? r.target : r.target / 2;
        const auto due = saturating_add(r.last_reload, wait);
        if (const auto now = Clock::now(); due > now) co_await rt::sleep(due - now);

        auto fetched = co_await fetch_playlist(client, r.playlist_url, r.fetch_limit);
        // A failed reload is remembered, and the old playlist is passed over again. That pass
        // finds nothing new and reports the error once the stall limit is reached.
        r.last_reload = Clock::now();
        if (!fetched) {
            r.last_error = fetched.error();
            continue;
        }
        // A reloaded playlist that is not a usable media playlist ends the task at once.
        auto checked = check_media_playlist(std::move(fetched->playlist));
        if (!checked) co_return fail(checked.error());
        r.playlist = std::move(*checked);
        r.base_url = std::move(fetched->url);
        r.last_error.reset();
    }
}

HlsReader::HlsReader(chan::Receiver<SharedBytes> c, chan::Receiver<std::string> t, rt::Async<Status> task)
    : chunks(std::move(c)), titles(std::move(t)), task_(std::move(task)) {}

HlsReader::~HlsReader() = default;

// The task runs only from the first call; task_ is then empty, so later calls do nothing.
void HlsReader::start(const asio::any_io_executor& executor) {
    if (!task_) return;
    running_.handle = rt::spawn_on(executor, std::move(*task_));
    task_.reset();
}

Async<std::optional<SharedBytes>> HlsReader::next_chunk() {
    // Chunks are returned until the chunk channel ends. The task is then joined once, and end_text
    // becomes "Ended" for success or the error's text.
    if (auto chunk = co_await chunks.recv()) co_return chunk;
    if (running_.handle.valid()) {
        auto result = co_await running_.handle.join();
        if (result) end_text = *result ? std::string("Ended") : result->error().fmt();
        running_.handle = {};
    }
    co_return std::nullopt;
}

// Takes every title waiting now, without waiting for more.
std::vector<std::string> HlsReader::take_titles() {
    std::vector<std::string> out;
    while (auto t = titles.try_recv()) out.push_back(std::move(*t));
    return out;
}

HlsReader open_reader(net::ClientHandle client, std::string url, std::optional<std::string> playlist_text) {
    // Chunks go through a channel bounded at chunk_capacity, which paces the reader. Titles go
    // through an unbounded one. The task does not run until start is called.
    auto [chunk_tx, chunk_rx] = chan::bounded<SharedBytes>(chunk_capacity);
    auto [title_tx, title_rx] = chan::unbounded<std::string>();
    return HlsReader(std::move(chunk_rx), std::move(title_rx),
                     reader_task(std::move(client), std::move(url), std::move(playlist_text), std::move(chunk_tx),
                                 std::move(title_tx)));
}

}  // namespace sm::hls
