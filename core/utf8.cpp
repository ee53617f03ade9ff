/*
 * Reads bytes as UTF-8 without ever failing: each well-formed sequence is decoded and re-encoded
 * through append, and each bad lead byte or broken sequence becomes one U+FFFD. append picks one
 * to four bytes by the code point's range.
 */
#include "core/utf8.hpp"

namespace sm::utf8 {
namespace {
unsigned char at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
}  // namespace

// U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lossy(std::string_view b) {
    std::string out;
    std::size_t i = 0;
    while (i < b.size()) {
        unsigned char c = at(b, i);
        std::size_t need = 0;
        char32_t cp = 0;
        // lo and hi bound only the first continuation byte: E0 and F0 raise it to reject overlong
        // forms, ED lowers it to reject surrogates, F4 lowers it to stay within U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2, cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            // C0, C1, F5 to FF and stray continuation bytes each become one U+FFFD.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            if (j >= b.size()) {
                ok = false;
                break;
            }
            unsigned char d = at(b, j);
            if (d < (k == 0 ? lo : 0x80) || d > (k == 0 ? hi : 0xBF)) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        if (ok) {
            append(out, cp);
        } else {
            out += "\xEF\xBF\xBD";
        }
        // On failure j stops at the byte that broke the sequence, which is read again as a new
        // lead: E2 28 gives U+FFFD then "(".
        i = j;
    }
    return out;
}

}  // namespace sm::utf8
