#pragma once
// An HTML5 document tree (gumbo) with the small selector language the page
// readers use: type, "*", "#id", "[a]", "[a=\"v\"]", the descendant
// combinator and groups joined by ",". Matches come in document order.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct GumboInternalNode;

namespace sm::html {

class Selector;

// A handle to one element; valid while its Document lives.
class Element {
public:
    explicit Element(const GumboInternalNode* node) : node_(node) {}

    // The element's local name, ASCII lower case.
    std::string local_name() const;
    // The attribute's value as written; nothing when the element lacks it.
    std::optional<std::string_view> attr(std::string_view name) const;
    // Every attribute in the parser's order: name, value.
    std::vector<std::pair<std::string_view, std::string_view>> attributes() const;
    // The texts of all text nodes inside, joined in document order.
    std::string text() const;

    const GumboInternalNode* node() const { return node_; }

private:
    const GumboInternalNode* node_;
};

class Selector {
public:
    // Nothing when the text is outside the supported language.
    static std::optional<Selector> parse(std::string_view text);

    bool matches(const Element& e) const;

    struct Attr {
        std::string name;
        std::optional<std::string> value;
    };
    struct Compound {
        std::optional<std::string> type;  // absent for "*" or no type
        std::optional<std::string> id;
        std::vector<Attr> attrs;
    };
    // Each complex selector is a chain of compounds joined by descendant combinators.
    using Complex = std::vector<Compound>;

private:
    std::vector<Complex> group_;
};

class Document {
public:
    // Never fails: the HTML5 parser accepts any text. Only the part before
    // detail::safe_prefix_length is parsed.
    static Document parse(std::string_view text);

    // True when the text was cut short before parsing.
    bool truncated() const;

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    std::vector<Element> select(const Selector& selector) const;
    // For fixed selector texts; an unsupported text matches nothing.
    std::vector<Element> select(std::string_view selector) const;

    // Calls f on every element in document order; f returns false to stop.
    template <class F>
    void for_each_element(F&& f) const {
        using Fn = std::remove_reference_t<F>;
        walk([](const GumboInternalNode* n, void* ctx) { return (*static_cast<Fn*>(ctx))(Element(n)); }, &f);
    }

private:
    Document() = default;
    void walk(bool (*visit)(const GumboInternalNode*, void*), void* ctx) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace detail {
// The HTML parser slows down with the square of the nesting depth and of the
// number of attributes in one tag. This cheap pre-pass estimates both and
// gives the length of the text before the first tag that goes past either
// limit (the whole length when none does); real pages stay far below them.
inline constexpr std::size_t max_depth = 1024;
inline constexpr std::size_t max_attributes = 512;
std::size_t safe_prefix_length(std::string_view text);
}  // namespace detail

}  // namespace sm::html
