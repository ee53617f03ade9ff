// The Favorites dialog's tree and edits without its window, on a small library saved to a
// temporary data folder, so that what reaches library.json (and when nothing does) shows.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/dialogs/favorites_model.hpp"
#include "core/base/unicode.hpp"
#include "core/net/import.hpp"
#include "tests/support/favorites.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

using Ids = std::vector<std::string>;
namespace fav = dialogs::favorites;
using fav::FavoriteKey;
using fav::FavoriteNode;
using fav::NodeKind;

// The helpers build nodes from a kind, a station's index within its folder (0 for a folder) and a
// folder path of indices from the top level.
FavoriteNode station_node(FolderPath path, std::size_t index) { return {NodeKind::Station, index, std::move(path)}; }
FavoriteNode folder_node(FolderPath path) { return {NodeKind::Folder, 0, std::move(path)}; }

// Labels of the given nodes.
Ids labels(const fav::FavoriteTree& tree, const std::vector<std::size_t>& nodes) {
    Ids out;
    for (std::size_t n : nodes) out.push_back(tree.labels[n]);
    return out;
}

// build_tree numbers its nodes depth first, with each level's stations before its folders. labels,
// nodes and parents are indexed by that number, top lists the top-level nodes, and children[n]
// lists a folder's own nodes. Node 5 is R2, the second station of folder {0}, and node 6 is Indie
// at {0, 0}.
TEST(FavoritesTree, OrderParentsAndChildren) {
    const auto tree = fav::build_tree(test::sample_favorites(), std::nullopt, {});
    EXPECT_EQ(tree.labels, (Ids{"A", "B", "C", "Rock", "R1", "R2", "Indie", "I1", "Jazz", "J1", "Empty"}));
    EXPECT_EQ(labels(tree, tree.top), (Ids{"A", "B", "C", "Rock", "Jazz", "Empty"}));
    EXPECT_EQ(labels(tree, tree.children[3]), (Ids{"R1", "R2", "Indie"}));
    EXPECT_EQ(labels(tree, tree.children[6]), Ids{"I1"});
    EXPECT_EQ(tree.nodes[5], station_node({0}, 1));
    EXPECT_EQ(tree.nodes[6], folder_node({0, 0}));
    EXPECT_EQ(tree.nodes[7], station_node({0, 0}, 0));
    EXPECT_EQ(tree.parents[7], std::optional<std::size_t>(6));
    EXPECT_EQ(tree.parents[3], std::nullopt);
    EXPECT_EQ(tree.first_station(), std::optional<std::size_t>(0));
    // path_key joins the indices with "/", and an empty path gives an empty key.
    EXPECT_EQ(fav::path_key({0, 2}), "0/2");
    EXPECT_EQ(fav::path_key({}), "");
}

// With a key, found is the matching node, and found_station is filled only for a station key. open
// lists, in tree order, the folders to show opened: the found node's ancestors, but not a found
// folder itself, plus each remembered folder whose ancestors are all open too.
TEST(FavoritesTree, TheKeySelectsAndOpensTheFoldersAroundIt) {
    struct Case {
        const char* what;
        std::optional<FavoriteKey> key;
        std::set<std::string> expanded;
        std::optional<std::string> found;  // its label
        std::optional<std::string> station;
        Ids open;
    } cases[] = {
        {"none", std::nullopt, {}, {}, {}, {}},
        {"station id, nested", FavoriteKey::station_id("I1"), {}, "I1", "I1", {"Rock", "Indie"}},
        {"station by place", FavoriteKey::station({0}, 1), {}, "R2", "R2", {"Rock"}},
        {"folder: not opened itself", FavoriteKey::folder({1}), {}, "Jazz", {}, {}},
        {"sub-folder", FavoriteKey::folder({0, 0}), {}, "Indie", {}, {"Rock"}},
        {"no match", FavoriteKey::station_id("gone"), {"1"}, {}, {}, {"Jazz"}},
        // An open folder inside a closed one stays hidden until its parent opens.
        {"remembered, parent closed", std::nullopt, {"0/0"}, {}, {}, {}},
        {"remembered", std::nullopt, {"0", "0/0", "2"}, {}, {}, {"Rock", "Indie", "Empty"}},
        {"remembered inside the found one's folder", FavoriteKey::station_id("R1"), {"0/0"}, "R1", "R1",
         {"Rock", "Indie"}},
    };
    for (const auto& c : cases) {
        const auto tree = fav::build_tree(test::sample_favorites(), c.key, c.expanded);
        EXPECT_EQ(tree.found ? std::optional(tree.labels[*tree.found]) : std::nullopt, c.found) << c.what;
        EXPECT_EQ(tree.found_station ? std::optional(tree.found_station->id) : std::nullopt, c.station) << c.what;
        EXPECT_EQ(labels(tree, tree.open), c.open) << c.what;
    }
}

// opening_key picks the first top-level station by id. Failing that, it picks the first station
// met depth first through the folders. An empty library gives no key and an empty tree.
TEST(FavoritesTree, OpeningSelectsTheFirstFavorite) {
    Library lib = test::sample_favorites();
    EXPECT_EQ(fav::opening_key(lib), FavoriteKey::station_id("A"));
    // Without top-level stations: the first station of the first folder holding one, depth first.
    lib.favorites.clear();
    // With A, B, C and Rock's own R1 and R2 gone, I1 inside Indie is the first station left.
    lib.fav_folders[0].stations.clear();
    const auto key = fav::opening_key(lib);
    EXPECT_EQ(key, FavoriteKey::station_id("I1"));
    const auto tree = fav::build_tree(lib, key, {});
    EXPECT_EQ(labels(tree, tree.open), (Ids{"Rock", "Indie"}));
    EXPECT_EQ(tree.first_station(), tree.found);
    EXPECT_EQ(fav::opening_key(Library{}), std::nullopt);
    EXPECT_TRUE(fav::build_tree(Library{}, std::nullopt, {}).nodes.empty());
}

// station_at resolves only a station node whose folder and index both exist. station_context gives
// the whole list the station sits in with its index. paste_target is the station's folder, and
// key_of gives a key by place rather than by id.
TEST(FavoritesTree, StationsOfNodes) {
    const Library lib = test::sample_favorites();
    EXPECT_EQ(fav::station_at(lib, station_node({0, 0}, 0)), test::st("I1"));
    EXPECT_EQ(fav::station_at(lib, station_node({0}, 2)), std::nullopt);  // past the end
    EXPECT_EQ(fav::station_at(lib, station_node({5}, 0)), std::nullopt);  // folder gone
    EXPECT_EQ(fav::station_at(lib, folder_node({0})), std::nullopt);
    EXPECT_EQ(fav::station_context(lib, station_node({}, 1)),
              (fav::StationContext{{test::st("A"), test::st("B"), test::st("C")}, 1}));
    EXPECT_EQ(fav::station_context(lib, folder_node({1})), std::nullopt);
    EXPECT_EQ(fav::paste_target(station_node({0}, 1)), LibraryLocation::favorites({0}));
    EXPECT_EQ(fav::key_of(station_node({0}, 1)), FavoriteKey::station({0}, 1));
    EXPECT_EQ(fav::key_of(folder_node({0, 0})), FavoriteKey::folder({0, 0}));
}

// move_targets lists "Favorites" for the top level and then every folder depth first, labelled
// with its ancestors' names joined by " / ". The station's current folder is left out.
TEST(FavoritesMenu, MoveToFolderNeverOffersTheStationsOwnFolder) {
    struct Case {
        FolderPath folder;
        Ids labels;
    } cases[] = {
        {{}, {"Rock", "Rock / Indie", "Jazz", "Empty"}},
        {{0}, {"Favorites", "Rock / Indie", "Jazz", "Empty"}},
        {{0, 0}, {"Favorites", "Rock", "Jazz", "Empty"}},
        {{1}, {"Favorites", "Rock", "Rock / Indie", "Empty"}},
    };
    const Library lib = test::sample_favorites();
    for (const auto& c : cases) {
        const auto targets = fav::move_targets(lib, station_node(c.folder, 0));
        ASSERT_TRUE(targets);
        Ids got;
        for (const auto& t : *targets) got.push_back(t.label);
        EXPECT_EQ(got, c.labels) << fav::path_key(c.folder);
        for (const auto& t : *targets) EXPECT_NE(t.path, c.folder);
    }
    const auto all = fav::move_targets(lib, station_node({}, 0));
    EXPECT_EQ(all->at(1), (fav::MoveTarget{{0, 0}, "Rock / Indie"}));
    // No folder at all: no such item.
    Library flat;
    flat.favorites = {test::st("A")};
    EXPECT_EQ(fav::move_targets(flat, station_node({}, 0)), std::nullopt);
}

// ---------------------------------------------------------------- edits

class FavoritesEdit : public ::testing::Test {
protected:
    // The ports feed the fixture. save writes lib to the temporary folder, fails the test if that
    // write fails, and counts the call. announce records the text. prompt_name and confirm record
    // their caption or question in order and answer with typed and agree.
    void SetUp() override {
        ports.save = [this] {
            ++saves;
            ASSERT_TRUE(lib.save(dir.path()));
        };
        ports.announce = [this](std::string_view text) { said.emplace_back(text); };
        ports.prompt_name = [this](std::string_view caption) {
            asked.emplace_back(caption);
            return typed;
        };
        ports.confirm = [this](std::string_view question) {
            asked.emplace_back(question);
            return agree;
        };
    }

    // The favourites as library.json holds them; empty while it was never written.
    Library stored() const {
        // Library{} is what a library that was never written compares equal to.
        if (!std::filesystem::exists(dir / "library.json")) return Library{};
        return Library::load(dir.path());
    }

    static Ids names(const std::vector<Station>& list) {
        Ids out;
        for (const auto& s : list) out.push_back(s.name);
        return out;
    }

    test::TempDir dir;
    Library lib = test::sample_favorites();
    fav::Ports ports;
    // saves counts save calls, which shows when an edit wrote nothing.
    int saves = 0;
    Ids said, asked;
    // What the name prompt returns; nullopt stands for a cancelled prompt.
    std::optional<std::string> typed;
    bool agree = true;
};

// An Outcome holds whether the tree is filled again, the key to select and the station list made
// current. Removing a station selects the one now in its place, or the one before it when it was
// last. Removing the only station of a folder selects nothing.
TEST_F(FavoritesEdit, RemovingAStationSelectsWhatTookItsPlace) {
    struct Case {
        const char* what;
        FavoriteNode node;
        std::optional<FavoriteKey> key;
        std::optional<fav::StationContext> select;
    } cases[] = {
        {"middle", station_node({}, 1), FavoriteKey::station_id("C"),
         fav::StationContext{{test::st("A"), test::st("C")}, 1}},
        {"last", station_node({}, 2), FavoriteKey::station_id("B"),
         fav::StationContext{{test::st("A"), test::st("B")}, 1}},
        {"only station of its folder", station_node({0, 0}, 0), std::nullopt, std::nullopt},
        {"first of a folder", station_node({0}, 0), FavoriteKey::station_id("R2"),
         fav::StationContext{{test::st("R2")}, 0}},
    };
    for (const auto& c : cases) {
        // Each case starts from the sample again, and each save rewrites library.json.
        lib = test::sample_favorites();
        said.clear();
        // The station is copied before removal so its id and name can be checked afterwards.
        const Station gone = *fav::station_at(lib, c.node);
        const fav::Outcome out = fav::remove(lib, ports, c.node);
        EXPECT_EQ(out, (fav::Outcome{true, c.key, c.select})) << c.what;
        EXPECT_FALSE(lib.is_favorite(gone.id)) << c.what;
        EXPECT_FALSE(stored().is_favorite(gone.id)) << c.what;
        EXPECT_EQ(stored(), lib) << c.what;
        EXPECT_EQ(said, Ids{"Removed " + gone.name + " from favorites"}) << c.what;
        // The fill selects the station that is made current, and none when the folder is empty.
        const auto tree = fav::build_tree(lib, out.key, {});
        EXPECT_EQ(tree.found_station ? std::optional(tree.found_station->id) : std::nullopt,
                  c.select ? std::optional(c.select->stations[c.select->index].id) : std::nullopt)
            << c.what;
    }
    // A stale node changes nothing.
    saves = 0;
    said.clear();
    // An index past the end returns an empty Outcome, with no save and no announcement.
    EXPECT_EQ(fav::remove(lib, ports, station_node({}, 9)), fav::Outcome{});
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(said.empty());
}

// A move past either end still fills the tree with the item selected and announces why. It saves
// nothing, so library.json is never created.
TEST_F(FavoritesEdit, MovesAtEitherEndChangeAndWriteNothing) {
    struct Case {
        const char* what;
        FavoriteNode node;
        bool up;
        FavoriteKey key;
        const char* said;
    } cases[] = {
        {"first station up", station_node({}, 0), true, FavoriteKey::station_id("A"), "Already first"},
        {"last station down", station_node({}, 2), false, FavoriteKey::station_id("C"), "Already last"},
        {"only station of a folder down", station_node({0, 0}, 0), false, FavoriteKey::station_id("I1"),
         "Already last"},
        {"first folder up", folder_node({0}), true, FavoriteKey::folder({0}), "Already first"},
        {"last folder down", folder_node({2}), false, FavoriteKey::folder({2}), "Already last"},
        {"only sub-folder up", folder_node({0, 0}), true, FavoriteKey::folder({0, 0}), "Already first"},
    };
    for (const auto& c : cases) {
        said.clear();
        EXPECT_EQ(fav::move_item(lib, ports, c.node, c.up), (fav::Outcome{true, c.key, std::nullopt})) << c.what;
        EXPECT_EQ(said, Ids{c.said}) << c.what;
        EXPECT_EQ(lib, test::sample_favorites()) << c.what;
    }
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "library.json"));
}

// A station keeps its id key, while a moved folder is selected by its new place. Each announcement
// gives the new position among items of its own kind in its own list: B goes to 3 of 3, R2 up to 1
// of 2, and Rock down to 2 of 3 folders.
TEST_F(FavoritesEdit, MovesStayInTheirListAndAreWritten) {
    // A station down: the new order on disk, the station still selected.
    EXPECT_EQ(fav::move_item(lib, ports, station_node({}, 1), false),
              (fav::Outcome{true, FavoriteKey::station_id("B"), std::nullopt}));
    EXPECT_EQ(names(stored().favorites), (Ids{"A", "C", "B"}));
    EXPECT_EQ(names(lib.fav_folders[0].stations), (Ids{"R1", "R2"}));
    // A station up inside its folder.
    fav::move_item(lib, ports, station_node({0}, 1), true);
    EXPECT_EQ(names(stored().fav_folders[0].stations), (Ids{"R2", "R1"}));
    // A folder: its new place is selected; it keeps its parent.
    EXPECT_EQ(fav::move_item(lib, ports, folder_node({0}), false),
              (fav::Outcome{true, FavoriteKey::folder({1}), std::nullopt}));
    // Where each went, among its own kind in its own list.
    EXPECT_EQ(said, (Ids{"3 of 3", "1 of 2", "2 of 3"}));
    const Library now = stored();
    ASSERT_EQ(now.fav_folders.size(), 3u);
    EXPECT_EQ(now.fav_folders[0].name, "Jazz");
    EXPECT_EQ(now.fav_folders[1].name, "Rock");
    EXPECT_EQ(now.fav_folders[1].folders.at(0).name, "Indie");
    // One save for each move that changed something.
    EXPECT_EQ(saves, 3);
}

// move_to_folder appends the station at the end of the target list, selects it by id and saves. A
// missing target folder returns an empty Outcome with no change and no save.
TEST_F(FavoritesEdit, MoveToFolder) {
    const fav::Outcome out = fav::move_to_folder(lib, ports, lib.favorites[1], {0, 0});
    EXPECT_EQ(out, (fav::Outcome{true, FavoriteKey::station_id("B"), std::nullopt}));
    EXPECT_EQ(names(stored().favorites), (Ids{"A", "C"}));
    EXPECT_EQ(names(stored().fav_folders[0].folders[0].stations), (Ids{"I1", "B"}));
    // To the top level, at its end.
    fav::move_to_folder(lib, ports, lib.fav_folders[1].stations[0], {});
    EXPECT_EQ(names(stored().favorites), (Ids{"A", "C", "J1"}));
    EXPECT_TRUE(stored().fav_folders[1].stations.empty());
    EXPECT_EQ(saves, 2);

    // A folder that went meanwhile: the station stays where it was.
    const Library before = lib;
    EXPECT_EQ(fav::move_to_folder(lib, ports, lib.favorites[0], {7}), fav::Outcome{});
    EXPECT_EQ(lib, before);
    EXPECT_EQ(saves, 2);
}

// new_folder always asks first, even when the selected folder is gone. The new folder goes at the
// end of the top level with nothing selected, at the end of a selected station's folder's
// sub-folders, or at the end of a selected folder's sub-folders: so {3}, {0, 1} and {1, 0}. A
// cancelled or blank name, or a missing folder, changes and saves nothing.
TEST_F(FavoritesEdit, NewFolder) {
    struct Case {
        const char* what;
        std::optional<FavoriteNode> selected;
        std::optional<std::string> typed;
        std::optional<FolderPath> made;
    } cases[] = {
        {"nothing selected: top level", std::nullopt, "  Talk ", FolderPath{3}},
        {"a station: in its folder", station_node({0}, 1), "Punk", FolderPath{0, 1}},
        {"a folder: inside it", folder_node({1}), "Bebop", FolderPath{1, 0}},
        {"cancelled", std::nullopt, std::nullopt, std::nullopt},
        {"blank", std::nullopt, " \t", std::nullopt},
        {"a folder gone", folder_node({9}), "Lost", std::nullopt},
    };
    for (const auto& c : cases) {
        lib = test::sample_favorites();
        saves = 0;
        asked.clear();
        typed = c.typed;
        const fav::Outcome out = fav::new_folder(lib, ports, c.selected);
        EXPECT_EQ(asked, Ids{"New Folder"}) << c.what;
        if (!c.made) {
            EXPECT_EQ(out, fav::Outcome{}) << c.what;
            EXPECT_EQ(lib, test::sample_favorites()) << c.what;
            EXPECT_EQ(saves, 0) << c.what;
            continue;
        }
        EXPECT_EQ(out, (fav::Outcome{true, FavoriteKey::folder(*c.made), std::nullopt})) << c.what;
        Library saved = stored();
        const Folder* made = saved.favorite_folder_mut(*c.made);
        ASSERT_TRUE(made) << c.what;
        // The stored name is the typed text trimmed.
        EXPECT_EQ(made->name, std::string(unicode::trim(*c.typed))) << c.what;
        // The fill selects it and opens the folders around it.
        const auto tree = fav::build_tree(lib, out.key, {});
        ASSERT_TRUE(tree.found) << c.what;
        EXPECT_EQ(tree.nodes[*tree.found], folder_node(*c.made)) << c.what;
        // Every ancestor of the new folder is opened: one fewer than the path's length.
        EXPECT_EQ(tree.open.size(), c.made->size() - 1) << c.what;
    }
    // With no favorites at all.
    lib = Library{};
    typed = "First";
    EXPECT_EQ(fav::new_folder(lib, ports, std::nullopt).key, FavoriteKey::folder({0}));
}

// rename_folder saves whenever a name comes back, even an unchanged one.
TEST_F(FavoritesEdit, RenameAndDeleteFolders) {
    // The same name still saves; a cancelled prompt does not even fill the tree.
    typed = "Rock";
    EXPECT_EQ(fav::rename_folder(lib, ports, folder_node({0})),
              (fav::Outcome{true, FavoriteKey::folder({0}), std::nullopt}));
    EXPECT_EQ(saves, 1);
    typed = std::nullopt;
    EXPECT_EQ(fav::rename_folder(lib, ports, folder_node({0})), fav::Outcome{});
    typed = "Hard Rock";
    fav::rename_folder(lib, ports, folder_node({0}));
    EXPECT_EQ(stored().fav_folders[0].name, "Hard Rock");
    EXPECT_EQ(asked, (Ids{"Rename", "Rename", "Rename"}));
    EXPECT_EQ(fav::rename_folder(lib, ports, station_node({0}, 0)), fav::Outcome{});

    // Deleting asks first; a sub-folder's parent is selected after, a top-level one leaves none.
    asked.clear();
    saves = 0;
    agree = false;
    EXPECT_EQ(fav::remove(lib, ports, folder_node({0, 0})), fav::Outcome{});
    EXPECT_EQ(saves, 0);
    agree = true;
    EXPECT_EQ(fav::remove(lib, ports, folder_node({0, 0})),
              (fav::Outcome{true, FavoriteKey::folder({0}), std::nullopt}));
    EXPECT_EQ(asked, (Ids{"Delete Indie?", "Delete Indie?"}));
    EXPECT_TRUE(stored().fav_folders[0].folders.empty());
    EXPECT_FALSE(lib.is_favorite("I1"));
    // After Indie went, {1} is Jazz, which leaves Rock and Empty.
    EXPECT_EQ(fav::remove(lib, ports, folder_node({1})), (fav::Outcome{true, std::nullopt, std::nullopt}));
    EXPECT_EQ(stored().fav_folders.size(), 2u);
    EXPECT_EQ(saves, 2);
    EXPECT_TRUE(said.empty());  // nothing is announced
    // A folder gone: no question.
    asked.clear();
    EXPECT_EQ(fav::remove(lib, ports, folder_node({5})), fav::Outcome{});
    EXPECT_TRUE(asked.empty());
}

// export_favorites writes an M3U playlist of every station, nested ones included: 3 + 2 + 1 + 1 =
// 7. It announces the count and never saves the library.
TEST_F(FavoritesEdit, ExportCountsNestedStationsAndImportsBackTheSame) {
    const auto file = dir / "Favorites.m3u";
    fav::export_favorites(lib, ports, file);
    EXPECT_EQ(said, Ids{"Exported 7"});
    EXPECT_EQ(saves, 0);

    // Imported as a collection: the same stations, folders and order.
    Library other;
    // The import returns either a summary or an error, which is printed if the import fails.
    auto summary = import::import_playlist_file(other, file, ImportTarget::named_collection("Back"));
    ASSERT_TRUE(summary) << summary.error().fmt();
    EXPECT_EQ(summary->added, 7u);
    const Collection* back = nullptr;
    for (const auto& c : other.collections)
        if (c.name == "Back") back = &c;
    ASSERT_TRUE(back);
    EXPECT_EQ(names(back->stations), (Ids{"A", "B", "C"}));
    ASSERT_EQ(back->folders.size(), 2u);  // an empty folder has no line to come back from
    EXPECT_EQ(back->folders[0].name, "Rock");
    EXPECT_EQ(names(back->folders[0].stations), (Ids{"R1", "R2"}));
    ASSERT_EQ(back->folders[0].folders.size(), 1u);
    EXPECT_EQ(back->folders[0].folders[0].name, "Indie");
    EXPECT_EQ(names(back->folders[0].folders[0].stations), Ids{"I1"});
    EXPECT_EQ(back->folders[1].name, "Jazz");
    for (const Station& s : back->all_stations()) EXPECT_EQ(s.url, test::st(s.name).url);

    // A place that cannot be written: below a plain file.
    said.clear();
    test::write_file(dir / "plain", "x");
    testing::internal::CaptureStderr();
    fav::export_favorites(lib, ports, dir / "plain" / "Favorites.m3u");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, Ids{"Not saved"});
    // rfind from position 0 returns 0 only when the text begins with "export: ".
    EXPECT_EQ(err.rfind("export: ", 0), 0u) << err;
}

}  // namespace
}  // namespace sm
