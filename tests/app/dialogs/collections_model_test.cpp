// The Collections dialog's tree, item menu and edits without its window, and the Add to
// Collection menu's rows, on a small library: which row a fill selects and which rows it opens,
// what each row offers, and what each edit leaves in the library, saves and selects.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/dialogs/add_to_collection.hpp"
#include "app/dialogs/collections_model.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using Names = std::vector<std::string>;
using test::st;
using namespace dialogs::collections;
using K = MenuEntry::Kind;

// Custom Stations: Cedar, Birch, folder Mine (empty). Rock: Bass, Alto, bop, folder News
// (Brief, Shared; sub-folder Local: Shared, Town). Jazz: Shared, Blue. Ids are the names.
Library sample() {
    // A default Library already holds Custom Stations as its first collection, with id "custom",
    // so the sample fills that one rather than adding it. Rock and Jazz then sit at indexes 1 and
    // 2, which the edit tests reach directly as collections[1] and collections[2].
    Library lib;
    lib.collections[0].stations = {st("Cedar"), st("Birch")};
    // Mine stays empty: it is still a row that can open, and describe prints it as "Mine[]".
    lib.collections[0].folders = {Folder{"Mine", {}, {}}};
    // A Folder is its name, its stations and its sub-folders, in that order. Local is built first
    // so News can take it as its only sub-folder, which gives Local the folder path {0, 0}.
    Folder local{"Local", {st("Shared"), st("Town")}, {}};
    // A Collection is id, name, stations and folders. The lower-case "bop" lets the type-ahead
    // test show that matching ignores case. Shared is filed three times, in News, in Local and in
    // Jazz, for the cases on duplicate ids.
    lib.collections.push_back({"col:rock", "Rock", {st("Bass"), st("Alto"), st("bop")},
                               {Folder{"News", {st("Brief"), st("Shared")}, {local}}}});
    lib.collections.push_back({"col:jazz", "Jazz", {st("Shared"), st("Blue")}, {}});
    return lib;
}

// A row as the names from the top joined by "/": "Rock/News/Local".
std::string path_of(const CollectionTree& tree, std::size_t row) {
    // The row's own label comes first, and each step up prefixes the parent's label; a collection
    // row has no parent, which ends the walk. For Town this gives "Town", then "Local/Town",
    // "News/Local/Town" and finally "Rock/News/Local/Town".
    std::string out = tree.labels[row];
    for (auto p = tree.parents[row]; p; p = tree.parents[*p]) out = tree.labels[*p] + "/" + out;
    return out;
}

// This is the first row whose full path matches, found by a linear scan. Every path in the sample
// is unique, so no second match is missed. Callers that dereference the result rely on the path
// naming a row.
std::optional<std::size_t> row_named(const CollectionTree& tree, const std::string& path) {
    for (std::size_t r = 0; r < tree.rows.size(); ++r)
        if (path_of(tree, r) == path) return r;
    return std::nullopt;
}

// The whole library as names: "Custom Stations[Cedar Birch Mine[]] Rock[...] Jazz[...]".
std::string describe(const std::vector<Station>& stations, const std::vector<Folder>& folders) {
    // Stations come first, then each folder as its name with its own contents in brackets, all
    // separated by single spaces. Local gives "Shared Town", so News gives "Brief Shared
    // Local[Shared Town]", and an empty folder prints as "Mine[]".
    std::string out;
    auto add = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
    for (const Station& s : stations) add(s.name);
    for (const Folder& f : folders) add(f.name + "[" + describe(f.stations, f.folders) + "]");
    return out;
}
// Every collection appears in library order as its name with its contents in brackets, so one
// string compares the whole library after an edit.
std::string describe(const Library& lib) {
    std::string out;
    for (const Collection& c : lib.collections)
        out += (out.empty() ? "" : " ") + c.name + "[" + describe(c.stations, c.folders) + "]";
    return out;
}

// Edits write through these; what was saved and said is counted.
struct Shell {
    // How many times an edit asked for the library to be saved.
    int saves = 0;
    // Each message an edit gave to be said, in order.
    Names said;
    // Ports are built from a save callable and a say callable. Both capture this, so the Shell
    // must outlive every call through them; each test keeps that by calling ports() inside the
    // edit's own call.
    Ports ports() {
        return {[this] { ++saves; }, [this](std::string_view t) { said.emplace_back(t); }};
    }
};

// The row's description, for the edits.
CollectionNodeInfo info_of(const Library& lib, const std::string& path) {
    // build_tree takes the expanded set by reference and may add to it, so a throwaway empty set
    // is passed. With it nothing opens, yet every row is still listed and can be found by path.
    std::set<std::string> none;
    const CollectionTree tree = build_tree(lib, std::nullopt, none);
    const auto row = row_named(tree, path);
    // A path that names no row, or a row describe cannot read, records a failure. It still returns
    // an empty CollectionNodeInfo so the calling test runs to its end.
    EXPECT_TRUE(row) << path;
    auto info = row ? describe(lib, tree, *row) : std::nullopt;
    EXPECT_TRUE(info) << path;
    return info.value_or(CollectionNodeInfo{});
}

TEST(CollectionsTree, CustomStationsFirstThenLibraryOrderEachListStationsBeforeFolders) {
    Library lib = sample();
    // Rotating by one leaves the order Rock, Jazz, Custom Stations. The tree still putting
    // "custom" first shows Custom Stations is placed first whatever its position in the library.
    std::rotate(lib.collections.begin(), lib.collections.begin() + 1, lib.collections.end());  // custom last
    std::set<std::string> expanded;
    const CollectionTree tree = build_tree(lib, std::nullopt, expanded);
    EXPECT_EQ(tree.collection_ids, (Names{"custom", "col:rock", "col:jazz"}));
    Names rows;
    for (std::size_t r = 0; r < tree.rows.size(); ++r) rows.push_back(path_of(tree, r));
    EXPECT_EQ(rows, (Names{"Custom Stations", "Custom Stations/Cedar", "Custom Stations/Birch",
                           "Custom Stations/Mine", "Rock", "Rock/Bass", "Rock/Alto", "Rock/bop", "Rock/News",
                           "Rock/News/Brief", "Rock/News/Shared", "Rock/News/Local", "Rock/News/Local/Shared",
                           "Rock/News/Local/Town", "Jazz", "Jazz/Shared", "Jazz/Blue"}));
    EXPECT_TRUE(tree.open.empty());
    // The key a newly filled dialog selects names Custom Stations even though it is last in this
    // library.
    EXPECT_EQ(opening_key(lib), TreeItemKey::collection("custom"));
    // Which rows can open, and under which keys they are remembered.
    EXPECT_TRUE(tree.is_container(*row_named(tree, "Custom Stations/Mine")));
    EXPECT_FALSE(tree.is_container(*row_named(tree, "Jazz/Blue")));
    // A folder's key is its collection id, a "|" and its folder indexes joined by "/". Local is
    // folder 0 of News, which is folder 0 of Rock, so its key is "col:rock|0/0". A collection's
    // key is its id alone, and a station row has none.
    EXPECT_EQ(tree.expansion_key(*row_named(tree, "Rock/News/Local")), "col:rock|0/0");
    EXPECT_EQ(tree.expansion_key(*row_named(tree, "Jazz")), "col:jazz");
    EXPECT_EQ(tree.expansion_key(*row_named(tree, "Jazz/Blue")), std::nullopt);
}

TEST(CollectionsTree, AKeySelectsItsRowOpensWhatEnclosesItAndRemembersThose) {
    // found is the selected row's path, and station is the id of the station row found. open lists
    // the rows shown opened, and expanded_after lists the keys build_tree adds to the remembered
    // set.
    struct Case {
        const char* what;
        std::optional<TreeItemKey> key;
        std::set<std::string> expanded;
        std::optional<std::string> found;
        std::optional<std::string> station;  // the found station's id
        Names open;
        std::set<std::string> expanded_after;
    };
    // A station_id key picks the last copy of that id in its collection's tree order, so Shared in
    // Rock resolves to Local's copy, not News's. A folder key with an empty path, or with indexes
    // past the end, finds no row and opens nothing. Only the rows enclosing the found one are
    // opened and remembered, never the found row itself.
    const Case cases[] = {
        {"opening: the first collection, closed", TreeItemKey::collection("custom"), {}, "Custom Stations", {}, {}, {}},
        {"a sub-folder: not opened itself", TreeItemKey::folder("col:rock", {0, 0}), {}, "Rock/News/Local", {},
         {"Rock", "Rock/News"}, {"col:rock", "col:rock|0"}},
        {"a station filed twice: the copy last in the tree", TreeItemKey::station_id("col:rock", "Shared"), {},
         "Rock/News/Local/Shared", "Shared", {"Rock", "Rock/News", "Rock/News/Local"},
         {"col:rock", "col:rock|0", "col:rock|0/0"}},
        {"a station by its place", TreeItemKey::station("col:rock", {0}, 1), {}, "Rock/News/Shared", "Shared",
         {"Rock", "Rock/News"}, {"col:rock", "col:rock|0"}},
        {"the same id in another collection", TreeItemKey::station_id("col:jazz", "Shared"), {}, "Jazz/Shared",
         "Shared", {"Jazz"}, {"col:jazz"}},
        {"a folder that is gone", TreeItemKey::folder("col:rock", {3}), {}, {}, {}, {}, {}},
        {"a top-level folder's parent names no row", TreeItemKey::folder("col:rock", {}), {}, {}, {}, {}, {}},
        {"a station that is gone", TreeItemKey::station("col:jazz", {}, 2), {}, {}, {}, {}, {}},
        {"a collection that is gone", TreeItemKey::collection("col:blues"), {"col:jazz"}, {}, {}, {"Jazz"},
         {"col:jazz"}},
        // Remembered open rows show open only under open rows.
        {"remembered, parent closed", std::nullopt, {"col:rock|0"}, {}, {}, {}, {"col:rock|0"}},
        // Custom Stations is closed, so its folder Mine is not shown open.
        {"remembered", std::nullopt, {"col:rock", "col:rock|0", "custom|0"}, {}, {}, {"Rock", "Rock/News"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // build_tree adds to the set it is given, so each case works on its own copy.
        std::set<std::string> expanded = c.expanded;
        const Library lib = sample();
        const CollectionTree tree = build_tree(lib, c.key, expanded);
        // An empty optional on either side means that no row, or no station, was found.
        EXPECT_EQ(tree.found ? std::optional(path_of(tree, *tree.found)) : std::nullopt, c.found);
        EXPECT_EQ(tree.found_station ? std::optional(tree.found_station->id) : std::nullopt, c.station);
        Names open;
        for (std::size_t r : tree.open) open.push_back(path_of(tree, r));
        EXPECT_EQ(open, c.open);
        // Afterwards the set is the remembered keys plus those added. build_tree never removes a
        // key, not even "custom|0", whose row stays closed because Custom Stations is closed.
        std::set<std::string> want = c.expanded;
        want.insert(c.expanded_after.begin(), c.expanded_after.end());
        EXPECT_EQ(expanded, want);
    }
}

TEST(CollectionsTree, RowsDescribeThemselvesAndGiveTheirKeyAndPasteTarget) {
    const Library lib = sample();
    std::set<std::string> expanded;
    const CollectionTree tree = build_tree(lib, std::nullopt, expanded);
    struct Case {
        std::string row;
        // CollectionNodeInfo holds the collection id, the row's label, the collection's name, a
        // folder path and, for a station row, the station's id. A station's path is that of the
        // list holding it.
        CollectionNodeInfo info;
        TreeItemKey key;
    };
    // Town is station 1 of the folder at {0, 0}, so its key carries that path and index. Birch is
    // station 1 of Custom Stations' own list, with an empty path.
    const Case cases[] = {
        {"Rock", {"col:rock", "Rock", "Rock", {}, {}}, TreeItemKey::collection("col:rock")},
        {"Rock/News/Local", {"col:rock", "Local", "Rock", {0, 0}, {}}, TreeItemKey::folder("col:rock", {0, 0})},
        {"Rock/News/Local/Town", {"col:rock", "Town", "Rock", {0, 0}, "Town"},
         TreeItemKey::station("col:rock", {0, 0}, 1)},
        {"Custom Stations/Birch", {"custom", "Birch", "Custom Stations", {}, "Birch"},
         TreeItemKey::station("custom", {}, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const std::size_t row = *row_named(tree, c.row);
        EXPECT_EQ(describe(lib, tree, row), c.info);
        EXPECT_EQ(key_of(tree, row), c.key);
        // A row's paste target is the list it stands for: a collection row its top list, a folder
        // row the folder, a station row the list that holds it.
        EXPECT_EQ(paste_target(c.info), LibraryLocation::in_collection(c.info.collection_id, c.info.path));
    }
    const std::size_t town = *row_named(tree, "Rock/News/Local/Town");
    EXPECT_EQ(station_at(lib, tree, town), st("Town"));
    // The context is the list the station is in, here Local's Shared and Town, together with its
    // index there, 1.
    EXPECT_EQ(station_context(lib, tree, town), (StationContext{{st("Shared"), st("Town")}, 1}));
    EXPECT_EQ(station_at(lib, tree, *row_named(tree, "Rock/News")), std::nullopt);

    // A row whose station, folder or collection has gone since the fill describes nothing.
    Library changed = lib;
    // Dropping Local's last station leaves the old tree's Town row pointing at index 1 of a
    // one-station list, so that row now describes nothing and holds no station.
    changed.collections[1].folders[0].folders[0].stations.pop_back();
    EXPECT_EQ(describe(changed, tree, town), std::nullopt);
    EXPECT_EQ(station_at(changed, tree, town), std::nullopt);
    // Clearing Rock's folders takes News away, so its row no longer resolves.
    changed.collections[1].folders.clear();
    EXPECT_EQ(describe(changed, tree, *row_named(tree, "Rock/News")), std::nullopt);
    // pop_back removes Jazz, the last collection.
    changed.collections.pop_back();
    EXPECT_EQ(describe(changed, tree, *row_named(tree, "Jazz")), std::nullopt);
    // A row number one past the last row is out of range.
    EXPECT_EQ(describe(lib, tree, tree.rows.size()), std::nullopt);
}

TEST(CollectionsTree, TypeAheadStaysAmongTheSiblingsOfTheRowsOwnKind) {
    Library lib = sample();
    // Blues follows Jazz as a second collection starting with b. Beat goes into Rock after News,
    // so a folder shares an initial with Rock's stations Bass and bop.
    lib.collections.push_back({"col:blues", "Blues", {}, {}});
    lib.collections[1].folders.push_back(Folder{"Beat", {}, {}});
    std::set<std::string> expanded;
    const CollectionTree tree = build_tree(lib, std::nullopt, expanded);
    struct Case {
        std::string from;
        char32_t typed;
        std::optional<std::string> to;
    };
    // The search starts after the current row, wraps to the start of its list and ignores case:
    // from Bass, b finds bop, and from bop, B wraps to Bass. It stays among rows of the same kind
    // under the same parent, so a station never jumps to Beat or Brief. A lone match, like Brief
    // for b, returns the row it started from, and a letter with no match gives nothing.
    const Case cases[] = {
        // Rock's own list: Bass, Alto, bop; never Brief in News, nor the folder Beat.
        {"Rock/Bass", U'b', "Rock/bop"},
        {"Rock/bop", U'B', "Rock/Bass"},
        {"Rock/Alto", U'z', {}},
        {"Rock/News/Brief", U'b', "Rock/News/Brief"},  // the only b of its list: it stays
        {"Rock/News", U'b', "Rock/Beat"},
        {"Rock/News/Local", U'l', "Rock/News/Local"},
        {"Jazz", U'b', "Blues"},
        {"Blues", U'c', "Custom Stations"},
        {"Custom Stations/Cedar", U'B', "Custom Stations/Birch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const auto to = find_by_initial(lib, tree, *row_named(tree, c.from), c.typed);
        EXPECT_EQ(to ? std::optional(path_of(tree, *to)) : std::nullopt, c.to);
    }
}

// These are a menu's entry kinds in order, so menus compare without their labels or collection
// lists.
std::vector<K> kinds(const std::vector<MenuEntry>& entries) {
    std::vector<K> out;
    for (const MenuEntry& e : entries) out.push_back(e.kind);
    return out;
}

TEST(CollectionsMenu, EntriesPerKindOfRowWithTheClipboardEmptyOrFull) {
    Library lib = sample();
    std::set<std::string> expanded;
    const CollectionTree tree = build_tree(lib, std::nullopt, expanded);
    // The optional context_menu::entries returns is taken as present for a station in the library.
    // The third argument says whether the clipboard holds something.
    const std::vector<K> station_entries = [&] {
        // What every station menu starts with: the shared entries of a station in the library.
        return kinds(*context_menu::entries(MenuNode::of_station(st("Bass")), lib, false));
    }();
    struct Case {
        std::string row;
        bool clip;
        std::vector<K> kinds;
    };
    // Rock has folders, so its stations add Move to Folder after the shared station entries. Jazz
    // has none, so Blue's menu is the shared entries alone.
    std::vector<K> rock_station = station_entries;
    rock_station.push_back(K::MoveMenu);
    std::vector<K> rock_station_clip = kinds(*context_menu::entries(MenuNode::of_station(st("Bass")), lib, true));
    rock_station_clip.push_back(K::MoveMenu);
    std::vector<K> jazz_station = kinds(*context_menu::entries(MenuNode::of_station(st("Blue")), lib, false));
    // Custom Stations offers no Rename or Delete, and folders offer no Add All to Collection. A
    // full clipboard adds Paste last to a collection or folder row.
    const std::vector<Case> cases = {
        {"Custom Stations", false, {K::AddAllMenu, K::Export}},
        {"Custom Stations", true, {K::AddAllMenu, K::Export, K::PasteStation}},
        {"Rock", false, {K::Rename, K::Delete, K::AddAllMenu, K::Export}},
        {"Rock", true, {K::Rename, K::Delete, K::AddAllMenu, K::Export, K::PasteStation}},
        {"Rock/News/Local", false, {K::Rename, K::Delete, K::Export}},
        {"Custom Stations/Mine", true, {K::Rename, K::Delete, K::Export, K::PasteStation}},
        {"Rock/Bass", false, rock_station},
        {"Rock/Bass", true, rock_station_clip},
        {"Jazz/Blue", false, jazz_station},  // a collection without folders: no Move to Folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row + (c.clip ? ", clipboard full" : ""));
        const std::size_t row = *row_named(tree, c.row);
        // The row's description, its kind and, on a station row, its station are all that
        // menu_entries is given about the row.
        const auto info = *describe(lib, tree, row);
        const NodeKind kind = tree.rows[row].kind;
        EXPECT_EQ(kinds(menu_entries(lib, kind, info, station_at(lib, tree, row), c.clip)), c.kinds);
    }

    // "Add All to Collection" offers neither Custom Stations nor the collection it is opened on,
    // and is missing with no such collection.
    auto all_offered = [&](const Library& l, const std::string& id) {
        std::set<std::string> none;
        const CollectionTree t = build_tree(l, std::nullopt, none);
        CollectionNodeInfo info{id, "", "", {}, {}};
        Names names;
        for (const MenuEntry& e : menu_entries(l, NodeKind::Collection, info, std::nullopt, false))
            if (e.kind == K::AddAllMenu)
                for (const CollectionItem& c : e.collections) names.push_back(c.name);
        return names;
    };
    EXPECT_EQ(all_offered(lib, "col:jazz"), Names{"Rock"});
    EXPECT_EQ(all_offered(lib, "custom"), (Names{"Rock", "Jazz"}));
    // A default Library already holds Custom Stations, so the only other collection Only sees is
    // Custom Stations, which Add All never offers. The entry is then left out altogether.
    Library alone;
    alone.collections.push_back({"col:only", "Only", {}, {}});
    EXPECT_EQ(kinds(menu_entries(alone, NodeKind::Collection, {"col:only", "Only", "Only", {}, {}}, std::nullopt,
                                 false)),
              (std::vector<K>{K::Rename, K::Delete, K::Export}));
}

TEST(CollectionsMenu, MoveToFolderOffersTheCollectionAndEveryFolderButTheStationsOwnList) {
    const Library lib = sample();
    struct Case {
        std::string station;
        std::optional<Names> labels;
    };
    // A target is either the collection's top list, labelled with its name, or a folder, labelled
    // with its path's names joined by " / ". The station's own list is left out, so Bass, at
    // Rock's top, gets no Rock target. A collection with no folders gives no list at all rather
    // than an empty one.
    const Case cases[] = {
        {"Rock/Bass", Names{"News", "News / Local"}},
        {"Rock/News/Brief", Names{"Rock", "News / Local"}},
        {"Rock/News/Local/Town", Names{"Rock", "News"}},
        {"Custom Stations/Cedar", Names{"Mine"}},
        {"Jazz/Blue", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        const auto targets = move_targets(lib, info_of(lib, c.station));
        std::optional<Names> labels;
        if (targets) {
            labels.emplace();
            for (const auto& t : *targets) labels->push_back(t.label);
        }
        EXPECT_EQ(labels, c.labels);
    }
    const auto targets = *move_targets(lib, info_of(lib, "Rock/Bass"));
    // Targets follow tree order, so the second one for Bass is News / Local, whose path is {0, 0}.
    EXPECT_EQ(targets[1].path, (FolderPath{0, 0}));
}

TEST(AddToCollectionMenu, ACheckItemPerCollectionButCustomStationsThenNewCollection) {
    const Library lib = sample();
    // Brief is filed only inside Rock's News folder.
    const auto entries = dialogs::add_to_collection::entries(lib, st("Brief"));
    ASSERT_EQ(kinds(entries), (std::vector<K>{K::CollectionList, K::NewCollection}));
    // Each item is a collection id, its name and whether the station is anywhere in it, folders
    // included. Custom Stations is never listed.
    EXPECT_EQ(entries[0].collections, (std::vector<CollectionItem>{{"col:rock", "Rock", true}, {"col:jazz", "Jazz", false}}))
        << "Rock holds Brief in a folder only";
    const MenuPlan plan = context_menu::plan(entries);
    // The plan has one check item per listed collection, then a separator, then New Collection, so
    // two collections make four items.
    ASSERT_EQ(plan.items.size(), 4u);
    EXPECT_EQ(plan.items[0].type, MenuItemPlan::Type::Check);
    EXPECT_TRUE(plan.items[0].checked);
    EXPECT_FALSE(plan.items[1].checked);
    EXPECT_EQ(plan.items[2].type, MenuItemPlan::Type::Separator);
    // The label keeps its access-key mark and ends in a single ellipsis character, U+2026.
    EXPECT_EQ(plan.items[3].label, "&New Collection\u2026");
    // With Custom Stations alone: only "New Collection…", no separator.
    const MenuPlan alone = context_menu::plan(dialogs::add_to_collection::entries(Library{}, st("Brief")));
    ASSERT_EQ(alone.items.size(), 1u);
    EXPECT_EQ(alone.items[0].label, "&New Collection\u2026");
}

// ---------------------------------------------------------------- edits

TEST(CollectionsEdits, CustomStationsKeepsItsNameAndPlaceWithoutAQuestion) {
    // These are the collection row and one of its station rows. A station row's rename and delete
    // act on its collection, as the later edits show, so both rows are fixed.
    for (const std::string row : {"Custom Stations", "Custom Stations/Birch"}) {
        SCOPED_TRACE(row);
        Library lib = sample();
        const auto info = info_of(lib, row);
        // Collection rows have no "/" in their path; the other row here is a station.
        const NodeKind kind = row.find('/') == std::string::npos ? NodeKind::Collection : NodeKind::Station;
        EXPECT_TRUE(is_fixed(kind, info));
        Shell shell;
        EXPECT_EQ(rename(lib, shell.ports(), kind, info, "Mine"), Outcome{});
        EXPECT_EQ(delete_node(lib, shell.ports(), kind, info), Outcome{});
        if (kind == NodeKind::Collection) {
            EXPECT_EQ(move(lib, shell.ports(), kind, info, std::nullopt, false), Outcome{});
        }
        // Each refused edit returns an empty Outcome and says custom_fixed. That makes three
        // messages for the collection, which also tries a move, and two for the station.
        EXPECT_EQ(shell.said.size(), kind == NodeKind::Collection ? 3u : 2u);
        for (const std::string& said : shell.said) EXPECT_EQ(said, custom_fixed);
        EXPECT_EQ(shell.saves, 0);
        EXPECT_EQ(lib, sample());
    }
    // Its folders and stations change like any other's.
    Library lib = sample();
    Shell shell;
    const auto mine = info_of(lib, "Custom Stations/Mine");
    // Custom Stations' own folders and stations are not fixed. Mine is renamed and Birch moves,
    // each saving once.
    EXPECT_FALSE(is_fixed(NodeKind::Folder, mine));
    EXPECT_EQ(rename(lib, shell.ports(), NodeKind::Folder, mine, "Ours"),
              (Outcome{true, TreeItemKey::folder("custom", {0}), true}));
    EXPECT_EQ(lib.collections[0].folders[0].name, "Ours");
    const auto birch = info_of(lib, "Custom Stations/Birch");
    // Birch is at index 1, so moving it up puts it at index 0, and the key selects it there.
    EXPECT_EQ(move(lib, shell.ports(), NodeKind::Station, birch, 1, true).key, TreeItemKey::station("custom", {}, 0));
    EXPECT_EQ(describe(lib.collections[0].stations, {}), "Birch Cedar");
    EXPECT_EQ(shell.saves, 2);
}

TEST(CollectionsEdits, NewCollectionsAndFolders) {
    Library lib = sample();
    Shell shell;
    // The name is trimmed, so "  Blues " creates Blues, appended last and selected under the id it
    // was given.
    const Outcome blues = new_collection(lib, shell.ports(), "  Blues ");
    ASSERT_EQ(lib.collections.size(), 4u);
    EXPECT_EQ(lib.collections.back().name, "Blues");
    EXPECT_EQ(blues, (Outcome{true, TreeItemKey::collection(lib.collections.back().id), true}));
    // A name matching an existing collection in another case creates nothing. It selects that
    // collection instead.
    EXPECT_EQ(new_collection(lib, shell.ports(), "rock"), (Outcome{true, TreeItemKey::collection("col:rock"), false}))
        << "an existing name in another case selects that collection";
    EXPECT_EQ(lib.collections.size(), 4u);
    // A name that is blank once trimmed does nothing.
    EXPECT_EQ(new_collection(lib, shell.ports(), " "), Outcome{});
    EXPECT_EQ(shell.saves, 2);
    EXPECT_EQ(shell.said, Names{"Created collection Blues"}) << "said for the one made, not for Rock";

    // A folder goes into the selected folder, or into the list of the selected station.
    EXPECT_EQ(new_folder(lib, shell.ports(), info_of(lib, "Rock/News/Local/Town"), "Late"),
              (Outcome{true, TreeItemKey::folder("col:rock", {0, 0, 0}), true}));
    EXPECT_EQ(new_folder(lib, shell.ports(), info_of(lib, "Jazz"), "Cool").key, TreeItemKey::folder("col:jazz", {0}));
    // New folders go after their list's stations and existing folders, and the empty Blues comes
    // last.
    EXPECT_EQ(describe(lib), "Custom Stations[Cedar Birch Mine[]] Rock[Bass Alto bop News[Brief Shared Local[Shared "
                             "Town Late[]]]] Jazz[Shared Blue Cool[]] Blues[]");
}

TEST(CollectionsEdits, RenamesAFolderOrTheRowsCollection) {
    Library lib = sample();
    Shell shell;
    // A folder row renames the folder and selects it.
    EXPECT_EQ(rename(lib, shell.ports(), NodeKind::Folder, info_of(lib, "Rock/News/Local"), "Here"),
              (Outcome{true, TreeItemKey::folder("col:rock", {0, 0}), true}));
    // A station row's rename goes to its collection: Blue's row renames Jazz and selects the
    // collection.
    EXPECT_EQ(rename(lib, shell.ports(), NodeKind::Station, info_of(lib, "Jazz/Blue"), "Cool Jazz"),
              (Outcome{true, TreeItemKey::collection("col:jazz"), true}));
    EXPECT_EQ(lib.collections[2].name, "Cool Jazz");
    EXPECT_EQ(lib.collections[1].folders[0].folders[0].name, "Here");
    EXPECT_EQ(shell.saves, 2);
}

TEST(CollectionsEdits, DeletingAFolderSelectsItsParentAndACollectionNothing) {
    struct Case {
        std::string row;
        NodeKind kind;
        std::string left;
        std::optional<std::string> selected;  // after the fill
    };
    // Deleting Local selects its parent, News. Deleting News yields a folder key with an empty
    // path in Rock, which finds no row, as in the key cases, so nothing is selected. A station row
    // deletes its whole collection.
    const Case cases[] = {
        {"Rock/News/Local", NodeKind::Folder,
         "Custom Stations[Cedar Birch Mine[]] Rock[Bass Alto bop News[Brief Shared]] Jazz[Shared Blue]", "Rock/News"},
        {"Rock/News", NodeKind::Folder, "Custom Stations[Cedar Birch Mine[]] Rock[Bass Alto bop] Jazz[Shared Blue]",
         std::nullopt},
        // A station row's Delete button deletes its collection.
        {"Rock/Alto", NodeKind::Station, "Custom Stations[Cedar Birch Mine[]] Jazz[Shared Blue]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Library lib = sample();
        Shell shell;
        const Outcome out = delete_node(lib, shell.ports(), c.kind, info_of(lib, c.row));
        // Every delete here saves once, refills, rebuilds the main tree and says nothing.
        EXPECT_TRUE(out.fill);
        EXPECT_TRUE(out.rebuild_main);
        EXPECT_EQ(describe(lib), c.left);
        EXPECT_EQ(shell.saves, 1);
        EXPECT_TRUE(shell.said.empty());
        std::set<std::string> expanded;
        // The Outcome's key goes back through build_tree, as the dialog's refill would, to see
        // which row it selects.
        const CollectionTree tree = build_tree(lib, out.key, expanded);
        EXPECT_EQ(tree.found ? std::optional(path_of(tree, *tree.found)) : std::nullopt, c.selected);
    }
}

TEST(CollectionsEdits, RemovingAStationTakesEveryCopyFromItsCollectionOnly) {
    Library lib = sample();
    Shell shell;
    // Shared is filed twice in Rock, in News and in Local, and both copies go. Jazz keeps its own
    // Shared, and the collection row is selected.
    EXPECT_EQ(remove_station(lib, shell.ports(), info_of(lib, "Rock/News/Shared")),
              (Outcome{true, TreeItemKey::collection("col:rock"), true}));
    EXPECT_EQ(describe(lib), "Custom Stations[Cedar Birch Mine[]] Rock[Bass Alto bop News[Brief Local[Town]]] "
                             "Jazz[Shared Blue]");
    EXPECT_EQ(shell.saves, 1);
    // The collection's row is read next: what went, and from where, is said.
    EXPECT_EQ(shell.said, Names{"Removed Shared from Rock"});
}

TEST(CollectionsEdits, MovesStayInTheirListAndAtAnEndWriteOnlyACollection) {
    struct Case {
        const char* what;
        std::string row;
        NodeKind kind;
        bool up;
        int saves;
        bool moved;
        std::string rock;  // Rock's contents afterwards, or the collection order
        std::optional<std::string> selected;
        std::string said;
    };
    // Rock's contents untouched, for the cases where nothing moves.
    const std::string rock = "Bass Alto bop News[Brief Shared Local[Shared Town]]";
    // Collection moves never pass Custom Stations and are saved even when nothing moves. A station
    // or folder that cannot move saves nothing. What is said is the new place as "n of count"
    // within its list, or why it stayed, and rebuild_main is set only when something moved.
    const Case cases[] = {
        {"Rock down swaps with Jazz", "Rock", NodeKind::Collection, false, 1, true, "Custom Stations Jazz Rock", "Rock",
         "3 of 3"},
        {"Rock up: nothing passes Custom Stations, still written", "Rock", NodeKind::Collection, true, 1, false,
         "Custom Stations Rock Jazz", "Rock", "Stays 2 of 3"},
        {"Jazz down, the last", "Jazz", NodeKind::Collection, false, 1, false, "Custom Stations Rock Jazz", "Jazz",
         "Already last"},
        {"a station down", "Rock/Bass", NodeKind::Station, false, 1, true,
         "Alto Bass bop News[Brief Shared Local[Shared Town]]", "Rock/Bass", "2 of 3"},
        {"the first station up: nothing written", "Rock/Bass", NodeKind::Station, true, 0, false, rock, "Rock/Bass",
         "Already first"},
        {"the last station down: nothing written", "Rock/bop", NodeKind::Station, false, 0, false, rock, "Rock/bop",
         "Already last"},
        // Shared is filed twice in Rock: the copy moved stays selected, not the last one.
        {"a station filed twice", "Rock/News/Shared", NodeKind::Station, true, 1, true,
         "Bass Alto bop News[Shared Brief Local[Shared Town]]", "Rock/News/Shared", "1 of 2"},
        {"the only folder: nowhere to go", "Rock/News", NodeKind::Folder, true, 0, false, rock, "Rock/News",
         "Already first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib = sample();
        Shell shell;
        const auto info = info_of(lib, c.row);
        std::set<std::string> none;
        const CollectionTree before = build_tree(lib, std::nullopt, none);
        const auto node = *row_named(before, c.row);
        std::optional<std::size_t> index;
        // A station's index within its list comes from the tree node its row numbers. Collections
        // and folders are moved by their info alone, with no index.
        if (c.kind == NodeKind::Station) index = before.nodes[before.rows[node].number].station;
        const Outcome out = move(lib, shell.ports(), c.kind, info, index, c.up);
        EXPECT_EQ(shell.saves, c.saves);
        // For a collection move the rock field holds the collection order; otherwise it holds
        // Rock's contents.
        if (c.kind == NodeKind::Collection) {
            std::string order;
            for (const Collection& k : lib.collections) order += (order.empty() ? "" : " ") + k.name;
            EXPECT_EQ(order, c.rock);
        } else {
            EXPECT_EQ(describe(lib.collections[1].stations, lib.collections[1].folders), c.rock);
        }
        std::set<std::string> expanded;
        const CollectionTree tree = build_tree(lib, out.key, expanded);
        // In the duplicate case the key selects the News copy that moved. A station_id key would
        // pick Local's copy instead, so the key must give the place.
        EXPECT_EQ(tree.found ? std::optional(path_of(tree, *tree.found)) : std::nullopt, c.selected);
        EXPECT_EQ(out.rebuild_main, c.moved) << "the main tree follows what moved";
        EXPECT_EQ(shell.said, Names{c.said}) << "where it went, or why it stayed";
    }

    // Folders swap within their parent, and a Shift or Alt move never takes one out of it.
    Library lib = sample();
    // Talk goes after News, giving Rock two folders. Moving Talk up swaps them, selects Talk at
    // {0} and says "1 of 2".
    lib.collections[1].folders.push_back(Folder{"Talk", {}, {}});
    Shell shell;
    const Outcome out = move(lib, shell.ports(), NodeKind::Folder, info_of(lib, "Rock/Talk"), std::nullopt, true);
    EXPECT_EQ(out, (Outcome{true, TreeItemKey::folder("col:rock", {0}), true}));
    EXPECT_EQ(describe(lib.collections[1].stations, lib.collections[1].folders),
              "Bass Alto bop Talk[] News[Brief Shared Local[Shared Town]]");
    EXPECT_EQ(shell.said, Names{"1 of 2"});
}

TEST(CollectionsEdits, MoveToFolderTakesTheStationThereSelectedAndDropsOnlyTheOldCopy) {
    struct Case {
        const char* what;
        std::string row;
        FolderPath target;
        std::string rock;
        std::string selected;
    };
    // The station is appended after the target's stations and removed from where it was. When the
    // target already holds that id, only the old copy goes, so Local keeps a single Shared. An
    // empty path sends the station to Rock's top list, after bop and before News.
    const Case cases[] = {
        {"a top-level station into News / Local", "Rock/Alto", {0, 0},
         "Bass bop News[Brief Shared Local[Shared Town Alto]]", "Rock/News/Local/Alto"},
        {"into a folder holding it already", "Rock/News/Shared", {0, 0}, "Bass Alto bop News[Brief Local[Shared Town]]",
         "Rock/News/Local/Shared"},
        {"to the collection's top", "Rock/News/Local/Town", {}, "Bass Alto bop Town News[Brief Shared Local[Shared]]",
         "Rock/Town"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib = sample();
        Shell shell;
        const auto info = info_of(lib, c.row);
        std::set<std::string> none;
        const CollectionTree before = build_tree(lib, std::nullopt, none);
        // The row's tree node gives the station's index in its list, which move_to_folder takes
        // along with the info.
        const auto& node = before.nodes[before.rows[*row_named(before, c.row)].number];
        const Outcome out = move_to_folder(lib, shell.ports(), info, *node.station, c.target);
        EXPECT_EQ(describe(lib.collections[1].stations, lib.collections[1].folders), c.rock);
        EXPECT_EQ(describe(lib.collections[2].stations, {}), "Shared Blue") << "other collections keep theirs";
        EXPECT_EQ(shell.saves, 1);
        EXPECT_TRUE(out.rebuild_main);
        std::set<std::string> expanded;
        const CollectionTree tree = build_tree(lib, out.key, expanded);
        ASSERT_TRUE(tree.found);
        EXPECT_EQ(path_of(tree, *tree.found), c.selected);
        Names open;
        for (std::size_t r : tree.open) open.push_back(path_of(tree, r));
        // The selected path without its last name is the list the station landed in, which must be
        // the last row opened.
        const std::string parent = c.selected.substr(0, c.selected.rfind('/'));
        EXPECT_EQ(open.back(), parent) << "its list open";
    }
    // A target that is gone loses nothing.
    Library lib = sample();
    Shell shell;
    // Rock has one folder, so path {4} names none: the library equals a fresh sample afterwards
    // and nothing is saved.
    move_to_folder(lib, shell.ports(), info_of(lib, "Rock/Alto"), 1, {4});
    EXPECT_EQ(lib, sample());
    EXPECT_EQ(shell.saves, 0);
}

TEST(CollectionsEdits, ExportListsAFolderOrTheRowsCollection) {
    const Library lib = sample();
    // A folder row exports the folder: its name and its own stations.
    const auto local = export_list(lib, NodeKind::Folder, info_of(lib, "Rock/News/Local"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->name, "Local");
    EXPECT_EQ(test::ids(local->stations), (Names{"Shared", "Town"}));
    // A station row exports its whole collection under the collection's name, folders and all.
    const auto rock = export_list(lib, NodeKind::Station, info_of(lib, "Rock/Alto"));
    ASSERT_TRUE(rock);
    EXPECT_EQ(rock->name, "Rock");
    EXPECT_EQ(describe(rock->stations, rock->folders), "Bass Alto bop News[Brief Shared Local[Shared Town]]");
}

}  // namespace
}  // namespace sm
