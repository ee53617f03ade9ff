#pragma once
// In-memory ZIP archives for tests of the helper installer.

#include <string>
#include <utility>
#include <vector>

namespace sm::test {

// A ZIP with stored (uncompressed) entries, in order.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace sm::test
