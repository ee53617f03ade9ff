// The JSON reader and writer: the pretty form byte for byte, numbers and odd bytes, the strict
// parse's table of texts, the event reader against the tree reader, and the record rules.

#include "core/base/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>

#include "core/base/lib.hpp"
#include "core/model/station.hpp"
#include "tests/support/memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

// One field of each kind the writer handles: a string, a string array, nested records, an optional
// integer and a bool that defaults to true.
struct Sample {
    std::string title;
    std::vector<std::string> tags;
    std::vector<Station> stations;
    std::optional<std::int32_t> count;
    bool on = true;
};

// Two records alike but for their duplicate rule; `inner` nests the strict one.
struct Listed {
    std::string name;
    // Unsigned, so MinusZeroIsNoUnsignedNumber can check that a minus sign is refused even on
    // zero.
    std::uint32_t n = 0;
};
struct Strict {
    std::string name;
    std::uint32_t n = 0;
    // A vector of the same record, so the duplicate rule is checked again at each nested level.
    std::vector<Strict> inner;
};

struct Levels {
    // Non-zero defaults, so a field that read back as its default could be told apart from one
    // that read as zero.
    float gain = 0.5f;
    double rate = 2.0;
    std::optional<float> trim;
};

}  // namespace

// An element of an array of its own indices, noting whether the element
// before it was still there when it was read.
struct Probe {
    // True when the element before this one was already null when this one was read.
    bool previous_gone = false;
};

template <>
struct json::Codec<Probe> {
    // Reads the value as an index, then looks at the Value stored just before it with &v - 1. That
    // is only meaningful for elements of an array, which sit next to each other. The element
    // before is null when read_owned has already released it.
    static ReadStatus read(const Value& v, Probe& out) {
        auto index = v.as_u64();
        if (!index) return read_error("expected an index");
        // Index 0 has no element before it, so the check is skipped there.
        out.previous_gone = *index > 0 && (&v - 1)->is_null();
        return {};
    }
};

template <>
struct json::Record<Sample> {
    // The order of fields is both the order the writer emits and the position of each value in the
    // array form.
    static constexpr auto fields =
        std::make_tuple(field("title", &Sample::title), field("tags", &Sample::tags), field("stations", &Sample::stations),
                        field("count", &Sample::count), field("on", &Sample::on));
};

template <>
struct json::Record<Listed> {
    static constexpr auto fields = std::make_tuple(field("name", &Listed::name), field("n", &Listed::n));
};

template <>
struct json::Record<Strict> {
    static constexpr auto fields =
        std::make_tuple(field("name", &Strict::name), field("n", &Strict::n), field("inner", &Strict::inner));
    // Strict refuses any key given twice, listed or not. Listed keeps the default, which refuses
    // only a listed key given twice.
    static constexpr auto duplicates = json::Duplicates::any;
};

template <>
struct json::Record<Levels> {
    static constexpr auto fields = std::make_tuple(field("gain", &Levels::gain), field("rate", &Levels::rate),
                                                   field("trim", &Levels::trim));
};

namespace {

TEST(JsonWriter, PrettyFormByteForByte) {
    Sample s;
    // The title mixes every short escape, a raw control byte, a quote, a backslash, a slash and a
    // multibyte sequence.
    s.title = "a\tb \xC3\xA9 \x1F q\"\\/ \n\r\b\f";
    s.stations.push_back(Station{"custom:1", "One", "http://x/", {}, std::nullopt, {}});
    s.count = -3;
    const std::string expected =
        "{\n"
        "  \"title\": \"a\\tb \xC3\xA9 \\u001f q\\\"\\\\/ \\n\\r\\b\\f\",\n"
        "  \"tags\": [],\n"
        "  \"stations\": [\n"
        "    {\n"
        "      \"id\": \"custom:1\",\n"
        "      \"name\": \"One\",\n"
        "      \"url\": \"http://x/\",\n"
        "      \"source\": \"Custom\"\n"
        "    }\n"
        "  ],\n"
        "  \"count\": -3,\n"
        "  \"on\": true\n"
        "}";
    EXPECT_EQ(json::to_text(s), expected);

    // Reading the pretty text back gives the same title, and writing again gives identical bytes.
    auto back = json::from_text<Sample>(expected);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->title, s.title);
    EXPECT_EQ(json::to_text(*back), expected);
}

TEST(JsonWriter, BytesThatAreNotUtf8ReadBackAsReplacementCharacters) {
    Station st{"custom:1", std::string("caf\xE9 \xC3\xA9 \xED\xA0\x80 \xF0\x9F\x8E\xB5"), "http://x/", {}, {}, {}};
    std::string text = json::to_text(st);
    auto back = json::from_text<Station>(text);
    ASSERT_TRUE(back) << back.error();
    // Bytes that do not form valid UTF-8 come back as replacement characters, while the valid
    // sequences around them survive unchanged.
    EXPECT_EQ(back->name, "caf\xEF\xBF\xBD \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xF0\x9F\x8E\xB5");
}

TEST(JsonWriter, EmptyContainersAndNulls) {
    Sample s;
    s.title = "";
    // Empty strings and vectors still appear, as "" and []. An unset optional is written as null
    // rather than left out. An empty map is written as {} on one line.
    EXPECT_EQ(json::to_text(s),
              "{\n  \"title\": \"\",\n  \"tags\": [],\n  \"stations\": [],\n  \"count\": null,\n  \"on\": true\n}");
    EXPECT_EQ(json::to_text(std::map<std::string, std::string>{}), "{}");
}

TEST(JsonWriter, FloatsInShortestDecimalForm) {
    // Floats get the shortest decimal that reads back to the same float, so 0.1f is "0.1", not the
    // double expansion. A whole number keeps ".0", and only very small or very large values switch
    // to exponent form.
    const std::pair<float, const char*> f32[] = {
        {1.0f, "1.0"}, {-3.5f, "-3.5"}, {0.1f, "0.1"}, {0.8f, "0.8"}, {0.0001f, "0.0001"},
        {0.0f, "0.0"}, {123456.0f, "123456.0"}, {1e-7f, "1e-7"}, {3e20f, "3e20"}, {1.5e-7f, "1.5e-7"},
    };
    for (const auto& [v, want] : f32) EXPECT_EQ(json::to_text(v), want) << want;
    // The switch point shows in the cases: 1e15 is written in full but 1e20 is not, and 0.00001 is
    // written in full but 1e-6 is not.
    const std::pair<double, const char*> f64[] = {
        {1e20, "1e20"}, {1e15, "1000000000000000.0"}, {0.00001, "0.00001"}, {1e-6, "1e-6"}, {0.0001, "0.0001"}, {-2.25, "-2.25"},
    };
    for (const auto& [v, want] : f64) EXPECT_EQ(json::to_text(v), want) << want;
    for (float v : {0.8f, 0.0001f, 1e-7f, 3e20f, 0.123456789f}) {
        auto back = json::from_text<float>(json::to_text(v));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v);
    }
    // A trailing ".0" makes the value a Float, not an integer, so writing 1.0f and reading it back
    // keeps its type.
    auto v = json::parse("1.0");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type(), json::Type::Float);
}

// A number that is not finite has no JSON form; whatever the writer puts in
// its place must read back, or one bad value would set a whole file aside.
TEST(JsonWriter, NonFiniteNumbersAreWrittenAsNumbersThatReadBack) {
    constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf_f = std::numeric_limits<float>::infinity();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Levels in;
        Levels out;
    };
    // NaN becomes 0, positive infinity the largest finite value and negative infinity the lowest
    // finite value, for float, double and optional float alike.
    const Case cases[] = {
        {{nan_f, std::nan(""), nan_f}, {0.0f, 0.0, 0.0f}},
        {{inf_f, inf, inf_f}, {std::numeric_limits<float>::max(), std::numeric_limits<double>::max(),
                               std::numeric_limits<float>::max()}},
        {{-inf_f, -inf, -inf_f}, {std::numeric_limits<float>::lowest(), std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<float>::lowest()}},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const std::string text = json::to_text(c.in);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find("null"), std::string::npos);
        ASSERT_TRUE(lib::save_json(dir / "levels.json", c.in));
        Levels back = lib::load_json<Levels>(dir / "levels.json");
        // load_json sets an unreadable file aside under the .bad name. Its absence shows that the
        // written text read back.
        EXPECT_FALSE(std::filesystem::exists(dir / "levels.json.bad"));
        EXPECT_EQ(back.gain, c.out.gain);
        EXPECT_EQ(back.rate, c.out.rate);
        EXPECT_EQ(back.trim, c.out.trim);
    }
    // A double past the range of a float reads as the largest float, not as infinity.
    EXPECT_EQ(json::from_text<float>("1e300"), std::numeric_limits<float>::max());
    EXPECT_EQ(json::from_text<float>("-1e300"), std::numeric_limits<float>::lowest());
}

struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
};

// The streaming parse fed by a reader that gives at most `piece` bytes a call.
std::expected<json::Value, std::string> parse_in_pieces(const std::string& text, std::size_t piece) {
    std::size_t pos = 0;
    return json::parse_stream([&](char* buf, std::size_t size) -> std::ptrdiff_t {
        // Each call gives the smallest of what the reader asked for, the piece size and what is
        // left. A return of 0 at the end signals end of input.
        std::size_t n = std::min({size, piece, text.size() - pos});
        std::copy_n(text.data() + pos, n, buf);
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
    });
}

std::vector<ParseCase> strictness_cases() {
    std::string deep_ok, deep_bad;
    // Exactly max_depth nested arrays are accepted, and one more level is refused.
    for (int i = 0; i < json::max_depth; ++i) deep_ok += "[";
    for (int i = 0; i < json::max_depth; ++i) deep_ok += "]";
    for (int i = 0; i < json::max_depth + 1; ++i) deep_bad += "[";
    for (int i = 0; i < json::max_depth + 1; ++i) deep_bad += "]";
    return {
        {"empty object", "{}", true},
        {"empty text", "", false},
        {"only white space", "  \n\t ", false},
        {"trailing white space", "{} \r\n\t ", true},
        {"leading white space", " \n{}", true},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"text after document", "{} x", false},
        {"second document", "{}{}", false},
        {"trailing comma in object", "{\"a\":1,}", false},
        {"trailing comma in array", "[1,]", false},
        {"line comment", "{} // c", false},
        {"block comment", "/* c */ {}", false},
        {"vertical tab as white space", "\v{}", false},
        {"no-break space as white space", "\xC2\xA0{}", false},
        {"invalid UTF-8 in string", "[\"\xC3\x28\"]", false},
        {"overlong UTF-8", "[\"\xC0\xAF\"]", false},
        {"lone surrogate escape", "[\"\\ud800\"]", false},
        {"raw control character in string", "[\"a\x01\"]", false},
        {"single quotes", "['a']", false},
        {"nesting at the limit", deep_ok, true},
        {"nesting past the limit", deep_bad, false},
        {"duplicate keys parse (records decide)", "{\"a\":1,\"a\":2}", true},
        {"NUL byte after the document", std::string("{}\0xyz", 6), false},
        {"NUL byte as trailing padding", std::string("{}\0", 3), false},
        // Longer than the streaming parse's buffer: a token across its edge, a NUL far in.
        {"string across the buffer's edge", "[\"" + std::string(70000, 'x') + "\"]", true},
        {"NUL byte after a long document", "[\"" + std::string(70000, 'x') + "\"]" + std::string(1, '\0'), false},
        {"text after a long document", "[\"" + std::string(70000, 'x') + "\"] x", false},
    };
}

TEST(JsonParse, StrictnessTable) {
    for (const auto& c : strictness_cases()) {
        auto v = json::parse(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.name;
        // Each case is parsed whole and streamed in pieces of 1 byte, 4096 bytes and 1 MiB. The
        // streamed verdict must match the whole parse, and an accepted tree must write the same
        // text.
        for (std::size_t piece : {std::size_t(1), std::size_t(4096), std::size_t(1) << 20}) {
            auto streamed = parse_in_pieces(c.text, piece);
            EXPECT_EQ(streamed.has_value(), c.ok) << c.name << ", pieces of " << piece;
            if (v && streamed) {
                json::Writer a, b;
                a.value(*streamed);
                b.value(*v);
                EXPECT_EQ(a.text(), b.text()) << c.name;
            }
        }
    }
}

TEST(JsonParse, StreamReadErrorFailsTheParse) {
    bool first = true;
    // The first read gives a complete document. The next returns -1, and that read error fails the
    // parse even though the text already read was valid.
    auto v = json::parse_stream([&](char* buf, std::size_t) -> std::ptrdiff_t {
        if (!first) return -1;
        first = false;
        buf[0] = '{';
        buf[1] = '}';
        return 2;  // a whole document, then the error
    });
    EXPECT_FALSE(v);
}

// A tree built from the events, written in the pretty form, or "refused".
class TreeFromEvents final : public json::Events {
public:
    bool null() override { return add(json::Value(nullptr)); }
    bool boolean(bool b) override { return add(json::Value(b)); }
    bool integer(std::int64_t i) override { return add(json::Value(i)); }
    bool unsigned_integer(std::uint64_t u) override { return add(json::Value(u)); }
    bool floating(double d) override { return add(json::Value(d)); }
    bool string(std::string& s) override { return add(json::Value(std::move(s))); }
    bool begin_object() override {
        // Opening a container pushes it with an empty pending key. A key event fills that key in,
        // and the closing event pops the container and adds it to the one below.
        stack_.push_back({json::Value(json::Object{}), {}});
        return true;
    }
    bool key(std::string& k) override {
        stack_.back().second = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool begin_array() override {
        stack_.push_back({json::Value(json::Array{}), {}});
        return true;
    }
    bool end_array() override { return close(); }

    json::Value root;

private:
    bool close() {
        json::Value v = std::move(stack_.back().first);
        stack_.pop_back();
        return add(std::move(v));
    }
    bool add(json::Value v) {
        // With nothing open, the value is the whole document and becomes root.
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        auto& [top, key] = stack_.back();
        // Object members are appended with the pending key, so duplicates keep their order as in
        // the tree reader.
        if (auto* a = std::get_if<json::Array>(&top.data()))
            a->push_back(std::move(v));
        else
            std::get<json::Object>(top.data()).emplace_back(std::move(key), std::move(v));
        return true;
    }
    std::vector<std::pair<json::Value, std::string>> stack_;
};

std::string tree_text(const json::Value& v) {
    json::Writer w;
    w.value(v);
    return w.take();
}

std::string by_tree(std::string_view text) {
    auto v = json::parse(text);
    // "refused" stands for a failed parse, so two readers' results can be compared as plain text.
    return v ? tree_text(*v) : "refused";
}

std::string by_events(const std::vector<std::string>& pieces) {
    TreeFromEvents tree;
    return json::parse_events(pieces, tree) ? tree_text(tree.root) : "refused";
}

// The text whole, a byte a piece, and cut at a few places with empty pieces between.
std::vector<std::vector<std::string>> cuts(const std::string& text) {
    // The text is cut three ways: whole, one byte per piece, and three-byte pieces each followed
    // by an empty piece, which checks that a zero-length piece is handled.
    std::vector<std::vector<std::string>> out{{text}, {}, {}};
    for (char c : text) out[1].push_back(std::string(1, c));
    for (std::size_t i = 0; i < text.size(); i += 3) {
        out[2].push_back(text.substr(i, 3));
        out[2].push_back("");
    }
    return out;
}

TEST(JsonEvents, ReadExactlyWhatTheTreeReaderReads) {
    std::vector<ParseCase> cases = strictness_cases();
    const ParseCase more[] = {
        {"numbers", "[0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,"
                    "-9223372036854775809,1.5,-1.5e3,1E+2,2e-2,1e-400,-1e-400,4.9e-324]", true},
        {"number too large", "[1e400]", false},
        {"leading zero", "[01]", false},
        {"bare minus", "[-]", false},
        {"point without digits", "[1.]", false},
        {"exponent without digits", "[1e]", false},
        {"plus sign", "[+1]", false},
        {"escapes", R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00\u0000"])", true},
        {"bad escape", R"(["\x"])", false},
        {"short unicode escape", R"(["\u12"])", false},
        {"lone low surrogate", R"(["\udc00"])", false},
        {"high surrogate then text", R"(["\ud800a"])", false},
        {"UTF-8 of every length", "[\"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]", true},
        {"encoded surrogate", "[\"\xED\xA0\x80\"]", false},
        {"past U+10FFFF", "[\"\xF4\x90\x80\x80\"]", false},
        {"truncated sequence", "[\"\xE2\x82\"]", false},
        {"unterminated string", "[\"abc", false},
        {"literals", "[true,false,null]", true},
        {"misspelt literal", "[nul]", false},
        {"nested members", R"({"a":{"b":[1,{"c":null}]},"d":[]})", true},
        {"key not a string", "{1:2}", false},
        {"missing colon", R"({"a" 1})", false},
        {"missing comma", "[1 2]", false},
        {"a scalar alone", "\"x\"", true},
        {"a number alone", " 12 ", true},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const auto& c : cases) {
        // The tree reader's result is the reference. The event reader must accept and reject the
        // same texts and build the same tree, however the text is cut.
        const std::string expected = by_tree(c.text);
        EXPECT_EQ(expected != "refused", c.ok) << c.name;
        for (const auto& pieces : cuts(c.text)) EXPECT_EQ(by_events(pieces), expected) << c.name;
    }
    // Random texts of JSON's own characters agree too.
    std::mt19937 random(26);
    const std::string_view alphabet[] = {"{", "}", "[", "]", ",", ":", " ", "\"", "\"a\"", "1", "-", "0", ".",
                                         "e", "true", "null", "\\", "u", "\xC3", "\xA9", "\n", "9"};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Each text is 1 to 12 tokens long.
        const int n = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < n; ++k) text += alphabet[random() % std::size(alphabet)];
        EXPECT_EQ(by_events({text}), by_tree(text)) << text;
    }
}

// A reader that keeps nothing: what the reading itself holds.
class Discard final : public json::Events {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool integer(std::int64_t) override { return true; }
    bool unsigned_integer(std::uint64_t) override { return true; }
    bool floating(double) override { return true; }
    bool string(std::string& s) override {
        // Tracks the largest capacity of any string handed over, to show how the reader sized its
        // buffer.
        largest = std::max(largest, s.capacity());
        return true;
    }
    bool begin_object() override { return true; }
    bool key(std::string&) override { return true; }
    bool end_object() override { return true; }
    bool begin_array() override { return true; }
    bool end_array() override { return true; }
    std::size_t largest = 0;
};

TEST(JsonEvents, AStringIsHeldOnceAndSpaceNotAtAll) {
    // Eight megabytes of white space, and one string of eight megabytes.
    const std::size_t n = 8 << 20;
    const std::vector<std::string> spaces{"[1", std::string(n, ' '), "]"};
    const std::vector<std::string> one_string{"[\"", std::string(n, 'x'), "\"]"};
    Discard d;
    {
        test::HeapWatch heap(std::chrono::milliseconds(1));
        ASSERT_TRUE(json::parse_events(spaces, d));
        heap.stop();
        // White space is skipped without being stored, so the heap grows by less than 64 KiB
        // across 8 MiB of it.
        EXPECT_LT(heap.growth(), 64u * 1024);
    }
    test::HeapWatch heap(std::chrono::milliseconds(1));
    ASSERT_TRUE(json::parse_events(one_string, d));
    heap.stop();
    // A capacity of exactly n means the buffer was sized once, not grown by doubling. The heap
    // limit allows the string plus 64 KiB.
    EXPECT_EQ(d.largest, n);  // sized once, to the string's length
    EXPECT_LT(heap.growth(), n + 64 * 1024);
}

// Where the reader says it is at each event, and the byte just before that place.
class Places final : public json::Events {
public:
    explicit Places(const std::string& text) : text_(text) {}
    bool null() override { return at(); }
    bool boolean(bool) override { return at(); }
    bool integer(std::int64_t) override { return at(); }
    bool unsigned_integer(std::uint64_t) override { return at(); }
    bool floating(double) override { return at(); }
    bool string(std::string&) override { return at(); }
    bool begin_object() override { return at(); }
    bool key(std::string&) override { return at(); }
    bool end_object() override { return at(); }
    bool begin_array() override { return at(); }
    bool end_array() override { return at(); }

    std::vector<std::size_t> offsets;
    std::string last_bytes;

private:
    // Records where the reader says it is at each event, and the byte just before that place. '?'
    // is recorded when the offset is 0 or past the end of the text.
    bool at() {
        offsets.push_back(offset());
        last_bytes += offset() > 0 && offset() <= text_.size() ? text_[offset() - 1] : '?';
        return true;
    }
    const std::string& text_;
};

TEST(JsonEvents, OffsetIsTheBytesReadAtEachEvent) {
    const std::string text = "{\"ab\" : [\"plain\", \"t\\u00e9\\n\xC3\xA9\", 12, -3.5e1, true, null],\n  \"" +
                             std::string(5000, 'k') + "\": {\"\": []}, \"z\": \"" + std::string(9000, 'v') + "\"}";
    Places whole(text);
    ASSERT_TRUE(json::parse_events(std::vector<std::string>{text}, whole));
    // offset() reads 0 outside a parse.
    EXPECT_EQ(whole.offset(), 0u);  // only while a parse runs
    // Each event comes right after the last byte of its token, including the closing bracket or
    // brace of a container.
    EXPECT_EQ(whole.last_bytes, "{\"[\"\"2" "1" "el]\"{\"[]}\"\"}");
    // The last event's offset equals the text's length.
    EXPECT_EQ(whole.offsets.back(), text.size());
    for (const auto& pieces : cuts(text)) {
        Places cut(text);
        ASSERT_TRUE(json::parse_events(pieces, cut));
        // Offsets count bytes from the start of the whole text, not of the current piece, so every
        // way of cutting the text gives the same list.
        EXPECT_EQ(cut.offsets, whole.offsets) << pieces.size() << " pieces";
    }
}

// A text made as it is read (head, `count` copies of `fill`, tail), never held whole here; it
// counts the bytes it gives and the calls it answers.
struct MadeText {
    std::string head;
    std::size_t count;
    char fill;
    std::string tail;
    std::size_t given = 0;
    std::size_t calls = 0;

    std::size_t size() const { return head.size() + count + tail.size(); }
    // Serves the head, then count copies of fill, then the tail, from a running position. It
    // returns 0 once every byte has been given.
    std::ptrdiff_t read(char* buf, std::size_t size) {
        ++calls;
        std::size_t n = 0;
        for (; n < size && given < this->size(); ++n, ++given) {
            if (given < head.size())
                buf[n] = head[given];
            else if (given < head.size() + count)
                buf[n] = fill;
            else
                buf[n] = tail[given - head.size() - count];
        }
        return static_cast<std::ptrdiff_t>(n);
    }
};

TEST(JsonParse, AStoredFileIsReadAPieceAtATime) {
    // Sixteen megabytes of white space are never held, and a string of sixteen megabytes only
    // as it grows (its last doubling holds the old and the new buffer a moment): the text's
    // pieces are freed as the reader passes them. Each byte is asked for once, in reads of many
    // kilobytes.
    const std::size_t n = 16 << 20;
    struct Case {
        const char* name;
        MadeText text;
        std::size_t most_held;
    } cases[] = {
        {"white space", {"[1", n, ' ', "]"}, 256 * 1024},
        {"one long string", {"[\"", n, 'x', "\"]"}, 3 * n + 256 * 1024},
    };
    for (auto& c : cases) {
        test::HeapWatch heap(std::chrono::milliseconds(1));
        auto v = json::parse_stream([&](char* buf, std::size_t size) { return c.text.read(buf, size); });
        heap.stop();
        ASSERT_TRUE(v) << c.name << ": " << v.error();
        EXPECT_LT(heap.growth(), c.most_held) << c.name;
        // given equal to size means the parse read to the end exactly once. Fewer calls than size
        // / 4096 means the reads averaged more than 4096 bytes each.
        EXPECT_EQ(c.text.given, c.text.size()) << c.name;
        EXPECT_LT(c.text.calls, c.text.size() / 4096) << c.name;
    }
}

TEST(JsonParse, KeepsDuplicateMembersInOrder) {
    auto v = json::parse(R"({"x":1,"y":2,"x":3})");
    ASSERT_TRUE(v);
    const auto* o = v->as_object();
    ASSERT_TRUE(o);
    ASSERT_EQ(o->size(), 3u);
    // The object is a sequence of pairs, so a repeated key stays a separate member at its own
    // position.
    EXPECT_EQ((*o)[2].first, "x");
    EXPECT_EQ((*o)[2].second.as_u64(), 3u);
}

TEST(JsonRecord, ReadingRules) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    // A record accepts either an object or an array form. The array fills fields by position: a
    // short array leaves the remaining fields at their defaults, and a long one is refused. An
    // integer field refuses a fraction, even 1.0, and refuses a value outside its range.
    const Case cases[] = {
        {"missing keys take defaults", R"({"title":"t"})", true},
        {"unknown keys are skipped, even twice", R"({"title":"t","zz":[1,{}],"zz":null})", true},
        {"known key twice", R"({"title":"t","title":"u"})", false},
        {"null where not allowed", R"({"title":null})", false},
        {"null for an optional", R"({"count":null})", true},
        {"wrong type", R"({"on":1})", false},
        {"integer out of range", R"({"count":2147483648})", false},
        {"fraction for an integer", R"({"count":1.0})", false},
        {"array form in declared order", R"(["t",["a"],[],5,false])", true},
        {"array form cut short", R"(["t"])", true},
        {"array form too long", R"(["t",[],[],null,true,1])", false},
        {"not an object", R"("t")", false},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<Sample>(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error());
        // Reading a tree that is used up as it goes follows the same rules.
        auto tree = json::parse(c.text);
        ASSERT_TRUE(tree) << c.name;
        Sample owned;
        EXPECT_EQ(json::read_owned(std::move(*tree), owned).has_value(), c.ok) << c.name;
        if (r && c.ok) {
            EXPECT_EQ(json::to_text(owned), json::to_text(*r)) << c.name;
        }
    }
    auto arr = json::from_text<Sample>(R"(["t",["a"],[],5,false])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->tags, std::vector<std::string>{"a"});
    EXPECT_EQ(arr->count, 5);
    EXPECT_FALSE(arr->on);
    auto partial = json::from_text<Sample>(R"({"title":"t","zz":1})");
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->on);
    // Unknown keys are not kept, so writing the record again leaves them out.
    EXPECT_EQ(json::to_text(*partial).find("zz"), std::string::npos);
}

TEST(JsonRecord, MinusZeroIsNoUnsignedNumber) {
    // Signed fields read it as 0; an unsigned one refuses the minus sign.
    auto sample = json::from_text<Sample>(R"({"count":-0})");
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->count, 0);
    EXPECT_FALSE(json::from_text<Listed>(R"({"n":-0})"));
    EXPECT_FALSE(json::from_text<Listed>(R"({"n":-1})"));
    auto zero = json::from_text<Listed>(R"({"n":0})");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->n, 0u);
    auto v = json::parse("[-0, 0, -5]");
    ASSERT_TRUE(v);
    // -0 parses as Int but 0 as UInt. An unsigned field accepts only UInt, so "n": -0 is refused
    // while "count": -0 reads as 0.
    EXPECT_EQ((*v->as_array())[0].type(), json::Type::Int);
    EXPECT_EQ((*v->as_array())[1].type(), json::Type::UInt);
    EXPECT_EQ((*v->as_array())[2].as_i64(), -5);
}

TEST(JsonRecord, DuplicateRules) {
    // "A listed key given twice" against "a key given twice", for one object of each record.
    std::string many = "{";
    // 5000 distinct keys, followed either by a repeat of k2500 or by the listed key name. This
    // checks duplicate detection on a large object.
    for (int i = 0; i < 5000; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    std::string many_repeated = many + "\"k2500\":0}";
    many += "\"name\":\"x\"}";
    struct Case {
        const char* name;
        std::string text;
        bool listed_ok;
        bool any_ok;
    };
    // Keys are compared exactly, so differing case makes them distinct. A repeat inside the value
    // of an unknown key is not checked, since that value is skipped rather than read as a record.
    const Case cases[] = {
        {"no repeat", R"({"name":"a","n":1,"zz":null})", true, true},
        {"listed key twice, equal values", R"({"name":"a","name":"a"})", false, false},
        {"listed key twice, both null", R"({"n":null,"n":null})", false, false},
        {"unlisted key twice", R"({"name":"a","zz":1,"zz":1})", true, false},
        {"unlisted key twice, other values", R"({"zz":[1],"name":"a","zz":{}})", true, false},
        {"keys differing in case", R"({"name":"a","Name":"b","NAME":"c"})", true, true},
        {"escaped spelling of a repeated key", R"({"zz":1,"zz":2})", true, false},
        {"array form has no keys", R"(["a",1])", true, true},
        {"repeat inside a skipped value", R"({"name":"a","zz":{"q":1,"q":2}})", true, true},
        {"5000 distinct keys", many, true, true},
        {"5000 keys and one repeat", many_repeated, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::from_text<Listed>(c.text).has_value(), c.listed_ok) << c.name;
        EXPECT_EQ(json::from_text<Strict>(c.text).has_value(), c.any_ok) << c.name;
    }
    // The rule belongs to each record: a nested strict record refuses its own repeats.
    EXPECT_TRUE(json::from_text<Strict>(R"({"inner":[{"name":"a"}]})"));
    // The rule travels with the record type, so a Strict nested in an array inside a Strict
    // refuses its own repeated unknown key.
    EXPECT_FALSE(json::from_text<Strict>(R"({"inner":[{"name":"a","zz":1,"zz":2}]})"));
}

TEST(JsonRecord, OwnedTreeIsReleasedAsItIsRead) {
    auto tree = json::parse("[0, 1, 2, 3]");
    ASSERT_TRUE(tree);
    std::vector<Probe> owned;
    ASSERT_TRUE(json::read_owned(std::move(*tree), owned));
    ASSERT_EQ(owned.size(), 4u);
    // read_owned releases each element once it is read, so every Probe after the first finds the
    // one before it already null.
    for (std::size_t i = 0; i < owned.size(); ++i) EXPECT_EQ(owned[i].previous_gone, i > 0) << i;

    // A plain read leaves its tree whole, and so does one after read_owned.
    auto kept = json::parse("[0, 1, 2, 3]");
    ASSERT_TRUE(kept);
    std::vector<Probe> plain;
    // json::read takes the tree by reference and leaves every element in place.
    ASSERT_TRUE(json::read(*kept, plain));
    for (const auto& p : plain) EXPECT_FALSE(p.previous_gone);
    EXPECT_EQ(kept->as_array()->back().as_u64(), 3u);
}

TEST(JsonRecord, MapsRefuseDuplicateKeys) {
    // A map refuses a repeated key instead of keeping the first or the last value.
    EXPECT_FALSE((json::from_text<std::map<std::string, std::string>>(R"({"a":"1","a":"2"})")));
    auto m = json::from_text<std::map<std::string, std::string>>(R"({"b":"2","a":"1"})");
    ASSERT_TRUE(m);
    // A map is written in key order, not in the order it was read.
    EXPECT_EQ(json::to_text(*m), "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}");
}

}  // namespace
}  // namespace sm
