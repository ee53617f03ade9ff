// JSON reading and writing: the tree builder (over nlohmann's events for a text held whole, over
// our own strict event reader for a stored file), that reader (a string held once, nothing
// else), the pretty Writer and the codecs of plain values.
#include "core/base/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/base/unicode.hpp"

namespace sm::json {

std::optional<std::int64_t> Value::as_i64() const {
    if (auto i = std::get_if<std::int64_t>(&data_)) return *i;
    if (auto u = std::get_if<std::uint64_t>(&data_))
        if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(*u);
    return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
    if (auto u = std::get_if<std::uint64_t>(&data_)) return *u;
    return std::nullopt;
}

std::optional<double> Value::as_double() const {
    if (auto d = std::get_if<double>(&data_)) return *d;
    if (auto i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
    if (auto u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
    return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
    if (const Object* o = as_object())
        for (const auto& [k, v] : *o)
            if (k == key) return &v;
    return nullptr;
}

namespace {

// Builds our Value tree from nlohmann's SAX events, keeping duplicate keys
// and refusing nesting past the limit. The members of the open containers
// wait on two shared stacks; a container that closes is moved into a vector
// of exactly its size, so the tree carries no spare capacity (a large file's
// tree is the largest thing a load holds).
class Builder {
public:
    using json = nlohmann::json;

    bool null() { return add(Value(nullptr)); }
    bool boolean(bool b) { return add(Value(b)); }
    // Only numbers written with a minus sign come here, so "-0" stays signed
    // and an unsigned field refuses it.
    bool number_integer(json::number_integer_t i) { return add(Value(static_cast<std::int64_t>(i))); }
    bool number_unsigned(json::number_unsigned_t u) { return add(Value(static_cast<std::uint64_t>(u))); }
    bool number_float(json::number_float_t d, const std::string& text) {
        // nlohmann reads integers too large for 64 bits as floats; they stay floats here.
        (void)text;
        return add(Value(static_cast<double>(d)));
    }
    // Copied, not moved: the copy is exactly as large as the text, and the
    // lexer keeps its grown buffer for the next token.
    bool string(std::string& s) { return add(Value(std::string(s))); }
    // From our own reader, whose strings are sized to their text: taken as they are.
    bool string_taken(std::string& s) { return add(Value(std::move(s))); }
    bool binary(json::binary_t&) { return fail("binary data"); }
    bool start_object(std::size_t) { return open(true); }
    bool key(std::string& k) {
        members_.emplace_back(std::string(k), Value());
        return true;
    }
    bool key_taken(std::string& k) {
        members_.emplace_back(std::move(k), Value());
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        if (error_.empty()) error_ = "syntax error at byte " + std::to_string(position);
        return false;
    }

    Value root;
    std::string error_;

private:
    struct Frame {
        bool object;
        std::size_t first;  // where its members start on their stack
    };

    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }
    bool open(bool object) {
        if (stack_.size() >= static_cast<std::size_t>(max_depth)) return fail("nested too deep");
        stack_.push_back(Frame{object, object ? members_.size() : values_.size()});
        return true;
    }
    template <class Container, class Stack>
    static Container take(Stack& stack, std::size_t first) {
        auto from = stack.begin() + static_cast<std::ptrdiff_t>(first);
        Container c(std::make_move_iterator(from), std::make_move_iterator(stack.end()));
        stack.erase(from, stack.end());
        return c;
    }
    bool close() {
        Frame f = stack_.back();
        stack_.pop_back();
        if (f.object) return add(Value(take<Object>(members_, f.first)));
        return add(Value(take<Array>(values_, f.first)));
    }
    bool add(Value v) {
        if (stack_.empty())
            root = std::move(v);
        else if (stack_.back().object)
            members_.back().second = std::move(v);
        else
            values_.push_back(std::move(v));
        return true;
    }

    std::vector<Frame> stack_;
    std::vector<Value> values_;    // elements of the open arrays, innermost last
    std::vector<Member> members_;  // members of the open objects, innermost last
};

bool has_bom(std::string_view text) {
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

template <class Iterator>
std::expected<Value, std::string> build(Iterator first, Iterator last) {
    Builder b;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(first, last, &b, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return std::unexpected<std::string>(e.what());
    }
    if (!ok) return std::unexpected<std::string>(b.error_.empty() ? std::string("syntax error") : b.error_);
    return std::move(b.root);
}

}  // namespace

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

std::expected<Value, std::string> parse(std::string_view text) {
    // nlohmann skips a byte-order mark silently; a stored file must not have one.
    if (has_bom(text)) return std::unexpected<std::string>("byte-order mark");
    // nlohmann stops reading at a NUL byte, which would hide text after the document;
    // a raw NUL is never valid JSON anyway.
    if (text.find('\0') != std::string_view::npos) return std::unexpected<std::string>("NUL byte");
    return build(text.begin(), text.end());
}

namespace {

// The tree builder fed by our own reader: a stored file is read with it, as its lexer builds no
// token text beside each string and takes plain runs of a string at once (nlohmann's lexer
// was most of a large library's load).
class TreeEvents final : public Events {
public:
    bool null() override { return b.null(); }
    bool boolean(bool value) override { return b.boolean(value); }
    bool integer(std::int64_t value) override { return b.number_integer(value); }
    bool unsigned_integer(std::uint64_t value) override { return b.number_unsigned(value); }
    bool floating(double value) override { return b.number_float(value, {}); }
    bool string(std::string& value) override { return b.string_taken(value); }
    bool begin_object() override { return b.start_object(0); }
    bool key(std::string& key) override { return b.key_taken(key); }
    bool end_object() override { return b.end_object(); }
    bool begin_array() override { return b.start_array(0); }
    bool end_array() override { return b.end_array(); }

    Builder b;
};

}  // namespace

namespace {

struct Streamed {
    std::expected<void, std::string> done;
    bool read_failed = false;
    bool bom = false;
};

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

}  // namespace

std::expected<Value, std::string> parse_stream(const std::function<std::ptrdiff_t(char*, std::size_t)>& read) {
    TreeEvents tree;
    Streamed s = stream(read, tree);
    if (s.read_failed) return std::unexpected<std::string>("read error");
    if (s.bom) return std::unexpected<std::string>("byte-order mark");
    if (!s.done) {
        if (!tree.b.error_.empty()) return std::unexpected(std::move(tree.b.error_));
        return std::unexpected(std::move(s.done.error()));
    }
    return std::move(tree.b.root);
}

std::expected<void, std::string> parse_stream_events(const std::function<std::ptrdiff_t(char*, std::size_t)>& read,
                                                     Events& events) {
    Streamed s = stream(read, events);
    if (s.read_failed) return std::unexpected<std::string>("read error");
    if (s.bom) return std::unexpected<std::string>("byte-order mark");
    return std::move(s.done);
}

// ---------------------------------------------------------------- writer

void escape_into(std::string& out, std::string_view s) {
    // Bytes that are not UTF-8 would make the saved file unreadable to our own
    // reader: each bad sequence is written as U+FFFD.
    if (!unicode::is_valid_utf8(s)) {
        escape_into(out, unicode::lossy(s));
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(s.data() + start, i - start);
        start = ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.data() + start, s.size() - start);
    out.push_back('"');
}

void Writer::newline_indent() {
    out_.push_back('\n');
    out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& l = levels_.back();
    if (!l.empty) out_.push_back(',');
    l.empty = false;
    newline_indent();
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    levels_.push_back({});
}

void Writer::end_object() {
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) newline_indent();
    out_.push_back('}');
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    levels_.push_back({});
}

void Writer::end_array() {
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) newline_indent();
    out_.push_back(']');
}

void Writer::key(std::string_view k) {
    before_value();
    escape_into(out_, k);
    out_ += ": ";
    after_key_ = true;
}

void Writer::string(std::string_view s) {
    before_value();
    escape_into(out_, s);
}

void Writer::integer(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::uinteger(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

namespace {

// Shortest round-trip text, always with a fraction or an exponent so that it
// reads back as a number with a fraction. JSON has no NaN or infinity, and
// null would not read back as a number, so those are written as the nearest
// number that does: 0 for NaN, the largest finite value for an infinity.
template <class F>
void append_float(std::string& out, F v) {
    if (std::isnan(v)) v = 0;
    if (std::isinf(v)) v = std::signbit(v) ? std::numeric_limits<F>::lowest() : std::numeric_limits<F>::max();
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // The shortest digits that read back as the same value, laid out in plain
    // decimal unless the point would sit far outside them.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
    const int length = static_cast<int>(digits.size());
    const int point = exp + 1;  // digits before the decimal point
    constexpr int max_point = sizeof(F) == 4 ? 13 : 16;
    constexpr int min_point = sizeof(F) == 4 ? -6 : -5;
    if (point >= length && point <= max_point) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= max_point) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > min_point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out += std::to_string(exp);
    }
}

}  // namespace

void Writer::number(double v) {
    before_value();
    append_float(out_, v);
}

void Writer::number_f32(float v) {
    before_value();
    append_float(out_, v);
}

void Writer::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::value(const Value& v) {
    switch (v.type()) {
        case Type::Null: null(); break;
        case Type::Bool: boolean(*v.as_bool()); break;
        case Type::Int: integer(std::get<std::int64_t>(v.data())); break;
        case Type::UInt: uinteger(std::get<std::uint64_t>(v.data())); break;
        case Type::Float: number(std::get<double>(v.data())); break;
        case Type::String: string(*v.as_string()); break;
        case Type::Array:
            begin_array();
            for (const auto& item : *v.as_array()) value(item);
            end_array();
            break;
        case Type::Object:
            begin_object();
            for (const auto& [k, item] : *v.as_object()) {
                key(k);
                value(item);
            }
            end_object();
            break;
    }
}

// ---------------------------------------------------------------- codecs

ReadStatus Codec<bool>::read(const Value& v, bool& out) {
    const bool* b = v.as_bool();
    if (!b) return read_error("expected true or false");
    out = *b;
    return {};
}

ReadStatus Codec<std::string>::read(const Value& v, std::string& out) {
    const std::string* s = v.as_string();
    if (!s) return read_error("expected a string");
    // A tree that read_owned uses up gives its strings away instead of copying them.
    if (detail::release_as_read)
        out = std::move(const_cast<std::string&>(*s));
    else
        out = *s;
    return {};
}

ReadStatus Codec<double>::read(const Value& v, double& out) {
    auto d = v.as_double();
    if (!d) return read_error("expected a number");
    out = *d;
    return {};
}

ReadStatus Codec<float>::read(const Value& v, float& out) {
    auto d = v.as_double();
    if (!d) return read_error("expected a number");
    // Past the float range the cast is undefined; the largest float is the nearest value.
    constexpr double top = std::numeric_limits<float>::max();
    out = static_cast<float>(std::clamp(*d, -top, top));
    return {};
}

std::string element_error(std::size_t index, const std::string& error) {
    std::string out = "[";
    out += std::to_string(index);
    out += "]: ";
    out += error;
    return out;
}

const std::string* repeated_key(const Object& obj) {
    const std::size_t n = obj.size();
    // Small objects, the usual case: compare every pair.
    if (n <= 16) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (obj[i].first == obj[j].first) return &obj[i].first;
        return nullptr;
    }
    // A comparison costs at most the shorter key, so sorting stays within
    // the keys' bytes times log n however alike the keys are.
    std::vector<const std::string*> keys;
    keys.reserve(n);
    for (const auto& member : obj) keys.push_back(&member.first);
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    auto same = std::adjacent_find(keys.begin(), keys.end(),
                                   [](const std::string* a, const std::string* b) { return *a == *b; });
    return same == keys.end() ? nullptr : *same;
}

std::optional<std::string_view> enum_value_name(const Value& v) {
    if (const std::string* s = v.as_string()) return std::string_view(*s);
    if (const Object* o = v.as_object())
        if (o->size() == 1 && o->front().second.is_null()) return std::string_view(o->front().first);
    return std::nullopt;
}

}  // namespace sm::json
