// The selector language: its parser, and the matcher over an element's descendants or the whole document.

#include "core/net/html.hpp"

#include <gumbo.h>

#include <cstdint>
#include <string>

#include "core/base/unicode.hpp"
#include "core/net/html_document.hpp"

namespace sm::html {

// ---------------------------------------------------------------- selectors

namespace {

// Accepts ASCII letters, digits, hyphen and underscore, and also every byte at or above 0x80.
// UTF-8 names therefore pass through byte by byte as identifier characters.
bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Recursive-descent parser over a string_view. pos_ is the one cursor that all methods share, and
// each step moves it past what it consumed. The viewed text must outlive the parser.
class SelectorParser {
public:
    explicit SelectorParser(std::string_view s) : s_(s) {}

    // Reads complex selectors separated by commas. After each one comes either the end of input,
    // which succeeds, or a comma. "a, b" gives two chains. "a," and an empty string fail because
    // parse_complex then finds no compound.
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

    // Returns the longest run of identifier characters at pos_. The run may be empty, and callers
    // that need a name treat empty as a syntax error.
    std::string ident() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && is_ident_char(s_[pos_])) ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

    // Only whitespace separates compounds. If skipping space moved nothing and input remains, the
    // next character is something like '>', and the chain is rejected. So "div p" gives two
    // compounds and "div>p" fails. In "div > p", the '>' fails as an empty compound.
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

    // Reads an optional '*' or type name, then any mix of #id, [attr], [attr=value], .class and
    // :not(...). A repeated #id replaces the earlier one. inside_not stops ':' inside :not, so
    // ":not(:not(a))" fails. The any flag makes a compound with no parts an error.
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
                // Only the name is lowered. Values keep their case and are compared exactly in
                // compound_matches.
                a.name = unicode::ascii_lower(ident());
                if (a.name.empty() || pos_ >= s_.size()) return std::nullopt;
                if (s_[pos_] == '=') {
                    ++pos_;
                    // A quoted value runs to the next double quote, with no escapes. An unquoted
                    // value must be a non-empty identifier, so "[x=]" fails.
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
                // Both forms must end with ']'. "[a" and "[a=b c]" fail here.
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
            // Any part counts, so ".a" with no type is a valid compound.
            any = true;
        }
        if (!any) return std::nullopt;
        return c;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// This set is wider than skip_space in the parser: class lists may also use carriage return and
// form feed.
bool is_class_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the white-space separated list holds the token.
bool has_token(std::string_view list, std::string_view token) {
    // Compares whole tokens without allocating. "a" does not match the list "ab c", and runs of
    // several spaces yield no empty tokens.
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_class_space(list[i])) ++i;
        const std::size_t start = i;
        while (i < list.size() && !is_class_space(list[i])) ++i;
        if (i > start && list.substr(start, i - start) == token) return true;
    }
    return false;
}

// Every part present must hold: the type compared case-insensitively against name, id exact, each
// class a token of the class attribute, and each attribute present and equal when a value is
// given. No :not compound may match. Each call, including recursive :not calls, bumps the
// per-thread step counter. Example: "p.a:not(.b)" matches <p class="a c"> but not <p class="a b">.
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

// Skips non-element parents and returns the nearest element ancestor, or null at the top.
const GumboNode* parent_element(const GumboNode* n) {
    for (const GumboNode* p = n->parent; p; p = p->parent)
        if (is_element(p)) return p;
    return nullptr;
}

// For each chain, how many of its leading compounds (all but the last) the
// path from the top down to an element matches, taken greedily, which is
// exact for descendant combinators.
using Progress = std::vector<std::uint32_t>;

// The progress advances by one only while a leading compound is pending, so it stops at size-1 and
// the last compound is tested only in matches_with. Example for "div p span": the value is 0, then
// 1 under a div, then 2 under a p inside it, and it stays 2 below.
void advance(const std::vector<Selector::Complex>& group, const Progress& parent, const Element& e,
             std::string_view name, Progress& out) {
    out.resize(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        const std::uint32_t p = parent[i];
        const bool step = p + 1 < group[i].size() && compound_matches(group[i][p], e, name);
        out[i] = p + (step ? 1 : 0);
    }
}

// A chain of one compound always has progress 0 == size-1, so this just tests e against it.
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
    // An empty group matches nothing and never indexes a chain.
    if (group.empty()) return;
    // The progress `top` passes down, from the top of its tree.
    std::vector<const GumboNode*> path;
    // The path holds top and its element ancestors, nearest first. It is walked in reverse so
    // progress builds up from the root. top is advanced as an ancestor but is never itself
    // matched.
    for (const GumboNode* n = top; n; n = parent_element(n)) path.push_back(n);
    // rows[k] is what the element at stack depth k passes to its children. The rows are reused
    // across siblings and grow only as deep as the walk reaches.
    std::vector<Progress> rows(1, Progress(group.size(), 0));
    Progress next;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Element e(*it);
        advance(group, rows[0], e, e.local_name(), next);
        rows[0].swap(next);
    }
    std::vector<std::pair<const GumboNode*, unsigned>> stack{{top, 0}};
    while (!stack.empty()) {
        // The reference is used only before emplace_back can reallocate the stack, and at is
        // advanced on the next line before any push.
        auto& [n, at] = stack.back();
        if (at >= n->v.element.children.length) {
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(n->v.element.children.data[at++]);
        if (!is_element(child)) continue;
        const Element e(child);
        const std::string name = e.local_name();
        // continue comes before the push, so a fenced element's descendants are never visited.
        if (fenced(fence, e, name)) continue;
        const std::size_t level = stack.size() - 1;  // rows[level] is what the child's parent passes down
        // A visitor returning false ends the whole walk at once.
        if (matches_with(group, rows[level], e, name) && !visit(e)) return;
        // A leaf needs no progress row and no stack frame.
        if (child->v.element.children.length == 0) continue;
        // A row is added the first time the walk reaches a new depth. Stale rows are overwritten
        // by advance before any use.
        if (rows.size() <= level + 1) rows.emplace_back();
        advance(group, rows[level], e, name, rows[level + 1]);
        stack.emplace_back(child, 0);
    }
}

}  // namespace

// Collects every match in document order, among descendants only, never the element itself.
std::vector<Element> Element::select(const Selector& selector, const Selector* fence) const {
    std::vector<Element> out;
    match_below(node_, selector.group(), fence, [&](Element e) {
        out.push_back(e);
        return true;
    });
    return out;
}

// The visitor returns false, so the walk stops at the first match.
std::optional<Element> Element::select_first(const Selector& selector, const Selector* fence) const {
    std::optional<Element> found;
    match_below(node_, selector.group(), fence, [&](Element e) {
        found = e;
        return false;
    });
    return found;
}

namespace detail {
// A per-thread counter that compound_matches increments. The returned reference lets callers read
// it and reset it.
std::size_t& match_steps() {
    thread_local std::size_t steps = 0;
    return steps;
}
}  // namespace detail

// Any syntax error gives nullopt. Otherwise the group holds at least one chain.
std::optional<Selector> Selector::parse(std::string_view text) {
    auto group = SelectorParser(text).run();
    if (!group) return std::nullopt;
    Selector s;
    s.group_ = std::move(*group);
    return s;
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
    // next is the index of the next child to visit.
    struct Frame {
        const GumboNode* node;
        unsigned next;
        std::size_t states;  // offset of the node's own states in `states`
    };
    // states works as a flat stack. Entering an element appends one entry per chain for its
    // children, and leaving truncates back to the recorded offset. Offset 0 holds the root's own
    // states.
    std::vector<std::uint32_t> states(chains, 0);  // the root's ancestors match nothing
    std::vector<Frame> stack;
    std::size_t tests = 0;
    // After one chain matches, the last compounds of the other chains are skipped but still
    // counted in tests. The element is pushed once even when several chains match.
    auto enter = [&](const GumboNode* n, std::size_t at) {
        // States of n's children, from n's own states at `at`.
        const Element e(n);
        const std::string name = e.local_name();
        bool matched = false;
        const std::size_t child_at = states.size();
        for (std::size_t c = 0; c < chains; ++c) {
            const auto& chain = group[c];
            const std::uint32_t s = states[at + c];
            // Example for "a b": last is 1. State 0 tests "a" to advance, and state 1 tests "b" to
            // match.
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
            // push_back may reallocate, but at and the frame offsets are indices, not pointers, so
            // they stay valid.
            states.push_back(s + (advances ? 1 : 0));
        }
        if (matched) out.push_back(e);
        stack.push_back({n, 0, child_at});
    };
    // Unlike Element::select, the root itself is tested too.
    enter(impl_->output->root, 0);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= children_of(f.node).length) {
            // Drops the states this node passed down, restoring the parent's top of stack.
            states.resize(f.states);
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(children_of(f.node).data[f.next++]);
        // f is not used after enter, which may reallocate the stack.
        if (is_element(child)) enter(child, f.states);
    }
    // The count of tests accumulates across calls on this document.
    impl_->select_work += tests;
    return out;
}

std::vector<Element> Document::select(std::string_view selector) const {
    auto s = Selector::parse(selector);
    // An unparsable selector gives an empty result, the same as no match.
    if (!s) return {};
    return select(*s);
}

}  // namespace sm::html
