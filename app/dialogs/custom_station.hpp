#pragma once
// The text rules of every place that takes a typed or pasted stream address.

#include <string>
#include <string_view>

namespace sm::dialogs::custom_station {

// Trimmed, with a leading run of zero-width characters (U+200B..U+200D) and byte-order marks
// removed and trimmed again; such characters inside or at the end stay.
std::string clean_text(std::string_view text);

// True when the cleaned text begins with "http://" or "https://", scheme in any case.
bool is_http_url(std::string_view text);

}  // namespace sm::dialogs::custom_station
