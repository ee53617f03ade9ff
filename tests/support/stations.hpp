#pragma once
// Small station fixtures for library tests.

#include <string>
#include <vector>

#include "core/model/station.hpp"

namespace sm::test {

// A station whose name defaults to its id and whose address is made from it.
inline Station st(std::string id, std::string name = "") {
    Station s;
    s.id = std::move(id);
    s.name = name.empty() ? s.id : std::move(name);
    s.url = "http://127.0.0.1/" + s.id;
    return s;
}

inline std::vector<std::string> ids(const std::vector<Station>& list) {
    std::vector<std::string> out;
    for (const Station& s : list) out.push_back(s.id);
    return out;
}

}  // namespace sm::test
