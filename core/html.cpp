/*
 * Parses HTML with gumbo into a tree owned by Document and finds elements in it with a small
 * subset of CSS selectors. Document::parse copies the text into Impl and parses that copy. Element
 * wraps a node pointer and reads the tag name, attributes and text straight from gumbo's output,
 * so each Element and each returned view is valid only while its Document lives. Selector::parse
 * turns selector text into a comma group of compound chains, and Document::select walks the
 * elements and keeps those that any chain matches.
 */
#include "core/html.hpp"

#include <gumbo.h>

#include "core/unicode.hpp"

namespace sm::html {

// Held behind a unique_ptr, so moving a Document leaves the source and the tree at the same
// addresses, and Elements and views taken before the move stay usable.
struct Document::Impl {
    std::string source;  // gumbo keeps pointers into the text
    GumboOutput* output = nullptr;

    ~Impl() {
        if (output) gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

namespace {

bool is_element(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

bool ascii_ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Known tags use gumbo's normalised name. For an unknown tag, gumbo_tag_from_original_text narrows
// the original text to the tag name, and only its ASCII letters are lowered. A piece with no data
// gives an empty name.
std::string Element::local_name() const {
    const GumboElement& el = node_->v.element;
    if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    return unicode::ascii_lower(std::string_view(piece.data ? piece.data : "", piece.length));
}

// Returns the first attribute whose name equals `name` byte for byte. The selector parser lowers
// the names it passes. The view points into the parsed tree.
std::optional<std::string_view> Element::attr(std::string_view name) const {
    const GumboVector& attrs = node_->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (name == a->name) return std::string_view(a->value);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string_view, std::string_view>> Element::attributes() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    const GumboVector& attrs = node_->v.element.attributes;
    out.reserve(attrs.length);
    for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out.emplace_back(a->name, a->value);
    }
    return out;
}

// Keeps a stack of (node, index of the next child) pairs and appends text, white-space and CDATA
// nodes in document order, skipping comments and other node types. A starting node that is not an
// element is popped at once, which gives an empty string.
std::string Element::text() const {
    // Iterative walk: pages can nest deeper than the stack would like.
    std::string out;
    std::vector<std::pair<const GumboNode*, unsigned>> stack{{node_, 0}};
    while (!stack.empty()) {
        auto& [n, next] = stack.back();
        if (!is_element(n) || next >= n->v.element.children.length) {
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(n->v.element.children.data[next++]);
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA: out += child->v.text.text; break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: stack.emplace_back(child, 0); break;
            default: break;
        }
    }
    return out;
}

// ---------------------------------------------------------------- selectors

namespace {

// Any byte from 0x80 up counts, so non-ASCII names pass through as their UTF-8 bytes.
bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

class SelectorParser {
public:
    explicit SelectorParser(std::string_view s) : s_(s) {}

    // Empty text, a trailing comma or any leftover character fails the whole group, so both "" and
    // "a," give nullopt.
    std::optional<std::vector<Selector::Complex>> run() {
        std::vector<Selector::Complex> group;
        for (;;) {
            skip_space();
            auto complex = parse_complex();
            if (!complex) return std::nullopt;
            group.push_back(std::move(*complex));
            skip_space();
            if (pos_ == s_.size()) return group;
            if (s_[pos_] != ',') return std::nullopt;
            ++pos_;
        }
    }

private:
    // Only space, tab and line feed count. A carriage return between two compounds therefore makes
    // the parse fail.
    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n')) ++pos_;
    }

    std::string ident() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && is_ident_char(s_[pos_])) ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

    // Compounds are separated only by white space, which is the descendant combinator. "div.a"
    // fails because nothing is skipped before the dot. "a > b" fails when the next compound would
    // start at '>'.
    std::optional<Selector::Complex> parse_complex() {
        Selector::Complex chain;
        for (;;) {
            auto compound = parse_compound();
            if (!compound) return std::nullopt;
            chain.push_back(std::move(*compound));
            std::size_t before = pos_;
            skip_space();
            if (pos_ == s_.size() || s_[pos_] == ',') return chain;
            if (pos_ == before) return std::nullopt;  // only the descendant combinator is known
        }
    }

    // Type and attribute names are lowered; ids and values are kept as written. A value must be in
    // double quotes and ends at the next quote, with no escapes. A later #id replaces an earlier
    // one, and an empty compound fails.
    std::optional<Selector::Compound> parse_compound() {
        Selector::Compound c;
        bool any = false;
        if (pos_ < s_.size() && s_[pos_] == '*') {
            ++pos_;
            any = true;
        } else if (pos_ < s_.size() && is_ident_char(s_[pos_])) {
            c.type = unicode::ascii_lower(ident());
            any = true;
        }
        while (pos_ < s_.size()) {
            if (s_[pos_] == '#') {
                ++pos_;
                std::string id = ident();
                if (id.empty()) return std::nullopt;
                c.id = std::move(id);
            } else if (s_[pos_] == '[') {
                ++pos_;
                Selector::Attr a;
                a.name = unicode::ascii_lower(ident());
                if (a.name.empty() || pos_ >= s_.size()) return std::nullopt;
                if (s_[pos_] == '=') {
                    ++pos_;
                    if (pos_ >= s_.size() || s_[pos_] != '"') return std::nullopt;
                    std::size_t close = s_.find('"', pos_ + 1);
                    if (close == std::string_view::npos) return std::nullopt;
                    a.value = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
                    pos_ = close + 1;
                }
                if (pos_ >= s_.size() || s_[pos_] != ']') return std::nullopt;
                ++pos_;
                c.attrs.push_back(std::move(a));
            } else {
                break;
            }
            any = true;
        }
        if (!any) return std::nullopt;
        return c;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

bool compound_matches(const Selector::Compound& c, const Element& e) {
    // Tag names compare without regard to ASCII case; ids and attribute values must match exactly.
    if (c.type && !ascii_ieq(*c.type, e.local_name())) return false;
    if (c.id) {
        auto id = e.attr("id");
        if (!id || *id != *c.id) return false;
    }
    for (const auto& a : c.attrs) {
        auto v = e.attr(a.name);
        if (!v) return false;
        if (a.value && *v != *a.value) return false;
    }
    return true;
}

// Skips parents that are not elements, such as the document node. Returns null once it passes the
// top of the tree.
const GumboNode* parent_element(const GumboNode* n) {
    for (const GumboNode* p = n->parent; p; p = p->parent)
        if (is_element(p)) return p;
    return nullptr;
}

// Right to left: the last compound on the element, each earlier one on some
// ancestor. Greedy ancestor matching is exact for descendant-only chains.
bool complex_matches(const Selector::Complex& chain, const Element& e) {
    if (!compound_matches(chain.back(), e)) return false;
    const GumboNode* n = e.node();
    // Counts i down from the second-to-last compound to the first. Each search starts above the
    // element that the previous compound matched. The chain is never empty, because the parser
    // returns no empty chain.
    for (std::size_t i = chain.size() - 1; i-- > 0;) {
        for (n = parent_element(n); n && !compound_matches(chain[i], Element(n)); n = parent_element(n)) {
        }
        if (!n) return false;
    }
    return true;
}

}  // namespace

std::optional<Selector> Selector::parse(std::string_view text) {
    auto group = SelectorParser(text).run();
    if (!group) return std::nullopt;
    Selector s;
    s.group_ = std::move(*group);
    return s;
}

bool Selector::matches(const Element& e) const {
    for (const auto& chain : group_)
        if (complex_matches(chain, e)) return true;
    return false;
}

// ---------------------------------------------------------------- document

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// The copy is made before parsing because the tree points into the bytes it was parsed from.
Document Document::parse(std::string_view text) {
    Document d;
    d.impl_ = std::make_unique<Impl>();
    d.impl_->source.assign(text);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // keep no error records: hostile pages would make many
    d.impl_->output = gumbo_parse_with_options(&options, d.impl_->source.data(), d.impl_->source.size());
    return d;
}

// Visits only elements, in pre-order with the root first; text and other nodes are skipped without
// a visit. A false return from visit ends the whole walk, not just that subtree. Nothing is
// visited when there is no output or root.
void Document::walk(bool (*visit)(const GumboInternalNode*, void*), void* ctx) const {
    if (!impl_->output || !impl_->output->root) return;
    std::vector<std::pair<const GumboNode*, unsigned>> stack;
    const GumboNode* root = impl_->output->root;
    if (!visit(root, ctx)) return;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        auto& [n, next] = stack.back();
        if (next >= n->v.element.children.length) {
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(n->v.element.children.data[next++]);
        if (!is_element(child)) continue;
        if (!visit(child, ctx)) return;
        stack.emplace_back(child, 0);
    }
}

// The callback always returns true, so every element is tested.
std::vector<Element> Document::select(const Selector& selector) const {
    std::vector<Element> out;
    for_each_element([&](Element e) {
        if (selector.matches(e)) out.push_back(e);
        return true;
    });
    return out;
}

// Selector text that does not parse gives an empty list, the same result as a selector that
// matches nothing.
std::vector<Element> Document::select(std::string_view selector) const {
    auto s = Selector::parse(selector);
    if (!s) return {};
    return select(*s);
}

}  // namespace sm::html
