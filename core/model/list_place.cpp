// The place of a moved row and the words that say it.

#include "core/model/list_place.hpp"

namespace sm {

ListPlace list_place(std::size_t position, std::size_t count, bool up, bool moved) {
    if (moved) position = up ? position - 1 : position + 1;
    return ListPlace{position, count, moved};
}

std::string move_words(const ListPlace& place, bool up) {
    const std::string where = std::to_string(place.position + 1) + " of " + std::to_string(place.count);
    if (place.moved) return where;
    if (up && place.position == 0) return "Already first";
    if (!up && place.position + 1 >= place.count) return "Already last";
    return "Stays " + where;
}

}  // namespace sm
