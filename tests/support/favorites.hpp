#pragma once
// A small favourites tree for the Favorites dialog's tests.

#include "core/model/library.hpp"
#include "tests/support/stations.hpp"

namespace sm::test {

// Top level: A, B, C; folders Rock (R1, R2; sub-folder Indie with I1), Jazz (J1), Empty.
// Station ids are their names.
inline Library sample_favorites() {
    Library lib;
    lib.favorites = {st("A"), st("B"), st("C")};
    Folder indie{"Indie", {st("I1")}, {}};
    lib.fav_folders = {Folder{"Rock", {st("R1"), st("R2")}, {indie}}, Folder{"Jazz", {st("J1")}, {}},
                       Folder{"Empty", {}, {}}};
    return lib;
}

}  // namespace sm::test
