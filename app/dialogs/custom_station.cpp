#include "app/dialogs/custom_station.hpp"

#include <array>

#include "core/base/unicode.hpp"

namespace sm::dialogs::custom_station {
namespace {

// U+200B, U+200C, U+200D and U+FEFF in UTF-8.
constexpr std::array<std::string_view, 4> invisible{"\u200B", "\u200C", "\u200D", "\uFEFF"};

std::size_t invisible_at(std::string_view s) {
    for (std::string_view c : invisible)
        if (s.starts_with(c)) return c.size();
    return 0;
}

}  // namespace

std::string clean_text(std::string_view text) {
    std::string_view s = unicode::trim(text);
    while (std::size_t n = invisible_at(s)) s.remove_prefix(n);
    return std::string(unicode::trim(s));
}

bool is_http_url(std::string_view text) {
    std::string cleaned = clean_text(text);
    return unicode::starts_with_ascii_nocase(cleaned, "http://") ||
           unicode::starts_with_ascii_nocase(cleaned, "https://");
}

}  // namespace sm::dialogs::custom_station
