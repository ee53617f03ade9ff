// The station tree's library edits: folder copies, the delete question, moves, removals and
// where the selection goes after a deletion.

#include <gtest/gtest.h>

#include "tests/support/stations.hpp"

#include <string>
#include <vector>

#include "core/model/dial_tree_edits.hpp"

namespace sm {
namespace {

using dial_tree::FolderRow;
using dial_tree::RowRef;
using test::ids;
using test::st;
using Ids = std::vector<std::string>;

// custom: k. "col:r" Rock: root (r1, r2, r3); folders A (a, x, a; sub Deep (d1, d2, d3)), B (x), C ().
Library fixture() {
    Library lib;
    // Index 0 of a fresh library is the custom collection, as the expected order in Moves shows;
    // the fixture only fills its stations and appends the two named collections after it.
    lib.collections[0].stations = {st("k")};
    lib.collections.push_back(Collection{
        "col:r",
        "Rock",
        {st("r1"), st("r2"), st("r3")},
        {Folder{"A", {st("a"), st("x"), st("a")}, {Folder{"Deep", {st("d1"), st("d2"), st("d3")}, {}}}},
         Folder{"B", {st("x")}, {}}, Folder{"C", {}, {}}}});
    lib.collections.push_back(Collection{"col:p", "Pop", {}, {}});
    return lib;
}

// Builds a place inside the Rock collection; each path entry is a folder's position among its
// siblings, so {0, 0} is Deep inside A and an empty path is the collection's root.
StationLocation rock(FolderPath path = {}) { return StationLocation::in_collection("col:r", std::move(path)); }

TEST(TreeEdits, FolderAtAndTheDeleteQuestion) {
    const Library lib = fixture();
    auto a = dial_tree::folder_at(lib, rock({0}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "A");
    EXPECT_EQ(dial_tree::delete_question(*a), "Delete A and its 6 stations?") << "3 own (a copy twice) and 3 below";
    EXPECT_EQ(dial_tree::delete_question(*dial_tree::folder_at(lib, rock({2}))), "Delete C?");
    auto root = dial_tree::folder_at(lib, rock());
    ASSERT_TRUE(root);
    // At a collection's root, folder_at gives a Folder named after the collection that holds its
    // root stations and its top-level folders, so delete_question treats a collection like any
    // folder.
    EXPECT_EQ(*root, (Folder{"Rock", lib.collections[1].stations, lib.collections[1].folders}));
    // The count covers copies, not distinct stations: 3 at the root, 6 under A, 1 in B and 0 in C
    // make 10.
    EXPECT_EQ(dial_tree::delete_question(*root), "Delete Rock and its 10 stations?");
    EXPECT_EQ(dial_tree::folder_at(lib, rock({0, 0}))->name, "Deep");
    // Rock has folders only at positions 0 to 2, and A's one subfolder is at 0, so both paths miss
    // and give no folder rather than a clamped one.
    EXPECT_FALSE(dial_tree::folder_at(lib, rock({3})));
    EXPECT_FALSE(dial_tree::folder_at(lib, rock({0, 1})));
    EXPECT_FALSE(dial_tree::folder_at(lib, StationLocation::in_collection("col:none")));
    // Favorites is not a collection, so it holds no folder tree to look up.
    EXPECT_FALSE(dial_tree::folder_at(lib, StationLocation::favorites()));
}

TEST(TreeEdits, SelectionAfterDelete) {
    // A RowRef is either a station's position in its list or a FolderRow naming a collection and a
    // folder path; collections appear as FolderRows with an empty path.
    const RowRef s0 = std::size_t{0}, s1 = std::size_t{1};
    const RowRef f0 = FolderRow{"col:r", {0}}, f1 = FolderRow{"col:r", {1}}, f2 = FolderRow{"col:r", {2}};
    const RowRef c0 = FolderRow{"custom", {}}, c1 = FolderRow{"col:r", {}}, c2 = FolderRow{"col:p", {}};
    const RowRef parent = FolderRow{"col:r", {4}};
    struct Case {
        const char* what;
        std::vector<RowRef> siblings;
        std::size_t position;
        std::optional<RowRef> parent;
        std::optional<RowRef> want;
    };
    // Folders are chosen by path, so when a later sibling shifts into the deleted one's position
    // that same path is kept; collections are chosen by id, so the next collection is named by its
    // own key.
    const Case cases[] = {
        {"the middle of three folders: the third moves into its path", {f0, f1, f2}, 1, std::nullopt, f1},
        {"the first folder after stations", {s0, s1, f0, f1}, 2, parent, f0},
        {"the last folder: the one before", {f0, f1, f2}, 2, std::nullopt, f1},
        {"the only folder after stations: the last station", {s0, s1, f0}, 2, parent, s1},
        {"an only child: the parent", {f0}, 0, parent, parent},
        {"an only row at the top: nothing", {f0}, 0, std::nullopt, std::nullopt},
        {"a middle collection: the next collection by its own key", {c0, c1, c2}, 1, std::nullopt, c2},
        {"the last collection: the one before", {c0, c1, c2}, 2, std::nullopt, c1},
        {"a position past the rows: the parent", {f0}, 3, parent, parent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dial_tree::selection_after_delete(c.siblings, c.position, c.parent), c.want);
    }
}

TEST(TreeEdits, Moves) {
    struct Case {
        const char* what;
        StationLocation at;
        std::optional<std::size_t> station;
        bool up;
        std::optional<dial_tree::Moved> want;
        Ids rock_root;
        std::vector<std::string> rock_folders;
        Ids collections;
    };
    const Ids root = {"r1", "r2", "r3"};
    const std::vector<std::string> folders = {"A", "B", "C"};
    const Ids cols = {"custom", "col:r", "col:p"};
    using M = dial_tree::Moved;
    // A station move returns an empty Moved, a folder move returns the folder's new path, and a
    // collection move returns the collection's row; refused moves return nothing.
    const Case cases[] = {
        {"the first station up: refused", rock(), 0, true, std::nullopt, root, folders, cols},
        {"the last station down: refused", rock(), 2, false, std::nullopt, root, folders, cols},
        {"a station down", rock(), 0, false, M{}, {"r2", "r1", "r3"}, folders, cols},
        {"a station up", rock(), 2, true, M{}, {"r1", "r3", "r2"}, folders, cols},
        {"a station in a folder that is gone", rock({7}), 0, false, std::nullopt, root, folders, cols},
        {"a folder down", rock({0}), std::nullopt, false, M{FolderRow{"col:r", {1}}}, root, {"B", "A", "C"}, cols},
        {"the first folder up: refused", rock({0}), std::nullopt, true, std::nullopt, root, folders, cols},
        {"the last folder down: refused", rock({2}), std::nullopt, false, std::nullopt, root, folders, cols},
        {"a collection down", rock(), std::nullopt, false, M{FolderRow{"col:r", {}}}, root, folders,
         {"custom", "col:p", "col:r"}},
        {"the second collection up: refused", rock(), std::nullopt, true, std::nullopt, root, folders, cols},
        {"custom never moves", StationLocation::in_collection("custom"), std::nullopt, false, std::nullopt, root,
         folders, cols},
        {"the last collection down: refused", StationLocation::in_collection("col:p"), std::nullopt, false,
         std::nullopt, root, folders, cols},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each case lets the checks below show that a refused move leaves the
        // station, folder and collection orders untouched.
        Library lib = fixture();
        EXPECT_EQ(dial_tree::move_item(lib, c.at, c.station, c.up), c.want);
        const Collection* r = lib.collection("col:r");
        EXPECT_EQ(ids(r->stations), c.rock_root);
        std::vector<std::string> names;
        for (const Folder& f : r->folders) names.push_back(f.name);
        EXPECT_EQ(names, c.rock_folders);
        Ids order;
        for (const Collection& col : lib.collections) order.push_back(col.id);
        EXPECT_EQ(order, c.collections);
    }
}

TEST(TreeEdits, RemovingAStation) {
    // With a place: every copy from that one list.
    Library lib = fixture();
    // Given a place, removal clears every copy of the station from that one list, so both copies
    // of a in A go and only x is left.
    EXPECT_TRUE(dial_tree::remove_station_from(lib, st("a"), rock({0}), "col:r"));
    EXPECT_EQ(ids(lib.collection("col:r")->folders[0].stations), (Ids{"x"}));
    // After the a copies are gone, x sits at position 0 of A; removing it there leaves the x in B,
    // which sits at folders[1].
    EXPECT_TRUE(dial_tree::remove_station_from(lib, st("x"), rock({0}), "col:r"));
    EXPECT_EQ(ids(lib.collection("col:r")->folders[1].stations), (Ids{"x"})) << "other lists keep theirs";

    // Without a place (a filter is set): every copy in the main collection, at any depth.
    lib = fixture();
    // With no place, the x in A and the x in B both go, because contains searches the whole
    // collection at any depth.
    EXPECT_TRUE(dial_tree::remove_station_from(lib, st("x"), std::nullopt, "col:r"));
    EXPECT_FALSE(lib.collection("col:r")->contains("x"));

    // Nothing to change: a gone place, or no main collection (every collection is shown).
    lib = fixture();
    const Library before = lib;
    EXPECT_FALSE(dial_tree::remove_station_from(lib, st("x"), rock({9}), "col:r"));
    // Each refusal returns false, and the equality check after them shows that none of them
    // changed the library.
    EXPECT_FALSE(dial_tree::remove_station_from(lib, st("x"), std::nullopt, std::nullopt));
    EXPECT_FALSE(dial_tree::remove_station_from(lib, st("x"), std::nullopt, "col:gone"));
    EXPECT_EQ(lib, before);
}

}  // namespace
}  // namespace sm
