// XML character content decoded: the five predefined entities and numeric character
// references, in one pass over the text.

#include "core/sources/xml_text.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "core/base/unicode.hpp"

namespace sm::xml_text {

namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr std::uint32_t last_code_point = 0x10FFFF;

int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character of the reference that `s` (the text after an "&") begins with, and the
// reference's length up to and with its ";"; nothing when it begins with none. Digits are
// read once however many there are: past U+10FFFF the value stops growing, so it cannot wrap.
std::optional<std::pair<char32_t, std::size_t>> reference(std::string_view s) {
    static constexpr std::pair<std::string_view, char> named[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto& [name, c] : named)
        if (s.starts_with(name)) return std::pair{char32_t(c), name.size()};
    if (!s.starts_with('#')) return std::nullopt;
    const bool hex = s.size() > 1 && s[1] == 'x';
    const std::size_t first = hex ? 2 : 1;
    std::size_t i = first;
    std::uint32_t value = 0;
    for (int d; i < s.size() && (d = digit_value(s[i], hex)) >= 0; ++i)
        if (value <= last_code_point) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (i == first || i == s.size() || s[i] != ';') return std::nullopt;
    const bool none = value == 0 || value > last_code_point || (value >= 0xD800 && value <= 0xDFFF);
    return std::pair{none ? replacement : char32_t(value), i + 1};
}

}  // namespace

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    for (;;) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            return out;
        }
        out.append(text.substr(i, amp - i));
        // A refused reference is copied from its "&" on; what was read of it holds no "&",
        // so no byte is looked at more than twice.
        if (const auto ref = reference(text.substr(amp + 1))) {
            unicode::append(out, ref->first);
            i = amp + 1 + ref->second;
        } else {
            out += '&';
            i = amp + 1;
        }
    }
}

void append_text(std::string& out, const pugi::xml_node& node) {
    if (node.type() == pugi::node_cdata) {
        out += node.value();
    } else if (node.type() == pugi::node_pcdata) {
        const std::string_view raw = node.value();
        if (raw.find('&') == std::string_view::npos)
            out += raw;
        else
            out += decode(raw);
    }
}

}  // namespace sm::xml_text
