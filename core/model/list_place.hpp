#pragma once
// Where a row stands in its list after Alt+Up or Alt+Down, and the words that answer the key.
// Every tree that moves rows (the station tree, Favorites, Collections, Browse) says them the
// same way: the row itself is read again as the cursor lands on it, but not where it went.

#include <cstddef>
#include <string>

namespace sm {

struct ListPlace {
    std::size_t position = 0;  // from 0, after the move
    std::size_t count = 0;     // the rows of the list it moves in
    bool moved = false;
    bool operator==(const ListPlace&) const = default;
};

// The place of a row at `position` of `count` asked to move one up or down: one place on when
// `moved`, else where it was.
ListPlace list_place(std::size_t position, std::size_t count, bool up, bool moved);

// "3 of 7" after a move. A row that did not move: "Already first" or "Already last" at that end
// of its list, else "Stays 2 of 7" (a row that never moves holds the place next to it).
std::string move_words(const ListPlace& place, bool up);

}  // namespace sm
