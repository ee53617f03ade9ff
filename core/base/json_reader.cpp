// The strict event reader of stored files: our own lexer, holding a string once and nothing else.

#include "core/base/json_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "core/base/unicode.hpp"

namespace sm::json {

bool has_bom(std::string_view text) {
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

namespace {

// Bytes taken by class, a table lookup each: white space between tokens, and the bytes a string
// holds as they are (not the quote, the backslash, a control or a non-ASCII byte).
constexpr std::array<bool, 256> byte_class(bool space) {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = space ? (c == ' ' || c == '\t' || c == '\n' || c == '\r') : (c >= 0x20 && c < 0x80 && c != '"' && c != '\\');
    return t;
}
constexpr auto space_byte = byte_class(true);
constexpr auto plain_byte = byte_class(false);

// The strict reader behind parse_events, of our own: nlohmann's lexer keeps
// every character between two tokens and every character of a string twice
// (its token and its error text), so a body of white space or one long
// string would cost several times its size. This one holds a string once,
// sized before it is read, and nothing else. It accepts exactly what
// parse() accepts and reports numbers as the tree builder stores them.
class EventReader {
public:
    EventReader(std::span<const std::string> pieces, Events& events)
        : pieces_(pieces.data()), count_(pieces.size()), events_(events) {
        skip_empty_pieces();
    }
    // Text pulled a piece at a time as the parse reaches it (`pull` gives the next piece, or
    // false at the end), each piece freed once the reader is past it: a stored file of any size
    // is never held whole beside the tree made from it.
    EventReader(std::function<bool(std::string&)> pull, Events& events) : pull_(std::move(pull)), events_(events) {
        skip_empty_pieces();
    }

    std::expected<void, std::string> read() {
        events_.follow(&offset_);
        auto done = read_document();
        events_.follow(nullptr);
        return done;
    }

private:
    std::expected<void, std::string> read_document() {
        skip_space();
        if (!value()) return std::unexpected(error());
        skip_space();
        if (!at_end()) {
            fail("text after the document");
            return std::unexpected(error());
        }
        return {};
    }

    // ---------------------------------------------------------------- input
    // Whether piece p has been read in (held pieces always are).
    bool held(std::size_t p) const { return p < count_; }
    // Whether there is a piece p, pulling pieces until there is or the text ends.
    bool have(std::size_t p) const { return held(p) || pull_until(p); }
    bool pull_until(std::size_t p) const {
        while (pull_ && !ended_ && p >= pulled_.size()) {
            std::string next;
            if (!pull_(next)) {
                ended_ = true;
                break;
            }
            pulled_.push_back(std::move(next));
            pieces_ = pulled_.data();
            count_ = pulled_.size();
        }
        return held(p);
    }
    const std::string& at(std::size_t p) const { return pieces_[p]; }
    bool at_end() const { return !have(piece_); }
    // A held piece is never left empty under the cursor, so the byte is there.
    [[gnu::always_inline]] int peek() const {
        if (held(piece_)) [[likely]]
            return static_cast<unsigned char>(at(piece_)[pos_]);
        return peek_next_piece();
    }
    [[gnu::noinline]] int peek_next_piece() const { return at_end() ? -1 : static_cast<unsigned char>(at(piece_)[pos_]); }
    [[gnu::always_inline]] void next() {
        ++offset_;
        if (++pos_ == at(piece_).size()) [[unlikely]]
            next_piece();
    }
    [[gnu::noinline]] void next_piece() {
        leave_piece();
        pos_ = 0;
        skip_empty_pieces();
    }
    void skip_empty_pieces() {
        while (have(piece_) && at(piece_).empty()) leave_piece();
    }
    void leave_piece() {
        if (pull_) std::string().swap(pulled_[piece_]);
        ++piece_;
    }
    bool take(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        next();
        return true;
    }
    // A run of white space passed over a piece at a time: a pretty-printed file is mostly indent.
    // Between two tokens there is often none at all, seen without a call.
    [[gnu::always_inline]] void skip_space() {
        if (held(piece_) && !space_byte[static_cast<unsigned char>(at(piece_)[pos_])]) return;
        skip_space_run();
    }
    void skip_space_run() {
        while (!at_end()) {
            const std::string& p = at(piece_);
            std::size_t i = pos_;
            while (i < p.size() && space_byte[static_cast<unsigned char>(p[i])]) ++i;
            offset_ += i - pos_;
            if (i < p.size()) {
                pos_ = i;
                return;
            }
            next_piece();
        }
    }

    bool fail(const char* why) {
        if (!why_) {
            why_ = why;
            at_ = offset_;
        }
        return false;
    }
    std::string error() const {
        if (!why_) return "stopped";
        return std::string(why_) + " at byte " + std::to_string(at_);
    }
    // A handler said stop: its own reason is the reader's.
    bool handled(bool ok) { return ok || fail("stopped"); }

    // ---------------------------------------------------------------- values
    bool value() {
        switch (peek()) {
            case '{': return object();
            case '[': return array();
            case '"': {
                std::string s;
                return string(s) && handled(events_.string(s));
            }
            case 't': return literal("true") && handled(events_.boolean(true));
            case 'f': return literal("false") && handled(events_.boolean(false));
            case 'n': return literal("null") && handled(events_.null());
            case -1: return fail("unexpected end");
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
                return fail("unexpected character");
        }
    }

    bool open() {
        if (depth_ >= max_depth) return fail("nested too deep");
        ++depth_;
        next();
        return true;
    }

    bool object() {
        if (!open() || !handled(events_.begin_object())) return false;
        skip_space();
        if (!take('}')) {
            for (;;) {
                std::string key;
                if (peek() != '"') return fail("expected a key");
                if (!string(key) || !handled(events_.key(key))) return false;
                skip_space();
                if (!take(':')) return fail("expected ':'");
                skip_space();
                if (!value()) return false;
                skip_space();
                if (take('}')) break;
                if (!take(',')) return fail("expected ',' or '}'");
                skip_space();
            }
        }
        --depth_;
        return handled(events_.end_object());
    }

    bool array() {
        if (!open() || !handled(events_.begin_array())) return false;
        skip_space();
        if (!take(']')) {
            for (;;) {
                if (!value()) return false;
                skip_space();
                if (take(']')) break;
                if (!take(',')) return fail("expected ',' or ']'");
                skip_space();
            }
        }
        --depth_;
        return handled(events_.end_array());
    }

    bool literal(std::string_view word) {
        for (char c : word)
            if (!take(c)) return fail("unexpected character");
        return true;
    }

    // The bytes up to the closing quote, escapes counted as written: room
    // enough for the decoded text, found without copying.
    std::size_t string_extent() const {
        std::size_t n = 0;
        bool escaped = false;
        for (std::size_t p = piece_, i = pos_ + 1; held(p); ++p, i = 0) {
            const std::string& piece = at(p);
            for (; i < piece.size(); ++i, ++n) {
                if (escaped) {
                    escaped = false;
                } else if (piece[i] == '\\') {
                    escaped = true;
                } else if (piece[i] == '"') {
                    return n;
                }
            }
        }
        return n;
    }

    static int hex_value(int c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(char32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = hex_value(peek());
            if (v < 0) return fail("bad \\u escape");
            out = out * 16 + static_cast<char32_t>(v);
            next();
        }
        return true;
    }

    bool escape(std::string& out) {
        next();  // the backslash
        const int c = peek();
        if (c == -1) return fail("unexpected end");
        next();
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': {
                char32_t cp;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low;
                    if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return fail("lone high surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                unicode::append(out, cp);
                return true;
            }
            default: return fail("bad escape");
        }
    }

    // One UTF-8 character of two to four bytes, checked as the standard's
    // table of well-formed sequences has it.
    bool multibyte(std::string& out) {
        const int lead = peek();
        int more;
        int lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            return fail("invalid UTF-8");
        }
        out += static_cast<char>(lead);
        next();
        for (int i = 0; i < more; ++i) {
            const int c = peek();
            if (c < lo || c > hi) return fail("invalid UTF-8");
            out += static_cast<char>(c);
            next();
            lo = 0x80;
            hi = 0xBF;
        }
        return true;
    }

    // Where the run of plain bytes from i in the piece ends.
    static std::size_t plain_end(const std::string& piece, std::size_t i) {
        while (i < piece.size() && plain_byte[static_cast<unsigned char>(piece[i])]) ++i;
        return i;
    }

    bool string(std::string& out) {
        // Most strings are plain and whole in the piece: taken in one scan and one copy.
        if (pos_ + 1 < at(piece_).size()) {
            const std::string& piece = at(piece_);
            const std::size_t end = plain_end(piece, pos_ + 1);
            if (end < piece.size() && piece[end] == '"') {
                out.assign(piece, pos_ + 1, end - pos_ - 1);
                offset_ += end - pos_;
                pos_ = end;
                next();  // the closing quote
                return true;
            }
        }
        out.reserve(string_extent());
        next();  // the opening quote
        for (;;) {
            if (at_end()) return fail("unexpected end");
            // Plain characters go in runs, straight from the piece.
            const std::string& piece = at(piece_);
            const std::size_t end = plain_end(piece, pos_);
            if (end > pos_) {
                out.append(piece, pos_, end - pos_);
                offset_ += end - pos_ - 1;
                pos_ = end - 1;
                next();
                continue;
            }
            const int c = peek();
            if (c == '"') {
                next();
                return true;
            }
            if (c == '\\') {
                if (!escape(out)) return false;
            } else if (c < 0x20) {
                return fail("control character in a string");
            } else if (!multibyte(out)) {
                return false;
            }
        }
    }

    bool digits(std::string& text) {
        if (peek() < '0' || peek() > '9') return fail("expected a digit");
        while (peek() >= '0' && peek() <= '9') {
            text += static_cast<char>(peek());
            next();
        }
        return true;
    }

    std::size_t number_extent() const {
        std::size_t n = 0;
        for (std::size_t p = piece_, i = pos_; held(p); ++p, i = 0) {
            const std::string& piece = at(p);
            for (; i < piece.size(); ++i, ++n) {
                const char c = piece[i];
                if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) return n;
            }
        }
        return n;
    }

    bool number() {
        std::string text;
        text.reserve(number_extent());
        const bool negative = take('-');
        if (negative) text += '-';
        if (peek() == '0') {
            text += '0';
            next();
        } else if (!digits(text)) {
            return false;
        }
        bool integral = true;
        if (take('.')) {
            integral = false;
            text += '.';
            if (!digits(text)) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            text += 'e';
            next();
            if (peek() == '+' || peek() == '-') {
                text += static_cast<char>(peek());
                next();
            }
            if (!digits(text)) return false;
        }
        const char* first = text.data();
        const char* last = text.data() + text.size();
        if (integral) {
            // Integers past 64 bits are read as floating point numbers.
            if (negative) {
                std::int64_t i = 0;
                auto [p, ec] = std::from_chars(first, last, i);
                if (ec == std::errc{} && p == last) return handled(events_.integer(i));
            } else {
                std::uint64_t u = 0;
                auto [p, ec] = std::from_chars(first, last, u);
                if (ec == std::errc{} && p == last) return handled(events_.unsigned_integer(u));
            }
        }
        double d = 0;
        auto [p, ec] = std::from_chars(first, last, d);
        if (ec == std::errc::result_out_of_range) {
            // As the tree's parser reads it: too small becomes zero (or a
            // subnormal), too large fails below.
            static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
            d = strtod_l(first, nullptr, c_locale);
        } else if (ec != std::errc{} || p != last) {
            return fail("unexpected character");
        }
        if (!std::isfinite(d)) return fail("number out of range");
        return handled(events_.floating(d));
    }

    mutable const std::string* pieces_ = nullptr;
    mutable std::size_t count_ = 0;
    std::function<bool(std::string&)> pull_;
    mutable std::vector<std::string> pulled_;  // read pieces are emptied, not removed
    mutable bool ended_ = false;
    Events& events_;
    std::size_t piece_ = 0;
    std::size_t pos_ = 0;
    std::size_t offset_ = 0;
    int depth_ = 0;
    const char* why_ = nullptr;
    std::size_t at_ = 0;
};

}  // namespace

std::expected<void, std::string> parse_events(std::span<const std::string> pieces, Events& events) {
    return EventReader(pieces, events).read();
}

Streamed stream(const std::function<std::ptrdiff_t(char*, std::size_t)>& read, Events& events) {
    constexpr std::size_t piece_size = 65536;
    Streamed out;
    bool ended = false;
    bool first = true;
    auto pull = [&](std::string& piece) {
        if (ended) return false;
        piece.resize(piece_size);
        std::size_t got = 0;
        while (got < piece_size) {
            const std::ptrdiff_t n = read(piece.data() + got, piece_size - got);
            if (n < 0) out.read_failed = true;
            if (n <= 0) {
                ended = true;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        piece.resize(got);
        if (first) out.bom = has_bom(piece);
        first = false;
        return got > 0;
    };
    out.done = EventReader(pull, events).read();
    return out;
}

std::expected<void, std::string> parse_stream_events(const std::function<std::ptrdiff_t(char*, std::size_t)>& read,
                                                     Events& events) {
    Streamed s = stream(read, events);
    if (s.read_failed) return std::unexpected<std::string>("read error");
    if (s.bom) return std::unexpected<std::string>("byte-order mark");
    return std::move(s.done);
}

}  // namespace sm::json
