#pragma once
// Where song recognition and scrobbling send the user's tokens, and how long
// each exchange may take. Tokens go only to the address configured for their
// service: over https, unless the user chose an http Last.fm root, and through
// no redirect to another origin.

#include <chrono>
#include <string>
#include <string_view>

#include "core/net/net.hpp"

namespace sm {

// The services' roots; tests put loopback servers in their place.
struct OutboundRoots {
    std::string audd = "https://api.audd.io";  // recognition posts to its root path "/"
    std::string listenbrainz = "https://api.listenbrainz.org";
    std::string lastfm = "https://ws.audioscrobbler.com";  // unless the user set lastfm_base
};

// The limits tests shorten; one test keeps these values.
struct OutboundTimings {
    std::chrono::milliseconds recognition{30'000};  // the whole exchange, from sending to the last body byte
    std::chrono::milliseconds scrobble{20'000};     // each scrobble request
};

struct Outbound {
    net::ClientHandle client;
    OutboundRoots roots;
    OutboundTimings timings;
};

namespace outbound {

// Whether a token may go to this address: https always, plain http only
// when the user chose that address.
bool may_carry_token(std::string_view address, bool chosen_by_user);

// A POST that carries a token: no redirect to another origin or from https
// to http, at most `limit` for the whole exchange.
net::Request token_request(net::Request request, std::chrono::milliseconds limit);

}  // namespace outbound

}  // namespace sm
