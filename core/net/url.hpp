#pragma once
// Web addresses by the WHATWG URL rules, for the schemes we fetch (http,
// https, ws, wss, ftp): parsing, joining to a base, the normalised text.
// Other schemes (file:, mailto:, data: ...) do not parse here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sm::url {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::string host;  // as serialised: lower case, IDNA applied, "[...]" for IPv6
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The normalised address text.
    std::string href() const;
    std::string hostname() const { return host; }
    // host with ":port" when a port is given.
    std::string host_port() const;
    std::string port_text() const;
    std::string pathname() const;
    // "?query" or "" when the query is absent or empty; likewise "#fragment".
    std::string search() const;
    std::string hash() const;

    bool operator==(const Url&) const = default;
};

// Parses an address, relative to `base` when one is given.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
std::optional<Url> parse(std::string_view input, std::string_view base);

// The normalised text of `relative` joined to `base`.
std::optional<std::string> join(std::string_view base, std::string_view relative);

// The normalised text of an address.
std::optional<std::string> normalize(std::string_view input);

// The host of an address as the parser gives it; nothing when it does not parse.
std::optional<std::string> host_of(std::string_view input);

// Every "%" with two hexadecimal digits turned into its byte; the rest as it stands.
std::string decode_percent(std::string_view text);

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// "%XX" escapes (hex digits of either case) as their bytes; everything else,
// a "%" without two hex digits included, copied.
std::string percent_decode(std::string_view s);

// Form bodies and queries (application/x-www-form-urlencoded).
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs as name "=" value joined by "&": a space as "+", every byte but
// ASCII letters, digits and "*-._" as "%XX" (upper-case hex).
std::string form_encode(const FormPairs& pairs);

// The pairs of a query or body split at "&" (empty pieces dropped), each at
// its first "="; "+" read as a space, "%XX" escapes decoded, then invalid
// UTF-8 replaced by U+FFFD.
FormPairs form_decode(std::string_view text);

// The value of the first pair with exactly this name.
std::optional<std::string> form_value(std::string_view text, std::string_view name);

// Same scheme, host and port (a missing port is the scheme's default, which
// the parser already leaves out).
bool same_origin(const Url& a, const Url& b);

}  // namespace sm::url
