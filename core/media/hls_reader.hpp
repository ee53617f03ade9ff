#pragma once
// The HLS reader: given the address of a master or a media playlist, it
// picks one audio rendition, follows its media playlist while it grows,
// fetches each new segment (decrypting AES-128), and hands the audio of each
// segment, as one chunk, to the stream side; titles go on a channel of their
// own.
//
// The reader's task runs beside the stream task that holds the reader and is
// cancelled when the reader is dropped; it makes one request at a time.
//
//     auto reader = hls::open_reader(client, url, text);
//     reader.start(co_await asio::this_coro::executor);
//     while (auto chunk = co_await reader.next_chunk()) { ... reader.take_titles() ... }
//     // reader.end_text says why it ended: "Ended", an error's text, "No data"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/channel.hpp"
#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/media/hls_playlist.hpp"
#include "core/net/net.hpp"

namespace sm::hls {

// Bodies are read whole; past its cap a fetch fails ("Too large"), and a
// larger Content-Length is refused before the body is read.
inline constexpr std::size_t max_playlist_bytes = 4 * 1024 * 1024;
inline constexpr std::size_t max_key_bytes = 64;
inline constexpr std::size_t max_segment_bytes = 64 * 1024 * 1024;  // segments and maps

// The limit of the first playlist fetches.
inline constexpr std::chrono::seconds first_fetch_limit{5};

// The chunks the reader may hold before the stream side takes them. The
// reader fetches one segment ahead of the stream side and no more, so titles
// keep step with their audio and a slow listener does not hold many segments.
inline constexpr std::size_t chunk_capacity = 1;

// Segments of this host suffix (a live video service's delivery domain) carry
// titles in EXTINF that are not song titles.
inline constexpr std::string_view untitled_host_suffix = ".ttvnw.net";

struct Fetched {
    std::string url;  // the final address, after redirects
    SharedBytes body;
};

// GET of url (with "Range" for a range), read whole within `limit`
// (connecting, the head and the body): "No data" when it passes, "HTTP <n>"
// for a status of 400 or more, "Too large" past `cap`, else the request
// error. A range whose end passes 2^64 is "Not a stream".
rt::Async<Result<Fetched>> fetch_bytes(net::ClientHandle client, std::string url, std::optional<ByteRange> range,
                                       rt::Clock::duration limit, std::size_t cap);

struct FetchedPlaylist {
    std::string url;
    Playlist playlist;
};
rt::Async<Result<FetchedPlaylist>> fetch_playlist(net::ClientHandle client, std::string url,
                                                  rt::Clock::duration limit);

// AES-128-CBC; the plain text without its PKCS#7 padding. Nothing when the
// length is not a positive multiple of 16 or the padding is not valid.
std::optional<std::vector<std::uint8_t>> decrypt_aes128(std::span<const std::uint8_t> data,
                                                        std::span<const std::uint8_t, 16> key,
                                                        const std::array<std::uint8_t, 16>& iv);

// Whether EXTINF titles count for a media playlist at this address.
bool extinf_titles_allowed(std::string_view playlist_url);

// An address of a playlist, relative to `base`, that we may fetch: http or
// https only (a file: address never touches the file system).
std::optional<std::string> resolve_address(std::string_view base, std::string_view uri);

// The reader's task: success when the playlist ended or the stream side went
// away; an Error when it could not start or gave up.
rt::Async<Status> reader_task(net::ClientHandle client, std::string url, std::optional<std::string> playlist_text,
                              chan::Sender<SharedBytes> chunks, chan::Sender<std::string> titles);

class HlsReader {
public:
    HlsReader(chan::Receiver<SharedBytes> chunks, chan::Receiver<std::string> titles, rt::Async<Status> task);
    HlsReader(HlsReader&&) noexcept = default;
    HlsReader& operator=(HlsReader&&) noexcept = default;
    HlsReader(const HlsReader&) = delete;
    // Cancels the task: whatever request is in flight is abandoned.
    ~HlsReader();

    // Starts the task on a strand of its own of the executor's runtime.
    void start(const asio::any_io_executor& executor);
    // The next chunk: a segment's audio, or once the initialisation section.
    // Nothing once the task has ended and every chunk was taken; end_text
    // then says why.
    rt::Async<std::optional<SharedBytes>> next_chunk();
    // The titles waiting, without waiting.
    std::vector<std::string> take_titles();

    chan::Receiver<SharedBytes> chunks;
    chan::Receiver<std::string> titles;
    std::string end_text = "No data";

private:
    struct CancelOnDrop {
        rt::JoinHandle<Status> handle;
        CancelOnDrop() = default;
        CancelOnDrop(CancelOnDrop&& o) noexcept : handle(std::exchange(o.handle, {})) {}
        CancelOnDrop& operator=(CancelOnDrop&& o) noexcept {
            handle.cancel();
            handle = std::exchange(o.handle, {});
            return *this;
        }
        ~CancelOnDrop() { handle.cancel(); }
    };
    std::optional<rt::Async<Status>> task_;  // until started
    CancelOnDrop running_;
};

// Makes the channels and the task; no input or output until start().
HlsReader open_reader(net::ClientHandle client, std::string url, std::optional<std::string> playlist_text);

}  // namespace sm::hls
