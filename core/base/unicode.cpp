// The UTF-8 helpers: white space by Unicode property, trimming and collapsing, validation,
// Latin-1 widening and a lossy decode that replaces bad bytes.

#include "core/base/unicode.hpp"

namespace sm::unicode {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Compares raw bytes against the UTF-8 forms of the code points that is_white_space accepts,
// without decoding. Reads past the end yield 0x100, which no test accepts, so a sequence cut off
// by the end of the text is not white space.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
    auto b = [&](std::size_t i) -> unsigned { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0x100; };
    unsigned c0 = b(pos);
    if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
    if (c0 == 0xC2) return (b(pos + 1) == 0x85 || b(pos + 1) == 0xA0) ? 2 : 0;
    if (c0 == 0xE1) return (b(pos + 1) == 0x9A && b(pos + 2) == 0x80) ? 3 : 0;
    // Lead byte E2 covers U+2000 to U+200A, U+2028, U+2029 and U+202F (second byte 80) and U+205F
    // (E2 81 9F). For example, an em space, U+2003 or E2 80 83, gives 3.
    if (c0 == 0xE2) {
        unsigned c1 = b(pos + 1), c2 = b(pos + 2);
        if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
        if (c1 == 0x81 && c2 == 0x9F) return 3;
        return 0;
    }
    if (c0 == 0xE3) return (b(pos + 1) == 0x80 && b(pos + 2) == 0x80) ? 3 : 0;
    return 0;
}

namespace {

// The length of the white-space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // Takes the first length from 1 to 3 at which white space starts exactly that far back and so
    // ends at `end`. For E2 80 83 just before `end`, lengths 1 and 2 land on continuation bytes
    // and give 0, and length 3 gives 3.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (white_space_at(s, end - len) == len) return len;
    return 0;
}

}  // namespace

// Leading white space is removed first. The trailing loop never passes start, so text that is all
// white space gives an empty view into s.
std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (std::size_t n = white_space_at(s, start)) start += n;
    std::size_t end = s.size();
    while (end > start) {
        std::size_t n = white_space_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(start, end - start);
}

// A run of white space only marks a space as pending. The space is written before the next other
// byte, and only once output has begun, so " a \t b " becomes "a b" with nothing at either end.
std::string collapse(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = white_space_at(s, i)) {
            pending_space = !out.empty();
            i += n;
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out += s[i++];
    }
    return out;
}

// C0, C1 and F5 to FF never lead a sequence, which rules out two-byte overlong forms and values
// past U+10FFFF. The narrowed range for the second byte catches the rest: at least A0 after E0, at
// most 9F after ED, at least 90 after F0 and at most 8F after F4. Empty text is valid.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        unsigned c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        unsigned c1 = static_cast<unsigned char>(s[i + 1]);
        if (c1 < lo || c1 > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            unsigned ck = static_cast<unsigned char>(s[i + k]);
            if (ck < 0x80 || ck > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

// Every byte from 0x80 up becomes two bytes: a lead of C2 or C3 from its top two bits and a
// continuation holding its low six bits. So 0xE9 becomes C3 A9.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string_view strip_leading_bom(std::string_view s) {
    while (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An empty prefix always matches, and a prefix longer than s never does.
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_ascii_nocase(a, b);
}

std::string_view trim_ascii(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Writes one to four bytes, chosen by the size of c. For example, U+20AC is below 0x10000, so it
// becomes E2, then 80 | 02 = 82, then 80 | 2C = AC.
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

// Uses the same lead-byte and second-byte ranges as is_valid_utf8, builds the code point six bits
// per continuation byte and writes it through append. A bad lead byte becomes U+FFFD on its own,
// and a bad or missing continuation turns the bytes taken so far into one U+FFFD. So E2 80 41
// gives U+FFFD then A, and text ending in E2 80 gives one U+FFFD.
std::string lossy(std::string_view b) {
    std::string out;
    std::size_t i = 0;
    while (i < b.size()) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        std::size_t need = 0;
        char32_t cp = 0;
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
            unsigned char d = static_cast<unsigned char>(b[j]);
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
        // j stops on the byte that failed, or just past the sequence, so a rejected byte is read
        // again as a possible lead byte.
        i = j;
    }
    return out;
}


}  // namespace sm::unicode
