// Folding text and matching query words in linear time.

#include "core/sources/query_match.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/base/icu.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/case_mapping.hpp"

namespace sm::sources {

namespace {

// Canonical decomposition of valid UTF-8, as UTF-16.
std::u16string nfd_utf16(std::string_view utf8) {
    // The cap keeps every length handed to ICU, which takes int32_t counts, well inside that type;
    // longer input folds as if conversion had failed, to an empty string.
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX / 4)) return {};
    // Each ICU entry point is looked up once and may come back null; each one is checked before
    // its first use.
    static const auto from_utf8 = SM_ICU_FUNCTION(u_strFromUTF8WithSub);
    static const auto nfd_instance = SM_ICU_FUNCTION(unorm2_getNFDInstance);
    static const auto normalize = SM_ICU_FUNCTION(unorm2_normalize);
    if (!from_utf8) return {};  // as the conversion failing
    UErrorCode status = U_ZERO_ERROR;
    // One UTF-16 unit per UTF-8 byte is always enough: a four-byte sequence gives only two units.
    // Bad bytes become U+FFFD.
    std::u16string wide(utf8.size(), u'\0');
    std::int32_t wide_len = 0;
    from_utf8(reinterpret_cast<UChar*>(wide.data()), static_cast<std::int32_t>(wide.size()),
                         &wide_len, utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &status);
    if (U_FAILURE(status)) return {};
    wide.resize(static_cast<std::size_t>(wide_len));
    if (!nfd_instance || !normalize) return wide;  // as the normaliser failing
    const UNormalizer2* nfd = nfd_instance(&status);
    if (U_FAILURE(status)) return wide;
    // Decomposition can lengthen the text, so the buffer starts with some slack. On overflow ICU
    // reports the length it needs, the buffer is resized to that, and the call is made once more.
    // Any other failure returns the undecomposed text.
    std::u16string out(wide.size() + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const std::int32_t len = normalize(nfd, reinterpret_cast<const UChar*>(wide.data()), wide_len,
                                                  reinterpret_cast<UChar*>(out.data()),
                                                  static_cast<std::int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(len), u'\0');
            continue;
        }
        if (U_FAILURE(status)) return wide;
        out.resize(static_cast<std::size_t>(len));
        return out;
    }
    return wide;
}

// Builds a FoldedText one decomposed code point at a time.
class Fold {
public:
    explicit Fold(std::size_t reserve) { out_.text.reserve(reserve); }

    void add(UChar32 c) {
        // ASCII skips ICU: letters are lowercased, digits kept, and every other byte only ends a
        // word without adding text.
        if (c < 0x80) {
            const bool lower = c >= 'a' && c <= 'z';
            const bool upper = c >= 'A' && c <= 'Z';
            const bool digit = c >= '0' && c <= '9';
            if (!lower && !upper && !digit) return separator();
            letter(upper, lower);
            out_.text.push_back(static_cast<char>(upper ? c - 'A' + 'a' : c));
            return;
        }
        const auto category = static_cast<UCharCategory>(icu::char_type(c));
        // Marks are dropped without touching the word state, so a decomposed "é" (e plus an acute
        // accent) continues its word as "e": "Café" folds to "cafe".
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
            category == U_COMBINING_SPACING_MARK)
            return;  // dropped, and not the previous character either
        const bool alnum = icu::has_binary_property(c, UCHAR_ALPHABETIC) || category == U_DECIMAL_DIGIT_NUMBER ||
                           category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
        if (!alnum) return separator();
        letter(icu::has_binary_property(c, UCHAR_UPPERCASE), icu::has_binary_property(c, UCHAR_LOWERCASE));
        detail::append_case_mapped(out_.text, c, false);
    }

    // The closing offset means starts always ends with text.size(), so a match ending at the
    // text's end counts as ending on a boundary.
    FoldedText finish() {
        out_.starts.push_back(out_.text.size());
        return std::move(out_);
    }

private:
    void separator() {
        has_prev_ = true;
        prev_alnum_ = false;
        prev_lower_ = false;
    }
    // A word starts after a separator, at the start, or at a capital after a small letter.
    void letter(bool upper, bool lower) {
        // For example, "DeepHouse" gets starts 0 and 4, while "ABC" gets only 0, since no small
        // letter comes before a capital there.
        if (!has_prev_ || !prev_alnum_ || (prev_lower_ && upper)) out_.starts.push_back(out_.text.size());
        has_prev_ = true;
        prev_alnum_ = true;
        prev_lower_ = lower;
    }

    FoldedText out_;
    bool has_prev_ = false;
    bool prev_alnum_ = false;
    bool prev_lower_ = false;
};

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first occurrence of the needle from the left, occurrences taken
// without overlap, that `accept` takes; Knuth-Morris-Pratt, so the text is
// read once whatever it holds. `work` counts character comparisons.
template <class Accept>
bool find_accepted(std::string_view text, std::string_view needle, Accept accept, std::size_t& work) {
    const std::size_t m = needle.size();
    // Steps on at character c from a matched length of k to the new one;
    // every comparison either ends the step or lowers k.
    auto step = [&](const std::vector<std::size_t>& border, char c, std::size_t k) {
        for (;;) {
            ++work;
            if (needle[k] == c) return k + 1;
            if (k == 0) return k;
            k = border[k - 1];
        }
    };
    // border[i] is the length of the longest proper prefix of needle[0..i] that is also its
    // suffix. For "abab" it is 0, 0, 1, 2.
    std::vector<std::size_t> border(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        k = step(border, needle[i], k);
        border[i] = k;
    }
    std::size_t j = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        j = step(border, text[i], j);
        if (j == m) {
            if (accept(i + 1 - m)) return true;
            j = 0;  // the next occurrence starts after this one
        }
    }
    return false;
}

}  // namespace

FoldedText fold_text(std::string_view input) {
    Fold fold(input.size());
    if (all_ascii(input)) {
        for (char c : input) fold.add(static_cast<unsigned char>(c));
        return fold.finish();
    }
    const std::u16string nfd =
        nfd_utf16(unicode::is_valid_utf8(input) ? std::string(input) : unicode::lossy(input));
    const auto* s = reinterpret_cast<const UChar*>(nfd.data());
    const auto n = static_cast<std::int32_t>(nfd.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(s, i, n, c);
        fold.add(c);
    }
    return fold.finish();
}

bool matches_query(std::string_view text, std::string_view query, std::size_t* work) {
    std::vector<std::string_view> words;
    std::size_t begin = 0;
    // white_space_at gives the byte length of the white space at i, or 0. Runs of white space
    // therefore never produce empty words.
    for (std::size_t i = 0; i < query.size();) {
        if (std::size_t ws = unicode::white_space_at(query, i)) {
            if (i > begin) words.push_back(query.substr(begin, i - begin));
            i += ws;
            begin = i;
        } else {
            ++i;
        }
    }
    if (begin < query.size()) words.push_back(query.substr(begin));
    // An empty or all-blank query matches every text.
    if (words.empty()) return true;

    const FoldedText folded = fold_text(text);
    // Separators add no text, so "Hard Rock" folds to "hardrock" with starts 0, 4 and 8. The
    // vector has one extra slot so that the end offset can be marked too.
    std::vector<bool> boundary(folded.text.size() + 1, false);
    for (std::size_t s : folded.starts) boundary[s] = true;
    std::size_t steps = 0;
    bool all = true;
    for (std::string_view word : words) {
        const std::string needle = fold_text(word).text;
        if (needle.empty()) continue;  // punctuation only
        const bool anywhere = !all_ascii(needle);
        // An ASCII word must start or end on a word start. In "hardrock", "rock" (at 4) and "ock"
        // (ending at 8) are accepted, but "dro" (2 to 5) is not. A word may also run across a
        // separator, so "hardrock" matches as well.
        auto accept = [&](std::size_t p) { return anywhere || boundary[p] || boundary[p + needle.size()]; };
        if (!find_accepted(folded.text, needle, accept, steps)) {
            all = false;
            break;
        }
    }
    // On an early miss, the comparisons made up to that point are reported.
    if (work) *work = steps;
    return all;
}

bool station_matches(const Station& station, std::string_view query) {
    std::string text = station.name;
    // The genre and call sign are appended only when present. The space ends the previous field's
    // last word, so each field begins at a word start.
    for (const auto* part : {&station.details->genre, &station.details->call_sign}) {
        if (!*part) continue;
        text += ' ';
        text += **part;
    }
    return matches_query(text, query);
}

}  // namespace sm::sources
