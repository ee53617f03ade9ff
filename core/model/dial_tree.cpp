// Removing a station from one of the station tree's lists, safe when the station is an
// element of that list.

#include "core/model/dial_tree.hpp"

#include <algorithm>

namespace sm::dial_tree {

void remove_station(std::vector<Station>& list, const Station& station) {
    // The station may be an element of the list itself, which the erase moves.
    const std::string id = station.id;
    std::erase_if(list, [&](const Station& s) { return s.id == id; });
}

}  // namespace sm::dial_tree
