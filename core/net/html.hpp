#pragma once
// An HTML5 document tree (gumbo) with the small selector language the page
// readers use: type, "*", "#id", ".class" (one token of the class list),
// "[a]", "[a=\"v\"]" or "[a=v]", ":not(compound)", the descendant combinator
// and groups joined by ",". Matches come in document order, found
// in one walk of the tree whatever the nesting.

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
    // The same, spending one unit of the budget per node visited and per byte
    // taken; nothing once the budget is spent. Elements may nest, so texts of
    // many elements can add up to far more than the page: a caller reading
    // many shares one budget, sized by the page.
    std::optional<std::string> text(std::size_t& budget) const;

    // The descendants (not the element itself) that match, in document
    // order; ancestors of the element count for descendant combinators.
    // Descendants matching `fence` (a group of single compounds) are neither
    // matched nor entered, so that rows nested in rows are each searched
    // once, keeping a page's readers linear.
    std::vector<Element> select(const Selector& selector, const Selector* fence = nullptr) const;
    // The first such descendant; the walk stops there.
    std::optional<Element> select_first(const Selector& selector, const Selector* fence = nullptr) const;

    const GumboInternalNode* node() const { return node_; }

private:
    const GumboInternalNode* node_;
};

class Selector {
public:
    // Nothing when the text is outside the supported language.
    static std::optional<Selector> parse(std::string_view text);

    struct Attr {
        std::string name;
        std::optional<std::string> value;
    };
    struct Compound {
        std::optional<std::string> type;  // absent for "*" or no type
        std::optional<std::string> id;
        std::vector<std::string> classes;
        std::vector<Attr> attrs;
        std::vector<Compound> nots;  // each must not match
    };
    // Each complex selector is a chain of compounds joined by descendant combinators.
    using Complex = std::vector<Compound>;

    const std::vector<Complex>& group() const { return group_; }

private:
    friend class Document;
    std::vector<Complex> group_;
};

class Document {
public:
    // Never fails: the HTML5 parser accepts any text. Only the part before
    // detail::safe_prefix_length is parsed, and less when the tree would be
    // deeper than detail::max_depth or the parser's memory would pass a bound
    // proportional to the text.
    static Document parse(std::string_view text);

    // True when the text was cut short.
    bool truncated() const;
    // The work spent on this document so far: bytes examined before parsing,
    // bytes the parser allocated, and element tests of the selections.
    std::size_t work() const;
    // The deepest nesting of elements in the tree.
    std::size_t depth() const;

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
// Compound tests made by selector matching on this thread so far; tests
// read it to show that matching stays linear in the page.
std::size_t& match_steps();

// The HTML parser slows down with the product of the nesting depth and the
// number of tags, and with the square of the number of attributes in one tag;
// its own clean-up recurses once per level. So no tree is deeper than
// max_depth: the parse is watched, and an element deeper stops it and the text
// is parsed again up to that element. And a cheap pre-pass gives the length of
// the text before the first tag with more than max_attributes (the whole
// length when none has); real pages stay far below both. `work`, when given,
// receives the bytes examined.
inline constexpr std::size_t max_depth = 1024;
inline constexpr std::size_t max_attributes = 512;
std::size_t safe_prefix_length(std::string_view text, std::size_t* work = nullptr);

// The parser may allocate this many bytes per byte of text, plus the slack;
// dense real pages take a little over half of it. A page that needs more is
// parsed again in half the length, and so on: all tries together allocate at
// most twice the first bound plus the slack once a try.
inline constexpr std::size_t parser_bytes_per_byte = 128;
inline constexpr std::size_t parser_bytes_slack = 64 * 1024;
}  // namespace detail

}  // namespace sm::html
