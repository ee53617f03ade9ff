// The pretty JSON Writer, the escape of strings and the shortest numbers, and the plain values' codecs.

#include "core/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/base/unicode.hpp"

namespace sm::json {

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
