// The HTML tree over gumbo, bounded by a heap that counts bytes, a depth watch and a pre-pass over the text.

#include "core/net/html.hpp"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/base/unicode.hpp"
#include "core/net/html_document.hpp"

namespace sm::html {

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
    std::size_t unbounded = static_cast<std::size_t>(-1);
    return *text(unbounded);
}

std::optional<std::string> Element::text(std::size_t& budget) const {
    // Iterative walk: pages can nest deeper than the stack would like.
    std::string out;
    std::vector<std::pair<const GumboNode*, unsigned>> stack{{node_, 0}};
    while (!stack.empty()) {
        auto& [n, next] = stack.back();
        if (next >= children_of(n).length) {
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(children_of(n).data[next++]);
        std::string_view piece;
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA: piece = child->v.text.text; break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: stack.emplace_back(child, 0); break;
            default: break;
        }
        if (budget < 1 + piece.size()) {
            budget = 0;
            return std::nullopt;
        }
        budget -= 1 + piece.size();
        out += piece;
    }
    return out;
}

// ---------------------------------------------------------------- document

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

namespace {

// Where in the text the first element deeper than the bound began; nothing
// when none is. The walk is counted in `work`.
std::optional<std::size_t> first_too_deep(const GumboOutput* output, std::size_t bound, std::size_t& work) {
    if (!output || !output->root) return std::nullopt;
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{output->root, 1}};
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        ++work;
        if (depth > bound) return n->v.element.start_pos.offset;
        const GumboVector& children = children_of(n);
        for (unsigned i = children.length; i-- > 0;) {
            auto* c = static_cast<const GumboNode*>(children.data[i]);
            if (is_element(c)) stack.emplace_back(c, depth + 1);
        }
    }
    return std::nullopt;
}

ParserHeap::Outcome parse_within(ParserHeap& heap, std::size_t budget, std::string_view text,
                                 GumboOutput*& output) {
    // The watch counts the document as one level, html as the next.
    heap.reset(budget, detail::max_depth + 1);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // keep no error records: hostile pages would make many
    options.allocator = &ParserHeap::allocate;
    options.deallocator = &ParserHeap::deallocate;
    options.userdata = &heap;
    std::jmp_buf abandon;
    heap.abandon = &abandon;
    if (setjmp(abandon) != 0) return heap.outcome;  // nothing here needs undoing: the caller frees the heap
    output = gumbo_parse_with_options(&options, text.data(), text.size());
    heap.abandon = nullptr;
    return ParserHeap::Outcome::Done;
}

}  // namespace

Document Document::parse(std::string_view text) {
    Document d;
    d.impl_ = std::make_unique<Impl>();
    Impl& impl = *d.impl_;
    std::size_t keep = detail::safe_prefix_length(text, &impl.prepass_work);
    impl.source.assign(text.substr(0, keep));
    for (int cuts = 0;;) {
        // Some pages make the parser copy the same element over and over, at a
        // cost no nesting bound shows: past its memory bound, half the part is
        // tried. A tree that grows too deep is cut before its first element
        // too deep; the check after the parse catches elements moved deeper
        // after they were made.
        const std::size_t budget = detail::parser_bytes_per_byte * keep + detail::parser_bytes_slack;
        const std::string_view part = std::string_view(impl.source).substr(0, keep);
        const auto outcome = parse_within(impl.heap, budget, part, impl.output);
        if (outcome == ParserHeap::Outcome::OverBudget) {
            keep /= 2;
        } else {
            const std::optional<std::size_t> cut =
                outcome == ParserHeap::Outcome::TooDeep
                    ? impl.heap.too_deep_at
                    : first_too_deep(impl.output, detail::max_depth, impl.prepass_work);
            if (!cut) break;
            keep = *cut < keep && cuts++ < 8 ? *cut : keep / 2;
        }
        impl.heap.abandon = nullptr;
        impl.heap.release();
        impl.output = nullptr;
    }
    impl.source.resize(keep);  // gumbo points into the first `keep` bytes, which stay where they are
    impl.truncated = keep < text.size();
    return d;
}

bool Document::truncated() const { return impl_->truncated; }

std::size_t Document::work() const {
    return impl_->prepass_work + impl_->heap.allocated() + impl_->select_work;
}

std::size_t Document::depth() const {
    std::size_t deepest = 0;
    if (!impl_->output || !impl_->output->root) return 0;
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{impl_->output->root, 1}};
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, d);
        const GumboVector& children = children_of(n);
        for (unsigned i = 0; i < children.length; ++i) {
            auto* c = static_cast<const GumboNode*>(children.data[i]);
            if (is_element(c)) stack.emplace_back(c, d + 1);
        }
    }
    return deepest;
}

void Document::walk(bool (*visit)(const GumboInternalNode*, void*), void* ctx) const {
    if (!impl_->output || !impl_->output->root) return;
    std::vector<std::pair<const GumboNode*, unsigned>> stack;
    const GumboNode* root = impl_->output->root;
    if (!visit(root, ctx)) return;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        auto& [n, next] = stack.back();
        if (next >= children_of(n).length) {
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(children_of(n).data[next++]);
        if (!is_element(child)) continue;
        if (!visit(child, ctx)) return;
        stack.emplace_back(child, 0);
    }
}

// ---------------------------------------------------------------- pre-pass

namespace detail {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// White space as the HTML tokenizer knows it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One tag: where its name ends, where it ends, whether it closes itself and
// how many attributes it has. Attribute values are quoted only right after
// "=", as the tokenizer reads them.
struct Tag {
    std::size_t name_end = 0;
    std::size_t close = std::string_view::npos;  // the ">"; npos when the text ends inside the tag
    bool self_closing = false;
    std::size_t attributes = 0;
};

Tag read_tag(std::string_view s, std::size_t name_start) {
    const std::size_t n = s.size();
    Tag tag;
    std::size_t k = name_start;
    while (k < n && !is_space(s[k]) && s[k] != '/' && s[k] != '>') ++k;
    tag.name_end = k;
    for (;;) {
        while (k < n && is_space(s[k])) ++k;
        if (k >= n) return tag;
        if (s[k] == '>') {
            tag.close = k;
            return tag;
        }
        if (s[k] == '/') {
            ++k;
            if (k < n && s[k] == '>') {
                tag.self_closing = true;
                tag.close = k;
                return tag;
            }
            continue;
        }
        ++tag.attributes;
        ++k;  // the first character of a name may be "="
        while (k < n && !is_space(s[k]) && s[k] != '/' && s[k] != '>' && s[k] != '=') ++k;
        while (k < n && is_space(s[k])) ++k;
        if (k < n && s[k] == '=') {
            ++k;
            while (k < n && is_space(s[k])) ++k;
            if (k >= n) return tag;
            if (s[k] == '"' || s[k] == '\'') {
                const std::size_t q = s.find(s[k], k + 1);
                if (q == std::string_view::npos) return tag;
                k = q + 1;
            } else {
                while (k < n && !is_space(s[k]) && s[k] != '>') ++k;
            }
        }
    }
}

bool ends_tag_name(std::string_view s, std::size_t at) {
    return at >= s.size() || is_space(s[at]) || s[at] == '/' || s[at] == '>';
}

bool starts_tag(std::string_view s, std::size_t at, std::string_view open, std::string_view name) {
    const std::size_t name_at = at + open.size();
    return s.substr(at, open.size()) == open && s.size() >= name_at + name.size() &&
           ascii_ieq(s.substr(name_at, name.size()), name) && ends_tag_name(s, name_at + name.size());
}

// The "</name" that ends raw text, its name followed by what ends a tag name.
std::size_t find_end_tag(std::string_view s, std::size_t from, std::string_view name) {
    for (std::size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2))
        if (starts_tag(s, at, "</", name)) return at;
    return std::string_view::npos;
}

// The end of a script: "<!--" escapes the text, a "<script" inside an escape
// escapes it twice, and only an end tag outside a double escape ends it.
std::size_t find_script_end(std::string_view s, std::size_t from) {
    enum { Data, Escaped, DoubleEscaped } state = Data;
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '<') {
            if (state == Data && s.substr(i, 4) == "<!--") {
                state = Escaped;
                i += 3;
            } else if (state != DoubleEscaped && starts_tag(s, i, "</", "script")) {
                return i;
            } else if (state == Escaped && starts_tag(s, i, "<", "script")) {
                state = DoubleEscaped;
            } else if (state == DoubleEscaped && starts_tag(s, i, "</", "script")) {
                state = Escaped;
            }
        } else if (s[i] == '-' && state != Data && s.substr(i, 3) == "-->") {
            state = Data;
            i += 2;
        }
    }
    return std::string_view::npos;
}

// Past the comment begun at `at` ("<!--"); npos when the text ends first.
std::size_t comment_end(std::string_view s, std::size_t at) {
    const std::size_t k = at + 4;
    if (s.substr(k, 1) == ">") return k + 1;
    if (s.substr(k, 2) == "->") return k + 2;
    for (std::size_t d = s.find("--", k); d != std::string_view::npos; d = s.find("--", d + 1)) {
        if (s.substr(d + 2, 1) == ">") return d + 3;
        if (s.substr(d + 2, 2) == "!>") return d + 4;
    }
    return std::string_view::npos;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::size_t safe_prefix_length(std::string_view s, std::size_t* work) {
    const std::size_t n = s.size();
    std::size_t steps = 0;
    struct Report {
        std::size_t* to;
        std::size_t& steps;
        ~Report() {
            if (to) *to += steps;
        }
    } report{work, steps};
    // Raw text is skipped, so that what looks like tags in a script counts for
    // nothing. Inside SVG or MathML, a select or a frameset the parser may read
    // it as markup after all: there it is not skipped, and its tags count.
    std::size_t foreign = 0, selects = 0, framesets = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) break;
        steps += lt - i;
        const char next = lt + 1 < n ? s[lt + 1] : '\0';
        std::size_t end = lt + 1;  // a lone "<" is text
        if (s.substr(lt, 4) == "<!--") {
            end = comment_end(s, lt);
        } else if (next == '!' || next == '?' || (next == '/' && !(lt + 2 < n && is_alpha(s[lt + 2])))) {
            // "</>" is dropped; the others are bogus comments, to the first ">".
            end = s.substr(lt, 3) == "</>" ? lt + 3 : s.find('>', lt + 2);
            if (end != std::string_view::npos && end != lt + 3) ++end;
        } else if (is_alpha(next) || next == '/') {
            const bool closing = next == '/';
            const std::size_t name_start = lt + (closing ? 2 : 1);
            const Tag tag = read_tag(s, name_start);
            if (tag.attributes > max_attributes) return lt;
            if (tag.close == std::string_view::npos) return n;  // the text ends inside the tag: it is dropped
            end = tag.close + 1;
            const std::string name = unicode::ascii_lower(s.substr(name_start, tag.name_end - name_start));
            const int step = closing ? -1 : tag.self_closing ? 0 : 1;
            auto count = [&](std::size_t& open) {
                open = step < 0 ? open - (open > 0) : open + static_cast<std::size_t>(step);
            };
            if (name == "svg" || name == "math") count(foreign);
            if (name == "select") count(selects);
            if (name == "frameset") count(framesets);
            if (!closing && foreign == 0) {
                const bool doubtful = (selects > 0 && name != "script" && name != "textarea") ||
                                      (framesets > 0 && name != "noframes");
                if (!doubtful && name == "plaintext") return n;  // the rest of the page is text
                const bool raw = one_of(name, {"script", "style", "xmp", "iframe", "noembed", "noframes",
                                               "textarea", "title"});
                if (!doubtful && raw) {
                    const std::size_t text_end =
                        name == "script" ? find_script_end(s, end) : find_end_tag(s, end, name);
                    if (text_end == std::string_view::npos) return n;  // the rest is text
                    steps += text_end - end;
                    end = text_end;  // its end tag is read next
                }
            }
        }
        if (end == std::string_view::npos) return n;  // the rest is a comment
        steps += end - lt;
        i = end;
    }
    return n;
}

}  // namespace detail

}  // namespace sm::html
