#pragma once
// Query matching: folding text for comparison and finding a query's words
// in a station's name, genre and call sign.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/station.hpp"

namespace sm::sources {

// Letters and digits lower-cased and stripped of accents, without the
// separators between words; `starts` holds the byte offset of each word's
// start and, last, the text's length.
struct FoldedText {
    std::string text;
    std::vector<std::size_t> starts;
    bool operator==(const FoldedText&) const = default;
};

FoldedText fold_text(std::string_view input);

// True when every white-space-separated word of the query, folded, occurs
// in the folded text where a word starts or ends (anywhere, for a word with
// letters outside ASCII). Linear in the text and the query; `work`, when
// given, receives the character comparisons of the substring search.
bool matches_query(std::string_view text, std::string_view query, std::size_t* work = nullptr);

// The station's name, genre and call sign (those present, joined by single
// spaces) matched against the query.
bool station_matches(const Station& station, std::string_view query);

}  // namespace sm::sources
