#pragma once
// Message catalogues in the GNU MO format and their plural rules.
// Until a text domain is chosen, tr() hands every text back unchanged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenby {

struct PluralExpr {
    enum class Kind { Variable, Number, Not, Negate, Operator, Conditional };
    enum class Op {
        Or, And, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
        Add, Subtract, Multiply, Divide, Remainder,
    };

    Kind kind = Kind::Variable;
    Op op = Op::Or;               // for Operator
    std::uint64_t value = 0;      // for Number
    // Not/Negate: one operand; Operator: left, right; Conditional: condition, then, else.
    std::vector<PluralExpr> operands;

    bool operator==(const PluralExpr&) const = default;
};

struct PluralRule {
    PluralExpr expr;
    std::uint64_t nplurals = 1;

    // Which form a count takes: the rule's value for n, or 0 when that is not below nplurals.
    std::uint64_t form(std::uint64_t n) const;

    bool operator==(const PluralRule&) const = default;
};

struct Catalogue {
    std::optional<PluralRule> plural;
    // msgid -> translated forms; form 0 is the singular.
    std::map<std::string, std::vector<std::string>> messages;

    // The first form for the msgid, or the msgid itself.
    std::string get(std::string_view msgid) const;
    // The form for a count of n, chosen by the plural rule (English's, n != 1, when the header
    // gives none); untranslated, or without that form, the singular for 1 and the plural else.
    std::string get_plural(std::string_view singular, std::string_view plural_id, std::uint64_t n) const;

    bool operator==(const Catalogue&) const = default;
};

// Deepest plural rule accepted; a hostile header cannot exhaust the stack.
inline constexpr int max_plural_depth = 64;

// The one error the reader gives: "invalid .mo file".
std::expected<Catalogue, std::string> parse_mo(std::string_view bytes);
std::optional<PluralRule> parse_plural_header(std::string_view header);
std::optional<PluralExpr> parse_plural(std::string_view rule);
// The value of a rule for the count n, in unsigned 64-bit arithmetic as C computes it (a
// comparison or logical operator gives 0 or 1, negation wraps), except that a division or
// remainder by 0 gives 0.
std::uint64_t evaluate_plural(const PluralExpr& rule, std::uint64_t n);

// The translation of text in the current domain and locale, or text itself.
// Any thread.
std::string tr(std::string_view text);
// The same for a text about a count of n: the translation's form for n, or, untranslated, the
// singular for 1 and the plural for any other count. Any thread.
std::string tr_plural(std::string_view singular, std::string_view plural, std::uint64_t n);

// Choosing what tr() translates. The program calls none of these.
void set_locale(std::string locale);
void set_domain(std::optional<std::string> domain);
void bind_domain_folder(const std::string& domain, std::filesystem::path folder);
// An MO file compressed with raw DEFLATE, compiled into the program.
void add_builtin_catalogue(std::string domain, std::string locale, std::string deflated_mo);

}  // namespace quenby
