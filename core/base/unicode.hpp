#pragma once
// Small UTF-8 helpers shared by the text readers: white space by the Unicode
// White_Space property, validation, and ISO-8859-1 widening.

#include <cstddef>
#include <string>
#include <string_view>

namespace sm::unicode {

// True for every code point with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The length in bytes of the white-space character that starts at `pos`, or 0.
// Bytes that are not valid UTF-8 are never white space.
std::size_t white_space_at(std::string_view s, std::size_t pos);

// The text without Unicode white space at either end.
std::string_view trim(std::string_view s);

// Splits at runs of Unicode white space and joins the pieces with one space.
std::string collapse(std::string_view s);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view s);

// The bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends a code point in UTF-8.
void append(std::string& out, char32_t c);

// Every byte read as the code point of the same number, written as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// The text with every U+FEFF at its very start removed.
std::string_view strip_leading_bom(std::string_view s);

// ASCII letters lowered; other bytes unchanged.
std::string ascii_lower(std::string_view s);

// Whether `s` begins with `prefix`, ignoring ASCII letter case.
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix);

// Whether the two are equal, ignoring ASCII letter case.
bool equals_ascii_nocase(std::string_view a, std::string_view b);

// The text without ASCII white space (space, tab, line feed, vertical tab,
// form feed, carriage return) at either end.
std::string_view trim_ascii(std::string_view s);

}  // namespace sm::unicode
