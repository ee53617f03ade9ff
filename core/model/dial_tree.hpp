#pragma once
// Station-list helpers of the station tree that need no GUI.

#include <vector>

#include "core/model/station.hpp"

namespace sm::dial_tree {

// Removes every station whose id equals the given station's id (exact,
// case-sensitive), keeping the order of the rest.
void remove_station(std::vector<Station>& list, const Station& station);

}  // namespace sm::dial_tree
