// The WHATWG URL parser of our own: percent-encoding sets, IPv4 and IPv6 hosts, domains
// through ICU's UTS #46, dot segments, the serialised forms; and form encoding.

#include "core/net/url.hpp"

#include <idn2.h>
#include <unicode/uidna.h>

#include "core/base/icu.hpp"
#include "core/base/shared_library.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace sm::url {

namespace {

// Because parse accepts only schemes that have a default port, a parsed base is always special
// here.
bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller must pass a hex digit. Letters are lowered first, so 'B' and 'b' both give 11.
int hex_value(unsigned char c) {
    if (is_digit(c)) return c - '0';
    return lower(static_cast<char>(c)) - 'a' + 10;
}

// Query is contained in SpecialQuery and in Path, and Path is contained in Userinfo. Fragment
// stands apart, and C0 holds only the controls and the non-ASCII bytes.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes below 0x20 and above 0x7E, DEL included, are in every set. For example, '?' is encoded in
// Path and Userinfo but kept in a query, and '\'' only in SpecialQuery.
bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7E) return true;
    if (set == Set::C0) return false;
    if (set == Set::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == Set::Query) return query;
    if (set == Set::SpecialQuery) return query || c == '\'';
    bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
    if (set == Set::Path) return path;
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '^' || c == '|';
}

// Works byte by byte with upper-case hex. A space in a path becomes "%20", and the UTF-8 "é"
// becomes "%C3%A9".
void encode_into(std::string& out, unsigned char c, Set set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    } else {
        out += static_cast<char>(c);
    }
}

}  // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it is kept literally, so "100%" and "%zz" pass
        // through unchanged. The decoded result can hold NUL or ill-formed UTF-8.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

namespace {

// Replaces ill-formed UTF-8 with U+FFFD.
std::string utf8_repaired(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    // Each bad byte gives one U+FFFD and moves on by one byte only. The bytes that follow are then
    // judged afresh, as leads of their own.
    auto bad = [&] {
        out += "\xEF\xBF\xBD";
        ++i;
    };
    while (i < s.size()) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // C2–DF lead two bytes, E0–EF three and F0–F4 four. 80–C1 get 0, which makes the byte bad.
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        if (len == 0 || i + len > s.size()) {
            bad();
            continue;
        }
        bool ok = true;
        for (int k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
        // Reading s[i + 1] is in range here, since len is at least 2 and the whole sequence fits.
        unsigned char c1 = s[i + 1];
        // These reject overlong forms (E0 with a second byte below A0, F0 below 90), surrogates
        // (ED A0 and up) and code points above U+10FFFF (F4 90 and up).
        if (ok && c == 0xE0 && c1 < 0xA0) ok = false;
        if (ok && c == 0xED && c1 >= 0xA0) ok = false;
        if (ok && c == 0xF0 && c1 < 0x90) ok = false;
        if (ok && c == 0xF4 && c1 >= 0x90) ok = false;
        if (!ok) {
            bad();
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

bool forbidden_host_char(unsigned char c) {
    switch (c) {
        // The characters that may never appear in a host, bracketed IPv6 aside.
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Checked on the result of domain_to_ascii. A '%' that survives decoding and conversion therefore
// rejects the host.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Empty parts are kept, so "a..b." gives "a", "", "b", "". There is always at least one part,
// which lets callers use back() without a check.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// One IPv4 part; nothing on failure. Values above 2^32 saturate.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    // "0x1F" reads as hex 31 and "017" as octal 15. A bare "0x" gives 0 and "0" alone is decimal
    // 0. A digit outside the radix, such as "09", fails.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (unsigned char c : s) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if (radix == 10 && is_digit(c))
            d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else
            return std::nullopt;
        v = v * radix + d;
        // The cap at 2^40 keeps the product from overflowing. Any capped value still fails the
        // range checks in parse_ipv4.
        if (v > (1ull << 40)) v = 1ull << 40;
    }
    return v;
}

// A single trailing dot is ignored, so "1.2.3.4." counts as a number and "example.com." does not.
// "." alone gives an empty last part and is false. A true result sends the host to parse_ipv4, so
// "foo.09" is rejected there rather than kept as a domain.
bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](unsigned char c) { return is_digit(c); }))
        return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    // One trailing empty part is dropped, matching ends_in_number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Every part but the last must fit in one byte. The last part fills all the bytes that remain.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ip = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        std::uint64_t f = 1;
        // Leading part i is worth 256^(3 − i): the first is the top byte, the second the next, and
        // so on.
        for (std::size_t k = 0; k < 3 - i; ++k) f *= 256;
        ip += numbers[i] * f;
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((ip >> shift) & 255);
    }
    return out;
}

std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> a{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
    // A leading ':' must be the start of "::". As with a "::" found later, piece is raised before
    // compress is set, which keeps at least one zero piece for it.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        // A ':' where a piece would start is the second colon of "::", because the piece before it
        // already took the first. A second "::" fails.
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0, length = 0;
        // At most four hex digits are read. A fifth digit is then neither ':' nor '.', and the
        // address fails.
        while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
            value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != -1) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
                    int n = at(p) - '0';
                    // A leading zero fails: "01" is refused, but "0" alone is fine. Each number
                    // must be 255 or less.
                    if (v4 == -1)
                        v4 = n;
                    else if (v4 == 0)
                        return std::nullopt;
                    else
                        v4 = v4 * 10 + n;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single trailing colon, as in "1:2:", fails.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        a[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // The pieces written after the "::" are moved to the end. For "1::2", piece is 3 and compress
    // 2, so a[2] swaps into a[7], giving 1:0:0:0:0:0:0:2. Without "::", exactly eight pieces are
    // required.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // Serialise, compressing the first longest run of two or more zeros.
    int best = -1, best_len = 1;
    // best_len starts at 1, so a single zero piece is never compressed. Only a strictly longer run
    // replaces the best, which keeps the first of equal runs.
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        // At i == 0 there is no colon before, so "::" is written. Otherwise the ':' after the
        // previous piece is already there. {1,0,0,0,0,0,0,2} serialises as "[1::2]", with
        // lower-case hex and no leading zeros.
        if (best == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        std::uint16_t v = a[i];
        do {
            h.insert(h.begin(), digits[v & 15]);
            v >>= 4;
        } while (v);
        out += h;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

std::optional<std::string> uts46_to_ascii(const std::string& domain) {
    // The ICU functions are looked up once. If any of them is missing, every domain that needs ICU
    // fails.
    static const auto open = SM_ICU_FUNCTION(uidna_openUTS46);
    static const auto to_ascii = SM_ICU_FUNCTION(uidna_nameToASCII_UTF8);
    static const auto close = SM_ICU_FUNCTION(uidna_close);
    if (!open || !to_ascii || !close) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps ß and ZWJ/ZWNJ instead of mapping them away, and the bidi
    // and CONTEXTJ rules are enforced.
    UIDNA* idna = open(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) return std::nullopt;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // Four bytes per input byte plus 64 is the room given. Output that does not fit makes status a
    // failure, and the domain is refused.
    std::string out(domain.size() * 4 + 64, '\0');
    int32_t len = to_ascii(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                         static_cast<int32_t>(out.size()), &info, &status);
    // Closed before any check, so the handle is freed on every path after a successful open.
    close(idna);
    // Hyphen placement and label lengths are not checked for web addresses.
    constexpr std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                      UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                      UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    // Any other error bit, such as a disallowed code point, refuses the domain.
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    // U+0000 is a forbidden domain code point, and libidn2 reads its input as
    // a C string: a NUL would hand it only the part before, as if that were the host.
    if (domain.find('\0') != std::string::npos) return std::nullopt;
    // The input is lowered first, so the label test below finds "XN--" in any case.
    bool ascii = std::all_of(domain.begin(), domain.end(), [](unsigned char c) { return c < 0x80; });
    std::string lowered;
    for (char c : domain) lowered += lower(c);
    bool punycode = false;
    for (auto label : split_dots(lowered))
        if (label.starts_with("xn--")) punycode = true;
    // Plain ASCII without a Punycode label is returned lowered, with no library call. Forbidden
    // bytes are left for parse_host to find. Non-ASCII or an "xn--" label goes through libidn2,
    // which also checks the Punycode.
    if (ascii && !punycode) {
        if (lowered.empty()) return std::nullopt;
        return lowered;
    }
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(lowered.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    std::string result;
    // libidn2 allocates out, and it must be released with idn2_free on success and on failure
    // alike.
    if (rc == IDN2_OK && out) {
        result = out;
        idn2_free(out);
    } else {
        if (out) idn2_free(out);
        // libidn2 holds to the IDNA2008 tables, which refuse symbols that
        // UTS #46 (what browsers use) allows; ask ICU's UTS #46 then.
        auto icu = uts46_to_ascii(lowered);
        if (!icu) return std::nullopt;
        result = *icu;
    }
    // The result is lowered again whichever library produced it. An empty result is refused.
    for (auto& c : result) c = lower(c);
    if (result.empty()) return std::nullopt;
    return result;
}

// "[...]" must close with ']', and the inside is parsed as IPv6 without the brackets. Anything
// else is percent-decoded before the checks, so "%2F" becomes '/' and is refused, and
// "%45xample.COM" becomes "example.com".
std::optional<std::string> parse_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    auto domain = utf8_repaired(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (unsigned char c : *ascii)
        if (forbidden_domain_char(c)) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// The path buffer is percent-encoded already, but '.' and '%' pass through unchanged. This means a
// dot segment written as "%2e" in any case still arrives here as typed.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, Relative, RelativeSlash, SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes, Authority, Host, Port, PathStart, Path, Query, Fragment
};

}  // namespace

// Also the exact list of schemes that parse accepts; anything else fails in the scheme state.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// The index p is stepped back with --p to feed the same character to the next state, since the
// loop then adds one. When p is 0 this wraps the unsigned value and comes back to 0. at() returns
// eof past the end.
std::optional<Url> parse(std::string_view raw, const Url* base) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_seen = false, inside_brackets = false, password_seen = false;
    const std::size_t n = input.size();
    constexpr int eof = -1;
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : eof; };

    // p runs from 0 to n inclusive. The step at p == n hands eof to the current state so it can
    // finish its buffer, and then the loop ends.
    for (std::size_t p = 0;; ++p) {
        int c = at(p);
        switch (state) {
            case State::SchemeStart:
                if (c != eof && is_alpha(static_cast<unsigned char>(c))) {
                    buffer += lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --p;
                }
                break;
            case State::Scheme:
                if (c != eof && (is_alpha(static_cast<unsigned char>(c)) || is_digit(static_cast<unsigned char>(c)) ||
                                 c == '+' || c == '-' || c == '.')) {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    if (!default_port(buffer)) return std::nullopt;  // only the schemes we fetch
                    url.scheme = buffer;
                    buffer.clear();
                    // With a base of the same scheme, "http:/x" or "http:x" resolve relatively. A
                    // different scheme always needs an authority.
                    if (base && base->scheme == url.scheme)
                        state = State::SpecialRelativeOrAuthority;
                    else
                        state = State::SpecialAuthoritySlashes;
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    // What looked like a scheme was not one, as in "foo/bar". p becomes the
                    // largest value, so the loop's ++p wraps it to 0 and the whole input is read
                    // again as relative.
                    p = static_cast<std::size_t>(-1);
                }
                break;
            case State::NoScheme:
                // Relative input needs a base. Since parsed bases are always special, this fails
                // only when base is null.
                if (!base || !is_special(base->scheme)) return std::nullopt;
                state = State::Relative;
                --p;
                break;
            case State::SpecialRelativeOrAuthority:
                if (c == '/' && at(p + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;
            case State::Relative:
                // base is never null here, because Relative is reached only through states that
                // required it.
                url.scheme = base->scheme;
                if (c == '/' || c == '\\') {
                    state = State::RelativeSlash;
                } else {
                    // The base is copied except for its fragment. Empty input thus gives the base
                    // without its fragment, and "c" against "/a/b" drops "b" and gives "/a/c".
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    } else if (c != eof) {
                        url.query.reset();
                        if (!url.path.empty()) url.path.pop_back();
                        state = State::Path;
                        --p;
                    }
                }
                break;
            case State::RelativeSlash:
                if (c == '/' || c == '\\') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else {
                    // "/x" keeps the base's authority and builds the path from scratch.
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::Path;
                    --p;
                }
                break;
            case State::SpecialAuthoritySlashes:
                // Missing slashes are tolerated, so "http:example.com" still reaches Authority.
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(p + 1) == '/')
                    ++p;
                else
                    --p;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::Authority:
                // Each later '@' means the earlier one was part of the credentials, so "%40" is
                // put back for it. Only the first ':' splits name from password; later colons are
                // encoded as "%3A".
                if (c == '@') {
                    if (at_seen) buffer.insert(0, "%40");
                    at_seen = true;
                    for (unsigned char b : buffer) {
                        if (b == ':' && !password_seen) {
                            password_seen = true;
                            continue;
                        }
                        encode_into(password_seen ? url.password : url.username, b, Set::Userinfo);
                    }
                    buffer.clear();
                } else if (c == eof || c == '/' || c == '?' || c == '#' || c == '\\') {
                    if (at_seen && buffer.empty()) return std::nullopt;
                    // Rewinds to the first byte after the last '@' (or the start), so that Host
                    // reads the host and port again from there.
                    p -= buffer.size() + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Host:
                // A colon inside "[...]" belongs to the IPv6 literal, not to a port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer);
                    if (!host) return std::nullopt;
                    url.host = *host;
                    buffer.clear();
                    state = State::Port;
                } else if (c == eof || c == '/' || c == '?' || c == '#' || c == '\\') {
                    --p;
                    if (buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer);
                    if (!host) return std::nullopt;
                    url.host = *host;
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Port:
                if (c != eof && is_digit(static_cast<unsigned char>(c))) {
                    buffer += static_cast<char>(c);
                } else if (c == eof || c == '/' || c == '?' || c == '#' || c == '\\') {
                    if (!buffer.empty()) {
                        unsigned long v = 0;
                        for (char d : buffer) {
                            v = v * 10 + static_cast<unsigned>(d - '0');
                            // Checked digit by digit, so a long string of digits cannot overflow
                            // v.
                            if (v > 65535) return std::nullopt;
                        }
                        if (default_port(url.scheme) == v)
                            url.port.reset();
                        else
                            url.port = static_cast<std::uint16_t>(v);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;
            case State::PathStart:
                state = State::Path;
                // Consumes one leading slash, or hands the character to Path unread.
                if (c != '/' && c != '\\') --p;
                break;
            case State::Path:
                // A backslash ends a segment like '/' does, as every accepted scheme is special.
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    bool slash = c == '/' || c == '\\';
                    // ".." removes the last segment, and an empty path stays empty. At the end of
                    // input, or before ? or #, an empty segment is added so the path ends in '/':
                    // "/a/b/.." gives "/a/". "." adds nothing except in that same final position.
                    if (is_double_dot(buffer)) {
                        if (!url.path.empty()) url.path.pop_back();
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    encode_into(buffer, static_cast<unsigned char>(c), Set::Path);
                }
                break;
            case State::Query:
                // The query is gathered raw and encoded at '#' or at the end with the
                // special-query set, so "'" becomes "%27".
                if (c == '#' || c == eof) {
                    for (unsigned char b : buffer) encode_into(*url.query, b, Set::SpecialQuery);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Fragment:
                // The fragment is encoded as it arrives, and it ends only at the end of input.
                if (c != eof) encode_into(*url.fragment, static_cast<unsigned char>(c), Set::Fragment);
                break;
        }
        if (p == n) break;
    }
    return url;
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
    // A base that does not parse fails the whole call, even when input is absolute.
    auto b = parse(base);
    if (!b) return std::nullopt;
    return parse(input, &*b);
}

std::optional<std::string> join(std::string_view base, std::string_view relative) {
    auto u = parse(relative, base);
    if (!u) return std::nullopt;
    return u->href();
}

std::optional<std::string> normalize(std::string_view input) {
    auto u = parse(input);
    if (!u) return std::nullopt;
    return u->href();
}

// The host in serialised form: a domain in lower-case ASCII, IPv4 in dotted decimal, IPv6 in
// brackets. The port is never part of it, so resolve_cache treats "h:8000" and "h" as the same
// host.
std::optional<std::string> host_of(std::string_view input) {
    auto u = parse(input);
    if (!u || u->host.empty()) return std::nullopt;
    return u->host;
}

// The port appears only when it is not the scheme's default, since parse drops the default.
std::string Url::host_port() const { return port ? host + ":" + std::to_string(*port) : host; }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

// Each segment is preceded by '/'. Path [""] gives "/" and an empty path gives "".
std::string Url::pathname() const {
    std::string out;
    for (const auto& seg : path) {
        out += '/';
        out += seg;
    }
    return out;
}

// Unlike href, which writes "?" for a query that is present but empty, search and hash return ""
// for empty ones.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += '@';
    }
    out += host_port();
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string decode_percent(std::string_view text) { return percent_decode(text); }

// ---------------------------------------------------------------- forms

std::string form_encode(const FormPairs& pairs) {
    // Works byte by byte: a space becomes '+', letters, digits and "*-._" stay, and every other
    // byte becomes upper-case %XX. For example, {"q", "a b&c"} gives "q=a+b%26c".
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    auto put = [&](std::string_view text) {
        for (unsigned char c : text) {
            if (c == ' ') {
                out += '+';
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                       c == '-' || c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        }
    };
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += '&';
        put(pairs[i].first);
        // The '=' is written even for an empty value.
        out += '=';
        put(pairs[i].second);
    }
    return out;
}

namespace {

std::string form_piece(std::string_view piece) {
    std::string plus;
    plus.reserve(piece.size());
    // '+' becomes a space before percent decoding, so an encoded "%2B" stays '+': "a+b%2B" gives
    // "a b+".
    for (char c : piece) plus += c == '+' ? ' ' : c;
    return utf8_repaired(percent_decode(plus));
}

}  // namespace

FormPairs form_decode(std::string_view text) {
    FormPairs out;
    std::size_t start = 0;
    // The condition uses <= so the piece after the last '&' is read. start then becomes size + 1,
    // which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        // Empty pieces, as in "a=1&&b", are skipped. Only the first '=' splits, so "k=a=b" gives
        // ("k", "a=b"), and "k" alone gives an empty value.
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(form_piece(piece), std::string());
            else
                out.emplace_back(form_piece(piece.substr(0, eq)), form_piece(piece.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

std::optional<std::string> form_value(std::string_view text, std::string_view name) {
    // The first pair whose decoded name matches wins.
    for (auto& [key, value] : form_decode(text))
        if (key == name) return std::move(value);
    return std::nullopt;
}

bool same_origin(const Url& a, const Url& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

}  // namespace sm::url

// libidn2 opened at its first use (a host name that is not plain ASCII), not linked: it and the
// libunistring it brings are nothing the window needs. The name opened is the SONAME of the
// library built against (SM_LIBIDN2).
namespace sm::url {
namespace {
// Opened only when domain_to_ascii first meets a host that needs libidn2.
constinit shared_library::Lazy idn2{SM_LIBIDN2, "libidn2"};
}  // namespace
}  // namespace sm::url

// These two definitions give domain_to_ascii its libidn2 functions by way of idn2.
SM_FORWARD(sm::url::idn2, int, idn2_to_ascii_8z, (const char* input, char** output, int flags), (input, output, flags))
SM_FORWARD(sm::url::idn2, void, idn2_free, (void* ptr), (ptr))
