#pragma once
// Building large hostile inputs in a test, rather than keeping them as files.

#include <cstddef>
#include <string>
#include <string_view>

namespace sm::test {

// The piece, the given number of times over.
inline std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace sm::test
