// The shell's station commands and the station list's shell over the real application object
// without a window: each callback borrows the object for its own step and does nothing while
// another use holds it.

#include <gtest/gtest.h>

#include <wx/event.h>

#include "app/main_window/library_commands.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using test::st;
using Saids = std::vector<speech::Said>;

}  // namespace
namespace speech {
void PrintTo(const Said& s, std::ostream* os) { *os << '"' << s.text << "\" at " << int(s.priority); }
}  // namespace speech
namespace {

struct Commands : ::testing::Test {
    test::HeadlessApp h;
    SharedApp cell;

    void SetUp() override {
        ASSERT_TRUE(h.app);
        h.app->library.collections.push_back(Collection{"col:r", "Rock", {st("red", "Red")}, {}});
        h.app->settings.main_list = "col:r";  // with no tree, pasting next to a station goes there
        cell = std::make_shared<AppCell>(std::move(h.app));
    }
    void TearDown() override { cell.reset(); }
    App& app() { return **cell->take(); }  // the borrow ends with the statement
    // Lets the speech hold of a pop-up pass, then gives what was said.
    Saids said() {
        h.advance(std::chrono::seconds(1));
        speech::flush({});
        return h.take_said();
    }
};

TEST_F(Commands, EachStationCommandReachesTheApplicationObject) {
    const auto commands = station_commands(cell);
    commands.copy_station(st("red", "Red"), true);
    EXPECT_EQ(app().clipboard.station->id, "red");
    EXPECT_TRUE(app().clipboard.cut);
    EXPECT_EQ(app().clipboard.source_collection, "col:r") << "found where the library holds it";
    commands.toggle_collection("col:r", st("blue", "Blue"));
    commands.new_collection_with_station("Jazz", st("red", "Red"));
    commands.paste_here(st("red", "Red"));
    EXPECT_EQ(said(), (Saids{{"Cut Red", 10},
                             {"Added to Rock", 10},
                             {"Added to Jazz", 10},
                             {"Red is already in Rock", 10}}));
    EXPECT_TRUE(app().library.collection("col:r")->contains("blue"));

    // The commands that go through the main window make the station the current one first, and
    // the action then finds it there (CopyUrl, EditStation and StationInfo need a display).
    commands.run_action(MenuChoice::Kind::ToggleFavorite, st("blue", "Blue"));
    EXPECT_EQ(app().current_station->id, "blue");
    EXPECT_TRUE(app().library.is_favorite("blue"));
    EXPECT_EQ(said(), (Saids{{"Added to favorites", 10}}));

    // A custom station deleted from a menu leaves the fixed collection and the library file.
    app().library.collection(custom_collection_id)->stations = {st("mine")};
    commands.delete_custom_station("mine");
    EXPECT_TRUE(app().library.collection(custom_collection_id)->stations.empty());
    const Library saved = Library::load(app().data_dir);
    EXPECT_TRUE(saved.collection(custom_collection_id)->stations.empty());
    EXPECT_TRUE(saved.collection("col:r")->contains("blue"));
}

TEST_F(Commands, NothingHappensWhileAnotherUseHoldsTheObject) {
    const auto commands = station_commands(cell);
    const ListShell shell = list_shell(cell);
    {
        auto held = cell->take();
        ASSERT_TRUE(held);
        commands.copy_station(st("red", "Red"), false);
        commands.run_action(MenuChoice::Kind::Play, st("red", "Red"));
        commands.toggle_collection("col:r", st("blue"));
        shell.set_current_station(st("red"));
        shell.announce("Hello");
        EXPECT_TRUE(shell.library().collections.size() == 1 && shell.library().collections[0].id == "custom")
            << "an empty library is read, not the object's";
        EXPECT_FALSE(shell.clipboard_full());
        EXPECT_FALSE(commands.prompt_text("Collection name", "New Collection")) << "no question asked";
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = WXK_DELETE;
        on_main_tree_key(cell, key);
        EXPECT_TRUE(key.GetSkipped()) << "the control gets the key";
        on_main_tree_menu(cell);
    }
    EXPECT_FALSE(app().clipboard.full());
    EXPECT_FALSE(app().current_station);
    EXPECT_FALSE(app().library.collection("col:r")->contains("blue"));
    EXPECT_TRUE(said().empty());
}

TEST_F(Commands, ListShellReadsAndWritesTheObject) {
    const ListShell shell = list_shell(cell);
    EXPECT_EQ(shell.library().collection("col:r")->name, "Rock");
    app().settings.play_on_move = false;
    EXPECT_FALSE(shell.settings().play_on_move);
    EXPECT_FALSE(shell.clipboard_full());
    shell.commands.copy_station(st("red", "Red"), false);
    EXPECT_TRUE(shell.clipboard_full());
    shell.set_current_station(st("blue"));
    EXPECT_EQ(app().current_station->id, "blue");
    shell.announce("Hello & welcome");
    EXPECT_EQ(app().message_text, "Hello & welcome");

    // Without a tree the main tree's keys go to the control and its menu does nothing.
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_UP;
    key.m_altDown = true;
    on_main_tree_key(cell, key);
    EXPECT_FALSE(cell->taken());
}

}  // namespace
}  // namespace sm
