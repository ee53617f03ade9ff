#pragma once
// Bytes read as UTF-8 text.

#include <string>
#include <string_view>

namespace sm::utf8 {

// The bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends a code point in UTF-8.
void append(std::string& out, char32_t c);

}  // namespace sm::utf8
