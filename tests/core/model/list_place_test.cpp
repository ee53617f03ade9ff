// The words that answer Alt+Up and Alt+Down in every tree.

#include <gtest/gtest.h>

#include "core/model/list_place.hpp"

namespace sm {
namespace {

TEST(ListPlace, SaysWhereTheRowWentOrWhyItStayed) {
    struct Case {
        std::size_t position, count;
        bool up, moved;
        const char* said;
    };
    const Case cases[] = {
        {3, 7, true, true, "3 of 7"},        // from the fourth place up
        {3, 7, false, true, "5 of 7"},
        {1, 2, true, true, "1 of 2"},
        {0, 7, true, false, "Already first"},
        {6, 7, false, false, "Already last"},
        {0, 1, true, false, "Already first"},  // an only row is both
        {0, 1, false, false, "Already last"},
        {1, 4, true, false, "Stays 2 of 4"},   // below a row that never moves
        {0, 4, false, false, "Stays 1 of 4"},
    };
    for (const Case& c : cases) {
        const ListPlace place = list_place(c.position, c.count, c.up, c.moved);
        EXPECT_EQ(move_words(place, c.up), c.said) << c.position << " of " << c.count << (c.up ? " up" : " down");
    }
}

}  // namespace
}  // namespace sm
