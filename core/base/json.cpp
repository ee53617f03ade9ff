// JSON trees: the Value and its builder, fed by nlohmann for a text held whole, by our reader for a file.
#include "core/base/json.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/base/json_reader.hpp"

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
// g++ 12 at -O3 sees a key's empty Value, moved into the open object's members, as maybe
// uninitialised once key_taken is inlined into key here; it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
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
#pragma GCC diagnostic pop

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

}  // namespace sm::json
