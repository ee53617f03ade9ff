#pragma once
// The stream resolver: any address a station may carry (a stream, an M3U or
// PLS playlist, nested playlists, an HLS playlist, a TuneIn station page, a
// known station site's page, a live video page) becomes either an answer
// already open on the audio or an HLS playlist with its text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/net/net.hpp"
#include "core/base/runtime.hpp"

namespace sm {

class SharedResolveCache;

struct Resolved {
    // An answer that is audio. Play `prefix` first, then read on from `response`.
    struct Stream {
        net::Response response;
        std::string url;     // after all redirects
        std::string prefix;  // body bytes the resolver already took; often empty
    };
    // An HLS playlist, never opened further.
    struct Hls {
        std::string url;       // after all redirects
        std::string playlist;  // the whole text, invalid UTF-8 replaced
    };
    std::variant<Hls, Stream> value;

    Stream* stream() { return std::get_if<Stream>(&value); }
    Hls* hls() { return std::get_if<Hls>(&value); }
    const std::string& url() const {
        return std::visit([](const auto& v) -> const std::string& { return v.url; }, value);
    }
};

namespace net {

// Nested steps followed below the given address at most.
inline constexpr std::uint8_t max_resolve_depth = 2;

// The content type as the resolver reads it: cut at ";", trimmed, lower
// case; empty when absent or when it holds bytes outside visible ASCII and tab.
std::string content_type_of(const Response& response);
// How much of a body a full read takes: 2 MiB for a known station site's
// page, 1 MiB for a playlist type, 64 KiB otherwise.
std::size_t body_limit(std::string_view final_url, std::string_view content_type);

// Resolves one address; a call from outside starts at depth 0.
rt::Async<Result<Resolved>> resolve(ClientHandle client, std::string address, std::uint8_t depth = 0);
// Tries candidates 500 ms apart, all running at once; the first that
// resolves wins and the others are cancelled. Else the last failure.
rt::Async<Result<Resolved>> race(ClientHandle client, std::vector<std::string> candidates, std::uint8_t depth);
// The body of one race task.
rt::Async<Result<Resolved>> race_task(ClientHandle client, std::string candidate, std::uint8_t depth);
// About the first KiB of a body, at most `within` (the client's body-read
// limit, 3 s); the answer stays open.
rt::Async<Result<std::string>> read_prefix(Response& response, std::chrono::milliseconds within);

// How a stream start uses the resolve cache: the remembered address first,
// within `cached_limit`, then the station's own address; what opened is
// remembered for the station.
rt::Async<Result<Resolved>> resolve_station(ClientHandle client, std::shared_ptr<SharedResolveCache> cache,
                                            std::string station_address,
                                            std::chrono::milliseconds cached_limit = std::chrono::seconds(2));

}  // namespace net
}  // namespace sm
