#pragma once
// The proxy a transfer goes through, taken from the environment as the local-network rule judges it.

#include <string>
#include <string_view>

namespace sm::net {

// The proxy libcurl would take from the environment for this address, ""
// for none: "http_proxy" for http (only in lower case), "https_proxy" or
// "HTTPS_PROXY" for https, else "all_proxy" or "ALL_PROXY"; "no_proxy" (or
// "NO_PROXY") names hosts and domains that go direct, "*" all of them.
std::string env_proxy_for(std::string_view address);

}  // namespace sm::net
