// The HTML tree over gumbo, bounded (a heap that counts bytes, a depth watch, and a pre-pass
// that stops before a tag with too many attributes), and our selector parser and matcher.

#include "core/net/html.hpp"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "core/base/unicode.hpp"

namespace sm::html {

namespace {

// Every block the parser asks for, in one list, so that a document is freed
// by walking the list rather than by the parser's own recursive clean-up,
// which no tree depth must reach; a bound on the bytes handed out; and a
// watch on the depth of every node the parser makes. Past either bound the
// parse is abandoned where it stands (the parser cannot take a refusal).
class ParserHeap {
public:
    enum class Outcome { Done, OverBudget, TooDeep };

    ParserHeap() = default;
    ParserHeap(const ParserHeap&) = delete;
    ParserHeap& operator=(const ParserHeap&) = delete;
    ~ParserHeap() { release(); }

    // Frees every block and starts a new parse with this many bytes to hand
    // out and elements no deeper than `depth` below the document.
    void reset(std::size_t budget, std::size_t depth) {
        release();
        budget_ = budget;
        depth_bound_ = depth;
        spent_ = 0;
        outcome = Outcome::Done;
        too_deep_at = 0;
    }
    void release() {
        for (Block* b = head_.next; b != &head_;) {
            Block* next = b->next;
            std::free(b);
            b = next;
        }
        head_.next = head_.prev = &head_;
        nodes_.clear();
        unplaced_.clear();
    }
    std::size_t allocated() const { return allocated_; }

    std::jmp_buf* abandon = nullptr;
    Outcome outcome = Outcome::Done;
    std::size_t too_deep_at = 0;  // where the first element too deep began

    static void* allocate(void* userdata, std::size_t size) {
        auto* heap = static_cast<ParserHeap*>(userdata);
        heap->allocated_ += size;
        heap->spent_ += size;
        if (heap->spent_ > heap->budget_) heap->give_up(Outcome::OverBudget);
        // Nodes come in blocks of their own size; the ones made before have
        // found their place in the tree by now.
        const bool node = size == sizeof(GumboNode);
        if (node && !heap->watch()) heap->give_up(Outcome::TooDeep);
        auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!b) heap->give_up(Outcome::OverBudget);
        b->prev = &heap->head_;
        b->next = heap->head_.next;
        heap->head_.next->prev = b;
        heap->head_.next = b;
        if (node) {
            heap->nodes_.emplace(b + 1, 0);
            heap->unplaced_.push_back(reinterpret_cast<const GumboNode*>(b + 1));
        }
        return b + 1;
    }
    static void deallocate(void* userdata, void* p) {
        if (!p) return;
        auto* heap = static_cast<ParserHeap*>(userdata);
        if (heap->nodes_.erase(p)) std::erase(heap->unplaced_, static_cast<const GumboNode*>(p));
        Block* b = static_cast<Block*>(p) - 1;
        b->prev->next = b->next;
        b->next->prev = b->prev;
        std::free(b);
    }

private:
    struct alignas(alignof(std::max_align_t)) Block {
        Block* prev;
        Block* next;
    };

    [[noreturn]] void give_up(Outcome why) {
        outcome = why;
        std::longjmp(*abandon, 1);
    }

    // Places the nodes made so far that are in the tree now; false when an
    // element among them is too deep.
    bool watch() {
        std::size_t kept = 0;
        for (const GumboNode* n : unplaced_) {
            const std::uint32_t depth = depth_of(n);
            if (depth == 0) {
                unplaced_[kept++] = n;  // not in the tree yet
                continue;
            }
            if (depth > depth_bound_ && (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE)) {
                too_deep_at = n->v.element.start_pos.offset;
                return false;
            }
        }
        unplaced_.resize(kept);
        // Nodes kept out of the tree for long are let go: the check after
        // the parse still sees them.
        if (unplaced_.size() > 64) unplaced_.erase(unplaced_.begin(), unplaced_.end() - 32);
        return true;
    }

    // How deep a node sits below the document (the document is 1); 0 when it
    // is not in the tree, or is not a node of this parse. Depths found are
    // kept, so each node is walked over about once. Only blocks made as nodes
    // are ever read.
    std::uint32_t depth_of(const GumboNode* n) {
        path_.clear();
        const GumboNode* at = n;
        std::uint32_t base = 0;
        for (;;) {
            auto it = nodes_.find(at);
            if (it == nodes_.end()) return 0;
            if (it->second) {
                base = it->second;
                break;
            }
            if (!at->parent) {
                if (at->type != GUMBO_NODE_DOCUMENT) return 0;
                base = it->second = 1;
                break;
            }
            path_.push_back(at);
            // Too deep anyway: no need to walk further.
            if (path_.size() > depth_bound_ + 1) return static_cast<std::uint32_t>(path_.size());
            at = at->parent;
        }
        for (std::size_t k = path_.size(); k-- > 0;) nodes_[path_[k]] = ++base;
        return base;
    }

    Block head_{&head_, &head_};
    std::size_t budget_ = 0;
    std::size_t depth_bound_ = 0;
    std::size_t spent_ = 0;      // in this parse
    std::size_t allocated_ = 0;  // in every parse of the document
    std::unordered_map<const void*, std::uint32_t> nodes_;  // depth below the document, 0 until known
    std::vector<const GumboNode*> unplaced_;
    std::vector<const GumboNode*> path_;
};

}  // namespace

struct Document::Impl {
    std::string source;  // gumbo keeps pointers into the text
    ParserHeap heap;     // owns every node: the output is never handed back to gumbo
    GumboOutput* output = nullptr;
    bool truncated = false;
    std::size_t prepass_work = 0;
    mutable std::size_t select_work = 0;
};

namespace {

bool is_element(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

bool ascii_ieq(std::string_view a, std::string_view b) { return unicode::equals_ascii_nocase(a, b); }

const GumboVector& children_of(const GumboNode* n) { return n->v.element.children; }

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

    std::optional<Selector::Compound> parse_compound(bool inside_not = false) {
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
                    if (pos_ < s_.size() && s_[pos_] == '"') {
                        std::size_t close = s_.find('"', pos_ + 1);
                        if (close == std::string_view::npos) return std::nullopt;
                        a.value = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
                        pos_ = close + 1;
                    } else {
                        std::string value = ident();
                        if (value.empty()) return std::nullopt;
                        a.value = std::move(value);
                    }
                }
                if (pos_ >= s_.size() || s_[pos_] != ']') return std::nullopt;
                ++pos_;
                c.attrs.push_back(std::move(a));
            } else if (s_[pos_] == '.') {
                ++pos_;
                std::string name = ident();
                if (name.empty()) return std::nullopt;
                c.classes.push_back(std::move(name));
            } else if (!inside_not && s_.substr(pos_, 5) == ":not(") {
                pos_ += 5;
                skip_space();
                auto inner = parse_compound(true);
                if (!inner) return std::nullopt;
                skip_space();
                if (pos_ >= s_.size() || s_[pos_] != ')') return std::nullopt;
                ++pos_;
                c.nots.push_back(std::move(*inner));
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

bool is_class_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the white-space separated list holds the token.
bool has_token(std::string_view list, std::string_view token) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_class_space(list[i])) ++i;
        const std::size_t start = i;
        while (i < list.size() && !is_class_space(list[i])) ++i;
        if (i > start && list.substr(start, i - start) == token) return true;
    }
    return false;
}

bool compound_matches(const Selector::Compound& c, const Element& e, std::string_view name) {
    ++detail::match_steps();
    if (c.type && !ascii_ieq(*c.type, name)) return false;
    if (c.id) {
        auto id = e.attr("id");
        if (!id || *id != *c.id) return false;
    }
    if (!c.classes.empty()) {
        auto list = e.attr("class");
        if (!list) return false;
        for (const auto& token : c.classes)
            if (!has_token(*list, token)) return false;
    }
    for (const auto& a : c.attrs) {
        auto v = e.attr(a.name);
        if (!v) return false;
        if (a.value && *v != *a.value) return false;
    }
    for (const auto& n : c.nots)
        if (compound_matches(n, e, name)) return false;
    return true;
}

const GumboNode* parent_element(const GumboNode* n) {
    for (const GumboNode* p = n->parent; p; p = p->parent)
        if (is_element(p)) return p;
    return nullptr;
}

// For each chain, how many of its leading compounds (all but the last) the
// path from the top down to an element matches, taken greedily, which is
// exact for descendant combinators.
using Progress = std::vector<std::uint32_t>;

void advance(const std::vector<Selector::Complex>& group, const Progress& parent, const Element& e,
             std::string_view name, Progress& out) {
    out.resize(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        const std::uint32_t p = parent[i];
        const bool step = p + 1 < group[i].size() && compound_matches(group[i][p], e, name);
        out[i] = p + (step ? 1 : 0);
    }
}

bool matches_with(const std::vector<Selector::Complex>& group, const Progress& parent, const Element& e,
                  std::string_view name) {
    for (std::size_t i = 0; i < group.size(); ++i)
        if (parent[i] + 1 == group[i].size() && compound_matches(group[i].back(), e, name)) return true;
    return false;
}

// A fence's chains are single compounds.
bool fenced(const Selector* fence, const Element& e, std::string_view name) {
    if (!fence) return false;
    for (const auto& chain : fence->group())
        if (chain.size() == 1 && compound_matches(chain[0], e, name)) return true;
    return false;
}

// Visits the matches below `top` in document order; the visitor returns
// false to stop.
template <class Visit>
void match_below(const GumboNode* top, const std::vector<Selector::Complex>& group, const Selector* fence,
                 Visit&& visit) {
    if (group.empty()) return;
    // The progress `top` passes down, from the top of its tree.
    std::vector<const GumboNode*> path;
    for (const GumboNode* n = top; n; n = parent_element(n)) path.push_back(n);
    std::vector<Progress> rows(1, Progress(group.size(), 0));
    Progress next;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Element e(*it);
        advance(group, rows[0], e, e.local_name(), next);
        rows[0].swap(next);
    }
    std::vector<std::pair<const GumboNode*, unsigned>> stack{{top, 0}};
    while (!stack.empty()) {
        auto& [n, at] = stack.back();
        if (at >= n->v.element.children.length) {
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(n->v.element.children.data[at++]);
        if (!is_element(child)) continue;
        const Element e(child);
        const std::string name = e.local_name();
        if (fenced(fence, e, name)) continue;
        const std::size_t level = stack.size() - 1;  // rows[level] is what the child's parent passes down
        if (matches_with(group, rows[level], e, name) && !visit(e)) return;
        if (child->v.element.children.length == 0) continue;
        if (rows.size() <= level + 1) rows.emplace_back();
        advance(group, rows[level], e, name, rows[level + 1]);
        stack.emplace_back(child, 0);
    }
}

}  // namespace

std::vector<Element> Element::select(const Selector& selector, const Selector* fence) const {
    std::vector<Element> out;
    match_below(node_, selector.group(), fence, [&](Element e) {
        out.push_back(e);
        return true;
    });
    return out;
}

std::optional<Element> Element::select_first(const Selector& selector, const Selector* fence) const {
    std::optional<Element> found;
    match_below(node_, selector.group(), fence, [&](Element e) {
        found = e;
        return false;
    });
    return found;
}

namespace detail {
std::size_t& match_steps() {
    thread_local std::size_t steps = 0;
    return steps;
}
}  // namespace detail

std::optional<Selector> Selector::parse(std::string_view text) {
    auto group = SelectorParser(text).run();
    if (!group) return std::nullopt;
    Selector s;
    s.group_ = std::move(*group);
    return s;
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

std::vector<Element> Document::select(const Selector& selector) const {
    // One walk, top down. For each chain of compounds, every element carries how
    // many of its leading compounds its ancestors match, taken greedily (exact
    // for descendant combinators); an element matches when the ancestors match
    // all but the last compound and it matches the last. So each element is
    // tested against at most two compounds a chain, however deep it sits.
    std::vector<Element> out;
    if (!impl_->output || !impl_->output->root) return out;
    const auto& group = selector.group_;
    const std::size_t chains = group.size();
    struct Frame {
        const GumboNode* node;
        unsigned next;
        std::size_t states;  // offset of the node's own states in `states`
    };
    std::vector<std::uint32_t> states(chains, 0);  // the root's ancestors match nothing
    std::vector<Frame> stack;
    std::size_t tests = 0;
    auto enter = [&](const GumboNode* n, std::size_t at) {
        // States of n's children, from n's own states at `at`.
        const Element e(n);
        const std::string name = e.local_name();
        bool matched = false;
        const std::size_t child_at = states.size();
        for (std::size_t c = 0; c < chains; ++c) {
            const auto& chain = group[c];
            const std::uint32_t s = states[at + c];
            const std::size_t last = chain.size() - 1;
            if (s == last) {
                ++tests;
                if (!matched && compound_matches(chain[last], e, name)) matched = true;
            }
            bool advances = false;
            if (s < last) {
                ++tests;
                advances = compound_matches(chain[s], e, name);
            }
            states.push_back(s + (advances ? 1 : 0));
        }
        if (matched) out.push_back(e);
        stack.push_back({n, 0, child_at});
    };
    enter(impl_->output->root, 0);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= children_of(f.node).length) {
            states.resize(f.states);
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(children_of(f.node).data[f.next++]);
        if (is_element(child)) enter(child, f.states);
    }
    impl_->select_work += tests;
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
