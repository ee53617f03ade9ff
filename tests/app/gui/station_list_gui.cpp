// The station list and the context menu pop-up under Xvfb: real key presses (xdotool) reach
// the list's type-ahead and keys, the pop-up opens with "Play" selected, and AT-SPI sees both.

#include "app/main_window/context_menu.hpp"
#include "app/main_window/station_list.hpp"

#include "tests/support/desktop.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/wx_env.hpp"

#include <wx/frame.h>
#include <wx/sizer.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::MenuWatch;
using test::open_menu;
using test::reader_sees;
using test::run_for;
using test::run_until;
using test::st;
using test::xdotool;

// Calling AddGlobalTestEnvironment at namespace scope registers the wx environment before main
// runs, so gtest sets it up before any test; the pointer is kept only so the call can stand here.
const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// A frame holding one list, with the keyboard focus on the list.
struct ListFrame {
    // Released in the destructor through Destroy rather than delete, as a wx top-level window
    // expects.
    wxFrame* frame = nullptr;
    std::unique_ptr<StationList> list;
    // Every shell callback bound in bind() appends one line here, such as "play jam" or "action 0
    // rock", so a test can compare the whole sequence of outcomes as strings.
    std::vector<std::string> calls;
    // Settings and library are read live through the shell lambdas, so a test may change them
    // after bind() and the list sees the new values.
    Settings settings;
    Library library;

    explicit ListFrame(const char* title) {
        frame = new wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(700, 400));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // The label text carries an access-key mark; FillingSelectsWithoutPlaying checks that the
        // accessible name drops it.
        list = std::make_unique<StationList>(frame, "&Results");
        sizer->Add(list->label());
        // Stretch factor 1 with wxEXPAND lets the list fill the frame below its label.
        sizer->Add(list->list(), 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
    }
    ~ListFrame() { frame->Destroy(); }

    // Each shell lambda captures this, and the list that holds them is owned by this frame, so
    // they never outlive the members they write to. Handlers default to empty for tests that need
    // no row callbacks.
    void bind(ListHandlers handlers = {}) {
        ListShell shell{
            .library = [this]() -> const Library& { return library; },
            .settings = [this]() -> const Settings& { return settings; },
            .clipboard_full = [] { return false; },
            .play_station_at =
                [this](const std::vector<Station>& stations, std::size_t i) {
                    // The index is checked against the vector, so an out-of-range index records
                    // "play ?" instead of reading past the end.
                    calls.push_back("play " + (i < stations.size() ? stations[i].id : "?"));
                },
            .set_current_station = [this](const Station& s) { calls.push_back("current " + s.id); },
            .announce = [this](const std::string& t) { calls.push_back("announce " + t); },
            .commands = {.run_action =
                             [this](MenuChoice::Kind k, const Station& s) {
                                 // The action kind is logged as its integer; the tests expect kind
                                 // 0 for the menu's first item and for Enter.
                                 calls.push_back("action " + std::to_string(int(k)) + " " + s.id);
                             }},
        };
        list->bind(std::move(shell), std::move(handlers));
    }

    // Key presses from xdotool go to the GTK widget with real focus, so the test waits up to five
    // seconds until the tree view itself has GTK focus, not only wx focus.
    void focus() {
        test::focus_frame(frame);
        list->list()->SetFocus();
        ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(list->list()->GtkGetTreeView()); }, 5s));
    }

    void key(const std::string& keys) {
        // --clearmodifiers keeps any modifier still held from changing the key. The events are
        // then handled and the loop runs for 150 ms so the list's handlers have run before the
        // test checks.
        xdotool({"key", "--clearmodifiers", keys});
        test::handle_sent_events();
        run_for(150ms);
    }
};

// Reads the cursor from the GTK tree view, the row a screen reader follows, which the tests
// compare against the list's own selected row. Returns nullopt when no cursor is set; only the
// first index matters because the list is flat.
std::optional<std::size_t> gtk_cursor_row(wxDataViewCtrl* control) {
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(control->GtkGetTreeView()), &path, nullptr);
    if (!path) return std::nullopt;
    const int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return static_cast<std::size_t>(row);
}

// Three stations with one source kind each. Two names start with j and one with r: "j" from row 0
// finds jam radio at row 2, and a second j wraps back to Jazz FM at row 0.
std::vector<Station> radio() {
    Station jazz = st("jazz", "Jazz FM");
    jazz.info = "Smooth";
    jazz.source = SourceKind(SourceKind::Tag::Directory);
    Station rock = st("rock", "Rock");
    rock.source = SourceKind::network("somafm");
    Station jam = st("jam", "jam radio");
    jam.source = SourceKind(SourceKind::Tag::RadioBrowser);
    return {jazz, rock, jam};
}

// Columns are 0 for the name, 1 for the info and 2 for the source, as the assertions below show.
std::string cell(wxDataViewListCtrl* list, unsigned row, unsigned col) {
    return list->GetTextValue(row, col).utf8_string();
}

TEST(StationList, FillingSelectsWithoutPlaying) {
    ListFrame f("Fill");
    f.bind();
    // Asking for row 5 of 3 shows that the index is clamped to the last row, 2.
    f.list->set_stations(radio(), 5);
    run_for(100ms);
    wxDataViewListCtrl* list = f.list->list();
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(cell(list, 0, 0), "Jazz FM");
    EXPECT_EQ(cell(list, 0, 1), "Smooth");
    EXPECT_EQ(cell(list, 0, 2), "Sundermere Directory");
    EXPECT_EQ(cell(list, 1, 1), "");
    EXPECT_EQ(cell(list, 1, 2), "somafm");
    EXPECT_EQ(cell(list, 2, 2), "Radio Browser");
    EXPECT_EQ(f.list->selected_row(), 2U) << "the index is limited to the last row";
    EXPECT_EQ(gtk_cursor_row(list), 2U) << "the GTK cursor moves too, so a reader follows";
    EXPECT_TRUE(f.calls.empty()) << "filling never plays";

    // With play_on_move at its default the selection plays the row; after it is set to false, the
    // same call only sets the current station.
    f.list->on_selection();
    EXPECT_EQ(f.calls, (std::vector<std::string>{"play jam"}));
    f.settings.play_on_move = false;
    f.list->set_stations(radio(), 0);
    f.list->on_selection();
    EXPECT_EQ(f.calls.back(), "current jazz");

    // The label follows whether the selected station is a favourite: row 0 is jazz, now a
    // favourite, so removal is offered; with an empty list nothing is selected and adding is
    // offered.
    f.library.favorites = {st("jazz")};
    EXPECT_EQ(f.list->favorite_label(f.library), "Re&move from Favorites");
    f.list->set_stations({}, 0);
    EXPECT_FALSE(f.list->selected_row());
    EXPECT_EQ(f.list->favorite_label(f.library), "&Add to Favorites");

    // The accessible name is the label without its access-key mark.
    AtkObject* acc = gtk_widget_get_accessible(list->GtkGetTreeView());
    EXPECT_STREQ(atk_object_get_name(acc), "Results");
}

TEST(StationList, TypeAheadIsOursAndPlaysOnMove) {
    ListFrame f("Type-ahead");
    std::vector<std::size_t> selected;
    f.bind({.on_select = [&](std::size_t row) { selected.push_back(row); }});
    f.list->set_stations(radio(), 0);
    f.focus();

    // The search starts after the current row and ignores case: "j" moves from Jazz FM to jam
    // radio, then "J" wraps to Jazz FM. Both moves play because play_on_move keeps its default.
    f.key("j");
    ASSERT_TRUE(run_until([&] { return f.list->selected_row() == 2U; }, 10s)) << "j from Jazz FM: jam radio";
    EXPECT_EQ(gtk_cursor_row(f.list->list()), 2U);
    std::string out;
    // reader_sees asks AT-SPI from outside the process which cell it sees; its output is attached
    // on failure.
    EXPECT_TRUE(reader_sees("cell", "jam radio", out).ok()) << out;
    f.key("J");
    ASSERT_TRUE(run_until([&] { return f.list->selected_row() == 0U; }, 10s)) << "J again: back to Jazz FM";
    EXPECT_EQ(f.calls, (std::vector<std::string>{"play jam", "play jazz"}));
    EXPECT_EQ(selected, (std::vector<std::size_t>{2, 0}));

    // Keys that are not letters for the search go to the control: no search pop-up takes them,
    // and they do not move the list.
    f.key("ctrl+r");
    // No name starts with x, so the selection stays on row 0; the following "r" then reaches Rock
    // at row 1.
    f.key("x");
    EXPECT_EQ(f.list->selected_row(), 0U);
    f.key("r");
    ASSERT_TRUE(run_until([&] { return f.list->selected_row() == 1U; }, 10s));

    // Arrow keys are the user's moves too.
    f.key("Down");
    ASSERT_TRUE(run_until([&] { return f.list->selected_row() == 2U; }, 10s));
    EXPECT_EQ(f.calls.back(), "play jam");
    GtkTreeView* view = GTK_TREE_VIEW(f.list->list()->GtkGetTreeView());
    // GTK's own interactive search is off, so letters reach the list's type-ahead instead of a
    // search entry.
    EXPECT_FALSE(gtk_tree_view_get_enable_search(view));
}

TEST(StationList, DeleteMoveAndEnter) {
    ListFrame f("Keys");
    std::vector<std::string> handled;
    f.settings.play_on_move = false;
    f.bind({.on_delete = [&](std::size_t row) { handled.push_back("delete " + std::to_string(row)); },
            .on_move = [&](std::size_t row, bool up) {
                handled.push_back(std::string(up ? "up " : "down ") + std::to_string(row));
            }});
    f.list->set_stations(radio(), 1);
    f.focus();
    f.key("Delete");
    // Only one delete is expected, so shift+Delete does not reach on_delete.
    f.key("shift+Delete");
    f.key("alt+Up");
    f.key("alt+Down");
    EXPECT_EQ(handled, (std::vector<std::string>{"delete 1", "up 1", "down 1"}));
    EXPECT_EQ(f.list->selected_row(), 1U) << "Alt+Up and Alt+Down do not move the selection";
    // With play_on_move false, Return runs the first menu action on the selected station, logged
    // as "action 0 rock".
    f.key("Return");
    ASSERT_TRUE(run_until([&] { return !f.calls.empty(); }, 10s));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"action 0 rock"}));
}

// Builds the menu for station x with one collection that already holds x; value() assumes that
// entries succeeds.
std::vector<MenuEntry> station_entries() {
    Library lib;
    lib.collections.push_back(Collection{"col:r", "Rock & Roll", {st("x")}, {}});
    return context_menu::entries(MenuNode::of_station(st("x")), lib, false).value();
}

TEST(ContextMenuPopup, OpensWithPlaySelectedAndReturnsTheChoice) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Menu", wxDefaultPosition, wxSize(400, 300));
    frame->Show();
    ASSERT_TRUE(run_until([&] { return frame->IsShownOnScreen(); }, 5s));

    {
        // Moving down from the selected first item and choosing gives the second command.
        MenuWatch watch([](GtkMenuShell*) { xdotool({"key", "Down", "Down", "Return"}); });
        // popup blocks until the menu closes; the watch's callback runs while the menu is open and
        // sends the keys that decide the result, here CopyUrl reached by the Down presses from
        // Play.
        auto choice = context_menu::popup(frame, station_entries());
        EXPECT_EQ(watch.first_selected, "_Play");
        EXPECT_EQ(choice, (MenuChoice{MenuChoice::Kind::CopyUrl}));
    }
    {
        MenuWatch watch([](GtkMenuShell*) { xdotool({"key", "Escape"}); });
        // Escape closes the menu without a choice, so popup returns an empty result.
        EXPECT_FALSE(context_menu::popup(frame, station_entries())) << "dismissed";
        EXPECT_EQ(watch.first_selected, "_Play");
    }
    {
        // The collection submenu: a name's "&" shows as itself, and the collection that holds the
        // station is ticked.
        std::string label;
        bool ticked = false;
        // Items are matched by their GTK labels, where "_" marks the access key. Only the first
        // submenu item is read, which assumes the submenu has at least one child; here it holds
        // the one collection.
        MenuWatch watch([&](GtkMenuShell* shell) {
            GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
            for (GList* l = items; l; l = l->next) {
                const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
                GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(l->data));
                if (!text || std::string(text) != "Add to _Collection" || !sub) continue;
                GList* subs = gtk_container_get_children(GTK_CONTAINER(sub));
                label = gtk_menu_item_get_label(GTK_MENU_ITEM(subs->data));
                ticked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(subs->data));
                g_list_free(subs);
            }
            g_list_free(items);
            // Escape closes the menu after the inspection so that popup returns.
            xdotool({"key", "Escape"});
        });
        EXPECT_FALSE(context_menu::popup(frame, station_entries()));
        EXPECT_EQ(label, "Rock & Roll");
        EXPECT_TRUE(ticked);
    }
    frame->Destroy();
    run_for(50ms);
}

TEST(ContextMenuPopup, ApplicationsKeyOnTheListOpensTheMenuAndAtSpiReadsPlay) {
    ListFrame f("Context");
    f.bind();
    f.list->set_stations(radio(), 1);
    f.focus();
    // While the menu is open, an AT-SPI client looks at it from outside, as a reader would.
    std::string seen;
    // The callback runs inside the menu's own loop, so the AT-SPI check happens while the menu
    // shows; activating the selected item, Play, then closes it.
    MenuWatch watch([&](GtkMenuShell* shell) {
        std::string out;
        auto status = reader_sees("menu-item", "Play", out);
        seen = out;
        EXPECT_TRUE(status.ok()) << out;
        GtkWidget* item = gtk_menu_shell_get_selected_item(shell);
        gtk_menu_shell_activate_item(shell, item, TRUE);
    });
    // The menu runs its own loop inside this one: wait for the outcome in one loop only.
    xdotool({"key", "Menu"});
    ASSERT_TRUE(run_until([&] { return !f.calls.empty(); }, 60s));
    EXPECT_EQ(watch.first_selected, "_Play");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"action 0 rock"})) << "Enter on the first item plays";
    EXPECT_NE(seen.find("sees: Play"), std::string::npos) << seen;
}

TEST(ContextMenuPopup, ShiftF10OpensOneMenu) {
    ListFrame f("Shift+F10");
    f.bind();
    f.list->set_stations(radio(), 1);
    f.focus();
    // Escape closes the menu at once, so any second menu would open afterwards and raise the
    // count.
    MenuWatch watch([](GtkMenuShell*) { xdotool({"key", "Escape"}); });
    f.key("shift+F10");
    // Waits until a menu has opened and none is still showing; the 500 ms that follow leave time
    // for a second menu before the count is checked.
    ASSERT_TRUE(run_until([&] { return watch.opened >= 1 && !open_menu(); }, 10s));
    run_for(500ms);
    EXPECT_EQ(watch.opened, 1);
    EXPECT_EQ(watch.first_selected, "_Play");
}

// The row has a height and lies below the one before it.
bool row_placed(wxDataViewListCtrl* list, unsigned row) {
    // A zero height, or a row not below the previous one, means GTK has not placed the rows yet.
    const wxRect r = list->GetItemRect(list->RowToItem(row));
    return r.height > 0 && (row == 0 || r.y > list->GetItemRect(list->RowToItem(row - 1)).y);
}

TEST(ContextMenuPopup, ARightClickOpensOneMenu) {
    ListFrame f("Click");
    f.bind();
    f.list->set_stations(radio(), 1);
    f.focus();
    MenuWatch watch([](GtkMenuShell*) { xdotool({"key", "Escape"}); });
    wxDataViewListCtrl* list = f.list->list();
    // Rows have their places only once GTK has laid the list out (late on a loaded machine).
    ASSERT_TRUE(run_until([&] { return row_placed(list, 1); }, 10s));
    const wxRect rect = list->GetItemRect(list->RowToItem(1));
    // Aims 20 pixels into the row and halfway down it, converted to screen coordinates because
    // xdotool moves the pointer on the screen.
    const wxPoint at = list->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2));
    xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "3"});
    ASSERT_TRUE(run_until([&] { return watch.opened >= 1 && !open_menu(); }, 10s));
    run_for(500ms);
    EXPECT_EQ(watch.opened, 1);
    // The menu was dismissed, so no action and no play are recorded.
    EXPECT_TRUE(f.calls.empty());
}

TEST(ContextMenuPopup, ARightClickMovesTheCursorToItsRowAndTheMenuActsOnIt) {
    ListFrame f("Click elsewhere");
    f.settings.play_on_move = false;
    f.bind();
    f.list->set_stations(radio(), 0);
    f.focus();
    wxDataViewListCtrl* list = f.list->list();
    ASSERT_EQ(gtk_cursor_row(list), 0U);
    std::optional<std::size_t> at_menu;
    MenuWatch watch([&](GtkMenuShell* shell) {
        // The cursor is read while the menu shows, to prove the right-click moved it before the
        // menu opened.
        at_menu = gtk_cursor_row(list);
        gtk_menu_shell_activate_item(shell, gtk_menu_shell_get_selected_item(shell), TRUE);  // Play
    });
    // Rows have their places only once GTK has laid the list out (late on a loaded machine).
    ASSERT_TRUE(run_until([&] { return row_placed(list, 2); }, 10s));
    const wxRect rect = list->GetItemRect(list->RowToItem(2));
    const wxPoint at = list->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2));
    // --sync waits until the pointer has arrived before clicking, so the click lands on row 2.
    xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "3"});
    ASSERT_TRUE(run_until([&] { return watch.opened >= 1 && !open_menu(); }, 10s));
    run_for(500ms);  // time for a second menu, were there one
    EXPECT_EQ(watch.opened, 1);
    EXPECT_EQ(at_menu, 2U) << "the cursor on jam radio while its menu shows";
    EXPECT_EQ(gtk_cursor_row(list), 2U);
    EXPECT_EQ(f.list->selected_row(), 2U);
    // "current jam" comes from the cursor moving with play_on_move false; "action 0 jam" shows
    // that Play acted on the clicked row, not on row 0.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"current jam", "action 0 jam"}));
}

}  // namespace
}  // namespace sm
