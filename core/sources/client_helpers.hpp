#pragma once
// Small helpers the directory clients share: request addresses, the
// bad-reply error, and the pieces of a station's text.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace sm::sources {

// The base without its trailing "/" characters, then the path unchanged.
std::string join_url(std::string_view base, std::string_view path);

// The failure of an answer that cannot be used: "Bad reply".
Error bad_reply();

// The parts that are not empty, in their order (not trimmed).
std::vector<std::string_view> collect_nonempty(std::initializer_list<std::string_view> parts);

// The text with its first character replaced by that character's full
// upper-case mapping, which may be several ("ß" gives "SS").
std::string upper_first(std::string_view text);

}  // namespace sm::sources
