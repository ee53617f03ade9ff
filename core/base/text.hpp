#pragma once
// Text helpers shared by the modules that compare or show names.

#include <string>
#include <string_view>

namespace sm::text {

// The full Unicode lower-case form (root locale, so the same on every
// machine): a final capital sigma becomes the final small sigma, and a
// letter may lower-case to several. In text that is not valid UTF-8 only
// ASCII letters are lowered.
std::string lower(std::string_view s);

// True when the two texts have equal lower-case forms.
bool same_lower(std::string_view a, std::string_view b);

// Orders names by their full lower-case forms compared as UTF-8 bytes, a
// prefix first ("Radio Browser" before "Radio.net", "z" before "é"). Use it
// with a stable sort so that names equal but for case keep their order.
bool name_less_ci(std::string_view a, std::string_view b);

}  // namespace sm::text
