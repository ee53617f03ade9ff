#pragma once
// A sources context whose every base address is one loopback server, so
// that a request by any directory client shows in that server's log.

#include <string>

#include "core/sources/context.hpp"

namespace sm::test {

// Every base address of the directories and services at one server.
inline SourceEndpoints endpoints_at(const std::string& base) {
    SourceEndpoints e;
    for (std::string* field :
         {&e.radio_browser_base, &e.tunein_base, &e.iheart_base, &e.somafm_base, &e.icecast_base,
          &e.shoutcast_base, &e.internet_radio_base, &e.iprd_base, &e.radionet_base, &e.live365_base,
          &e.orb_base, &e.directory_base, &e.recommended_base, &e.triton_base, &e.live365_api_base, &e.laut_base,
          &e.bbc_base, &e.kexp_base, &e.radio_paradise_base})
        *field = base;
    return e;
}

inline SourcesHandle sources_at(const std::string& base, net::ClientHandle client) {
    return Sources::create(std::move(client), endpoints_at(base));
}

}  // namespace sm::test
