// The stream task: opening, connecting, reading connections, refill and
// reconnect. The text work of the same module is in stream.cpp.

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/stream/decode_thread.hpp"
#include "core/net/live.hpp"
#include "core/net/resolve.hpp"
#include "core/media/hls.hpp"
#include "core/media/ring.hpp"
#include "core/stream/stream.hpp"


namespace sm::stream {

namespace {

using rt::Async;
using namespace std::chrono_literals;

std::unexpected<std::string> text_fail(std::string_view text) { return std::unexpected<std::string>(std::string(text)); }

// What the address led to: an answer open on audio (with any body bytes
// already taken), or an HLS playlist (with its text when the resolver read it).
struct Found {
    std::optional<net::Response> response;
    std::string url;
    std::string prefix;
    bool hls = false;
    std::optional<std::string> playlist;
};

// The resolver settles the address: playlists, pages, live video pages.
Async<Result<Found>> find_stream(net::ClientHandle client, std::string url) {
    auto resolved = co_await net::resolve(std::move(client), std::move(url), 0);
    if (!resolved) co_return fail(resolved.error());
    if (auto* hls = resolved->hls()) {
        std::optional<std::string> text;
        if (!hls->playlist.empty()) text = std::move(hls->playlist);
        co_return Found{std::nullopt, hls->url, {}, true, std::move(text)};
    }
    auto* s = resolved->stream();
    co_return Found{std::move(s->response), std::move(s->url), std::move(s->prefix), false, std::nullopt};
}

std::optional<std::string> header_of(const net::Response& r, std::string_view name, bool normalise = true) {
    auto raw = r.header(name);
    if (!raw) return std::nullopt;
    return header_value(std::string_view(*raw), normalise);
}

bool looks_like_transport_stream(const net::Response& r, const SharedBytes& first) {
    if (auto ct = header_of(r, "content-type", false)) {
        std::string lower = *ct;
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower.starts_with("video/mp2t")) return true;
    }
    return hls::looks_like_ts(std::string_view(reinterpret_cast<const char*>(first.data()), first.size()));
}

// An HLS stream opens with the reader's first chunk.
Async<TextResult<OpenedStream>> open_hls(net::ClientHandle client, std::string url,
                                         std::optional<std::string> playlist) {
    auto reader = hls::open_reader(std::move(client), url, std::move(playlist));
    reader.start(co_await asio::this_coro::executor);
    auto first = co_await reader.next_chunk();
    if (!first) co_return text_fail(reader.end_text);
    auto hint = sniff_codec(first->span());
    co_return OpenedStream{HlsBody{std::move(reader)}, std::nullopt, std::move(*first), std::move(hint),
                           std::move(url)};
}

// A transport stream opens once its demultiplexer gives the first audio.
Async<TextResult<OpenedStream>> open_ts(net::Response response, SharedBytes first, std::string url) {
    TsDemux demux;
    auto audio = demux.push(first.span());
    while (audio.empty()) {
        if (demux.pmt_seen() && !demux.audio_pid()) co_return text_fail("Unsupported format");
        auto piece = co_await response.read();
        if (!piece || piece->empty()) co_return text_fail("No data");
        audio = demux.push(std::span(reinterpret_cast<const std::uint8_t*>(piece->data()), piece->size()));
    }
    SharedBytes bytes(std::move(audio));
    auto hint = sniff_codec(bytes.span());
    co_return OpenedStream{TsBody{std::move(response), std::move(demux)}, std::nullopt, std::move(bytes),
                           std::move(hint), std::move(url)};
}

// The title in the ID3 data a transport stream's demultiplexer collected;
// the data is cleared once it gave one.
std::optional<std::string> take_id3_title(TsDemux& demux) {
    const auto& id3 = demux.id3();
    auto title = hls::id3_title(std::string_view(reinterpret_cast<const char*>(id3.data()), id3.size()));
    if (title) demux.clear_id3();
    return title;
}

// Titles that came with a chunk: those an HLS reader found, or the one in a
// transport stream's ID3 data (the opening's pushes may have left one).
void take_transport_titles(OpenedStream& opened, std::vector<std::optional<std::string>>& titles) {
    if (auto* hls = std::get_if<HlsBody>(&opened.body)) {
        for (auto& t : hls->reader.take_titles()) titles.emplace_back(std::move(t));
    } else if (auto* ts = std::get_if<TsBody>(&opened.body)) {
        if (auto title = take_id3_title(ts->demux)) titles.emplace_back(std::move(title));
    }
}

// Bytes but no audio for too long: the decode thread's last audio (or the
// connection's start) lies further back than the limit.
bool audio_overdue(const std::atomic<rt::Clock::rep>& last_audio, const StreamTimings& t) {
    const rt::Clock::rep at = last_audio.load();
    return at != decode::audio_waiting &&
           rt::Clock::now() - rt::Clock::time_point(rt::Clock::duration(at)) > t.not_a_stream;
}

// The next piece of the body by its kind, or why the body ended. Titles of
// a transport stream's ID3 data join `titles`; transport packets that keep
// coming without audio end it as any body without audio does.
Async<TextResult<SharedBytes>> read_next(OpenedStream& opened, std::shared_ptr<std::atomic<bool>> flowing,
                                         std::shared_ptr<std::atomic<rt::Clock::rep>> last_audio, StreamTimings t,
                                         std::vector<std::optional<std::string>>& titles,
                                         std::optional<net::Response::Gather> gather) {
    if (auto* http = std::get_if<HttpBody>(&opened.body))
        co_return co_await read_chunk(http->response, flowing, t, gather);
    if (auto* hls = std::get_if<HlsBody>(&opened.body)) {
        // The reader has its own limits on missing data.
        auto chunk = co_await hls->reader.next_chunk();
        if (!chunk) co_return text_fail(hls->reader.end_text);
        co_return std::move(*chunk);
    }
    auto& ts = std::get<TsBody>(opened.body);
    for (;;) {
        auto chunk = co_await read_chunk(ts.response, flowing, t, gather);
        if (!chunk) co_return chunk;
        auto audio = ts.demux.push(chunk->span());
        if (auto title = take_id3_title(ts.demux)) titles.emplace_back(std::move(title));
        if (!audio.empty()) co_return SharedBytes(std::move(audio));
        if (audio_overdue(*last_audio, t)) co_return text_fail("Not a stream");
    }
}

// ---- running an operation within a time limit

template <class T>
struct LimitState {
    std::mutex mutex;
    rt::Notify notify;
    std::optional<T> value;
    bool done = false;
};

template <class T>
Async<void> fill(std::shared_ptr<LimitState<T>> st, Async<T> op) {
    struct Done {
        std::shared_ptr<LimitState<T>> st;
        ~Done() {
            {
                std::lock_guard lock(st->mutex);
                st->done = true;
            }
            st->notify.notify_all();
        }
    } done{st};
    T v = co_await std::move(op);
    std::lock_guard lock(st->mutex);
    st->value.emplace(std::move(v));
}

struct CancelOnExit {
    rt::JoinHandle<void> task;
    ~CancelOnExit() { task.cancel(); }
};

// The operation's value, or nothing when the limit passed first. A value
// that is there when the limit expires is still taken. The operation runs
// as a task of its own and is cancelled when this ends either way.
template <class T>
Async<std::optional<T>> within(rt::RuntimeHandle runtime, Async<T> op, rt::Clock::duration limit) {
    auto st = std::make_shared<LimitState<T>>();
    const auto deadline = rt::Clock::now() + limit;
    auto body = fill<T>(st, std::move(op));
    CancelOnExit guard{rt::spawn(runtime, std::move(body))};
    for (;;) {
        std::uint64_t gen;
        {
            std::lock_guard lock(st->mutex);
            if (st->done) co_return std::move(st->value);
            gen = st->notify.generation();
        }
        if (!co_await st->notify.wait_until(gen, deadline)) {
            std::lock_guard lock(st->mutex);
            if (st->done) co_return std::move(st->value);
            co_return std::nullopt;
        }
    }
}

// ---- one connection

// How long one read gathers, once the ring is well ahead (see gather_for).
constexpr std::chrono::milliseconds shortest_gather{250};
constexpr std::chrono::milliseconds longest_gather{1000};
// What one gathering may hold: more than a second of a 320 kb/s stream, so that time ends it.
constexpr std::size_t gather_bytes = 64 * 1024;

// The most one chunk for the decode thread holds: with the channel's 64, at most 1 MiB waits
// there.
constexpr std::size_t max_slice = 16 * 1024;

struct ConnectionEnd {
    std::string text;
    bool flowed = false;
};

Async<ConnectionEnd> run_connection(EngineContext ctx, std::string id, std::shared_ptr<PcmRing> ring,
                                    std::shared_ptr<EventSink> sink, OpenedStream opened,
                                    std::shared_ptr<std::optional<std::string>> reported) {
    const StreamTimings t = ctx.timings;
    auto channel = chan::bounded<SharedBytes>(64);
    chan::Sender<SharedBytes> tx = std::move(channel.first);
    auto result = chan::oneshot<Status>();
    chan::OneshotReceiver<Status> result_rx = std::move(result.second);
    auto flowing = std::make_shared<std::atomic<bool>>(false);
    // Bytes with no audio for too long end the connection, at its start and
    // at any time after: the clock runs from the start and from each audio.
    auto last_audio =
        std::make_shared<std::atomic<rt::Clock::rep>>(rt::Clock::now().time_since_epoch().count());

    decode::Inputs in{std::move(channel.second), opened.codec_hint, opened.bitrate_kbps, ring, sink, flowing,
                      ctx.taps, id, ctx.output_rate, last_audio};
    if (!decode::start_thread(std::move(in), std::move(result.first))) co_return ConnectionEnd{"No data", false};

    std::optional<IcyState> icy;
    if (auto* http = std::get_if<HttpBody>(&opened.body); http && http->metaint) icy.emplace(*http->metaint);
    std::optional<std::string> end_text;
    std::vector<SharedBytes> pieces;
    std::vector<std::optional<std::string>> titles;
    SharedBytes chunk = std::move(opened.first_chunk);

    for (;;) {
        if (icy)
            split_icy(*icy, chunk, pieces, titles);
        else
            pieces.push_back(chunk);
        chunk = SharedBytes();
        take_transport_titles(opened, titles);

        for (auto& raw : titles) {
            std::optional<std::string> title;
            if (raw) title = clean_title(*raw);
            if (title == *reported) continue;
            *reported = title;
            sink->emit(stream_event::Title{std::move(title)});
        }
        titles.clear();

        bool handed = true;
        const auto overdue = [last_audio, t] { return audio_overdue(*last_audio, t); };
        for (auto& piece : pieces) {
            if (auto taps = ctx.taps->lookup(id)) taps->write_received(piece.span(), opened.codec_hint);
            // In slices: a server sending faster than the stream plays (a burst, a file) would
            // otherwise queue its largest reads, up to 64 of them, ahead of the decoder.
            for (std::size_t at = 0; handed && at < piece.size(); at += max_slice)
                handed = co_await send_chunk(tx, piece.slice(at, std::min(max_slice, piece.size() - at)),
                                             t.send_retry, overdue);
            if (!handed) break;
        }
        pieces.clear();
        if (!handed) {
            if (overdue()) end_text = "Not a stream";
            break;
        }

        if (audio_overdue(*last_audio, t)) {
            end_text = "Not a stream";
            break;
        }
        auto next = co_await read_next(opened, flowing, last_audio, t, titles, gather_for(*ring));
        if (!next) {
            end_text = std::move(next.error());
            break;
        }
        chunk = std::move(*next);
    }

    pieces.clear();
    titles.clear();
    icy.reset();
    tx.reset();  // the decode thread finishes what it holds and ends
    auto decoded = co_await result_rx.recv();
    std::string text;
    if (end_text)
        text = std::move(*end_text);
    else if (decoded && !*decoded)
        text = decoded->error().fmt();
    else
        text = "No data";
    co_return ConnectionEnd{std::move(text), flowing->load()};
}

// Fetches the helper programs the live site needs that are not there yet,
// in the site's order; the first failure ends it.
Async<Status> fetch_missing_helpers(net::ClientHandle client, live::LiveSite site) {
    for (auto& helper : live::helpers_for(site)) {
        std::error_code ec;
        if (std::filesystem::exists(live::helper_path(helper.file), ec)) continue;
        auto done = co_await live::download_helpers(client, std::move(helper));
        if (!done) co_return fail(done.error());
    }
    co_return Status{};
}

Async<void> watch_ring(std::shared_ptr<PcmRing> ring, std::shared_ptr<EventSink> sink,
                       std::chrono::milliseconds interval) {
    for (;;) {
        if (ring->buffered_ms() == 0 && !sink->buffering.exchange(true)) sink->emit(stream_event::Buffering{});
        co_await rt::sleep(interval);
    }
}

}  // namespace

// Once the ring is well ahead of the output (four times the shortest gathering, and the start
// hold), a read gathers what arrives in a quarter of that lead, from a quarter second up to a
// second, into one chunk: the task and the decode thread then wake once or a few times a
// second instead of for every network packet, and the ring never runs low meanwhile. Below
// that (a start, a refill) every packet goes on at once, so nothing waits for sound.
std::optional<net::Response::Gather> gather_for(const PcmRing& ring) {
    const std::uint64_t ahead = std::max<std::uint64_t>(buffer::start_ms.load(std::memory_order_relaxed),
                                                        4 * static_cast<std::uint64_t>(shortest_gather.count()));
    const std::uint64_t lead = ring.buffered_ms();
    if (lead < ahead) return std::nullopt;
    const auto within = std::clamp(std::chrono::milliseconds(static_cast<std::int64_t>(lead / 4)), shortest_gather,
                                   longest_gather);
    return net::Response::Gather{gather_bytes, within};
}

Async<TextResult<OpenedStream>> open(EngineContext context, std::string url) {
    auto found = co_await find_stream(context.client, std::move(url));
    if (!found) co_return text_fail(found.error().fmt());
    if (found->hls) co_return co_await open_hls(context.client, std::move(found->url), std::move(found->playlist));

    net::Response response = std::move(*found->response);
    SharedBytes first;
    if (!found->prefix.empty()) {
        first = SharedBytes::copy_of(std::string_view(found->prefix));
    } else {
        auto piece = co_await response.read();
        if (!piece || piece->empty()) co_return text_fail("No data");
        first = SharedBytes::copy_of(std::string_view(*piece));
    }
    if (looks_like_transport_stream(response, first))
        co_return co_await open_ts(std::move(response), std::move(first), std::move(found->url));

    auto metaint = header_of(response, "icy-metaint");
    auto br = header_of(response, "icy-br");
    auto ct = header_of(response, "content-type");
    auto as_view = [](const std::optional<std::string>& v) {
        return v ? std::optional<std::string_view>(*v) : std::nullopt;
    };
    OpenedStream out{HttpBody{std::move(response), parse_metaint(as_view(metaint))}, parse_icy_br(as_view(br)),
                     std::move(first), ct ? codec_hint(*ct) : std::nullopt, std::move(found->url)};
    co_return out;
}

Async<TextResult<OpenedStream>> connect(EngineContext context, std::string url) {
    const StreamTimings t = context.timings;
    const auto start = rt::Clock::now();
    auto remembered = context.resolve_cache->get(url);
    if (remembered && *remembered == url) remembered.reset();
    if (remembered) {
        auto op = open(context, *remembered);
        auto r = co_await within(context.runtime, std::move(op), t.cached_connect);
        if (r && *r) {
            context.resolve_cache->remember(url, (*r)->resolved_url);
            co_return std::move(**r);
        }
        context.resolve_cache->remove(url);
    }
    rt::Clock::duration limit = t.live_connect;
    if (!live::live_site(url)) {
        auto left = t.connect - (rt::Clock::now() - start);
        limit = std::max<rt::Clock::duration>(left, t.connect_floor);
    }
    auto op = open(context, url);
    auto r = co_await within(context.runtime, std::move(op), limit);
    if (!r) co_return text_fail("No data");
    if (*r) context.resolve_cache->remember(url, (*r)->resolved_url);
    co_return std::move(*r);
}

Async<TextResult<SharedBytes>> read_chunk(net::Response& response, std::shared_ptr<std::atomic<bool>> audio_flowing,
                                          StreamTimings timings, std::optional<net::Response::Gather> gather) {
    auto read = [&](std::chrono::milliseconds limit) {
        return gather ? response.read(limit, *gather) : response.read(limit);
    };
    auto piece = co_await read(timings.chunk_wait);
    if (!piece && piece.error().timed_out()) {
        if (!audio_flowing->load()) co_return text_fail("No data");
        piece = co_await read(timings.chunk_wait_more);
        if (!piece && piece.error().timed_out()) co_return text_fail("No data");
    }
    if (!piece) co_return text_fail("Unreachable");
    if (piece->empty()) co_return text_fail("No data");
    co_return SharedBytes::copy_of(std::string_view(*piece));
}

Async<bool> send_chunk(chan::Sender<SharedBytes> sender, SharedBytes bytes, std::chrono::milliseconds retry,
                       std::function<bool()> give_up) {
    for (;;) {
        switch (sender.try_send(bytes)) {
            case chan::SendResult::Sent:
                co_return true;
            case chan::SendResult::Closed:
                co_return false;
            case chan::SendResult::Full:
                break;
        }
        if (give_up && give_up()) co_return false;
        co_await rt::sleep(retry);
    }
}

Async<std::optional<OpenedStream>> refill_and_reconnect(EngineContext context, std::string url,
                                                        std::shared_ptr<PcmRing> ring, std::shared_ptr<EventSink> sink,
                                                        rt::Clock::time_point outage_start,
                                                        std::shared_ptr<std::uint32_t> attempt) {
    const StreamTimings t = context.timings;
    auto watch = watch_ring(ring, sink, t.watch);
    CancelOnExit watching{rt::spawn(context.runtime, std::move(watch))};
    for (;;) {
        const auto pause = t.pause_before(*attempt);
        if (pause.count() > 0) {
            if (rt::Clock::now() - outage_start + pause > t.reconnect_window) co_return std::nullopt;
            co_await rt::sleep(pause);
        }
        ++*attempt;
        const auto elapsed = rt::Clock::now() - outage_start;
        rt::Clock::duration limit = t.reconnect_window > elapsed ? t.reconnect_window - elapsed : rt::Clock::duration{0};
        auto op = connect(context, url);
        auto r = co_await within(context.runtime, std::move(op), limit);
        if (!r) co_return std::nullopt;
        if (*r) co_return std::move(**r);
    }
}

Async<void> run(EngineContext context, std::string url, std::string id, std::shared_ptr<PcmRing> ring,
                std::shared_ptr<EventSink> sink) {
    if (live::helpers_missing(url)) {
        sink->emit(stream_event::Title{std::string(live_support_notice)});
        auto fetch = fetch_missing_helpers(context.client, *live::live_site(url));
        auto fetched = co_await std::move(fetch);
        sink->emit(stream_event::Title{std::nullopt});
        if (!fetched) {
            sink->emit(stream_event::Failed{fetched.error().fmt()});
            co_return;
        }
    }
    auto first = connect(context, url);
    auto opened = co_await std::move(first);
    if (!opened) {
        sink->emit(stream_event::Failed{std::move(opened.error())});
        co_return;
    }
    auto reported = std::make_shared<std::optional<std::string>>();
    std::optional<rt::Clock::time_point> outage_start;
    auto attempt = std::make_shared<std::uint32_t>(0);
    OpenedStream current = std::move(*opened);
    for (;;) {
        auto connection = run_connection(context, id, ring, sink, std::move(current), reported);
        ConnectionEnd end = co_await std::move(connection);
        if (!sink->started.load() || end.text == "Ended") {
            sink->emit(stream_event::Failed{std::move(end.text)});
            co_return;
        }
        if (end.flowed) {
            outage_start = rt::Clock::now();
            *attempt = 0;
        } else if (!outage_start) {
            outage_start = rt::Clock::now();
        }
        auto again = refill_and_reconnect(context, url, ring, sink, *outage_start, attempt);
        auto next = co_await std::move(again);
        if (!next) {
            sink->emit(stream_event::Failed{"Lost"});
            co_return;
        }
        current = std::move(*next);
    }
}

}  // namespace sm::stream
