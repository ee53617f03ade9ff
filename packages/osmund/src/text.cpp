// What a spoken text becomes before it reaches the label: valid UTF-8, control characters
// dropped, white space runs made one space, at most 512 characters.

#include "osmund/osmund.hpp"

#include <vector>

namespace osmund {
namespace {

// Counted in Unicode scalars, not bytes; a space written between words counts as one.
constexpr std::size_t max_chars = 512;

// Decodes one scalar; malformed bytes become U+FFFD so the label never gets invalid UTF-8.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    // The lead byte fixes the length: 80 to BF, C0, C1 and F5 to FF give 0 and so U+FFFD. For E2
    // 82 AC the length is 3 and the value builds up as 0x2, 0x82, 0x20AC.
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                    : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) { ++i; return 0xFFFD; }
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is consumed, so the byte that broke the sequence is read again as a
        // start of its own.
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and surrogates are refused; E0 80 80 gives three
    // U+FFFD, one for each byte.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// Gets only scalars from next_scalar, so at most U+10FFFF and never a surrogate; U+00E9 becomes C3
// A9.
void append_utf8(std::string& out, char32_t c) {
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

// The Unicode White_Space set.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string prepare_text(std::string_view text) {
    std::string out;
    std::size_t count = 0, i = 0;
    bool gap = false;  // white space seen since the last kept character
    while (i < text.size() && count < max_chars) {
        char32_t c = next_scalar(text, i);
        // Tab, LF and CR become spaces; VT, FF and U+0085 fall in the control ranges and are
        // dropped, not treated as gaps.
        if (c == 0x09 || c == 0x0A || c == 0x0D) c = ' ';
        else if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        if (white_space(c)) {
            gap = true;
            continue;
        }
        // count > 0 drops leading white space, and a gap is written only before a kept character:
        // two spaces, a, a tab, b and a space give "a b".
        if (gap && count > 0) {
            out += ' ';
            if (++count == max_chars) break;
        }
        gap = false;
        ++count;
        append_utf8(out, c);
    }
    return out;
}

}  // namespace osmund
