// Reading node ids and percent-encoding their segments.

#include "core/sources/node_id.hpp"

#include <algorithm>
#include <charconv>

#include "core/base/unicode.hpp"
#include "core/net/url.hpp"

namespace sm {

namespace {

// Indexed by a 4-bit value, so each entry is one upper-case hex digit.
constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Percent-encodes every byte for which `keep` is false.
template <class Keep>
std::string percent_encode(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // The high nibble is written first, then the low one. For example, a space (0x20)
            // becomes "%20" and byte 0xE9 becomes "%E9".
            out.push_back(hex_digits[c >> 4]);
            out.push_back(hex_digits[c & 0xF]);
        }
    }
    return out;
}

// RFC 3986's unreserved characters: what an entry name keeps in a node id.
bool is_unreserved(unsigned char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

namespace sources {

std::string_view source_key(std::string_view node_id) {
    // When the id has neither "/" nor "@", find_first_of returns npos and min clamps it to the
    // size, so the whole id is the key. For example, "rb/genre/rock@200" gives "rb" and "orb@3"
    // gives "orb".
    return node_id.substr(0, std::min(node_id.find_first_of("/@"), node_id.size()));
}

std::optional<std::uint64_t> read_decimal(std::string_view number) {
    // Only one '+' is removed. A second one fails the digit check, as do "-1", " 5" and an empty
    // string.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports values past 2^64 - 1 as an error, which becomes nullopt here, so an
    // overlong number does not wrap.
    if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_path(std::string_view node) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = node.find('/', start);
        // On the last piece slash is npos, and substr with npos takes the rest. For example,
        // "a//b" gives "a", "", "b", and "" gives one empty piece.
        out.push_back(node.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

std::pair<std::string_view, std::uint64_t> split_page(std::string_view node_id) {
    // The split is at the last '@', so "x@1@2" gives "x@1" and 2. An unreadable number such as
    // "rb@abc" gives page 0.
    const std::size_t at = node_id.rfind('@');
    if (at == std::string_view::npos) return {node_id, 0};
    return {node_id.substr(0, at), read_decimal(node_id.substr(at + 1)).value_or(0)};
}

// This is stricter than encode_component: only ASCII letters and digits are kept, so "-" becomes
// "%2D".
std::string encode_segment(std::string_view text) { return percent_encode(text, is_ascii_alnum); }

std::string decode_segment(std::string_view text) {
    std::string bytes = url::percent_decode(text);
    // Decoded bytes that are not valid UTF-8 go through unicode::lossy instead of being returned
    // as they are.
    if (unicode::is_valid_utf8(bytes)) return bytes;
    return unicode::lossy(bytes);
}

}  // namespace sources

namespace directory {

std::string encode_component(std::string_view text) { return percent_encode(text, is_unreserved); }

}  // namespace directory

}  // namespace sm
