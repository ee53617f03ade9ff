#pragma once
// Scrobbling: one played song sent to ListenBrainz and then to Last.fm, each
// when its credentials are set. Nothing comes back and nothing is retried.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/runtime.hpp"
#include "core/model/settings.hpp"
#include "core/net/url.hpp"
#include "core/nowplaying/outbound.hpp"

namespace sm::scrobble {

// Sends the song to ListenBrainz (when its token is set and not empty), then
// to Last.fm (when the API key, secret and session key are set and the key
// is not empty). Each request has its own time limit, so a stalled service
// does not hold back the next; failures are dropped.
rt::Async<void> submit(Outbound outbound, ScrobbleSettings settings, std::string artist, std::string track,
                       std::uint64_t listened_at);

// The compact JSON document of one listen.
std::string listenbrainz_payload(std::string_view artist, std::string_view track, std::uint64_t listened_at);

// The MD5 of the parameters sorted by name, each name followed by its value,
// then the secret: 32 lower-case hexadecimal digits.
std::string lastfm_signature(const url::FormPairs& params, std::string_view secret);

}  // namespace sm::scrobble
