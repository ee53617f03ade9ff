// Lower-casing, comparing and ordering names: pure ASCII directly, other valid UTF-8 through
// ICU's root-locale lower-casing.

#include "core/base/text.hpp"

#include "core/base/icu.hpp"
#include "core/base/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

namespace sm::text {

namespace {

bool all_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

unsigned char ascii_lower_byte(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

struct CaseMap {
    decltype(&ucasemap_open) open = SM_ICU_FUNCTION(ucasemap_open);
    decltype(&ucasemap_close) close = SM_ICU_FUNCTION(ucasemap_close);
    decltype(&ucasemap_utf8ToLower) to_lower = SM_ICU_FUNCTION(ucasemap_utf8ToLower);
    bool loaded() const { return open && close && to_lower; }
};

const CaseMap& case_map() {
    static const CaseMap functions;
    return functions;
}

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { case_map().close(m); }
};

}  // namespace

std::string lower(std::string_view s) {
    // Pure ASCII lower-cases the same under every Unicode rule; skip ICU then.
    if (all_ascii(s)) return unicode::ascii_lower(s);
    // Other bytes of broken text stay as they are, so distinct bytes never fold together.
    if (!unicode::is_valid_utf8(s) || s.size() > static_cast<std::size_t>(INT32_MAX / 3)) return unicode::ascii_lower(s);
    const CaseMap& icu = case_map();
    if (!icu.loaded()) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is the root locale: no Turkish or Lithuanian special cases.
    std::unique_ptr<UCaseMap, CaseMapCloser> map(icu.open("", 0, &status));
    if (U_FAILURE(status)) return std::string(s);
    std::string out(s.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        std::int32_t len = icu.to_lower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                                                static_cast<std::int32_t>(s.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(len), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(s);
        out.resize(static_cast<std::size_t>(len));
        return out;
    }
    return std::string(s);
}

bool same_lower(std::string_view a, std::string_view b) { return a == b || lower(a) == lower(b); }

bool name_less_ci(std::string_view a, std::string_view b) {
    // ASCII lowers byte by byte; anything else needs the whole text, since
    // a final sigma depends on the letters around it.
    if (all_ascii(a) && all_ascii(b)) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto x = ascii_lower_byte(a[i]);
            const auto y = ascii_lower_byte(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
    return lower(a) < lower(b);
}

}  // namespace sm::text
