#pragma once
// The user's service tokens as stored in settings.json: "dpapi:" followed by
// the protected bytes in lower-case hexadecimal. In memory they are plain
// text; nothing here ever writes a token in the clear or prints one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"

namespace sm::secret {

inline constexpr std::string_view prefix = "dpapi:";

// The stored form of a token, or nothing when it cannot be protected.
std::optional<std::string> protect(std::string_view text);

// The token behind a stored text: the empty text gives itself, a text without
// the prefix is a plain token given back unchanged, and a protected one that
// cannot be turned back into UTF-8 text gives nothing.
std::optional<std::string> reveal(std::string_view stored);

// Pairs of hexadecimal digits (either case) as bytes; nothing for an odd
// length or a pair that is not two such digits.
std::optional<std::vector<unsigned char>> decode_hex(std::string_view hex);

// One token field of the settings: absent, or a token that cannot be
// protected, is written as null.
void serialize_opt(json::Writer& w, const std::optional<std::string>& token);

// null gives absent, a string goes through reveal; any other type is an error.
json::ReadStatus deserialize_opt(const json::Value& v, std::optional<std::string>& token);

}  // namespace sm::secret
