// Small text helpers for what wx shows.

#include "app/controls/text.hpp"

namespace sm {

std::string escape_ampersands(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

}  // namespace sm
