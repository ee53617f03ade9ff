#pragma once
// Small station fixtures for library tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/station.hpp"

namespace sm::test {

// A station whose name defaults to its id and whose address, unless given, is made from it.
inline Station st(std::string id, std::string name = "", std::string url = "") {
    Station s;
    s.id = std::move(id);
    s.name = name.empty() ? s.id : std::move(name);
    s.url = url.empty() ? "http://127.0.0.1/" + s.id : std::move(url);
    return s;
}

// A prefix and a number ("s" and 7 give "s7"). Appended, since g++ 12 at -O3
// warns falsely about "s" + std::to_string(n).
inline std::string numbered_id(std::string_view prefix, std::uint64_t n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

inline std::vector<std::string> ids(const std::vector<Station>& list) {
    std::vector<std::string> out;
    for (const Station& s : list) out.push_back(s.id);
    return out;
}

}  // namespace sm::test
