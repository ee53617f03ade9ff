#pragma once
// The full case mapping of one code point, shared by the query folding and
// `upper_first`; not for use outside the sources area.

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <string>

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
    UChar src[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, c);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t len =
        upper ? u_strToUpper(dst, 8, src, n, "", &status) : u_strToLower(dst, 8, src, n, "", &status);
    if (U_FAILURE(status)) {
        unicode::append(out, static_cast<char32_t>(c));
        return;
    }
    append_utf16(out, dst, len);
}

}  // namespace sm::sources::detail
