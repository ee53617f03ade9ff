// The local-network rule and proxies: what counts as local, checked before each connection and request.

#include "core/net/local_network.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include "core/net/http_pool.hpp"
#include "core/net/url.hpp"

namespace sm::net {

// Picks the proxy variable by the address's scheme, falls back to all_proxy, then returns "" when
// the address does not parse, no variable is set, or the host is listed in no_proxy.
std::string env_proxy_for(std::string_view address) {
    auto a = url::parse(address);
    if (!a) return {};
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    std::string proxy;
    if (a->scheme == "http") proxy = env("http_proxy");
    else if (a->scheme == "https") {
        proxy = env("https_proxy");
        if (proxy.empty()) proxy = env("HTTPS_PROXY");
    }
    if (proxy.empty()) proxy = env("all_proxy");
    if (proxy.empty()) proxy = env("ALL_PROXY");
    if (proxy.empty()) return {};

    std::string no_proxy = env("no_proxy");
    if (no_proxy.empty()) no_proxy = env("NO_PROXY");
    std::string host = a->host;
    // Brackets and trailing dots are stripped so that "[::1]" matches the token "::1" and
    // "example.com." matches "example.com".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (host.ends_with('.')) host.pop_back();
    std::size_t pos = 0;
    // Tokens are split on commas or spaces; pos skips the separator, and empty tokens from
    // repeated separators are dropped further down.
    while (pos < no_proxy.size()) {
        std::size_t end = no_proxy.find_first_of(", ", pos);
        if (end == std::string::npos) end = no_proxy.size();
        std::string token = no_proxy.substr(pos, end - pos);
        pos = end + 1;
        if (token == "*") return {};
        while (token.starts_with('.')) token.erase(0, 1);
        while (token.ends_with('.')) token.pop_back();
        if (token.empty()) continue;
        for (char& c : token) c = ascii_lower(c);
        // A suffix match needs a dot before it: for host "a.example.com" and token "example.com",
        // host[1] is '.', so the host goes direct; for "badexample.com", host[2] is 'd', so it
        // keeps the proxy.
        if (host == token || (host.size() > token.size() && host.ends_with(token) &&
                              host[host.size() - token.size() - 1] == '.'))
            return {};
    }
    return proxy;
}

// Addresses listed as public are never local, even inside private ranges; the match is on exact
// text. IPv4-mapped IPv6 forms are judged as their IPv4 address.
bool Pool::counts_as_local(std::string_view ip) const {
    std::string_view bare = ip;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    for (const auto& p : options_.public_addresses)
        if (p == bare) return false;
    return is_local_ip(bare, true);
}

namespace {

// The host a request names, judged without a name lookup (a proxy does that
// lookup): local names and local addresses.
bool names_local_host(const Pool& pool, std::string_view address) {
    auto a = url::parse(address);
    // An address that does not parse, or has no host, is treated as local, so it is refused.
    if (!a || a->host.empty()) return true;
    const std::string& h = a->host;
    // Other names pass here, because through a proxy the proxy resolves them.
    if (h == "localhost" || h.ends_with(".localhost") || h.ends_with(".local")) return true;
    return pool.counts_as_local(h);
}

// The address of this hop of a transfer (the request's, or where a redirect led).
std::string current_address(const Transfer& t) {
    // The effective URL follows the redirects libcurl took; before the first hop it may be unset,
    // so the request's own address is used.
    char* eff = nullptr;
    if (t.easy && curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff && *eff)
        return eff;
    return t.request.url;
}

// Gives "" for families other than IPv4 and IPv6.
std::string ip_text(const sockaddr* a) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
    else
        return {};
    return buf;
}

}  // namespace

// Before a connection is opened: the address it goes to (or, through a
// proxy, the host asked for). Refusing here sends nothing at all.
curl_socket_t Pool::open_socket_cb(void* p, curlsocktype, curl_sockaddr* address) {
    // Through a proxy the socket goes to the proxy itself, so the host named in the request is
    // judged; when direct, the IP being dialled is judged, and any other family is refused.
    auto* t = static_cast<Transfer*>(p);
    bool refuse = t->via_proxy ? names_local_host(*t->pool, current_address(*t))
                               : (address->family != AF_INET && address->family != AF_INET6) ||
                                     t->pool->counts_as_local(ip_text(&address->addr));
    if (refuse) return CURL_SOCKET_BAD;
    return t->pool->new_socket(*address);
}

// Before each request goes out, on a new or a reused connection.
int Pool::prereq_cb(void* p, char* primary_ip, char*, int, int) {
    // Runs on reused connections too, where no socket is opened, so the check is repeated; a
    // missing primary IP refuses.
    auto* t = static_cast<Transfer*>(p);
    bool refuse = t->via_proxy ? names_local_host(*t->pool, current_address(*t))
                               : !primary_ip || t->pool->counts_as_local(primary_ip);
    return refuse ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

bool is_local_ip(std::string_view ip, bool mapped) {
    if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
    std::string text(ip);
    unsigned char b[16];
    auto local_v4 = [](const unsigned char* v) {
        return v[0] == 10 || v[0] == 127 || (v[0] == 172 && v[1] >= 16 && v[1] <= 31) ||
               (v[0] == 192 && v[1] == 168) || (v[0] == 169 && v[1] == 254) ||
               (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0);
    };
    if (inet_pton(AF_INET, text.c_str(), b) == 1) return local_v4(b);
    // Text that parses as neither family, such as a host name, is not local.
    if (inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
    static constexpr unsigned char zero[16] = {};
    if (std::equal(b, b + 15, zero) && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    if ((b[0] & 0xFE) == 0xFC) return true;                                   // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                   // fe80::/10
    static constexpr unsigned char v4_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return mapped && std::equal(b, b + 12, v4_prefix) && local_v4(b + 12);
}

// The new client shares the same pool but refuses local hosts; the original client is left
// unchanged.
ClientHandle refusing_local(const ClientHandle& client) {
    return std::make_shared<Client>(client->pool(), true);
}

rt::Async<bool> resolves_local(ClientHandle client, std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const auto& pool = *client->pool();
    // A fixed answer ("host:port:addresses") stands in for the lookup.
    for (const auto& entry : pool.options().resolve) {
        auto first = entry.find(':');
        auto second = first == std::string::npos ? first : entry.find(':', first + 1);
        if (second == std::string::npos || !iequals(std::string_view(entry).substr(0, first), host)) continue;
        std::string_view addresses = std::string_view(entry).substr(second + 1);
        bool local = false;
        while (!addresses.empty()) {
            auto comma = addresses.find(',');
            local = local || pool.counts_as_local(addresses.substr(0, comma));
            addresses = comma == std::string_view::npos ? std::string_view{} : addresses.substr(comma + 1);
        }
        co_return local;
    }
    // Runs on the blocking pool, so it captures copies of the host and the client handle.
    auto lookup = [host, client] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        bool local = false;
        // No family hint, so both IPv4 and IPv6 results are checked; any single local one makes
        // the host local, and a failed lookup gives false.
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
            for (addrinfo* a = res; a; a = a->ai_next)
                if (client->pool()->counts_as_local(ip_text(a->ai_addr))) local = true;
            freeaddrinfo(res);
        }
        return local;
    };
    co_return co_await rt::blocking(std::move(lookup));
}

}  // namespace sm::net
