// The plural-rule grammar of MO headers: C-like expressions over n.
// Nesting is bounded: parentheses, unary operators, conditionals and long operator
// chains all count towards max_plural_depth, so a hostile header cannot overflow the stack.

#include "quenby/quenby.hpp"

#include <algorithm>
#include <charconv>

namespace quenby {
namespace {

using Kind = PluralExpr::Kind;
using Op = PluralExpr::Op;

// Each two-character operator is one token; a lone '|', '&' or '=' is refused by advance.
enum class Tok {
    End, Number, Var, Question, Colon, OrOr, AndAnd, Eq, Ne, Le, Ge, Lt, Gt,
    Plus, Minus, Star, Slash, Percent, Bang, LParen, RParen,
};

// A parsed expression with the height of its tree, a leaf being 1; make keeps that height within
// max_plural_depth, which bounds evaluate_plural's recursion.
struct Node {
    PluralExpr expr;
    int depth = 1;
};

// Recursive descent with one token of lookahead in tok_, read by advance. A failure at any level
// ends the whole parse, so the counters need no reset.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // The first token is read before descent; input left after a full expression, as in "n 1",
    // fails the whole rule.
    std::optional<PluralExpr> run() {
        if (!advance()) return std::nullopt;
        auto n = conditional();
        if (!n || tok_ != Tok::End) return std::nullopt;
        return std::move(n->expr);
    }

private:
    // Skips space, tab, LF, FF and CR, then sets tok_ and moves pos_ past the token; false for any
    // character outside the grammar, letters other than n included.
    bool advance() {
        while (pos_ < text_.size() && std::string_view(" \t\n\f\r").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        if (pos_ >= text_.size()) { tok_ = Tok::End; return true; }
        char c = text_[pos_];
        char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
        auto two = [&](Tok t) { pos_ += 2; tok_ = t; return true; };
        auto one = [&](Tok t) { pos_ += 1; tok_ = t; return true; };
        if (c >= '0' && c <= '9') {
            std::size_t end = pos_;
            while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
            // A digit run too large for 64 bits makes from_chars fail, and with it the rule.
            auto [p, ec] = std::from_chars(text_.data() + pos_, text_.data() + end, number_);
            if (ec != std::errc() || p != text_.data() + end) return false;
            pos_ = end;
            tok_ = Tok::Number;
            return true;
        }
        switch (c) {
        case 'n': return one(Tok::Var);
        case '?': return one(Tok::Question);
        case ':': return one(Tok::Colon);
        case '|': return next == '|' ? two(Tok::OrOr) : false;
        case '&': return next == '&' ? two(Tok::AndAnd) : false;
        case '=': return next == '=' ? two(Tok::Eq) : false;
        case '!': return next == '=' ? two(Tok::Ne) : one(Tok::Bang);
        case '<': return next == '=' ? two(Tok::Le) : one(Tok::Lt);
        case '>': return next == '=' ? two(Tok::Ge) : one(Tok::Gt);
        case '+': return one(Tok::Plus);
        case '-': return one(Tok::Minus);
        case '*': return one(Tok::Star);
        case '/': return one(Tok::Slash);
        case '%': return one(Tok::Percent);
        case '(': return one(Tok::LParen);
        case ')': return one(Tok::RParen);
        default: return false;
        }
    }

    // A node over the given operands, refused when it would nest too deep.
    static std::optional<Node> make(PluralExpr e, std::vector<Node> operands) {
        // The new node's height is one more than its highest operand. A chain "n+n+..." leans
        // left, so k operators make height k+1: 63 are taken, the 64th is refused.
        int d = 0;
        for (auto& o : operands) {
            d = std::max(d, o.depth);
            e.operands.push_back(std::move(o.expr));
        }
        if (d + 1 > max_plural_depth) return std::nullopt;
        return Node{std::move(e), d + 1};
    }

    static PluralExpr op_expr(Op op) {
        PluralExpr e;
        e.kind = Kind::Operator;
        e.op = op;
        return e;
    }

    // nesting_ counts open calls here and in unary, bounding the parser's own recursion, which
    // parentheses deepen without adding height to the tree. Both branches are full conditionals,
    // so "a ? b : c ? d : e" groups as a ? b : (c ? d : e).
    std::optional<Node> conditional() {
        if (++nesting_ > max_plural_depth) return std::nullopt;
        auto cond = binary(0);
        if (!cond) return std::nullopt;
        if (tok_ == Tok::Question) {
            if (!advance()) return std::nullopt;
            auto yes = conditional();
            if (!yes || tok_ != Tok::Colon || !advance()) return std::nullopt;
            auto no = conditional();
            if (!no) return std::nullopt;
            PluralExpr e;
            e.kind = Kind::Conditional;
            std::vector<Node> ops;
            ops.push_back(std::move(*cond));
            ops.push_back(std::move(*yes));
            ops.push_back(std::move(*no));
            cond = make(std::move(e), std::move(ops));
        }
        --nesting_;
        return cond;
    }

    // Binary levels from "||" (0) to the multiplicative operators (5), all left-grouped.
    std::optional<Op> op_at(int level) const {
        switch (level) {
        case 0: if (tok_ == Tok::OrOr) return Op::Or; break;
        case 1: if (tok_ == Tok::AndAnd) return Op::And; break;
        case 2:
            if (tok_ == Tok::Eq) return Op::Equal;
            if (tok_ == Tok::Ne) return Op::NotEqual;
            break;
        case 3:
            if (tok_ == Tok::Lt) return Op::Less;
            if (tok_ == Tok::Le) return Op::LessEqual;
            if (tok_ == Tok::Gt) return Op::Greater;
            if (tok_ == Tok::Ge) return Op::GreaterEqual;
            break;
        case 4:
            if (tok_ == Tok::Plus) return Op::Add;
            if (tok_ == Tok::Minus) return Op::Subtract;
            break;
        case 5:
            if (tok_ == Tok::Star) return Op::Multiply;
            if (tok_ == Tok::Slash) return Op::Divide;
            if (tok_ == Tok::Percent) return Op::Remainder;
            break;
        }
        return std::nullopt;
    }

    // Each level parses the next tighter one, then folds operators of its own level to the left:
    // "n-1-1" is (n-1)-1, and "n%10==1 && n%100!=11" groups % at 5, == and != at 2, && at 1. A
    // refused make ends the loop with no node.
    std::optional<Node> binary(int level) {
        if (level == 6) return unary();
        auto left = binary(level + 1);
        while (left) {
            auto op = op_at(level);
            if (!op) break;
            if (!advance()) return std::nullopt;
            auto right = binary(level + 1);
            if (!right) return std::nullopt;
            std::vector<Node> ops;
            ops.push_back(std::move(*left));
            ops.push_back(std::move(*right));
            left = make(op_expr(*op), std::move(ops));
        }
        return left;
    }

    // Prefix '!' and '-' may repeat; each one opens a nesting_ frame and adds one to the height,
    // so "!!n" has height 3.
    std::optional<Node> unary() {
        if (tok_ == Tok::Bang || tok_ == Tok::Minus) {
            if (++nesting_ > max_plural_depth) return std::nullopt;
            PluralExpr e;
            e.kind = tok_ == Tok::Bang ? Kind::Not : Kind::Negate;
            if (!advance()) return std::nullopt;
            auto operand = unary();
            if (!operand) return std::nullopt;
            --nesting_;
            std::vector<Node> ops;
            ops.push_back(std::move(*operand));
            return make(std::move(e), std::move(ops));
        }
        return primary();
    }

    std::optional<Node> primary() {
        PluralExpr e;
        switch (tok_) {
        case Tok::Number:
            e.kind = Kind::Number;
            e.value = number_;
            break;
        case Tok::Var:
            e.kind = Kind::Variable;
            break;
        // Parentheses return the inner node unchanged: they cost parser nesting but no tree
        // height.
        case Tok::LParen: {
            if (!advance()) return std::nullopt;
            auto inner = conditional();
            if (!inner || tok_ != Tok::RParen || !advance()) return std::nullopt;
            return inner;
        }
        default:
            return std::nullopt;
        }
        // A number and n are leaves of height 1; number_ holds the value advance read.
        if (!advance()) return std::nullopt;
        return Node{std::move(e), 1};
    }

    // A view only; the parser lives inside parse_plural, while the caller's text is in scope.
    std::string_view text_;
    std::size_t pos_ = 0;
    Tok tok_ = Tok::End;
    std::uint64_t number_ = 0;
    int nesting_ = 0;
};

// Removes leading characters with the Unicode White_Space property (UTF-8).
std::string_view trim_start(std::string_view s) {
    // UTF-8 forms of the White_Space characters above U+007F; the single-byte ones, tab to CR and
    // space, are tested first.
    static constexpr std::string_view multibyte[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
        "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
    };
    // Removes one character each round until neither test matches, so a mixed run such as space,
    // U+00A0, tab all goes.
    for (;;) {
        if (!s.empty() && ((s[0] >= '\t' && s[0] <= '\r') || s[0] == ' ')) {
            s.remove_prefix(1);
            continue;
        }
        bool found = false;
        for (auto ws : multibyte)
            if (s.starts_with(ws)) {
                s.remove_prefix(ws.size());
                found = true;
                break;
            }
        if (!found) return s;
    }
}

}  // namespace

std::optional<PluralExpr> parse_plural(std::string_view rule) { return Parser(rule).run(); }

// Parsed rules nest at most max_plural_depth deep, so the recursion is bounded.
std::uint64_t evaluate_plural(const PluralExpr& e, std::uint64_t n) {
    // A missing operand counts as 0, so a hand-built PluralExpr with too few operands still
    // evaluates.
    auto at = [&](std::size_t i) -> std::uint64_t {
        return i < e.operands.size() ? evaluate_plural(e.operands[i], n) : 0;
    };
    switch (e.kind) {
    case Kind::Variable: return n;
    case Kind::Number: return e.value;
    case Kind::Not: return at(0) == 0;
    // Wraps: -1 is 2^64-1, so "n == -1" holds only for that n.
    case Kind::Negate: return 0 - at(0);
    case Kind::Conditional: return at(0) != 0 ? at(1) : at(2);
    case Kind::Operator: break;
    }
    // Both sides of "||" and "&&" are evaluated: a rule has no side effects.
    const std::uint64_t a = at(0), b = at(1);
    switch (e.op) {
    case Op::Or: return a != 0 || b != 0;
    case Op::And: return a != 0 && b != 0;
    case Op::Equal: return a == b;
    case Op::NotEqual: return a != b;
    case Op::Less: return a < b;
    case Op::LessEqual: return a <= b;
    case Op::Greater: return a > b;
    case Op::GreaterEqual: return a >= b;
    case Op::Add: return a + b;
    case Op::Subtract: return a - b;
    case Op::Multiply: return a * b;
    case Op::Divide: return b == 0 ? 0 : a / b;
    case Op::Remainder: return b == 0 ? 0 : a % b;
    }
    return 0;
}

// Clamps forms out of range: with nplurals=2 and the rule n%3, n=5 gives 2, not below 2, so form
// 0.
std::uint64_t PluralRule::form(std::uint64_t n) const {
    const std::uint64_t f = evaluate_plural(expr, n);
    return f < nplurals ? f : 0;
}

// Only the first line that starts, after a stripped CR and leading White_Space, with
// "Plural-Forms:" is used; a later one is never read, and a bad first one gives no rule.
std::optional<PluralRule> parse_plural_header(std::string_view header) {
    constexpr std::string_view key = "Plural-Forms:";
    std::optional<std::string_view> line;
    while (!line) {
        auto lf = header.find('\n');
        std::string_view l = header.substr(0, lf);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        l = trim_start(l);
        if (l.starts_with(key)) line = l.substr(key.size());
        if (lf == std::string_view::npos) break;
        header.remove_prefix(lf + 1);
    }
    if (!line) return std::nullopt;

    // nplurals= may stand anywhere in the line; its digits must follow at once, and none, 0, or a
    // value past 64 bits gives no rule.
    auto np = line->find("nplurals=");
    if (np == std::string_view::npos) return std::nullopt;
    std::string_view digits = line->substr(np + 9);
    std::size_t nd = 0;
    while (nd < digits.size() && digits[nd] >= '0' && digits[nd] <= '9') ++nd;
    std::uint64_t nplurals = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + nd, nplurals);
    if (nd == 0 || ec != std::errc() || nplurals == 0) return std::nullopt;

    // "plural=" does not match inside "nplurals=", where "plural" is followed by 's'. The rule
    // ends at the next ';' or a further "plural=": " nplurals=2; plural=(n != 1);" gives "(n !=
    // 1)".
    auto pl = line->find("plural=");
    if (pl == std::string_view::npos) return std::nullopt;
    std::string_view rule = line->substr(pl + 7);
    rule = rule.substr(0, rule.find("plural="));
    rule = rule.substr(0, rule.find(';'));
    auto expr = parse_plural(rule);
    if (!expr) return std::nullopt;
    return PluralRule{std::move(*expr), nplurals};
}

}  // namespace quenby
