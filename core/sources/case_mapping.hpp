#pragma once
// The full case mapping of one code point, shared by the query folding and
// `upper_first`; not for use outside the sources area.

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <string>

#include "core/base/icu.hpp"
#include "core/base/unicode.hpp"

namespace sm::sources::detail {

// Appends the UTF-16 text as UTF-8.
inline void append_utf16(std::string& out, const UChar* s, std::int32_t n) {
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(s, i, n, c);
        unicode::append(out, static_cast<char32_t>(c));
    }
}

// The full lower- or upper-case mapping of one code point alone (root
// locale), appended as UTF-8.
inline void append_case_mapped(std::string& out, UChar32 c, bool upper) {
    // ASCII maps alone under every rule: no need to load ICU for it.
    if (c < 0x80) {
        const bool change = upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z');
        out += static_cast<char>(change ? c ^ 0x20 : c);
        return;
    }
    static const auto to_upper = SM_ICU_FUNCTION(u_strToUpper);
    static const auto to_lower = SM_ICU_FUNCTION(u_strToLower);
    const auto map = upper ? to_upper : to_lower;
    if (!map) {  // ICU could not be loaded: kept as an ICU error keeps it
        unicode::append(out, static_cast<char32_t>(c));
        return;
    }
    UChar src[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, c);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t len = map(dst, 8, src, n, "", &status);
    if (U_FAILURE(status)) {
        unicode::append(out, static_cast<char32_t>(c));
        return;
    }
    append_utf16(out, dst, len);
}

}  // namespace sm::sources::detail
