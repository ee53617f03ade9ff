// Request addresses, the bad-reply error and text pieces for the directory
// clients.

#include "core/sources/client_helpers.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include "core/sources/case_mapping.hpp"

namespace sm::sources {

std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string out;
    out.reserve(base.size() + path.size());
    out += base;
    out += path;
    return out;
}

Error bad_reply() { return Error::network("Bad reply"); }

std::vector<std::string_view> collect_nonempty(std::initializer_list<std::string_view> parts) {
    std::vector<std::string_view> out;
    for (std::string_view part : parts)
        if (!part.empty()) out.push_back(part);
    return out;
}

// Only the first code point is decoded. On an ill-formed sequence U8_NEXT leaves c negative with i
// past the bytes it took, and those bytes are copied unchanged. The reserve of two extra bytes
// covers mappings that grow, as "ßa" gives "SSa".
std::string upper_first(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(text.size() + 2);
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
    if (c >= 0)
        detail::append_case_mapped(out, c, true);
    else
        out += text.substr(0, static_cast<std::size_t>(i));  // not UTF-8: left as it is
    // Everything after the first code point is copied byte for byte, with no case change.
    out += text.substr(static_cast<std::size_t>(i));
    return out;
}

}  // namespace sm::sources
