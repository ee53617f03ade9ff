// The station clipboard and the shell's additions to favourites folders and collections.

#include <gtest/gtest.h>

#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"

#include <string>
#include <vector>

#include "core/model/library_edits.hpp"

namespace sm {
namespace {

using library_edits::Outcome;
using library_edits::Places;
using test::ids;
using test::st;
using Ids = std::vector<std::string>;

// favorites: f; folder Jazz (j, x).
// custom: k. Rock "col:r": root (r); folder A (x, y, x); folder B (z), B has sub-folder Deep ().
// Pop "col:p": root ().
Library fixture() {
    Library lib;
    lib.favorites = {st("f")};
    lib.fav_folders = {Folder{"Jazz", {st("j"), st("x")}, {}}};
    // A default Library already holds the custom collection at index 0. Its stations are set in
    // place, and Rock and Pop are appended after it at indices 1 and 2.
    lib.collections[0].stations = {st("k")};
    lib.collections.push_back(Collection{"col:r", "Rock", {st("r")},
                                         {Folder{"A", {st("x"), st("y"), st("x")}, {}},
                                          Folder{"B", {st("z")}, {Folder{"Deep", {}, {}}}}}});
    lib.collections.push_back(Collection{"col:p", "Pop", {}, {}});
    return lib;
}

// Paths index folders from Rock's root: {} is the root itself, {0} is A, {1} is B, and {1, 0} is
// B's sub-folder Deep.
StationLocation rock(FolderPath path = {}) { return StationLocation::in_collection("col:r", std::move(path)); }

// A null list from stations_mut becomes the single id "<gone>", so table cases can expect a
// missing list as an ordinary value.
Ids list_at(Library& lib, const StationLocation& at) {
    std::vector<Station>* list = lib.stations_mut(at);
    return list ? ids(*list) : Ids{"<gone>"};
}

// By the cases in CarryOutKeepsTheOrder, the second flag asks for a save, the third for a tree
// rebuild, and the fourth for saving before announcing. said sets none of them; done asks for a
// save and then a rebuild.
Outcome said(std::string text) { return {std::move(text), false, false, false}; }
Outcome done(std::string text) { return {std::move(text), true, true, false}; }

// ---------------------------------------------------------------- copy, cut, paste

TEST(Clipboard, CutFromOneFolderAndPasteIntoAnotherMovesEveryCopyOnce) {
    test::TempDir dir;
    Library lib = fixture();
    StationClipboard clip;
    // The tree is usable and its selection is x inside A, so the cut records A in Rock as the
    // source; no dialog place is given.
    Places places{.tree_usable = true, .tree_location = rock({0}), .tree_station_id = "x"};
    EXPECT_EQ(library_edits::copy_station(clip, lib, st("x"), true, places), said("Cut x"));
    EXPECT_EQ(list_at(lib, rock({0})), (Ids{"x", "y", "x"})) << "a cut stays until it is pasted";

    // Pasting the cut into B is what removes the source copies; the clipboard held them back until
    // now.
    const Outcome pasted = library_edits::paste_station(clip, lib, rock({1}));
    EXPECT_EQ(pasted, done("Pasted x into B"));
    // What the shell then does: the file written agrees with the library shown.
    std::vector<std::string> spoken;
    // carry_out is given three callbacks: announce, save and rebuild. Here save writes the library
    // into the temporary directory, and the later load must compare equal to the library in
    // memory.
    library_edits::carry_out(
        pasted, [&](const std::string& t) { spoken.push_back(t); },
        [&] { ASSERT_TRUE(lib.save(dir.path()).has_value()); }, [] {});
    EXPECT_EQ(spoken, (std::vector<std::string>{"Pasted x into B"}));
    EXPECT_EQ(Library::load(dir.path()), lib);
    // Both copies of x have left A, and B gains a single x appended after its own z.
    EXPECT_EQ(list_at(lib, rock({0})), (Ids{"y"}));
    EXPECT_EQ(list_at(lib, rock({1})), (Ids{"z", "x"}));
    EXPECT_EQ(ids(lib.fav_folders[0].stations), (Ids{"j", "x"})) << "other lists keep their copies";
    // A completed cut empties the clipboard. A second paste then only says "Nothing to paste",
    // with no save, and the library is compared to show it is untouched.
    EXPECT_FALSE(clip.full());

    Library before = lib;
    EXPECT_EQ(library_edits::paste_station(clip, lib, rock({1, 0})), said("Nothing to paste"));
    EXPECT_EQ(lib, before);
}

// In these cases a copy leaves the clipboard full. A cut that is pasted into a list other than its
// source empties it. A paste into the list that already holds the station is refused with "already
// in", and for a cut the source copies stay where they are. A cut whose target already holds the
// station still counts as done: x stays once in A's three entries, and only its favourites copy in
// Jazz is removed. Favourites targets are named "Favorites", not by folder. A path or collection
// id that resolves to no list gives "Nowhere to paste here" and changes nothing.
TEST(Clipboard, PasteRules) {
    struct Case {
        const char* what;
        StationLocation from;  // where the copy or cut was made (the dialog's place)
        bool cut;
        StationLocation target;
        Outcome outcome;
        Ids source_after;
        Ids target_after;
        bool clipboard_full_after;
    };
    const Case cases[] = {
        {"copy back into its own list", rock({0}), false, rock({0}), said("x is already in A"), {"x", "y", "x"},
         {"x", "y", "x"}, true},
        {"copy into another list", rock({0}), false, rock(), done("Pasted x into Rock"), {"x", "y", "x"},
         {"r", "x"}, true},
        {"cut back into its own list: the cut stays", rock({0}), true, rock({0}), said("x is already in A"),
         {"x", "y", "x"}, {"x", "y", "x"}, true},
        {"cut from favourites into a collection that holds it", StationLocation::favorites({0}), true, rock({0}),
         done("Pasted x into A"), {"j"}, {"x", "y", "x"}, false},
        {"cut into a favourites folder: the target is named Favorites", rock({0}), true,
         StationLocation::favorites({0}), done("Pasted x into Favorites"), {"y"}, {"j", "x"}, false},
        {"copy into the favourites root", rock({0}), false, StationLocation::favorites(),
         done("Pasted x into Favorites"), {"x", "y", "x"}, {"f", "x"}, true},
        {"a folder that leads nowhere", rock({0}), true, rock({7}), said("Nowhere to paste here"), {"x", "y", "x"},
         {"<gone>"}, true},
        {"an unknown collection", rock({0}), false, StationLocation::in_collection("col:none"),
         said("Nowhere to paste here"), {"x", "y", "x"}, {"<gone>"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib = fixture();
        StationClipboard clip;
        // Only current_place is set, so the dialog's place is the recorded source in every case.
        library_edits::copy_station(clip, lib, st("x"), c.cut, Places{.current_place = c.from});
        EXPECT_EQ(library_edits::paste_station(clip, lib, c.target), c.outcome);
        EXPECT_EQ(list_at(lib, c.from), c.source_after);
        EXPECT_EQ(list_at(lib, c.target), c.target_after);
        EXPECT_EQ(clip.full(), c.clipboard_full_after);
    }
}

// Folder B, the cut's source, is deleted between the cut and the paste. The paste still adds z to
// Rock's root and empties the clipboard, with nothing left to remove.
TEST(Clipboard, CutSourceListGoneMeanwhileStillPastes) {
    Library lib = fixture();
    StationClipboard clip;
    library_edits::copy_station(clip, lib, st("z"), true, Places{.current_place = rock({1})});
    ASSERT_TRUE(lib.delete_collection_item("col:r", {1}));
    EXPECT_EQ(library_edits::paste_station(clip, lib, rock()), done("Pasted z into Rock"));
    EXPECT_EQ(list_at(lib, rock()), (Ids{"r", "z"}));
    EXPECT_FALSE(clip.full());
}

// The source is chosen in this order. First comes the dialog's current_place. Next is the tree's
// location, but only when tree_usable is true and tree_station_id names this station. Last is
// where the library itself finds the station. For x the library place is A in Rock rather than
// Jazz in favourites, so a collection is preferred over favourites. A favourites source leaves
// source_collection empty and sets from_favorites instead.
TEST(Clipboard, CopySourceIsTheDialogPlaceThenTheTreeThenTheLibrary) {
    struct Case {
        const char* what;
        Places places;
        std::optional<std::string> collection;
        FolderPath path;
        bool from_favorites;
    };
    const Case cases[] = {
        {"the dialog's place first", {.current_place = StationLocation::favorites({0}), .tree_usable = true,
                                      .tree_location = rock({0}), .tree_station_id = "x"},
         std::nullopt, {0}, true},
        {"the tree's selection when it is this station", {.tree_usable = true, .tree_location = rock({0}),
                                                          .tree_station_id = "x"},
         "col:r", {0}, false},
        {"not the tree while a dialog is open or a filter is set", {.tree_usable = false,
                                                                    .tree_location = rock({1}),
                                                                    .tree_station_id = "x"},
         "col:r", {0}, false},
        {"not the tree when another station is selected", {.tree_usable = true, .tree_location = rock({1}),
                                                           .tree_station_id = "z"},
         "col:r", {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib = fixture();
        StationClipboard clip;
        library_edits::copy_station(clip, lib, st("x"), false, c.places);
        EXPECT_EQ(clip.source_collection, c.collection);
        EXPECT_EQ(clip.source_path, c.path);
        EXPECT_EQ(clip.from_favorites, c.from_favorites);
        EXPECT_FALSE(clip.cut);
        EXPECT_EQ(clip.station, st("x"));
    }

    // A station the library does not hold has no source: pasting its cut removes nothing.
    Library lib = fixture();
    StationClipboard clip;
    // The station "new" is in no list and the Places are empty, so nothing is recorded as a
    // source. The later paste adds it to B without removing anything.
    library_edits::copy_station(clip, lib, st("new"), true, {});
    EXPECT_FALSE(clip.source_collection.has_value());
    EXPECT_FALSE(clip.from_favorites);
    EXPECT_EQ(library_edits::paste_station(clip, lib, rock({1})), done("Pasted new into B"));
    EXPECT_EQ(list_at(lib, rock({1})), (Ids{"z", "new"}));
}

// In these cases the target is taken first from the dialog's place, then from the tree's location
// when the tree is usable. When the tree is not usable, the reference station's own library place
// is used: x lies in A. When the tree is usable but has no location, the main collection's root is
// used, even though x has a library place. A reference that is nowhere, with a main collection
// that does not exist, gives no target. The dialog case uses z as its reference, yet the result is
// still favourites.
TEST(Clipboard, PasteHereTarget) {
    struct Case {
        const char* what;
        Places places;
        std::string reference;
        std::optional<StationLocation> target;
    };
    const Case cases[] = {
        {"the dialog's place", {.current_place = StationLocation::favorites(), .tree_usable = true,
                                .tree_location = rock({1})},
         "z", StationLocation::favorites()},
        {"the tree's selection", {.tree_usable = true, .tree_location = rock({1})}, "x", rock({1})},
        {"the library's place when the tree does not count", {.tree_usable = false, .tree_location = rock({1})},
         "x", rock({0})},
        {"the main collection's root when nothing else", {.tree_usable = true, .main_collection = "col:p"}, "x",
         StationLocation::in_collection("col:p")},
        {"nowhere", {.tree_usable = false, .main_collection = "col:gone"}, "new", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(library_edits::paste_target(fixture(), st(c.reference), c.places), c.target);
    }
    Library lib = fixture();
    StationClipboard clip;
    library_edits::copy_station(clip, lib, st("new"), false, {});
    // The first call uses the reference "new", which has no place, with empty Places, so there is
    // nowhere to paste. The second call uses z, whose library place is B, so the copied "new"
    // lands there.
    EXPECT_EQ(library_edits::paste_here(clip, lib, st("new"), {}), said("Nowhere to paste here"));
    EXPECT_EQ(library_edits::paste_here(clip, lib, st("z"), {}), done("Pasted new into B"));
}

// ---------------------------------------------------------------- favourites and collections

TEST(Additions, ToggleCollectionTwiceLeavesItAsItWas) {
    Library lib = fixture();
    const Library before = lib;
    // Toggling adds the station to Pop's root. A second toggle removes it, so the whole library
    // compares equal to its starting state.
    EXPECT_EQ(library_edits::toggle_collection(lib, "col:p", st("x")), done("Added to Pop"));
    EXPECT_EQ(list_at(lib, StationLocation::in_collection("col:p")), (Ids{"x"}));
    EXPECT_EQ(library_edits::toggle_collection(lib, "col:p", st("x")), done("Removed from Pop"));
    EXPECT_EQ(lib, before);

    // Removing from Rock takes out both copies of x in folder A. An unknown collection id gives an
    // empty Outcome, so carry_out would neither speak, save nor rebuild.
    EXPECT_EQ(library_edits::toggle_collection(lib, "col:r", st("x")), done("Removed from Rock"));
    EXPECT_FALSE(lib.collection("col:r")->contains("x")) << "every copy, in every folder";
    EXPECT_EQ(library_edits::toggle_collection(lib, "col:none", st("x")), Outcome{});
}

TEST(Additions, TheFixedCollectionIsNeverReportedChanged) {
    Library lib = fixture();
    const Library before = lib;
    const Outcome fixed = said("Custom Stations is fixed");
    // The custom collection is refused whether or not it holds the station. A new-collection name
    // that matches "Custom Stations" in any letter case is refused too, and every refusal is
    // spoken without a save.
    EXPECT_EQ(library_edits::toggle_collection(lib, "custom", st("k")), fixed);
    EXPECT_EQ(library_edits::toggle_collection(lib, "custom", st("x")), fixed);
    EXPECT_EQ(library_edits::new_collection_with_station(lib, "custom STATIONS", st("x")), fixed);
    EXPECT_EQ(lib, before);
    // It already holds k: nothing to add, and that is what the user asked for.
    EXPECT_EQ(library_edits::new_collection_with_station(lib, "Custom Stations", st("k")),
              done("Added to Custom Stations"));
    EXPECT_EQ(lib, before);
}

// Names are matched against existing collections case-insensitively, and the announcement repeats
// the name as typed, such as "pOP". Only a name that matches nothing appends a new collection at
// the end.
TEST(Additions, NewCollectionWithStation) {
    Library lib = fixture();
    EXPECT_EQ(library_edits::new_collection_with_station(lib, "pOP", st("x")), done("Added to pOP"));
    EXPECT_EQ(lib.collections.size(), 3U) << "an existing name in any case is that collection";
    EXPECT_EQ(list_at(lib, StationLocation::in_collection("col:p")), (Ids{"x"}));

    EXPECT_EQ(library_edits::new_collection_with_station(lib, "rock", st("x")), done("Added to rock"));
    // x is already held in Rock's folder A, so it is reported as added but not copied again to
    // Rock's root.
    EXPECT_EQ(list_at(lib, rock()), (Ids{"r"})) << "a station the collection holds stays where it is";

    EXPECT_EQ(library_edits::new_collection_with_station(lib, "Talk", st("x")), done("Added to Talk"));
    ASSERT_EQ(lib.collections.size(), 4U);
    EXPECT_EQ(lib.collections.back().name, "Talk");
    EXPECT_EQ(ids(lib.collections.back().stations), (Ids{"x"}));
}

TEST(Additions, FoldersSayNothingWhenRefused) {
    Library lib = fixture();
    // This Outcome sets the save flag but not the rebuild flag. Adding is refused with an empty
    // Outcome, so nothing is said, when the station is already a favourite in any list or when the
    // folder path resolves to nothing.
    EXPECT_EQ(library_edits::add_to_favorites_folder(lib, {0}, st("n")), (Outcome{"Added to favorites", true, false}));
    EXPECT_EQ(ids(lib.fav_folders[0].stations), (Ids{"j", "x", "n"}));
    EXPECT_EQ(library_edits::add_to_favorites_folder(lib, {}, st("n")), Outcome{}) << "a favourite anywhere";
    EXPECT_EQ(library_edits::add_to_favorites_folder(lib, {5}, st("m")), Outcome{});

    // The station goes into Deep, Rock's folder {1, 0}. After that, Rock's root refuses n because
    // Rock already holds it, and an invalid path or unknown collection also gives an empty
    // Outcome.
    EXPECT_EQ(library_edits::add_to_collection_folder(lib, "col:r", {1, 0}, st("n")), done("Added to Rock"));
    EXPECT_EQ(list_at(lib, rock({1, 0})), (Ids{"n"}));
    EXPECT_EQ(library_edits::add_to_collection_folder(lib, "col:r", {}, st("n")), Outcome{});
    EXPECT_EQ(library_edits::add_to_collection_folder(lib, "col:r", {9}, st("m")), Outcome{});
    EXPECT_EQ(library_edits::add_to_collection_folder(lib, "col:none", {}, st("m")), Outcome{});
}

TEST(Additions, CollectionIntoCollectionSavesFirstAndLeavesTheTree) {
    Library lib = fixture();
    // Rock holds r, x, y, x and z. The repeated x counts once, so 4 stations are added to Pop. The
    // fourth flag makes the save happen before the announcement, and no rebuild is asked for.
    EXPECT_EQ(library_edits::add_collection_to_collection(lib, "col:r", "col:p"),
              (Outcome{"Added 4 to Pop", true, false, true}));
    EXPECT_EQ(list_at(lib, StationLocation::in_collection("col:p")), (Ids{"r", "x", "y", "z"}));
    // An unknown target collection still gives an Outcome that saves, with a count of 0 and an
    // empty collection name in the text.
    EXPECT_EQ(library_edits::add_collection_to_collection(lib, "col:r", "col:gone"),
              (Outcome{"Added 0 to ", true, false, true}));
}

TEST(Additions, FetchedTree) {
    Library lib = fixture();
    // The fetched tree holds three stations: a1 and a2 at its top and a3 in its sub-folder More.
    Folder fetched{"Live", {st("a1"), st("a2")}, {Folder{"More", {st("a3")}, {}}}};
    // The target is named by collection and folder, as in "Rock / B". The fourth argument adds ",
    // stopped there" to the text, and the custom collection is named "Custom Stations".
    EXPECT_EQ(library_edits::add_fetched_stations(lib, rock({1}), fetched, false), done("Added 3 to Rock / B"));
    EXPECT_EQ(library_edits::add_fetched_stations(lib, StationLocation::favorites(), fetched, true),
              done("Added 3 to Favorites, stopped there"));
    EXPECT_EQ(library_edits::add_fetched_stations(lib, StationLocation::in_collection("custom"), fetched, false),
              done("Added 3 to Custom Stations"));
    const Library before = lib;
    // A path that resolves to no folder gives "Not saved", with no save flag, and the library is
    // unchanged.
    EXPECT_EQ(library_edits::add_fetched_stations(lib, rock({9}), fetched, false), said("Not saved"));
    EXPECT_EQ(lib, before);
}

TEST(Additions, CarryOutKeepsTheOrder) {
    struct Case {
        Outcome outcome;
        std::string steps;
    };
    // An empty text is never announced. Save and rebuild follow the announcement unless the fourth
    // flag is set, in which case the save comes first. A default Outcome does nothing at all.
    const Case cases[] = {
        {{"t", true, true, false}, "announce t,save,rebuild,"},
        {{"t", true, false, true}, "save,announce t,"},
        {{"", true, false, false}, "save,"},
        {{"t", false, false, false}, "announce t,"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::string steps;
        library_edits::carry_out(
            c.outcome, [&](const std::string& t) { steps += "announce " + t + ","; }, [&] { steps += "save,"; },
            [&] { steps += "rebuild,"; });
        EXPECT_EQ(steps, c.steps);
    }
}

}  // namespace
}  // namespace sm
