#pragma once
// What the tests of listings read of their folder rows: the ids and the
// labels, "?" standing for a row that is not a folder.

#include <string>
#include <vector>

#include "core/sources/rows.hpp"

namespace sm::test {

inline std::vector<std::string> folder_ids(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.as_folder() ? r.as_folder()->id : "?");
    return out;
}

inline std::vector<std::string> folder_names(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.as_folder() ? r.as_folder()->name : "?");
    return out;
}

}  // namespace sm::test
