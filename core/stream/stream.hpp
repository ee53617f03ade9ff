#pragma once
// The stream task: opening a stream address, reading its body with ICY
// titles split out, feeding the decode thread, refill and reconnect; and its
// text work (ICY metadata splitting, title clean-up, header values).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/channel.hpp"
#include "core/base/runtime.hpp"
#include "core/media/hls_reader.hpp"
#include "core/media/ts_demux.hpp"
#include "core/net/net.hpp"
#include "core/stream/engine.hpp"

namespace sm::stream {

// One running ICY body: audio stretches of `metaint` bytes, each followed by a
// length byte and that many 16-byte units of metadata.
struct IcyState {
    enum class Phase { Audio, Length, Meta };

    explicit IcyState(std::uint64_t interval) : phase(Phase::Audio), remaining(interval), metaint(interval) {}

    Phase phase;
    std::uint64_t remaining;
    std::vector<std::uint8_t> meta_buf;
    std::uint64_t metaint;
};

// Separates one body chunk into audio pieces (slices sharing the chunk's
// storage) and titles (absent when a block carries an empty title).
void split_icy(IcyState& state, const SharedBytes& chunk, std::vector<SharedBytes>& audio,
               std::vector<std::optional<std::string>>& titles);

// The title of one complete metadata block; nothing when it has no StreamTitle.
// An empty title comes back as an empty string.
std::optional<std::string> icy_block_title(std::string_view block);

// Bytes as UTF-8 when valid, else as ISO-8859-1.
std::string utf8_or_latin1(std::string_view bytes);

// Longer cleaned titles are cut to this many bytes: ICY's own bound, which
// no title a listener reads comes near.
inline constexpr std::size_t max_title_bytes = 4080;

// The short "Artist - Song" text of a raw station title, at most
// max_title_bytes long. `work`, when given, receives the bytes examined.
std::string clean_title(std::string_view input, std::size_t* work = nullptr);

// The value of key="value" standing at the start or right after a comma.
std::optional<std::string_view> quoted_attr(std::string_view text, std::string_view key);

// The quoted value after the first "=" at or after pos.
std::optional<std::string_view> quoted_value(std::string_view text, std::size_t pos);

// The decoder's probe hint for a lower-cased, trimmed content type.
std::optional<std::string> codec_hint(std::string_view content_type);

// A first guess at the codec of extracted audio bytes: "ac3", "aac", "mp4" or "mp3".
std::string sniff_codec(std::span<const std::uint8_t> bytes);

// A header value fit to read: visible ASCII or tab only, else nothing.
// With `normalise` it is trimmed and lower-cased.
std::optional<std::string> header_value(std::optional<std::string_view> raw, bool normalise = true);

// The ICY metadata interval of an "icy-metaint" value; nothing for 0 or junk.
std::optional<std::uint64_t> parse_metaint(std::optional<std::string_view> raw);

// The bit rate of an "icy-br" value (the part before any comma); nothing for 0 or junk.
std::optional<std::uint32_t> parse_icy_br(std::optional<std::string_view> raw);

// ---------------------------------------------------------------- the task

// A plain HTTP body, which may carry ICY metadata every `metaint` bytes.
struct HttpBody {
    net::Response response;
    std::optional<std::uint64_t> metaint;
};

// An MPEG transport stream over HTTP: every body byte goes through the one
// demultiplexer, which gives the audio elementary stream and ID3 titles.
struct TsBody {
    net::Response response;
    TsDemux demux;
};

// An HLS stream: the reader gives one chunk per segment and the titles.
struct HlsBody {
    hls::HlsReader reader;
};

// One opened stream, ready for its decode thread.
struct OpenedStream {
    std::variant<HttpBody, TsBody, HlsBody> body;
    std::optional<std::uint32_t> bitrate_kbps;
    SharedBytes first_chunk;  // for Ts and Hls: audio, not transport packets
    std::optional<std::string> codec_hint;
    std::string resolved_url;
};

// A failure is a text shown to the user as it stands.
template <class T>
using TextResult = std::expected<T, std::string>;

// The title shown while the helper programs of a live video site download.
inline constexpr std::string_view live_support_notice = "Downloading live stream support";

// Resolves the address and reads the first audio bytes; no time limit.
rt::Async<TextResult<OpenedStream>> open(EngineContext context, std::string url);

// The remembered address first (briefly), then the station's own address,
// each within its limit; what opened is remembered for the station.
rt::Async<TextResult<OpenedStream>> connect(EngineContext context, std::string url);

// The next body chunk, or why the body ended ("No data", "Unreachable"); with `gather`,
// a chunk of what arrives within its time (see net::Response::read).
rt::Async<TextResult<SharedBytes>> read_chunk(net::Response& response, std::shared_ptr<std::atomic<bool>> audio_flowing,
                                              StreamTimings timings,
                                              std::optional<net::Response::Gather> gather = std::nullopt);

// What the next read of a body gathers: nothing while the ring holds less than the start hold
// (a second at least), so that a start and a refill take every packet at once; once it holds that
// much, what arrives in a quarter of the ring's lead (a quarter second to a second).
std::optional<net::Response::Gather> gather_for(const PcmRing& ring);

// Puts bytes into the channel, retrying while it is full; false when the receiving side is
// gone, or when `give_up` says so while it waits (a decoder that finds no audio in what it takes
// must not push the connection's end back by keeping the channel full).
rt::Async<bool> send_chunk(chan::Sender<SharedBytes> sender, SharedBytes bytes, std::chrono::milliseconds retry,
                           std::function<bool()> give_up = {});

// After a loss: watches the ring (Buffering once when it runs dry) while
// reconnecting with growing pauses inside the reconnect window. Advances
// `attempt`. Nothing when the window is used up.
rt::Async<std::optional<OpenedStream>> refill_and_reconnect(EngineContext context, std::string url,
                                                            std::shared_ptr<PcmRing> ring,
                                                            std::shared_ptr<EventSink> sink,
                                                            rt::Clock::time_point outage_start,
                                                            std::shared_ptr<std::uint32_t> attempt);

// The task body of one stream; ends only with Failed or by cancellation.
rt::Async<void> run(EngineContext context, std::string url, std::string id, std::shared_ptr<PcmRing> ring,
                    std::shared_ptr<EventSink> sink);

}  // namespace sm::stream
