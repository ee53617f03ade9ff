// The library's operations: favorites and folders, collections, custom
// stations and the destination lists.

#include <gtest/gtest.h>

#include "tests/support/stations.hpp"

#include <functional>
#include <regex>
#include <string>

#include "core/model/library.hpp"

namespace sm {
namespace {

using test::ids;
using test::st;

using Ids = std::vector<std::string>;

// favorites: a; folder Jazz (b) with sub-folder Modern (c, x); folder Rock (d).
// collections: custom (k), Rock "col:r" (r; folder Live (x; sub Old (o)), folder Studio ()), Pop "col:p" ().
Library fixture() {
    Library lib;
    lib.favorites = {st("a")};
    lib.fav_folders = {Folder{"Jazz", {st("b")}, {Folder{"Modern", {st("c"), st("x")}, {}}}}, Folder{"Rock", {st("d")}, {}}};
    // A default Library already holds the custom collection at index 0. Rock and Pop are appended
    // after it, so they sit at indices 1 and 2.
    lib.collections[0].stations = {st("k")};
    lib.collections.push_back(Collection{"col:r", "Rock", {st("r")},
                                         {Folder{"Live", {st("x")}, {Folder{"Old", {st("o")}, {}}}}, Folder{"Studio", {}, {}}}});
    lib.collections.push_back(Collection{"col:p", "Pop", {}, {}});
    return lib;
}

// ---------------------------------------------------------------- favorites

TEST(Favorites, Toggle) {
    struct Case {
        const char* what;
        std::string id;
        bool result;
        Ids root;
        Ids all_after;
    };
    // Favourites are matched by id, since the station passed in has a different name. A favourite
    // anywhere, in the root or in a nested folder, is removed and the call returns false. Anything
    // else is appended to the root and returns true. all_favorites lists the root first, then
    // walks each folder depth-first with a folder's own stations before its sub-folders: a, b, c,
    // x, d.
    const Case cases[] = {
        {"in the root: removed", "a", false, {}, {"b", "c", "x", "d"}},
        {"only in a sub-folder: removed from there", "c", false, {"a"}, {"a", "b", "x", "d"}},
        {"not a favorite: appended to the root", "new", true, {"a", "new"}, {"a", "new", "b", "c", "x", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib = fixture();
        EXPECT_EQ(lib.toggle_favorite(st(c.id, "other name")), c.result);
        EXPECT_EQ(ids(lib.favorites), c.root);
        EXPECT_EQ(ids(lib.all_favorites()), c.all_after);
        EXPECT_EQ(lib.is_favorite(c.id), c.result);
    }
    // Copies in several places all go, and toggling back lands in the root, not the old folder.
    Library lib = fixture();
    // A second copy of c is placed in folder Rock. One toggle removes both copies, and toggling
    // again appends c to the root while Modern keeps only x.
    lib.fav_folders[1].stations.push_back(st("c"));
    EXPECT_FALSE(lib.toggle_favorite(st("c")));
    EXPECT_FALSE(lib.is_favorite("c"));
    EXPECT_TRUE(lib.toggle_favorite(st("c")));
    EXPECT_EQ(ids(lib.favorites), (Ids{"a", "c"}));
    EXPECT_EQ(ids(lib.fav_folders[0].folders[0].stations), Ids{"x"});
}

TEST(Favorites, AddAtAndFolderOperations) {
    Library lib = fixture();
    const Library before = lib;
    // Refused here: a station that is already a favourite, a folder index equal to the count of
    // two top-level folders, a path deeper than the tree, and the empty path for delete or rename,
    // since the root is not a folder. Each refusal leaves the library unchanged, as the comparison
    // below confirms.
    EXPECT_FALSE(lib.add_favorite_at({1}, st("c")));  // a favorite elsewhere
    EXPECT_FALSE(lib.add_favorite_at({2}, st("n")));  // index equal to the folder count
    EXPECT_FALSE(lib.add_favorite_at({0, 0, 0}, st("n")));
    EXPECT_FALSE(lib.add_favorite_folder({2}, "F"));
    EXPECT_FALSE(lib.delete_favorite_folder({}));
    EXPECT_FALSE(lib.delete_favorite_folder({0, 1}));
    EXPECT_FALSE(lib.rename_favorite_folder({}, "F"));
    EXPECT_FALSE(lib.rename_favorite_folder({5}, "F"));
    EXPECT_EQ(lib.favorite_folder_mut({}), nullptr);
    EXPECT_EQ(lib.favorite_stations_at({0, 3}), nullptr);
    EXPECT_EQ(lib, before);

    EXPECT_TRUE(lib.add_favorite_at({0, 0}, st("n")));
    EXPECT_EQ(ids(lib.fav_folders[0].folders[0].stations), (Ids{"c", "x", "n"}));
    // add_favorite_folder appends under the given parent and returns the new folder's path. An
    // empty name is accepted.
    EXPECT_EQ(lib.add_favorite_folder({}, "Jazz"), FolderPath{2});  // repeated names are allowed
    EXPECT_EQ(lib.add_favorite_folder({0}, ""), (FolderPath{0, 1}));
    EXPECT_TRUE(lib.rename_favorite_folder({1}, ""));
    EXPECT_EQ(lib.fav_folders[1].name, "");
    // Deleting Jazz also deletes its sub-folder Modern, so c is no longer a favourite. The folder
    // renamed to "" and the new "Jazz" shift down to indices 0 and 1.
    EXPECT_TRUE(lib.delete_favorite_folder({0}));
    ASSERT_EQ(lib.fav_folders.size(), 2u);
    EXPECT_EQ(lib.fav_folders[1].name, "Jazz");  // later siblings moved down
    EXPECT_FALSE(lib.is_favorite("c"));
    // For the empty path, the list accessors return the top-level folder list and the root station
    // list, while favorite_folder_mut returns null.
    EXPECT_EQ(lib.favorite_folders_mut({}), &lib.fav_folders);
    EXPECT_EQ(lib.favorite_stations_mut({}), &lib.favorites);

    // d now lives in the folder renamed to "", and remove_favorite finds it there.
    lib.remove_favorite("d");
    EXPECT_FALSE(lib.is_favorite("d"));
}

TEST(Folders, EnsureChildMatchesFullLowerCase) {
    // Each case works on a fresh copy of f, which has two children. Index 0 or 1 means an existing
    // child matched. Index 2 means a new child was appended under the exact name given.
    Folder f{"root", {}, {Folder{"ΟΔΟΣ", {}, {}}, Folder{"Straße", {}, {}}}};
    struct Case {
        const char* name;
        std::size_t index;  // 2 = a new folder was made
    };
    const Case cases[] = {
        {"οδος", 0},       // final sigma
        {"ΟΔΟΣ", 0},
        {"STRASSE", 2},    // lower-casing is not case folding: ß stays ß
        {"straße", 1},
        {"straße ", 2},    // nothing is trimmed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder copy = f;
        Folder* got = copy.ensure_child(c.name, 1);
        ASSERT_NE(got, nullptr);
        // The pointer must point into the copy's own vector, which shows a new folder is appended
        // at the end.
        EXPECT_EQ(got, &copy.folders[c.index]);
        EXPECT_EQ(copy.folders.size(), c.index == 2 ? 3u : 2u);
        if (c.index == 2) {
            EXPECT_EQ(got->name, c.name);
        }
    }
}

TEST(Folders, MergeAndMergeFolderAt) {
    // Duplicate ids in the source count once; a station in a destination
    // sub-folder is still added to the destination's own list.
    Folder dest{"D", {st("a")}, {Folder{"Sub", {st("b")}, {}}}};
    Folder src{"S", {st("b"), st("b"), st("a"), st("c")}, {Folder{"SUB", {st("b"), st("e")}, {}}, Folder{"New", {st("f")}, {}}}};
    // The count is 4. In the root, b and c are added and a is already there, which makes 2; the
    // repeated b counts once. SUB merges into Sub case-insensitively and adds only e, which makes
    // 1. New is created with f, which makes 1. b is added to dest's root even though dest's Sub
    // already holds it.
    EXPECT_EQ(dest.merge(src, 1), 4u);
    EXPECT_EQ(ids(dest.stations), (Ids{"a", "b", "c"}));
    ASSERT_EQ(dest.folders.size(), 2u);
    EXPECT_EQ(dest.folders[0].name, "Sub");
    EXPECT_EQ(ids(dest.folders[0].stations), (Ids{"b", "e"}));
    EXPECT_EQ(dest.folders[1].name, "New");

    const Folder fetched{"Jazz Radio", {st("j1"), st("j2")}, {Folder{"Smooth", {st("j3")}, {}}}};
    struct Case {
        const char* what;
        LibraryLocation at;
        std::optional<std::size_t> first, second;
    };
    // A valid location takes the fetched tree's 3 stations the first time and 0 the second time. A
    // missing collection or an invalid path returns nullopt and leaves the library unchanged.
    const Case cases[] = {
        {"favorites root", LibraryLocation::favorites(), 3, 0},
        {"favorites folder", LibraryLocation::favorites({0, 0}), 3, 0},
        {"collection root", LibraryLocation::in_collection("col:r"), 3, 0},
        {"collection folder", LibraryLocation::in_collection("col:r", {0}), 3, 0},
        {"missing collection", LibraryLocation::in_collection("col:gone"), std::nullopt, std::nullopt},
        {"invalid path", LibraryLocation::favorites({0, 1}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib = fixture();
        const Library before = lib;
        EXPECT_EQ(lib.merge_folder_at(c.at, fetched), c.first);
        const Library once = lib;
        EXPECT_EQ(lib.merge_folder_at(c.at, fetched), c.second);  // the same tree twice adds nothing
        EXPECT_EQ(lib, c.first ? once : before);
        // After a successful merge, the fetched folder sits last in the target's folder list under
        // its own name, holding all 3 stations.
        if (c.first) {
            const std::vector<Folder>* list = lib.folders_mut(c.at);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->back().name, "Jazz Radio");
            EXPECT_EQ(list->back().all_stations().size(), 3u);
        }
    }
    // A fetched folder whose name matches an existing one in other letter case merges into it.
    Library lib = fixture();
    // JAZZ merges into the existing Jazz. Only z is new, so the count is 1 and no third folder
    // appears.
    EXPECT_EQ(lib.merge_folder_at(LibraryLocation::favorites(), Folder{"JAZZ", {st("b"), st("z")}, {}}), 1u);
    EXPECT_EQ(lib.fav_folders.size(), 2u);
    EXPECT_EQ(ids(lib.fav_folders[0].stations), (Ids{"b", "z"}));
}

// ---------------------------------------------------------------- across the library

TEST(Library, Locate) {
    Library lib = fixture();
    // Index 2 is Pop. Its folders hold deep twice: in A / B and in C.
    lib.favorites.push_back(st("r"));  // also in a collection: the collection wins
    lib.recent.push_back(st("only-recent"));
    lib.collections[2].folders = {Folder{"A", {}, {Folder{"B", {st("deep")}, {}}}}, Folder{"C", {st("deep")}, {}}};
    const std::pair<std::string, std::optional<LibraryLocation>> cases[] = {
        {"a", LibraryLocation::favorites()},
        {"c", LibraryLocation::favorites({0, 0})},
        {"d", LibraryLocation::favorites({1})},
        {"k", LibraryLocation::in_collection("custom")},
        {"r", LibraryLocation::in_collection("col:r")},
        {"x", LibraryLocation::in_collection("col:r", {0})},  // also a favorite in Jazz / Modern
        {"o", LibraryLocation::in_collection("col:r", {0, 0})},
        {"deep", LibraryLocation::in_collection("col:p", {0, 0})},  // depth first: A / B before C
        {"only-recent", std::nullopt},
        {"X", std::nullopt},
    };
    for (const auto& [id, want] : cases) {
        SCOPED_TRACE(id);
        // Collections are searched before favourites, and within a collection the search goes
        // depth-first. The recent list is not searched, and ids are case-sensitive, so "X" is not
        // found.
        EXPECT_EQ(lib.locate_station(id), want);
    }
}

TEST(Library, UpdateStationChangesEveryCopy) {
    // x ends up in four places: Modern in favourites, the favourites root, recent, and Rock's
    // Live. Every copy must change its name, url and info, while details and source are kept.
    Library lib = fixture();
    Station x = st("x");
    x.info = "old";
    x.details.edit().genre = "Jazz";
    x.source = SourceKind(SourceKind::Tag::TuneIn);
    lib.recent = {x, st("only-recent")};
    lib.favorites.push_back(x);
    EXPECT_TRUE(lib.update_station("x", "New", "http://127.0.0.1/new", "desc"));
    // check_all runs the check on every station with the given id across all favourites, recent
    // and every collection, and returns how many copies it saw.
    auto check_all = [&](const std::string& id, auto&& check) {
        int seen = 0;
        auto visit = [&](const std::vector<Station>& list) {
            for (const Station& s : list)
                if (s.id == id) {
                    check(s);
                    ++seen;
                }
        };
        visit(lib.all_favorites());
        visit(lib.recent);
        for (const Collection& c : lib.collections) visit(c.all_stations());
        return seen;
    };
    EXPECT_EQ(check_all("x", [](const Station& s) {
                  EXPECT_EQ(s.name, "New");
                  EXPECT_EQ(s.url, "http://127.0.0.1/new");
                  EXPECT_EQ(s.info, "desc");
              }),
              4);
    EXPECT_EQ(lib.recent[0].details->genre, "Jazz");  // details and source stay
    EXPECT_EQ(lib.recent[0].source, SourceKind(SourceKind::Tag::TuneIn));

    // A station that exists only in recent is still found and updated.
    EXPECT_TRUE(lib.update_station("only-recent", "R", "u", std::nullopt));
    EXPECT_EQ(lib.recent[1].name, "R");
    // A missing description clears info on all 4 copies, and an update that changes nothing still
    // returns true. Only an id found nowhere returns false and leaves the library as it was.
    EXPECT_TRUE(lib.update_station("x", "New", "http://127.0.0.1/new", std::nullopt));  // no description clears it
    EXPECT_EQ(check_all("x", [](const Station& s) { EXPECT_FALSE(s.info); }), 4);
    EXPECT_TRUE(lib.update_station("x", "New", "http://127.0.0.1/new", std::nullopt));  // unchanged still counts
    const Library before = lib;
    EXPECT_FALSE(lib.update_station("nobody", "n", "u", std::nullopt));
    EXPECT_EQ(lib, before);

}

// ---------------------------------------------------------------- collections

TEST(Collections, WholeCollectionOperationsAndCodes) {
    using R = CollectionResult;
    struct Case {
        const char* what;
        std::function<std::string(Library&)> op;  // gives the result as text
        std::string result;
        Ids order;  // collection ids afterwards
    };
    auto code = [](R r) { return std::to_string(static_cast<int>(r)); };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    const Ids start{"custom", "col:r", "col:p"};
    // The table pins the numeric results of rename and delete: 0 for the custom collection, 1 for
    // an unknown id, and 2 for success, which is R::Done below. Ids are matched case-sensitively,
    // and an empty new name is accepted. The custom collection never moves and nothing may move
    // above it; the last collection cannot move down. An empty item path acts on the whole
    // collection, except for custom, which refuses it.
    const Case cases[] = {
        {"rename custom", [&](Library& l) { return code(l.rename_collection("custom", "Mine")); }, "0", start},
        {"rename missing", [&](Library& l) { return code(l.rename_collection("col:x", "X")); }, "1", start},
        {"rename", [&](Library& l) { return code(l.rename_collection("col:r", "")) + l.collections[1].name; }, "2", start},
        {"delete custom", [&](Library& l) { return code(l.delete_collection("custom")); }, "0", start},
        {"delete missing", [&](Library& l) { return code(l.delete_collection("CUSTOM")); }, "1", start},
        {"delete", [&](Library& l) { return code(l.delete_collection("col:r")); }, "2", {"custom", "col:p"}},
        {"move custom down", [&](Library& l) { return flag(l.move_collection("custom", false)); }, "false", start},
        {"move second up", [&](Library& l) { return flag(l.move_collection("col:r", true)); }, "false", start},
        {"move last down", [&](Library& l) { return flag(l.move_collection("col:p", false)); }, "false", start},
        {"move missing", [&](Library& l) { return flag(l.move_collection("col:x", true)); }, "false", start},
        {"move down", [&](Library& l) { return flag(l.move_collection("col:r", false)); }, "true", {"custom", "col:p", "col:r"}},
        {"move up", [&](Library& l) { return flag(l.move_collection("col:p", true)); }, "true", {"custom", "col:p", "col:r"}},
        {"item: move collection",
         [&](Library& l) { return flag(l.move_collection_item("col:r", {}, false) == FolderPath{}); }, "true",
         {"custom", "col:p", "col:r"}},
        {"item: move custom", [&](Library& l) { return flag(l.move_collection_item("custom", {}, false).has_value()); },
         "false", start},
        {"item: rename custom", [&](Library& l) { return flag(l.rename_collection_item("custom", {}, "Mine")); },
         "false", start},
        {"item: delete custom", [&](Library& l) { return flag(l.delete_collection_item("custom", {})); }, "false", start},
        {"item: delete collection", [&](Library& l) { return flag(l.delete_collection_item("col:p", {})); }, "true",
         {"custom", "col:r"}},
        {"toggle into custom", [&](Library& l) { return flag(l.toggle_in_collection("custom", st("n"))); }, "false",
         start},
        {"add all into custom",
         [&](Library& l) { return std::to_string(l.add_collection_to_collection("col:r", "custom")); }, "0", start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib = fixture();
        EXPECT_EQ(c.op(lib), c.result);
        Ids order;
        for (const Collection& col : lib.collections) order.push_back(col.id);
        EXPECT_EQ(order, c.order);
        // Whatever the operation, the custom collection stays first with the same name and
        // contents.
        EXPECT_EQ(lib.collections[0], fixture().collections[0]);  // custom: same place, name and content
    }

    // Two collections sharing an id both go.
    Library lib = fixture();
    // Two collections share the id col:r, and one delete removes both, so 4 collections become 2.
    lib.collections.push_back(Collection{"col:r", "Copy", {}, {}});
    EXPECT_EQ(lib.delete_collection("col:r"), R::Done);
    EXPECT_EQ(lib.collections.size(), 2u);
    EXPECT_EQ(LibraryError{LibraryError::Kind::CustomFixed}.fmt(), "Custom Stations is fixed");
    EXPECT_EQ(LibraryError{LibraryError::Kind::NoSuchCollection}.fmt(), "No such collection");
}

TEST(Collections, EnsureCollectionByName) {
    Library lib = fixture();
    // Existing names are matched case-insensitively, including the custom collection's "Custom
    // Stations". A new name is appended with an id of "col:" followed by a version-4 UUID in
    // lower-case hex, and each new collection gets a different id.
    EXPECT_EQ(lib.ensure_collection("ROCK"), "col:r");
    EXPECT_EQ(lib.ensure_collection("custom stations"), "custom");
    EXPECT_EQ(lib.collections.size(), 3u);
    std::string id = lib.ensure_collection("Jazz");
    EXPECT_TRUE(std::regex_match(id, std::regex("col:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_EQ(lib.collections.back().id, id);
    EXPECT_EQ(lib.collections.back().name, "Jazz");
    EXPECT_NE(lib.ensure_collection("Blues"), id);
}

TEST(Collections, StationsInCollections) {
    struct Case {
        const char* what;
        std::function<bool(Library&)> op;
        bool result;
        std::string collection;
        Ids all_after;
    };
    // all_stations lists a collection's root first, then its folders depth-first. Appending n to
    // the root therefore gives r, n, x, o. add_to_collection_folder refuses a station the
    // collection already holds anywhere, and it accepts the custom collection, although
    // toggle_in_collection does not. When custom is added into Rock, the distinct stations are k,
    // x and k2; x is already in Rock, so 2 are appended to Rock's root in that order.
    const Case cases[] = {
        {"toggle: in a folder only, removed", [](Library& l) { return l.toggle_in_collection("col:r", st("o")); }, false,
         "col:r", {"r", "x"}},
        {"toggle: absent, appended to the root", [](Library& l) { return l.toggle_in_collection("col:r", st("n")); },
         true, "col:r", {"r", "n", "x", "o"}},
        {"toggle: missing collection", [](Library& l) { return l.toggle_in_collection("col:x", st("n")); }, false,
         "col:r", {"r", "x", "o"}},
        {"add to folder", [](Library& l) { return l.add_to_collection_folder("col:r", {1}, st("n")); }, true, "col:r",
         {"r", "x", "o", "n"}},
        {"add to folder: held in another folder", [](Library& l) { return l.add_to_collection_folder("col:r", {1}, st("o")); },
         false, "col:r", {"r", "x", "o"}},
        {"add to folder: invalid path", [](Library& l) { return l.add_to_collection_folder("col:r", {2}, st("n")); },
         false, "col:r", {"r", "x", "o"}},
        {"add to folder: custom allowed", [](Library& l) { return l.add_to_collection_folder("custom", {}, st("n")); },
         true, "custom", {"k", "n"}},
        {"remove everywhere",
         [](Library& l) {
             // A second x is placed in Studio, so the remove has to take out the copy in Live and
             // this one.
             l.collection("col:r")->folders[1].stations.push_back(st("x"));
             l.remove_from_collection("col:r", "x");
             return true;
         },
         true, "col:r", {"r", "o"}},
        {"add all: custom into Rock",
         [](Library& l) {
             l.collections[0].stations.push_back(st("x"));
             l.collections[0].folders.push_back(Folder{"F", {st("k2"), st("k")}, {}});
             return l.add_collection_to_collection("custom", "col:r") == 2;
         },
         true, "col:r", {"r", "k", "k2", "x", "o"}},
        {"add all: into itself", [](Library& l) { return l.add_collection_to_collection("col:r", "col:r") == 0; }, true,
         "col:r", {"r", "x", "o"}},
        {"add all: missing source", [](Library& l) { return l.add_collection_to_collection("col:x", "col:r") == 0; },
         true, "col:r", {"r", "x", "o"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib = fixture();
        EXPECT_EQ(c.op(lib), c.result);
        EXPECT_EQ(ids(lib.collection(c.collection)->all_stations()), c.all_after);
    }

    Library lib = fixture();
    EXPECT_TRUE(lib.toggle_in_collection("col:p", st("x")));
    // Collections holding x are listed in collection order. Membership counts favourites and
    // collection folders but not the recent list.
    EXPECT_EQ(lib.collection_stations("x"), (Ids{"col:r", "col:p"}));
    EXPECT_EQ(lib.collection_stations("a"), Ids{});
    EXPECT_TRUE(lib.contains_station("a"));   // a favorite
    EXPECT_TRUE(lib.contains_station("o"));   // in a collection folder
    lib.recent.push_back(st("rec"));
    EXPECT_FALSE(lib.contains_station("rec"));  // recent does not count
}

TEST(Collections, FoldersInsideACollection) {
    Library lib = fixture();
    Collection& r = *lib.collection("col:r");
    const Collection before = r;
    // Refused here: moving the first root station up, the only station in Live down, an index past
    // the end, and an invalid path. For folders, moving the first up or the last down, moving an
    // only child, and an unknown collection are refused. Empty paths give null for folder_mut, and
    // nothing changes.
    EXPECT_FALSE(r.move_station({}, 0, true));
    EXPECT_FALSE(r.move_station({0}, 0, false));  // the last one
    EXPECT_FALSE(r.move_station({0}, 1, true));   // past the end
    EXPECT_FALSE(r.move_station({3}, 0, true));
    EXPECT_FALSE(r.rename_folder({}, "x"));
    EXPECT_FALSE(r.delete_folder({}));
    EXPECT_FALSE(r.delete_folder({0, 1}));
    EXPECT_FALSE(lib.move_collection_item("col:r", {0}, true));
    EXPECT_FALSE(lib.move_collection_item("col:r", {1}, false));
    EXPECT_FALSE(lib.move_collection_item("col:r", {0, 0}, true));
    EXPECT_FALSE(lib.move_collection_item("col:gone", {0}, false));
    EXPECT_EQ(r.folder_mut({}), nullptr);
    EXPECT_EQ(r.stations_at({0, 0, 0}), nullptr);
    EXPECT_EQ(r, before);

    r.folders[0].stations.push_back(st("y"));
    // A successful move returns the station's new index: y moves from index 1 up to index 0.
    EXPECT_EQ(r.move_station({0}, 1, true), 0u);
    EXPECT_EQ(ids(r.folders[0].stations), (Ids{"y", "x"}));
    // A second "Live" is appended at {2}. Moving it up returns its new path {1}, which puts it
    // between the old Live and Studio.
    EXPECT_EQ(r.add_folder({}, "Live"), FolderPath{2});
    EXPECT_EQ(lib.move_collection_item("col:r", {2}, true), FolderPath{1});
    EXPECT_EQ(r.folders[1].name, "Live");
    EXPECT_EQ(r.folders[2].name, "Studio");
    EXPECT_TRUE(lib.rename_collection_item("col:r", {0, 0}, "Older"));
    EXPECT_EQ(r.folders[0].folders[0].name, "Older");
    // The empty path renames the collection itself.
    EXPECT_TRUE(lib.rename_collection_item("col:r", {}, "Hard Rock"));
    EXPECT_EQ(r.name, "Hard Rock");
    // Deleting the old Live also deletes its sub-folder Old, so o goes; Live's own x is removed
    // with it.
    EXPECT_TRUE(lib.delete_collection_item("col:r", {0}));
    EXPECT_EQ(r.folders.size(), 2u);
    EXPECT_FALSE(r.contains("o"));

    // The custom collection's folders are edited like any others.
    EXPECT_EQ(lib.collection("custom")->add_folder({}, "A"), FolderPath{0});
    EXPECT_EQ(lib.collection("custom")->add_folder({}, "B"), FolderPath{1});
    EXPECT_EQ(lib.move_collection_item("custom", {1}, true), FolderPath{0});
    EXPECT_TRUE(lib.rename_collection_item("custom", {0}, "B2"));
    EXPECT_TRUE(lib.delete_collection_item("custom", {1}));
    EXPECT_EQ(lib.collections[0].folders.size(), 1u);
    EXPECT_EQ(lib.collections[0].folders[0].name, "B2");

    // ensure_folder matches top-level names only, case-insensitively.
    Folder& studio = r.ensure_folder("STUDIO");
    EXPECT_EQ(&studio, &r.folders[1]);
    studio.folders.push_back(Folder{"Deep", {}, {}});
    // (Made first: the comparison's sides may be taken in any order, and the folder is new.)
    const Folder* deep = &r.ensure_folder("deep");  // a sub-folder's name does not count
    ASSERT_EQ(r.folders.size(), 3u);
    EXPECT_EQ(deep, &r.folders[2]);
}

// ---------------------------------------------------------------- custom stations and targets

std::vector<std::pair<std::string, LibraryLocation>> pairs(const std::vector<StationTarget>& targets) {
    std::vector<std::pair<std::string, LibraryLocation>> out;
    for (const auto& t : targets) out.emplace_back(t.label, t.location);
    return out;
}

TEST(CustomStations, Targets) {
    using L = LibraryLocation;
    using P = std::pair<std::string, LibraryLocation>;
    Library lib;
    // An empty library offers two targets: the custom collection's root, labelled "Custom
    // Stations", and the favourites root.
    EXPECT_EQ(pairs(lib.custom_station_targets()),
              (std::vector<P>{{"Custom Stations", L::in_collection("custom")}, {"Favorites", L::favorites()}}));

    lib.collections.push_back(Collection{"col:r", "Rock", {}, {Folder{"Live", {}, {Folder{"Old", {}, {}}}}}});
    lib.collections[0].name = "Mine";
    lib.collections[0].folders.push_back(Folder{"Own", {}, {}});
    lib.fav_folders.push_back(Folder{"Jazz", {}, {Folder{"Modern", {}, {}}}});
    // The custom root keeps the label "Custom Stations" even after its name changes, while its
    // folders are labelled with the current name, as in "Mine / Own". Other collections follow
    // with their root and then their folders depth-first, and favourites come last.
    EXPECT_EQ(pairs(lib.custom_station_targets()), (std::vector<P>{
                                                       {"Custom Stations", L::in_collection("custom")},
                                                       {"Mine / Own", L::in_collection("custom", {0})},
                                                       {"Rock", L::in_collection("col:r")},
                                                       {"Rock / Live", L::in_collection("col:r", {0})},
                                                       {"Rock / Live / Old", L::in_collection("col:r", {0, 0})},
                                                       {"Favorites", L::favorites()},
                                                       {"Favorites / Jazz", L::favorites({0})},
                                                       {"Favorites / Jazz / Modern", L::favorites({0, 0})},
                                                   }));
    // Only folders are listed here, the custom collection's included, and no roots.
    EXPECT_EQ(lib.collection_folder_targets(), (std::vector<CollectionFolderTarget>{
                                                   {"custom", {0}, "Mine / Own"},
                                                   {"col:r", {0}, "Rock / Live"},
                                                   {"col:r", {0, 0}, "Rock / Live / Old"},
                                               }));
}

TEST(CustomStations, AddAndRemove) {
    Library lib = fixture();
    struct Case {
        const char* what;
        LibraryLocation at;
        std::function<const std::vector<Station>&(const Library&)> list;
    };
    const Case cases[] = {
        {"favorites root", LibraryLocation::favorites(), [](const Library& l) -> auto& { return l.favorites; }},
        {"favorites folder", LibraryLocation::favorites({0, 0}),
         [](const Library& l) -> auto& { return l.fav_folders[0].folders[0].stations; }},
        {"collection folder", LibraryLocation::in_collection("col:r", {0, 0}),
         [](const Library& l) -> auto& { return l.collections[1].folders[0].folders[0].stations; }},
        {"deleted collection", LibraryLocation::in_collection("col:gone", {0}),
         [](const Library& l) -> auto& { return l.collections[0].stations; }},
        {"invalid path", LibraryLocation::favorites({9}), [](const Library& l) -> auto& { return l.collections[0].stations; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each added station gets an id of "custom:" followed by a version-4 UUID, the Custom
        // source, no info and empty details, and is appended to the chosen list. A deleted
        // collection or an invalid path falls back to the custom collection's root.
        Station s = lib.add_custom_station("My FM", "http://127.0.0.1/my", c.at);
        EXPECT_TRUE(std::regex_match(s.id, std::regex("custom:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        EXPECT_EQ(s.source, SourceKind(SourceKind::Tag::Custom));
        EXPECT_FALSE(s.info);
        EXPECT_TRUE(s.details->is_empty());
        ASSERT_FALSE(c.list(lib).empty());
        EXPECT_EQ(c.list(lib).back(), s);
    }
    Station one = lib.add_custom_station("Same", "u", LibraryLocation::in_collection("custom"));
    // The same name and url still produce two distinct ids.
    Station two = lib.add_custom_station("Same", "u", LibraryLocation::in_collection("custom"));
    EXPECT_NE(one.id, two.id);

    // A library whose custom collection went missing gets it back, first.
    Library bare;
    bare.collections = {Collection{"col:a", "A", {}, {}}};
    // The library has no custom collection, so one is inserted at index 0, ahead of A, and
    // receives the station.
    Station s = bare.add_custom_station("n", "u", LibraryLocation::in_collection("custom"));
    ASSERT_EQ(bare.collections.size(), 2u);
    EXPECT_EQ(bare.collections[0].id, "custom");
    EXPECT_EQ(bare.collections[0].stations, std::vector<Station>{s});

    // Removing leaves copies outside the custom collection.
    lib.toggle_favorite(one);
    lib.collections[0].folders.push_back(Folder{"F", {one}, {}});
    // The custom collection loses every copy, including the one in its folder F. The favourites
    // copy stays, and the other custom station is untouched.
    lib.remove_custom_station(one.id);
    EXPECT_FALSE(lib.collections[0].contains(one.id));
    EXPECT_TRUE(lib.is_favorite(one.id));
    EXPECT_TRUE(lib.collections[0].contains(two.id));
}

}  // namespace
}  // namespace sm
