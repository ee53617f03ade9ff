// The two rules for a request that carries a token: which addresses may receive one, and a
// same-origin, time-limited request.

#include "core/nowplaying/outbound.hpp"

#include "core/net/url.hpp"

namespace sm::outbound {

bool may_carry_token(std::string_view address, bool chosen_by_user) {
    auto u = url::parse(address);
    if (!u) return false;
    return u->scheme == "https" || (chosen_by_user && u->scheme == "http");
}

net::Request token_request(net::Request request, std::chrono::milliseconds limit) {
    request.redirects = net::Redirects::SameOrigin;
    request.timeout = limit;
    return request;
}

}  // namespace sm::outbound
