#include "core/net/html.hpp"

#include <gumbo.h>

#include <initializer_list>

#include "core/base/unicode.hpp"

namespace sm::html {

struct Document::Impl {
    std::string source;  // gumbo keeps pointers into the text
    GumboOutput* output = nullptr;
    bool truncated = false;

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

std::string Element::local_name() const {
    const GumboElement& el = node_->v.element;
    if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    return unicode::ascii_lower(std::string_view(piece.data ? piece.data : "", piece.length));
}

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

bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

class SelectorParser {
public:
    explicit SelectorParser(std::string_view s) : s_(s) {}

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
    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n')) ++pos_;
    }

    std::string ident() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && is_ident_char(s_[pos_])) ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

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

Document Document::parse(std::string_view text) {
    Document d;
    d.impl_ = std::make_unique<Impl>();
    std::size_t keep = detail::safe_prefix_length(text);
    d.impl_->truncated = keep < text.size();
    d.impl_->source.assign(text.substr(0, keep));
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // keep no error records: hostile pages would make many
    d.impl_->output = gumbo_parse_with_options(&options, d.impl_->source.data(), d.impl_->source.size());
    return d;
}

bool Document::truncated() const { return impl_->truncated; }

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

std::vector<Element> Document::select(const Selector& selector) const {
    std::vector<Element> out;
    for_each_element([&](Element e) {
        if (selector.matches(e)) out.push_back(e);
        return true;
    });
    return out;
}

std::vector<Element> Document::select(std::string_view selector) const {
    auto s = Selector::parse(selector);
    if (!s) return {};
    return select(*s);
}

// ---------------------------------------------------------------- pre-pass

namespace detail {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

// Elements whose text runs to their own end tag with no tags inside.
bool is_raw_text(std::string_view name) {
    return one_of(name, {"script", "style", "textarea", "title", "xmp", "noembed", "noframes", "iframe", "noscript"});
}

// Start tags that never deepen the tree for long: void elements and the ones
// that close an open sibling of their kind.
bool never_deepens(std::string_view name) {
    return one_of(name, {"area",  "base",     "br",     "col",   "embed", "hr",    "img",   "input", "link",
                         "meta",  "param",    "source", "track", "wbr",   "keygen", "p",    "li",    "dt",
                         "dd",    "option",   "optgroup", "tr",  "td",    "th",    "tbody", "thead", "tfoot",
                         "rb",    "rt",       "rp",     "rtc",   "colgroup", "caption", "head", "body", "html",
                         "a",     "nobr",     "button", "frame", "image"});
}

// HTML containers that "/>" does not close; in SVG and MathML "/>" does, so
// other names with "/>" count as closed.
bool stays_open_when_self_closed(std::string_view name) {
    return one_of(name, {"div", "span", "b", "i", "u", "s", "em", "strong", "font", "small", "big", "code",
                         "section", "article", "nav", "header", "footer", "main", "aside", "blockquote", "center",
                         "ul", "ol", "dl", "form", "fieldset", "table", "label", "select", "details", "figure",
                         "pre", "sub", "sup", "tt", "strike", "mark", "q", "abbr", "cite", "dfn", "kbd", "samp",
                         "var", "bdi", "bdo", "ins", "del", "object", "video", "audio", "picture", "map"});
}

// Position of the "</name" that ends a raw-text element, ASCII case ignored.
std::size_t find_end_tag(std::string_view s, std::size_t from, std::string_view name) {
    for (std::size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
        std::string_view rest = s.substr(at + 2);
        if (rest.size() >= name.size() && ascii_ieq(rest.substr(0, name.size()), name)) return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t safe_prefix_length(std::string_view s) {
    const std::size_t n = s.size();
    // Open elements by name: an end tag closes only what is open, as the parser
    // does, so stray end tags cannot hide the real depth.
    std::vector<std::string> open;
    std::size_t i = 0;
    while ((i = s.find('<', i)) != std::string_view::npos) {
        const std::size_t start = i;
        if (s.substr(i, 4) == "<!--") {
            std::size_t end = s.find("-->", i + 4);
            if (end == std::string_view::npos) return n;
            i = end + 3;
            continue;
        }
        if (i + 2 < n && s[i + 1] == '/' && is_alpha(s[i + 2])) {
            std::size_t j = i + 2;
            while (j < n && !is_space(s[j]) && s[j] != '>' && s[j] != '/') ++j;
            std::string name = unicode::ascii_lower(s.substr(i + 2, j - i - 2));
            for (std::size_t k = open.size(); k > 0; --k)
                if (open[k - 1] == name) {
                    open.resize(k - 1);
                    break;
                }
            i = j;
            continue;
        }
        if (i + 1 >= n || !is_alpha(s[i + 1])) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && !is_space(s[j]) && s[j] != '>' && s[j] != '/') ++j;
        std::string name = unicode::ascii_lower(s.substr(i + 1, j - i - 1));
        std::size_t attributes = 0;
        bool between = true;
        bool self_closing = false;
        std::size_t k = j;
        for (; k < n && s[k] != '>'; ++k) {
            char c = s[k];
            if (c == '"' || c == '\'') {
                std::size_t close = s.find(c, k + 1);
                if (close == std::string_view::npos) return n;
                k = close;
                between = false;
                continue;
            }
            if (is_space(c) || c == '/') {
                between = true;
                continue;
            }
            if (between && c != '=') {
                if (++attributes > max_attributes) return start;
            }
            between = false;
        }
        if (k >= n) return n;
        self_closing = s[k - 1] == '/';
        i = k + 1;
        if (name == "plaintext") return n;  // the rest of the page is text
        if (is_raw_text(name)) {
            std::size_t end = find_end_tag(s, i, name);
            if (end == std::string_view::npos) return n;
            i = end;
            continue;
        }
        if (never_deepens(name)) continue;
        if (self_closing && !stays_open_when_self_closed(name)) continue;
        open.push_back(std::move(name));
        if (open.size() > max_depth) return start;
    }
    return n;
}

}  // namespace detail

}  // namespace sm::html
