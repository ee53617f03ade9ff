#pragma once
// Small checks the page readers share: an address's scheme, a piece of a text, a header's visible value.

#include <optional>
#include <string>
#include <string_view>

#include "core/net/net.hpp"
#include "core/net/url.hpp"

namespace sm::page {

inline bool is_http(const url::Url& a) { return a.scheme == "http" || a.scheme == "https"; }

inline bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// A header's value when every byte is visible ASCII or a tab.
inline std::optional<std::string> visible_header(const net::Response& r, std::string_view name) {
    auto v = r.header(name);
    if (!v) return std::nullopt;
    for (unsigned char c : *v)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    return v;
}

}  // namespace sm::page
