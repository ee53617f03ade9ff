// The context menu as data: entries per node, the menu made of them, type-ahead, the folder
// walk and carrying out a station's choice. No display is needed.

#include <gtest/gtest.h>

#include "tests/support/stations.hpp"

#include <string>
#include <vector>

#include "app/main_window/context_menu.hpp"

namespace sm {
namespace {

using test::st;
using K = MenuEntry::Kind;
using C = MenuChoice::Kind;
using T = MenuItemPlan::Type;

// Reduces entries to their kinds alone, so a test can compare the menu's shape and order without
// comparing every field of each entry.
std::vector<K> kinds(const std::vector<MenuEntry>& entries) {
    std::vector<K> out;
    for (const MenuEntry& e : entries) out.push_back(e.kind);
    return out;
}

// `context_menu::entries` returns either the entries or an error text. On an error this helper
// records a failure with that text and hands back an empty list, so the calling test goes on.
std::vector<MenuEntry> entries_of(const MenuNode& node, const Library& lib, bool clipboard_full) {
    auto got = context_menu::entries(node, lib, clipboard_full);
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or(std::vector<MenuEntry>{});
}

// custom: k. "col:r" Rock & Roll: root (r), folder Live (sub Old). "col:p" Pop: (f).
// favorites: f; folder News with sub-folder World.
Library fixture() {
    // A default `Library` already holds the collection at index 0, which the tests treat as Custom
    // Stations. Only that collection's stations are set here, and no collection is added for it.
    Library lib;
    lib.favorites = {st("f")};
    lib.fav_folders = {Folder{"News", {}, {Folder{"World", {}, {}}}}};
    // Puts "k" in the custom collection, so that its menu ends with Delete Custom Station.
    lib.collections[0].stations = {st("k")};
    lib.collections.push_back(
        Collection{"col:r", "Rock & Roll", {st("r")}, {Folder{"Live", {}, {Folder{"Old", {}, {}}}}}});
    // Pop also holds "f", so for "f" Pop's entry is checked while Rock & Roll's is not.
    lib.collections.push_back(Collection{"col:p", "Pop", {st("f")}, {}});
    return lib;
}

// Each case picks a station by id and a clipboard state and expects the exact list of kinds in
// order. An id found nowhere in the fixture, such as "new", gets no Edit, Cut or Paste.
TEST(ContextMenuEntries, StationsByWhatTheLibraryHolds) {
    const std::vector<K> outside = {K::Play,   K::Favorite,       K::CopyUrl,
                                    K::StationInfo, K::CopyStation, K::Export,
                                    K::CollectionMenu, K::FavoritesFolderMenu, K::CollectionFolderMenu};
    const std::vector<K> held_full = {K::Play,         K::Favorite,       K::CopyUrl,  K::EditStation,
                                      K::StationInfo,  K::CopyStation,    K::CutStation, K::PasteStation,
                                      K::Export,       K::CollectionMenu, K::FavoritesFolderMenu,
                                      K::CollectionFolderMenu};
    struct Case {
        const char* what;
        std::string id;
        bool clipboard_full;
        std::vector<K> kinds;
        bool is_favorite;
    };
    // The lists for an empty clipboard and for a custom station are made from `held_full`. That
    // way the cases differ only in the entry that is dropped, here Paste, or the one added last,
    // here Delete Custom Station.
    std::vector<K> held_empty = held_full;
    std::erase(held_empty, K::PasteStation);
    std::vector<K> custom = held_full;
    custom.push_back(K::DeleteCustomStation);
    const Case cases[] = {
        {"outside the library, clipboard full: no Edit, Cut or Paste", "new", true, outside, false},
        {"in a collection, clipboard empty: no Paste", "r", false, held_empty, false},
        {"in a collection, clipboard full", "r", true, held_full, false},
        {"a favourite", "f", true, held_full, true},
        {"a custom station: Delete Custom Station last", "k", true, custom, false},
    };
    const Library lib = fixture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = entries_of(MenuNode::of_station(st(c.id)), lib, c.clipboard_full);
        EXPECT_EQ(kinds(got), c.kinds);
        // Index 1 is the Favorite entry in every case. Its `is_favorite` flag is what later picks
        // between "Add to" and "Remove from" Favorites.
        EXPECT_EQ(got[1].is_favorite, c.is_favorite);
    }

    // For "r" with an empty clipboard the order is Play, Favorite, CopyUrl, Edit, Info, Copy, Cut,
    // Export, CollectionMenu. So the collection submenu sits at index 8, with the two folder menus
    // at 9 and 10.
    auto got = entries_of(MenuNode::of_station(st("r")), lib, false);
    const MenuEntry& collections = got[8];
    ASSERT_EQ(collections.kind, K::CollectionMenu);
    EXPECT_EQ(collections.collections,
              (std::vector<CollectionItem>{{"col:r", "Rock & Roll", true}, {"col:p", "Pop", false}}))
        << "Custom Stations is never offered";
    // Favourite folders are listed depth-first as index paths, each labelled with the names along
    // the way joined by " / ".
    EXPECT_EQ(got[9].folders, (std::vector<FolderItem>{{{0}, "News"}, {{0, 0}, "News / World"}}));
    // Only Rock & Roll has folders, so every target names "col:r". Pop adds none.
    EXPECT_EQ(got[10].targets, (std::vector<CollectionFolderTarget>{{"col:r", {0}, "Rock & Roll / Live"},
                                                                    {"col:r", {0, 0}, "Rock & Roll / Live / Old"}}));
}

// Folder nodes get a different set of entries. Paste appears only when the clipboard is full, and
// `folder(true)` never offers Rename or Delete.
TEST(ContextMenuEntries, FoldersAndOtherNodes) {
    const Library lib = fixture();
    EXPECT_EQ(kinds(entries_of(MenuNode::folder(false), lib, false)),
              (std::vector<K>{K::NewFolder, K::Rename, K::Delete, K::Export}));
    EXPECT_EQ(kinds(entries_of(MenuNode::folder(false), lib, true)),
              (std::vector<K>{K::NewFolder, K::PasteStation, K::Rename, K::Delete, K::Export}));
    EXPECT_EQ(kinds(entries_of(MenuNode::folder(true), lib, true)),
              (std::vector<K>{K::NewFolder, K::PasteStation, K::Export}));
    EXPECT_EQ(kinds(entries_of(MenuNode::folder(true), lib, false)), (std::vector<K>{K::NewFolder, K::Export}));
    // A node that is neither a station nor a folder yields an error message instead of an empty
    // list.
    auto other = context_menu::entries(MenuNode::other(), lib, true);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "Nothing to do here");
}

// With no folders anywhere, both folder submenus are left out, not shown empty.
TEST(ContextMenuEntries, NoFolderSubmenusWithoutFolders) {
    Library lib;  // Custom Stations alone
    auto got = entries_of(MenuNode::of_station(st("x")), lib, false);
    EXPECT_EQ(kinds(got), (std::vector<K>{K::Play, K::Favorite, K::CopyUrl, K::StationInfo, K::CopyStation,
                                          K::Export, K::CollectionMenu}));
    // Only "New Collection…" in the submenu, without a separator.
    const MenuPlan plan = context_menu::plan(got);
    // Seven entries give seven top items. Ids go only to items that can be chosen, counted from
    // 11000: Play, Favorite, CopyUrl, Info, Copy and Export take 11000 to 11005, so New Collection
    // gets 11006. The submenu itself gets id 0.
    ASSERT_EQ(plan.items.size(), 7U);
    EXPECT_EQ(plan.items[6], (MenuItemPlan{T::Submenu, "Add to &Collection", 0, false,
                                           {{T::Normal, "&New Collection\u2026", 11006, false, {}}}}));
}

// Station "f" is a favourite in Pop, with a full clipboard. Its plan has submenus for collections,
// favourite folders and collection folders.
TEST(ContextMenuPlan, IdsCountSubmenuItemsInOrderOfCreation) {
    const Library lib = fixture();
    const MenuPlan plan = context_menu::plan(entries_of(MenuNode::of_station(st("f")), lib, true));
    // Flatten the menu in the order items were made.
    std::vector<std::pair<int, std::string>> made;
    std::vector<std::pair<std::string, bool>> checks;
    int separators = 0;
    // Recurses into a submenu before moving on. Normal and Check items both get ids, while
    // submenus and separators do not, so `made` lists the ids exactly as they were handed out.
    std::function<void(const std::vector<MenuItemPlan>&)> walk = [&](const std::vector<MenuItemPlan>& items) {
        for (const MenuItemPlan& it : items) {
            if (it.type == T::Submenu) walk(it.items);
            if (it.type == T::Separator) ++separators;
            if (it.type == T::Check) checks.emplace_back(it.label, it.checked);
            if (it.type == T::Normal || it.type == T::Check) made.emplace_back(it.id, it.label);
        }
    };
    walk(plan.items);
    // An ampersand in a collection name is doubled in the label, so the toolkit shows it instead
    // of taking it as a mnemonic marker.
    const std::vector<std::string> labels = {
        "&Play",          "Re&move from Favorites", "Copy Stream &URL", "&Edit Station\u2026",
        "Station &Info\u2026", "&Copy Station",     "Cu&t Station",     "&Paste Station",
        "&Export\u2026",  "Rock && Roll",           "Pop",              "&New Collection\u2026",
        "News",           "News / World",           "Rock && Roll / Live", "Rock && Roll / Live / Old"};
    ASSERT_EQ(made.size(), labels.size());
    for (std::size_t n = 0; n < made.size(); ++n) {
        // The nth item made must carry id 11000 + n: ids are consecutive, with no gaps for
        // submenus or separators.
        EXPECT_EQ(made[n].first, 11000 + static_cast<int>(n));
        EXPECT_EQ(made[n].second, labels[n]);
    }
    EXPECT_EQ(checks, (std::vector<std::pair<std::string, bool>>{{"Rock && Roll", false}, {"Pop", true}}));
    // The only separator is the one between the collection list and "New Collection…".
    EXPECT_EQ(separators, 1);

    // `choice_for` maps an id back to what it stands for, including the collection id or folder
    // path it carries. A favourite folder's choice has an empty collection id.
    EXPECT_EQ(context_menu::choice_for(plan, 11000), (MenuChoice{C::Play}));
    EXPECT_EQ(context_menu::choice_for(plan, 11009), (MenuChoice{C::AddToCollection, "col:r"}));
    EXPECT_EQ(context_menu::choice_for(plan, 11011), (MenuChoice{C::NewCollection}));
    EXPECT_EQ(context_menu::choice_for(plan, 11013), (MenuChoice{C::AddToFavoritesFolder, "", {0, 0}}));
    EXPECT_EQ(context_menu::choice_for(plan, 11015), (MenuChoice{C::AddToCollectionFolder, "col:r", {0, 0}}));
    // Sixteen items hold ids 11000 to 11015, so 11016, anything below 11000 and -1 give no choice.
    EXPECT_FALSE(context_menu::choice_for(plan, 11016));
    EXPECT_FALSE(context_menu::choice_for(plan, 10999));
    EXPECT_FALSE(context_menu::choice_for(plan, -1));
}

TEST(ContextMenuPlan, EveryKindHasItsLabelAndChoice) {
    const std::vector<CollectionItem> cols = {{"a", "A&B", true}};
    std::vector<MenuEntry> all;
    // Builds one entry for each kind value from 0 to 20. Each carries a collection, a favourite
    // folder and a collection-folder target, so that every kind that lists them has something to
    // list.
    for (int k = 0; k <= 20; ++k) {
        MenuEntry e{.kind = static_cast<K>(k)};
        e.collections = cols;
        e.folders = {{{2}, "F&G"}};
        e.targets = {{"c", {1}, "C / D"}};
        all.push_back(e);
    }
    const MenuPlan plan = context_menu::plan(all);
    std::vector<std::string> top;
    // Separators are written as "-" so the whole top level can be compared as one list of strings.
    for (const MenuItemPlan& it : plan.items) top.push_back(it.type == T::Separator ? "-" : it.label);
    EXPECT_EQ(top, (std::vector<std::string>{
                       "&Play", "&Add to Favorites", "Copy Stream &URL", "&Copy Station", "Cu&t Station",
                       "&Paste Station", "&Edit Station\u2026", "Station &Info\u2026", "&Export\u2026",
                       "Add to &Collection", "A&&B", "-", "&New Collection\u2026", "Add &All to Collection",
                       "Add to &Collection", "Add to Favorites &Folder", "Add to Collection F&older",
                       "Move to &Folder", "&Delete Custom Station", "&Rename", "&Delete", "New &Folder\u2026"}));
    // The choices follow id order, one per item that can be chosen. CollectionMenu and
    // AddAllCollectionMenu each add two: their single collection, then New Collection.
    std::vector<MenuChoice> want = {
        {C::Play}, {C::ToggleFavorite}, {C::CopyUrl}, {C::CopyStation}, {C::CutStation}, {C::PasteStation},
        {C::EditStation}, {C::StationInfo}, {C::Export},
        {C::AddToCollection, "a"}, {C::NewCollection},   // CollectionMenu
        {C::AddToCollection, "a"},                       // CollectionList
        {C::NewCollection},                              // NewCollection
        {C::AddAllToCollection, "a"},                    // AddAllMenu
        {C::AddAllToCollection, "a"}, {C::NewCollection},  // AddAllCollectionMenu
        {C::AddToFavoritesFolder, "", {2}}, {C::AddToCollectionFolder, "c", {1}}, {C::MoveToFolder, "", {2}},
        {C::DeleteCustomStation}, {C::Rename}, {C::Delete}, {C::NewFolder}};
    EXPECT_EQ(plan.choices, want);
}

// The search starts after the current row and wraps around. The current row is tried last, and a
// missing or out-of-range current row starts at row 0. Initials are compared without regard to
// case, including letters outside ASCII.
TEST(TypeAhead, FindNextByInitial) {
    const std::vector<std::string> rows = {"alpha", "Beta", "apple"};
    const std::vector<std::string> radio = {"Jazz FM", "Rock", "jam radio"};
    // Contains empty labels, which never match, together with initials whose case mapping is not
    // one-to-one.
    const std::vector<std::string> mixed = {"", "Émile", "zeta", "éclair", "İstanbul", "ßig", "", "Ωmega"};
    struct Case {
        const char* what;
        const std::vector<std::string>* labels;
        std::optional<std::size_t> current;
        char32_t typed;
        std::optional<std::size_t> want;
    };
    const std::vector<std::string> none;
    const Case cases[] = {
        {"the next match after the current row", &rows, 0, U'A', 2},
        {"wraps to the first", &rows, 2, U'a', 0},
        {"the current row itself comes last", &rows, 1, U'b', 1},
        {"no current row starts at the first", &rows, std::nullopt, U'a', 0},
        {"a current row past the end starts at the first", &rows, 9, U'b', 1},
        {"no match", &rows, 0, U'q', std::nullopt},
        {"no rows", &none, std::nullopt, U'a', std::nullopt},
        {"j from Jazz FM", &radio, 0, U'j', 2},
        {"j again", &radio, 2, U'j', 0},
        {"É matches é, empty rows passed over", &mixed, 3, U'\u00C9', 1},
        {"é matches É", &mixed, 1, U'\u00E9', 3},
        {"İ lower-cases to two characters", &mixed, 0, U'\u0130', 4},
        {"i is not İ", &mixed, 0, U'i', std::nullopt},
        {"ß", &mixed, 0, U'\u00DF', 5},
        {"ω matches Ω", &mixed, 0, U'\u03C9', 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find_next_by_initial(*c.labels, c.current, c.typed), c.want);
    }
    // Labels that are not UTF-8 are compared by their first byte and never match a letter wrongly.
    EXPECT_EQ(find_next_by_initial({"\xC3", "\xFFz", "x"}, std::nullopt, U'x'), 2U);
}

// `folder_paths` appends depth-first, in the order: parent, then its children, then the next
// sibling. Each item gets its index path and its label joined with " / ".
TEST(FolderPaths, DepthFirstWithJoinedLabels) {
    const std::vector<Folder> folders = {Folder{"News", {}, {Folder{"World", {}, {Folder{"Asia", {}, {}}}}}},
                                         Folder{"Music", {}, {}}};
    std::vector<FolderItem> out;
    folder_paths(folders, {}, "", out);
    EXPECT_EQ(out, (std::vector<FolderItem>{{{0}, "News"},
                                            {{0, 0}, "News / World"},
                                            {{0, 0, 0}, "News / World / Asia"},
                                            {{1}, "Music"}}));
    out.clear();
    // Given a prefix path and label, the walk over a sub-list extends both. Here World becomes {0,
    // 0} "News / World" instead of {0} "World".
    folder_paths(folders[0].folders, {0}, "News", out);
    EXPECT_EQ(out, (std::vector<FolderItem>{{{0, 0}, "News / World"}, {{0, 0, 0}, "News / World / Asia"}}));
}

// Every command records a line, so the order of `calls` shows which command each choice reached
// and with what arguments.
TEST(RunEntry, EachChoiceReachesItsOperation) {
    std::vector<std::string> calls;
    std::optional<std::string> typed_name;
    context_menu::StationCommands cmds{
        .run_action = [&](C k, const Station& s) { calls.push_back("action " + std::to_string(int(k)) + " " + s.id); },
        .copy_station = [&](const Station& s, bool cut) { calls.push_back((cut ? "cut " : "copy ") + s.id); },
        .paste_here = [&](const Station& s) { calls.push_back("paste next to " + s.id); },
        .export_and_report =
            [&](const std::string& name, const std::vector<Station>& stations, const std::vector<Folder>& folders) {
                // Export passes the station's name with a list of just that station and no
                // folders, which gives "export Sun & Sea 1 0".
                calls.push_back("export " + name + " " + std::to_string(stations.size()) + " " +
                                std::to_string(folders.size()));
            },
        .toggle_collection = [&](const std::string& id, const Station& s) { calls.push_back("toggle " + id + " " + s.id); },
        .new_collection_with_station =
            [&](const std::string& name, const Station& s) { calls.push_back("new " + name + " " + s.id); },
        .add_to_favorites_folder =
            [&](const FolderPath& p, const Station& s) { calls.push_back("fav " + std::to_string(p.at(0)) + " " + s.id); },
        .add_to_collection_folder =
            [&](const std::string& id, const FolderPath& p, const Station& s) {
                calls.push_back("folder " + id + " " + std::to_string(p.at(0)) + " " + s.id);
            },
        .delete_custom_station = [&](const std::string& id) { calls.push_back("delete custom " + id); },
        .prompt_text =
            [&](const std::string& message, const std::string& caption) {
                calls.push_back("ask " + message + " / " + caption);
                return typed_name;
            },
    };
    const Station s = st("s", "Sun & Sea");
    const std::vector<MenuChoice> choices = {
        {C::Play}, {C::ToggleFavorite}, {C::CopyUrl}, {C::EditStation}, {C::StationInfo}, {C::CopyStation},
        {C::CutStation}, {C::PasteStation}, {C::Export}, {C::AddToCollection, "col:p"}, {C::NewCollection},
        {C::AddToFavoritesFolder, "", {3}}, {C::AddToCollectionFolder, "col:r", {4}}, {C::DeleteCustomStation},
        {C::AddAllToCollection, "col:p"}, {C::MoveToFolder, "", {1}}, {C::Rename}, {C::Delete}, {C::NewFolder}};
    // AddAllToCollection, MoveToFolder, Rename, Delete and NewFolder are run too, but the expected
    // calls hold nothing for them, so for a station they reach no command.
    for (const MenuChoice& c : choices) context_menu::run_entry(cmds, s, c);
    // With a name now typed, the second New Collection both asks and creates "Talk" holding the
    // station.
    typed_name = "Talk";
    context_menu::run_entry(cmds, s, {C::NewCollection});
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "action 0 s", "action 1 s", "action 2 s", "action 6 s", "action 7 s", "copy s", "cut s",
                         "paste next to s", "export Sun & Sea 1 0", "toggle col:p s",
                         "ask Collection name / New Collection", "fav 3 s", "folder col:r 4 s", "delete custom s",
                         "ask Collection name / New Collection", "new Talk s"}));
}

}  // namespace
}  // namespace sm
