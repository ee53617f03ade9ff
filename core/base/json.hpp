#pragma once
// The strict JSON reader and the pretty writer shared by every stored file
// and every directory answer.
//
// Reading goes text -> Value (strict parse) -> record (Codec<T>::read).
// Objects keep every member in order, duplicates included, so a record can
// refuse a known key given twice while skipping unknown ones.
// Writing goes record -> Writer (the pretty form) -> text.
//
// A record declares its fields once, for both directions:
//   template <> struct json::Record<Foo> {
//       static constexpr auto fields = std::make_tuple(
//           json::field("name", &Foo::name), json::field("info", &Foo::info, json::omit_absent));
//       // optional: refuse any key given twice, not only a listed one
//       static constexpr auto duplicates = json::Duplicates::any;
//   };

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sm::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };

// A parsed JSON value. Integers written with a minus sign are Int (-0
// included), the others UInt; a number written with a fraction or an
// exponent is Float.
class Value {
public:
    using Data = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>;

    Value() : data_(nullptr) {}
    Value(Data d) : data_(std::move(d)) {}

    Type type() const { return static_cast<Type>(data_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_integer() const { return type() == Type::Int || type() == Type::UInt; }
    bool is_number() const { return is_integer() || type() == Type::Float; }

    const bool* as_bool() const { return std::get_if<bool>(&data_); }
    const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    std::optional<std::int64_t> as_i64() const;
    std::optional<std::uint64_t> as_u64() const;
    std::optional<double> as_double() const;

    // The first member with this key, or null when there is none.
    const Value* find(std::string_view key) const;

    const Data& data() const { return data_; }
    Data& data() { return data_; }

private:
    Data data_;
};

// The deepest nesting of arrays and objects the reader accepts.
inline constexpr int max_depth = 127;

// Strict parse: UTF-8 only, no byte-order mark, no comments or trailing
// commas, only space, tab, CR and LF as white space, nothing after the
// document, at most max_depth levels. The error is a short description.
std::expected<Value, std::string> parse(std::string_view text);

// The same strict parse of text that arrives in pieces, as from a file: it
// is held in pieces, never joined, while the tree is made. `read` fills up
// to `size` bytes of `buf` and gives their count, 0 at the end, or a
// negative number on a read error (which fails the parse).
std::expected<Value, std::string> parse_stream(const std::function<std::ptrdiff_t(char* buf, std::size_t size)>& read);

// What a streaming reader receives while a text is parsed, for readers that
// fill their records straight from the text instead of from a Value tree (a
// catalogue of many megabytes). Each returns false to stop the parse.
// Numbers come as in Value: a minus sign gives integer(), other integers
// unsigned_integer(), a fraction, an exponent or more than 64 bits floating().
class Events {
public:
    virtual ~Events() = default;
    virtual bool null() = 0;
    virtual bool boolean(bool value) = 0;
    virtual bool integer(std::int64_t value) = 0;
    virtual bool unsigned_integer(std::uint64_t value) = 0;
    virtual bool floating(double value) = 0;
    virtual bool string(std::string& value) = 0;  // may be moved from
    virtual bool begin_object() = 0;
    virtual bool key(std::string& key) = 0;  // may be moved from
    virtual bool end_object() = 0;
    virtual bool begin_array() = 0;
    virtual bool end_array() = 0;

    // Bytes of the text read so far while a parse runs (0 outside one): a handler may size what
    // it fills by what is left of the text.
    std::size_t offset() const { return place_ ? *place_ : 0; }
    // For the reader: where it keeps its count, or null when it is done.
    void follow(const std::size_t* place) { place_ = place; }

private:
    const std::size_t* place_ = nullptr;
};

// The strict parse of parse() over a text held in pieces (a body read in
// chunks, never joined), reporting events instead of building a tree. The
// error is a short description; "stopped" when a handler returned false.
std::expected<void, std::string> parse_events(std::span<const std::string> pieces, Events& events);

// The same strict parse of a text read in pieces as parse_stream() does it,
// reporting events: a stored file read straight into its record.
std::expected<void, std::string> parse_stream_events(const std::function<std::ptrdiff_t(char* buf, std::size_t size)>& read,
                                                     Events& events);

// The pretty writer: two-space indent, "key": value, {} and [] when empty,
// no final line break.
class Writer {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);
    void string(std::string_view s);
    void integer(std::int64_t v);
    void uinteger(std::uint64_t v);
    void number(double v);
    void number_f32(float v);
    void boolean(bool v);
    void null();
    // A whole parsed value, written in the same pretty form.
    void value(const Value& v);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent();
    struct Level {
        bool empty = true;
    };
    std::string out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

void escape_into(std::string& out, std::string_view s);

// ---------------------------------------------------------------- codecs

using ReadStatus = std::expected<void, std::string>;

inline std::unexpected<std::string> read_error(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

template <class T, class Enable = void>
struct Codec;

template <class T>
ReadStatus read(const Value& v, T& out) {
    return Codec<T>::read(v, out);
}

namespace detail {

// Set while read_owned reads a tree that it was handed: the loops over
// arrays and objects below release each element once it has been read.
inline thread_local bool release_as_read = false;

inline void done_with(const Value& v) {
    // Only ever set for a tree that read_owned owns, so it is not const.
    if (release_as_read) const_cast<Value&>(v) = Value();
}

}  // namespace detail

// read() of a tree that is used up by the reading: each element is freed as
// soon as it has been read, so a large document's tree shrinks while its
// record grows and the two are never both whole in memory. Only for records
// whose readers look at each element once (the stored files): a reader that
// tried one array or object two ways would find it emptied the second time.
template <class T>
ReadStatus read_owned(Value tree, T& out) {
    struct Release {
        bool before = std::exchange(detail::release_as_read, true);
        ~Release() { detail::release_as_read = before; }
    } release;
    return read(tree, out);
}

template <class T>
void write(Writer& w, const T& value) {
    Codec<T>::write(w, value);
}

template <>
struct Codec<bool> {
    static ReadStatus read(const Value& v, bool& out);
    static void write(Writer& w, bool b) { w.boolean(b); }
};

template <>
struct Codec<std::string> {
    static ReadStatus read(const Value& v, std::string& out);
    static void write(Writer& w, const std::string& s) { w.string(s); }
};

// Integers: a JSON integer inside the type's range; no fraction, no exponent, no string.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static ReadStatus read(const Value& v, T& out) {
        if constexpr (std::is_signed_v<T>) {
            auto i = v.as_i64();
            if (!i || *i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                *i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return read_error("expected an integer in range");
            out = static_cast<T>(*i);
        } else {
            auto u = v.as_u64();
            if (!u || *u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return read_error("expected an integer in range");
            out = static_cast<T>(*u);
        }
        return {};
    }
    static void write(Writer& w, T value) {
        if constexpr (std::is_signed_v<T>)
            w.integer(value);
        else
            w.uinteger(value);
    }
};

template <>
struct Codec<double> {
    static ReadStatus read(const Value& v, double& out);
    static void write(Writer& w, double d) { w.number(d); }
};

template <>
struct Codec<float> {
    static ReadStatus read(const Value& v, float& out);
    static void write(Writer& w, float f) { w.number_f32(f); }
};

// An absent optional is written as null; null reads as absent.
template <class T>
struct Codec<std::optional<T>> {
    static ReadStatus read(const Value& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        T tmp{};
        if (auto r = json::read(v, tmp); !r) return r;
        out = std::move(tmp);
        return {};
    }
    static void write(Writer& w, const std::optional<T>& value) {
        if (value)
            json::write(w, *value);
        else
            w.null();
    }
};

// "[i]: " before an element's error; out of line, where g++ 12 at -O3 sees no false -Wrestrict.
std::string element_error(std::size_t index, const std::string& error);

template <class T>
struct Codec<std::vector<T>> {
    static ReadStatus read(const Value& v, std::vector<T>& out) {
        const Array* a = v.as_array();
        if (!a) return read_error("expected an array");
        std::vector<T> tmp;
        tmp.reserve(a->size());
        for (std::size_t i = 0; i < a->size(); ++i) {
            T item{};
            if (auto r = json::read((*a)[i], item); !r) return read_error(element_error(i, r.error()));
            detail::done_with((*a)[i]);
            tmp.push_back(std::move(item));
        }
        out = std::move(tmp);
        return {};
    }
    static void write(Writer& w, const std::vector<T>& items) {
        w.begin_array();
        for (const auto& item : items) json::write(w, item);
        w.end_array();
    }
};

// A JSON object with free keys; a key given twice is an error.
template <class T>
struct Codec<std::map<std::string, T>> {
    static ReadStatus read(const Value& v, std::map<std::string, T>& out) {
        const Object* o = v.as_object();
        if (!o) return read_error("expected an object");
        std::map<std::string, T> tmp;
        for (const auto& [k, item] : *o) {
            T value{};
            if (auto r = json::read(item, value); !r) return read_error(k + ": " + r.error());
            detail::done_with(item);
            if (!tmp.emplace(k, std::move(value)).second) return read_error("duplicate key " + k);
        }
        out = std::move(tmp);
        return {};
    }
    static void write(Writer& w, const std::map<std::string, T>& items) {
        w.begin_object();
        for (const auto& [k, value] : items) {
            w.key(k);
            json::write(w, value);
        }
        w.end_object();
    }
};

// ---------------------------------------------------------------- enumerations

// Specialise with: static constexpr std::array<std::pair<E, std::string_view>, N> names{...};
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

template <NamedEnum E>
std::optional<E> enum_from_name(std::string_view name) {
    for (const auto& [value, n] : EnumNames<E>::names)
        if (n == name) return value;
    return std::nullopt;
}

template <NamedEnum E>
std::string_view enum_name(E value) {
    for (const auto& [v, n] : EnumNames<E>::names)
        if (v == value) return n;
    return {};
}

// The name of an enumeration given as "Name" or as {"Name": null}.
std::optional<std::string_view> enum_value_name(const Value& v);

template <NamedEnum E>
struct Codec<E> {
    static ReadStatus read(const Value& v, E& out) {
        auto name = enum_value_name(v);
        if (!name) return read_error("expected an enumeration name");
        auto e = enum_from_name<E>(*name);
        if (!e) return read_error("unknown name " + std::string(*name));
        out = *e;
        return {};
    }
    static void write(Writer& w, E value) { w.string(enum_name(value)); }
};

// ---------------------------------------------------------------- records

template <class T>
struct Record;

template <class T>
concept IsRecord = requires { Record<T>::fields; };

// Which keys given twice in one object make a record unreadable: only the
// keys it lists (the default) or any key at all, skipped ones included.
enum class Duplicates { listed, any };

template <class T>
constexpr Duplicates duplicate_rule() {
    if constexpr (requires { Record<T>::duplicates; })
        return Record<T>::duplicates;
    else
        return Duplicates::listed;
}

// The first key (in sorted order) that the object holds more than once, or
// null. Linear in the keys' bytes times the logarithm of their number.
const std::string* repeated_key(const Object& obj);

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    // When set and true for the value, the key is left out on writing.
    bool (*omit)(const M&) = nullptr;
    // When set, used for this one field in place of Codec<M>.
    ReadStatus (*read_fn)(const Value&, M&) = nullptr;
    void (*write_fn)(Writer&, const M&) = nullptr;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, bool (*omit)(const M&) = nullptr) {
    return Field<T, M>{key, member, omit};
}

// A field read and written by its own functions (a null one falls back to Codec<M>;
// a type without a Codec must be given both).
template <class T, class M>
constexpr Field<T, M> field_with(std::string_view key, M T::*member, ReadStatus (*read_fn)(const Value&, M&),
                                 void (*write_fn)(Writer&, const M&) = nullptr) {
    return Field<T, M>{key, member, nullptr, read_fn, write_fn};
}

namespace detail {

template <class M>
concept HasCodec = requires(const Value& v, M& m) { Codec<M>::read(v, m); };

template <class T, class M>
ReadStatus read_field(const Field<T, M>& f, const Value& v, T& out) {
    if (f.read_fn) return f.read_fn(v, out.*(f.member));
    if constexpr (HasCodec<M>)
        return json::read(v, out.*(f.member));
    else
        return read_error("no reader");
}

template <class T, class M>
void write_field(const Field<T, M>& f, Writer& w, const M& m) {
    if (f.write_fn)
        f.write_fn(w, m);
    else if constexpr (HasCodec<M>)
        json::write(w, m);
    else
        w.null();  // keeps the text well-formed if a writer was forgotten
}

}  // namespace detail

// Omission rules for Field::omit.
template <class M>
constexpr bool omit_absent(const std::optional<M>& v) {
    return !v.has_value();
}
template <class M>
constexpr bool omit_empty(const M& v) {
    return v.empty();
}

namespace detail {

template <class T, class Tuple, std::size_t... I>
ReadStatus read_record_object(const Object& obj, T& out, const Tuple& fields, std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(I);
    std::array<bool, n> seen{};
    for (const auto& [k, v] : obj) {
        ReadStatus status;
        bool known = false;
        (
            [&] {
                const auto& f = std::get<I>(fields);
                if (known || k != f.key) return;
                known = true;
                if (seen[I]) {
                    status = read_error("duplicate key " + k);
                    return;
                }
                seen[I] = true;
                status = read_field(f, v, out);
                if (!status) status = read_error(k + ": " + status.error());
                detail::done_with(v);
            }(),
            ...);
        if (!status) return status;
    }
    return {};
}

template <class T, class Tuple, std::size_t... I>
ReadStatus read_record_array(const Array& arr, T& out, const Tuple& fields, std::index_sequence<I...>) {
    if (arr.size() > sizeof...(I)) return read_error("too many values");
    ReadStatus status;
    (
        [&] {
            if (!status || I >= arr.size()) return;
            const auto& f = std::get<I>(fields);
            status = read_field(f, arr[I], out);
            if (!status) status = read_error(std::string(f.key) + ": " + status.error());
            detail::done_with(arr[I]);
        }(),
        ...);
    return status;
}

}  // namespace detail

// Which forms a record reads from: an object or an array of its values
// (the default), or an object only (`static constexpr auto form =
// json::Form::object;` in its Record).
enum class Form { object_or_array, object };

template <class T>
constexpr Form record_form() {
    if constexpr (requires { Record<T>::form; })
        return Record<T>::form;
    else
        return Form::object_or_array;
}

// Reads the fields of a record into `out`, which holds the defaults for
// missing keys. Accepts an object (unknown keys skipped, a key twice refused
// by the record's duplicate rule, each key of the Record's optional
// `required` list present) or, unless the record asks for objects only, an
// array of the values in declared order.
template <class T>
ReadStatus read_fields(const Value& v, T& out) {
    constexpr auto& fields = Record<T>::fields;
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    if (const Object* o = v.as_object()) {
        if constexpr (duplicate_rule<T>() == Duplicates::any) {
            if (const std::string* k = repeated_key(*o)) return read_error("duplicate key " + *k);
        }
        if constexpr (requires { Record<T>::required; }) {
            for (std::string_view key : Record<T>::required)
                if (!v.find(key)) return read_error("missing " + std::string(key));
        }
        return detail::read_record_object(*o, out, fields, std::make_index_sequence<n>{});
    }
    if constexpr (record_form<T>() == Form::object_or_array) {
        if (const Array* a = v.as_array())
            return detail::read_record_array(*a, out, fields, std::make_index_sequence<n>{});
    }
    return read_error("expected an object");
}

// Writes the members of a record (without the braces), in declared order.
template <class T>
void write_fields(Writer& w, const T& value) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& m = value.*(f.member);
                    if (f.omit && f.omit(m)) return;
                    w.key(f.key);
                    detail::write_field(f, w, m);
                }(),
                ...);
        },
        Record<T>::fields);
}

template <IsRecord T>
struct Codec<T> {
    static ReadStatus read(const Value& v, T& out) {
        T tmp{};
        if (auto r = read_fields(v, tmp); !r) return r;
        if constexpr (requires(T& t) { Record<T>::after_read(t); }) {
            if (auto r = Record<T>::after_read(tmp); !r) return r;
        }
        out = std::move(tmp);
        return {};
    }
    static void write(Writer& w, const T& value) {
        w.begin_object();
        write_fields(w, value);
        w.end_object();
    }
};

// ---------------------------------------------------------------- whole documents

// Parses text and reads it into a T.
template <class T>
std::expected<T, std::string> from_text(std::string_view text) {
    auto v = parse(text);
    if (!v) return std::unexpected(v.error());
    T out{};
    if (auto r = json::read(*v, out); !r) return std::unexpected(r.error());
    return out;
}

// The pretty form of a value.
template <class T>
std::string to_text(const T& value) {
    Writer w;
    json::write(w, value);
    return w.take();
}

}  // namespace sm::json
