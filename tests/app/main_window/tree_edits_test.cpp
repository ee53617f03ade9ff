// The station tree's operations over a stand-in tree: keys, moves, removals, deleting and
// renaming folders, the tree's context menu and where the selection goes afterwards.

#include <gtest/gtest.h>

#include "tests/support/stations.hpp"

#include <string>
#include <vector>

#include "app/main_window/tree_edits.hpp"

namespace sm {
namespace {

using dial_tree::FolderRow;
using dial_tree::RowRef;
using dial_tree::TreeKey;
using test::ids;
using test::st;
using Ids = std::vector<std::string>;
using K = MenuEntry::Kind;

// Shows one collection, like the main tree: its stations flattened in row order, a selected
// row, and its siblings as the test sets them. A rebuild refills the list, takes the pending
// row, and otherwise keeps the selected index within the list.
class FakeTree : public dial_tree::TreeEditSeam {
public:
    // The constructor fills the station list at once, so stations() already matches the shown
    // collection before any rebuild. The shown collection defaults to "col:r".
    explicit FakeTree(Library lib, std::string shown = "col:r") : lib_(std::move(lib)), shown_(std::move(shown)) {
        refill();
    }

    Library& library() override { return lib_; }
    bool modal_open() const override { return modal; }
    bool filter_active() const override { return filter; }
    bool play_on_move() const override { return play_moves; }
    bool clipboard_full() const override { return clip_full; }
    void announce(const std::string& text) override { log.push_back("announce " + text); }
    void save_library() override { log.push_back("save"); }
    // The call is logged with its title and message, then returns `answer`, so each test decides
    // whether the user agrees. The default of true means a test that does not set it gets the
    // removal.
    bool confirm(const std::string& message, const std::string& title) override {
        log.push_back("confirm " + title + ": " + message);
        return answer;
    }
    // The call returns `typed`, which is empty unless a test sets it. An empty value is how a
    // cancelled or blank rename reaches the code under test.
    std::optional<std::string> prompt_text(const std::string& message, const std::string& caption) override {
        log.push_back("prompt " + caption + ": " + message);
        return typed;
    }
    void play_station_at(std::size_t index) override { log.push_back("play " + stations_.at(index).id); }
    void set_current_station(std::optional<Station> s) override { current = s ? s->id : "<none>"; }
    // The log records the collection, or "favorites" when the location has none, and the depth of
    // the folder path. For example, pasting into B at path {1} logs "paste into col:r 1".
    void paste_station(const StationLocation& at) override {
        log.push_back("paste into " + at.collection.value_or("favorites") + " " + std::to_string(at.path.size()));
    }
    // The log records the name and the counts of stations and folders handed over. For folder B
    // that is "2+1": its two own stations and the single subfolder Deep, whose stations are not
    // counted here.
    void export_and_report(const std::string& name, const std::vector<Station>& stations,
                           const std::vector<Folder>& folders) override {
        log.push_back("export " + name + " " + std::to_string(stations.size()) + "+" + std::to_string(folders.size()));
    }

    const std::vector<Station>& stations() const override { return stations_; }
    std::optional<RowRef> selected() const override { return selection; }
    std::optional<std::size_t> position_in_parent() const override { return position; }
    std::optional<Siblings> selected_siblings() const override { return siblings; }
    std::optional<StationLocation> selection_location() const override { return location; }
    // The shown id is returned even when it is "all-playlists". The library has no collection of
    // that id, which is what gives the all-collections tests an empty station list and no main
    // collection to edit.
    std::optional<std::string> main_collection_id() const override { return shown_; }
    bool has_on_delete() const override { return with_on_delete; }
    // The index is logged and then passed to remove_station_at. A Delete key on a station
    // therefore logs "on_delete N" followed by the removal's own save, rebuild and play entries.
    void on_delete(std::size_t index) override {
        log.push_back("on_delete " + std::to_string(index));
        dial_tree::remove_station_at(*this, index);
    }
    void select_later(const RowRef& row) override { pending = row; }
    // The list is refilled first, then a row queued with select_later replaces the selection, then
    // a station index past the new end is pulled back to the last row. For example, removing row 7
    // of 8 leaves 7 rows, so the index becomes 6.
    void rebuild() override {
        log.push_back("rebuild");
        refill();
        if (pending) selection = *pending;
        pending.reset();
        // std::get_if yields null when the selection holds a FolderRow, so only station indices
        // are clamped. An empty list leaves the index untouched rather than wrapping the size
        // minus one.
        if (auto* i = selection ? std::get_if<std::size_t>(&*selection) : nullptr)
            if (!stations_.empty() && *i >= stations_.size()) *i = stations_.size() - 1;
    }
    // The entries offered are kept so tests can check which kinds appear. Returning `chosen` lets
    // an empty value stand for a dismissed menu.
    std::optional<MenuChoice> popup(const std::vector<MenuEntry>& entries) override {
        shown_entries = entries;
        return chosen;
    }
    void run_entry(const Station& s, const MenuChoice& c) override {
        log.push_back("run " + std::to_string(int(c.kind)) + " " + s.id);
    }

    // This sets the flat row index, where the station lives and its place among its own folder's
    // stations. Siblings are left as an earlier select_folder set them.
    void select_station(std::size_t index, StationLocation at, std::size_t pos) {
        selection = index;
        location = std::move(at);
        position = pos;
    }
    // The location is derived from the folder row, and the station position is cleared because
    // folder moves and deletions go by `siblings`. The fields are every row at that level in
    // order, the folder's index among them, and the parent row, if any.
    void select_folder(FolderRow row, std::vector<RowRef> rows, std::size_t pos, std::optional<RowRef> parent) {
        location = StationLocation::in_collection(row.collection_id, row.path);
        selection = row;
        position.reset();
        siblings = Siblings{std::move(rows), pos, std::move(parent)};
    }

    // These are the knobs each test flips before calling into dial_tree. The defaults mean no
    // dialog open, no filter, moves play, an empty clipboard, confirmations accepted and a removal
    // callback present.
    bool modal = false, filter = false, play_moves = true, clip_full = false, answer = true, with_on_delete = true;
    std::optional<std::string> typed;
    std::optional<MenuChoice> chosen;
    std::vector<MenuEntry> shown_entries;
    std::optional<RowRef> selection, pending;
    std::optional<std::size_t> position;
    std::optional<Siblings> siblings;
    std::optional<StationLocation> location;
    std::string current;
    std::vector<std::string> log;

private:
    // A shown id with no matching collection gives an empty list, not an error.
    void refill() {
        const Collection* c = lib_.collection(shown_);
        stations_ = c ? c->all_stations() : std::vector<Station>{};
    }
    Library lib_;
    std::string shown_;
    std::vector<Station> stations_;
};

// "col:r" Rock: root (r1, r2); folders A (a1), B (b1, b2; sub Deep (d1, d2, d3)), C (). Rows:
// r1 0, r2 1, a1 2, b1 3, b2 4, d1 5, d2 6, d3 7.
Library fixture() {
    // Collection 0 is the one the Custom Stations tests read by name, given one station "k" so it
    // is not empty. b1 carries the display name "Bee one" that confirmation texts use.
    Library lib;
    lib.collections[0].stations = {st("k")};
    lib.collections.push_back(Collection{
        "col:r",
        "Rock",
        {st("r1"), st("r2")},
        {Folder{"A", {st("a1")}, {}},
         Folder{"B", {st("b1", "Bee one"), st("b2")}, {Folder{"Deep", {st("d1"), st("d2"), st("d3")}, {}}}},
         Folder{"C", {}, {}}}});
    return lib;
}

StationLocation rock(FolderPath path = {}) { return StationLocation::in_collection("col:r", std::move(path)); }

// These are the rows at Rock's top level, in order: stations r1 and r2 at flat rows 0 and 1, then
// folders A, B and C at paths {0}, {1} and {2}. In top_rows they sit at indices 2, 3 and 4.
const RowRef s0 = std::size_t{0}, s1 = std::size_t{1};
const FolderRow fa{"col:r", {0}}, fb{"col:r", {1}}, fc{"col:r", {2}};
const std::vector<RowRef> top_rows = {s0, s1, fa, fb, fc};

TEST(TreeKeys, WhichKeysTheTreeTakes) {
    // Each case gives the key, the Ctrl, Alt and Shift state, whether a station or a folder is
    // selected, whether the removal callback exists, and whether on_key should report the key as
    // handled.
    struct Case {
        const char* what;
        TreeKey key;
        bool ctrl, alt, shift;
        bool station_selected;
        bool with_on_delete;
        bool taken;
    };
    const Case cases[] = {
        {"Alt+Up", TreeKey::Up, false, true, false, true, true, true},
        {"Shift+Down", TreeKey::Down, false, false, true, true, true, true},
        {"Alt+Shift+Up", TreeKey::Up, false, true, true, true, true, true},
        {"Ctrl+Alt+Up is the control's", TreeKey::Up, true, true, false, true, true, false},
        {"plain Down is the control's", TreeKey::Down, false, false, false, true, true, false},
        {"Delete on a station", TreeKey::Delete, false, false, false, true, true, true},
        {"Delete on a station without a removal callback", TreeKey::Delete, false, false, false, true, false, false},
        {"Shift+Delete is the control's", TreeKey::Delete, false, false, true, true, true, false},
        {"Ctrl+Delete is the control's", TreeKey::Delete, true, false, false, true, true, false},
        {"Delete on a folder", TreeKey::Delete, false, false, false, false, true, true},
        {"another key", TreeKey::Other, false, true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTree tree(fixture());
        // Declining every confirmation means a taken Delete asks but removes nothing, so only the
        // return value is under test.
        tree.answer = false;
        tree.with_on_delete = c.with_on_delete;
        // A station selection is r2, row 1 at position 1 of the root. A folder selection is B,
        // index 3 of top_rows, with no parent.
        if (c.station_selected)
            tree.select_station(1, rock(), 1);
        else
            tree.select_folder(fb, top_rows, 3, std::nullopt);
        EXPECT_EQ(dial_tree::on_key(tree, c.key, c.ctrl, c.alt, c.shift), c.taken);
    }
    // A fresh tree has no selection, so Delete falls through to the control.
    FakeTree tree(fixture());
    EXPECT_FALSE(dial_tree::on_key(tree, TreeKey::Delete, false, false, false)) << "nothing selected";
}

TEST(TreeKeys, DeleteAsksThenRemovesAndPlaysTheRowThatTakesItsPlace) {
    FakeTree tree(fixture());
    // Row 3 of the flat list is b1, the first station of folder B at path {1}.
    tree.select_station(3, rock({1}), 0);  // b1 in B
    tree.answer = false;
    EXPECT_TRUE(dial_tree::on_key(tree, TreeKey::Delete, false, false, false));
    // Declining ends the key after the question, with no save or rebuild. The question names the
    // station by its display name.
    EXPECT_EQ(tree.log, (Ids{"confirm Delete: Delete Bee one?"}));

    tree.log.clear();
    tree.answer = true;
    EXPECT_TRUE(dial_tree::on_key(tree, TreeKey::Delete, false, false, false));
    // After the removal the rebuild refills the list, so row 3 is now b2, and play_on_move plays
    // it.
    EXPECT_EQ(tree.log, (Ids{"confirm Delete: Delete Bee one?", "on_delete 3", "save", "rebuild", "play b2"}));
    EXPECT_EQ(ids(tree.library().collection("col:r")->folders[1].stations), (Ids{"b2"}));

    tree.log.clear();
    tree.play_moves = false;
    tree.select_station(3, rock({1}), 0);  // b2 now
    // This calls remove_station_at directly, so there is no confirmation and no on_delete entry in
    // the log.
    dial_tree::remove_station_at(tree, 3);
    EXPECT_EQ(tree.log, (Ids{"save", "rebuild"})) << "without play_on_move nothing plays";
}

TEST(TreeKeys, RemovalWithAFilterTakesEveryCopyOfTheMainCollection) {
    Library lib = fixture();
    // A second copy of r1 is put into folder C, so the filtered removal has two copies to take.
    lib.collection("col:r")->folders[2].stations = {st("r1")};
    FakeTree tree(std::move(lib));
    tree.filter = true;
    tree.select_station(0, rock(), 0);
    dial_tree::remove_station_at(tree, 0);
    EXPECT_FALSE(tree.library().collection("col:r")->contains("r1"));
    // Once r1 is gone, row 0 holds r2, so r2 is the station played.
    EXPECT_EQ(tree.log, (Ids{"save", "rebuild", "play r2"}));

    // Every collection shown: there is no main collection, so nothing is removed or written.
    FakeTree all(fixture(), "all-playlists");
    all.filter = true;
    // The selection is set directly, because "all-playlists" gives an empty flat list and index 0
    // lies past its end.
    all.selection = std::size_t{0};
    dial_tree::remove_station_at(all, 0);  // the list shown is empty: out of range
    EXPECT_TRUE(all.log.empty());
    // Comparing with a fresh fixture proves the library was not touched at all.
    EXPECT_EQ(all.library(), fixture());
}

TEST(TreeMoves, MovesWriteOnlyWhenSomethingMovedAndSayWhereTheRowWent) {
    FakeTree tree(fixture());
    tree.select_station(0, rock(), 0);
    dial_tree::move_selected(tree, true);
    EXPECT_EQ(tree.log, (Ids{"announce Already first"})) << "Alt+Up on the first row writes nothing";

    tree.log.clear();
    // Shift+Down goes through on_key to the same move, and r1 becomes the second of the two root
    // stations.
    dial_tree::on_key(tree, TreeKey::Down, false, false, true);
    // The row is read again as the rebuild puts the cursor on it; its place is said after.
    EXPECT_EQ(tree.log, (Ids{"save", "rebuild", "announce 2 of 2"}));
    EXPECT_EQ(ids(tree.library().collection("col:r")->stations), (Ids{"r2", "r1"}));
    EXPECT_FALSE(tree.pending) << "a moved station is found again by its id";

    tree.log.clear();
    tree.select_station(4, rock({1}), 1);  // b2, the last of B's stations
    dial_tree::move_selected(tree, false);
    EXPECT_EQ(tree.log, (Ids{"announce Already last"}));

    tree.log.clear();
    // Folder A is index 2 of top_rows. Moving it down swaps it with B, and the place is counted
    // among the three folders, not the five rows, so it is announced as "2 of 3".
    tree.select_folder(fa, top_rows, 2, std::nullopt);
    dial_tree::move_selected(tree, false);
    EXPECT_EQ(tree.log, (Ids{"save", "rebuild", "announce 2 of 3"})) << "among the folders only";
    EXPECT_EQ(tree.selection, RowRef(fb)) << "the moved folder, through the pending row";
    EXPECT_EQ(tree.library().collection("col:r")->folders[1].name, "A");
    tree.log.clear();
    // A folder that is the only row at its level cannot go up, so only "Already first" is said and
    // nothing is written.
    tree.select_folder(FolderRow{"col:r", {0, 0}}, {FolderRow{"col:r", {0, 0}}}, 0, RowRef(fa));  // Deep, alone in B
    dial_tree::move_selected(tree, true);
    EXPECT_EQ(tree.log, (Ids{"announce Already first"}));

    tree.log.clear();
    // An open modal dialog, and then an active filter, each make move_selected do nothing at all,
    // not even an announcement.
    tree.modal = true;
    dial_tree::move_selected(tree, true);
    tree.modal = false;
    tree.filter = true;
    dial_tree::move_selected(tree, true);
    EXPECT_TRUE(tree.log.empty());

    FakeTree all(fixture(), "all-playlists");
    // With every collection shown, the top level is the collections themselves, with Custom
    // Stations first.
    const std::vector<RowRef> collections = {FolderRow{"custom", {}}, FolderRow{"col:r", {}}};
    all.select_folder({"custom", {}}, collections, 0, std::nullopt);
    dial_tree::on_key(all, TreeKey::Down, false, true, false);
    EXPECT_EQ(all.log, (Ids{"announce Custom Stations is fixed"})) << "Custom Stations cannot be moved";
    // Rock cannot pass Custom Stations, nor go past the end.
    all.log.clear();
    // Rock is index 1 of 2. Up would pass Custom Stations, so it stays put and says where it is.
    // Down is past the end.
    all.select_folder({"col:r", {}}, collections, 1, std::nullopt);
    dial_tree::move_selected(all, true);
    dial_tree::move_selected(all, false);
    EXPECT_EQ(all.log, (Ids{"announce Stays 2 of 2", "announce Already last"}));
}

TEST(TreeFolders, DeletingTheMiddleFolderSelectsTheOneThatTakesItsPlace) {
    FakeTree tree(fixture());
    tree.select_folder(fb, top_rows, 3, std::nullopt);
    tree.answer = false;
    dial_tree::delete_folder(tree, rock({1}));
    // B holds b1 and b2, and its subfolder Deep holds d1 to d3, so the count in the question is 2
    // + 3 = 5 stations.
    EXPECT_EQ(tree.log, (Ids{"confirm Delete: Delete B and its 5 stations?"}));
    EXPECT_EQ(tree.library(), fixture());

    tree.log.clear();
    tree.answer = true;
    // Delete on a folder row goes through on_key to the same folder deletion, so it asks again
    // before removing anything.
    EXPECT_TRUE(dial_tree::on_key(tree, TreeKey::Delete, false, false, false));
    EXPECT_EQ(tree.log, (Ids{"confirm Delete: Delete B and its 5 stations?", "save", "rebuild"}));
    // With B removed, C moves to path {1}, so the pending row fb now points at C.
    EXPECT_EQ(tree.selection, RowRef(fb)) << "the former third folder now sits at B's path";
    EXPECT_EQ(tree.library().collection("col:r")->folders[1].name, "C");
    EXPECT_EQ(tree.current, "<none>") << "a folder row is selected";

    // The last folder: the one before. An empty folder is asked about without a count.
    tree.log.clear();
    // The sibling list now lacks fc, because the former C sits at B's index 3 as the last row.
    // Deleting the last folder selects the row before it.
    tree.select_folder(fb, {s0, s1, fa, fb}, 3, std::nullopt);
    dial_tree::delete_folder(tree, rock({1}));
    EXPECT_EQ(tree.log, (Ids{"confirm Delete: Delete C?", "save", "rebuild"}));
    EXPECT_EQ(tree.selection, RowRef(fa));

    // An only folder after stations: the last station, which becomes the current station.
    tree.log.clear();
    // A is the only folder left, with stations before it, so the row before it is station row 1.
    // Selecting a station also makes it the current station.
    tree.select_folder(fa, {s0, s1, fa}, 2, std::nullopt);
    dial_tree::delete_folder(tree, rock({0}));
    EXPECT_EQ(tree.selection, RowRef(s1));
    EXPECT_EQ(tree.current, "r2");
}

TEST(TreeFolders, CustomStationsIsFixed) {
    FakeTree tree(fixture(), "all-playlists");
    const FolderRow custom{"custom", {}};
    tree.select_folder(custom, {custom, FolderRow{"col:r", {}}}, 0, std::nullopt);
    // Delete on the Custom Stations row is still taken as handled, but it only says it is fixed.
    EXPECT_TRUE(dial_tree::on_key(tree, TreeKey::Delete, false, false, false));
    EXPECT_EQ(tree.log, (Ids{"announce Custom Stations is fixed"}));

    tree.log.clear();
    dial_tree::on_context_menu(tree);
    std::vector<K> kinds;
    for (const MenuEntry& e : tree.shown_entries) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::Export})) << "no Rename, no Delete";

    // A name is typed this time, so the refusal comes from the collection being Custom Stations,
    // not from an empty prompt.
    tree.typed = "Mine";
    dial_tree::rename_folder(tree, StationLocation::in_collection("custom"));
    EXPECT_EQ(tree.log, (Ids{"prompt Rename: Collection name"})) << "refused without a word";
    EXPECT_EQ(tree.library().collections[0].name, "Custom Stations");
}

TEST(TreeFolders, Rename) {
    FakeTree tree(fixture());
    tree.select_folder(fb, top_rows, 3, std::nullopt);
    dial_tree::rename_folder(tree, rock({1}));
    // `typed` is still empty here, so the prompt counts as cancelled and nothing is saved.
    EXPECT_EQ(tree.log, (Ids{"prompt Rename: Folder name"})) << "cancelled or blank";

    tree.log.clear();
    tree.typed = "Bee";
    dial_tree::rename_folder(tree, rock({1}));
    EXPECT_EQ(tree.log, (Ids{"prompt Rename: Folder name", "save", "rebuild"}));
    EXPECT_EQ(tree.library().collection("col:r")->folders[1].name, "Bee");
    // The rename keeps B at path {1}, so the pending row is the same folder row.
    EXPECT_EQ(tree.selection, RowRef(fb)) << "found again by collection id and path";

    tree.log.clear();
    // Path {9} names no folder. The prompt still appears, but nothing is written afterward.
    dial_tree::rename_folder(tree, rock({9}));
    EXPECT_EQ(tree.log, (Ids{"prompt Rename: Folder name"}));
}

TEST(TreeMenu, FolderRows) {
    FakeTree tree(fixture());
    tree.select_folder(fb, top_rows, 3, std::nullopt);
    // With the clipboard full, PasteStation leads the folder menu. Choosing Export hands over B's
    // stations and subfolders.
    tree.clip_full = true;
    tree.chosen = MenuChoice{MenuChoice::Kind::Export};
    dial_tree::on_context_menu(tree);
    std::vector<K> kinds;
    for (const MenuEntry& e : tree.shown_entries) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::PasteStation, K::Rename, K::Delete, K::Export}));
    EXPECT_EQ(tree.log, (Ids{"export B 2+1"}));

    tree.log.clear();
    // Three choices run in turn. Paste logs its target. Delete with a declined confirmation logs
    // only the question. No choice (a dismissed menu) logs nothing.
    tree.chosen = MenuChoice{MenuChoice::Kind::PasteStation};
    dial_tree::on_context_menu(tree);
    tree.chosen = MenuChoice{MenuChoice::Kind::Delete};
    tree.answer = false;
    dial_tree::on_context_menu(tree);
    tree.chosen.reset();
    dial_tree::on_context_menu(tree);
    EXPECT_EQ(tree.log, (Ids{"paste into col:r 1", "confirm Delete: Delete B and its 5 stations?"}));

    tree.log.clear();
    // Path {8} matches no folder in Rock, so the menu is not shown and only the message is said.
    tree.select_folder({"col:r", {8}}, top_rows, 3, std::nullopt);
    dial_tree::on_context_menu(tree);
    EXPECT_EQ(tree.log, (Ids{"announce Nothing to do here"})) << "the folder went meanwhile";
}

TEST(TreeMenu, StationRows) {
    FakeTree tree(fixture());
    dial_tree::on_context_menu(tree);
    EXPECT_EQ(tree.log, (Ids{"announce Nothing to do here"})) << "nothing selected";

    tree.log.clear();
    tree.select_station(2, rock({0}), 0);
    // Row 2 is a1 in folder A. Any choice other than Delete is passed on to run_entry with the
    // selected station.
    tree.chosen = MenuChoice{MenuChoice::Kind::CopyUrl};
    dial_tree::on_context_menu(tree);
    ASSERT_FALSE(tree.shown_entries.empty());
    EXPECT_EQ(tree.shown_entries.front().kind, K::Play);
    EXPECT_EQ(tree.shown_entries.back().kind, K::Delete);
    EXPECT_EQ(tree.log, (Ids{"run 2 a1"}));

    tree.log.clear();
    tree.chosen = MenuChoice{MenuChoice::Kind::Delete};
    // Choosing Delete removes a1. Flat row 2 then holds b1, which is played, and folder A is left
    // empty.
    dial_tree::on_context_menu(tree);
    EXPECT_EQ(tree.log, (Ids{"confirm Delete: Delete a1?", "save", "rebuild", "play b1"}));
    EXPECT_TRUE(tree.library().collection("col:r")->folders[0].stations.empty());

    // A station in Custom Stations gets no "&Delete": it has "&Delete Custom Station".
    FakeTree custom(fixture(), "custom");
    custom.select_station(0, StationLocation::in_collection("custom"), 0);
    dial_tree::on_context_menu(custom);
    EXPECT_EQ(custom.shown_entries.back().kind, K::DeleteCustomStation);
}

// Two custom stations are set up so that removing k1 leaves k2 at row 0 to be played.
TEST(TreeMenu, DeleteCustomStationPlaysTheNextRowOnlyWithoutADialog) {
    Library lib = fixture();
    lib.collections[0].stations = {st("k1"), st("k2")};
    FakeTree tree(lib, "custom");
    tree.select_station(0, StationLocation::in_collection("custom"), 0);
    dial_tree::delete_custom_station(tree, "k1");
    EXPECT_EQ(tree.log, (Ids{"save", "rebuild", "play k2"}));

    FakeTree modal(lib, "custom");
    // An open modal dialog stops only the playing. The removal, the save and the rebuild still
    // happen.
    modal.modal = true;
    modal.select_station(0, StationLocation::in_collection("custom"), 0);
    dial_tree::delete_custom_station(modal, "k1");
    EXPECT_EQ(modal.log, (Ids{"save", "rebuild"}));
    EXPECT_EQ(ids(modal.library().collections[0].stations), (Ids{"k2"}));
}

}  // namespace
}  // namespace sm
