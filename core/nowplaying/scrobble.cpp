// The scrobble submissions: the ListenBrainz JSON payload, the signed Last.fm form, each sent
// once within the limit with its answer unread.

#include "core/nowplaying/scrobble.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/net/digest.hpp"
#include "core/sources/client_helpers.hpp"

namespace sm::scrobble {

namespace {

// One request within the scrobble limit; its answer is not read.
rt::Async<void> send(Outbound outbound, net::Request request) {
    // The same scrobble limit goes to token_request with the request and also bounds the whole
    // fetch, so a service that never answers still ends this task.
    const auto limit = outbound.timings.scrobble;
    // The fetch's result, success, failure or timeout, is thrown away.
    auto op = net::fetch(std::move(outbound.client), outbound::token_request(std::move(request), limit));
    (void)co_await rt::with_timeout(limit, std::move(op));
}

}  // namespace

// ListenBrainz is sent first and awaited before Last.fm starts. `outbound` is copied into the
// first send so that it is still whole for the second, which takes it by move.
rt::Async<void> submit(Outbound outbound, ScrobbleSettings settings, std::string artist, std::string track,
                       std::uint64_t listened_at) {
    const auto& s = settings;
    // An empty token counts as unset, so no request goes out with a bare "Token " header.
    if (s.listenbrainz_token && !s.listenbrainz_token->empty()) {
        std::string address = sources::join_url(outbound.roots.listenbrainz, "/1/submit-listens");
        // When the address may not carry the token, ListenBrainz is skipped without a word and
        // Last.fm is still tried.
        if (outbound::may_carry_token(address, false)) {
            auto request = net::post_request(std::move(address), listenbrainz_payload(artist, track, listened_at),
                                             net::json_type);
            request.headers.emplace_back("Authorization", "Token " + *s.listenbrainz_token);
            co_await send(outbound, std::move(request));
        }
    }
    // Only the API key must be non-empty; the secret and session key need only be present.
    if (s.lastfm_api_key && !s.lastfm_api_key->empty() && s.lastfm_secret && s.lastfm_session_key) {
        // The user's root is used exactly as written.
        const bool chosen = s.lastfm_base.has_value();
        std::string address = (chosen ? *s.lastfm_base : outbound.roots.lastfm) + "/2.0/";
        if (outbound::may_carry_token(address, chosen)) {
            // Artist and track can be moved here because listenbrainz_payload only took views of
            // them earlier.
            url::FormPairs params = {
                {"method", "track.scrobble"},
                {"api_key", *s.lastfm_api_key},
                {"sk", *s.lastfm_session_key},
                {"artist", std::move(artist)},
                {"track", std::move(track)},
                {"timestamp", std::to_string(listened_at)},
            };
            // The signature covers just these six pairs, because "api_sig" and "format" are added
            // after it. Sorted by name they are api_key, artist, method, sk, timestamp, track.
            auto signature = lastfm_signature(params, *s.lastfm_secret);
            params.emplace_back("api_sig", std::move(signature));
            params.emplace_back("format", "json");
            auto request = net::post_request(std::move(address), url::form_encode(params), net::form_type);
            co_await send(std::move(outbound), std::move(request));
        }
    }
}

std::string listenbrainz_payload(std::string_view artist, std::string_view track, std::uint64_t listened_at) {
    std::string out = R"({"listen_type":"single","payload":[{"listened_at":)";
    out += std::to_string(listened_at);
    out += R"(,"track_metadata":{"artist_name":)";
    json::escape_into(out, artist);
    out += R"(,"track_name":)";
    json::escape_into(out, track);
    out += "}}]}";
    return out;
}

std::string lastfm_signature(const url::FormPairs& params, std::string_view secret) {
    std::vector<const std::pair<std::string, std::string>*> sorted;
    sorted.reserve(params.size());
    for (const auto& p : params) sorted.push_back(&p);
    // std::string compares byte by byte, a prefix first.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string text;
    // For example {("sk","S"),("api_key","K")} with secret "X" hashes "api_keyKskSX".
    for (const auto* p : sorted) text += p->first + p->second;
    text += secret;
    return digest::md5_hex(text);
}

}  // namespace sm::scrobble
