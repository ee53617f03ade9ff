// The Favorites dialog over the real application object: what it selects when it opens, a new
// folder, Enter on a folder, moves and removals (what library.json then holds and where the
// selection goes), the type-ahead, the item menu's Move to Folder, the export through GTK's
// file chooser (driven with xdotool) read back as a collection, and the program's chords
// inside it; last, the real program opening it with Ctrl+B, and Ctrl+F there going on to Search.

#include "app/dialogs/favorites.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "app/main_window/playlist_files.hpp"
#include "app/controls/tree_cursor.hpp"
#include "tests/support/favorites.hpp"
#include "tests/support/find_window.hpp"
#include "tests/support/gtk_cursor.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/routed_server.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wx_env.hpp"

// Last: X11 defines names that the headers above use.
#include "tests/support/desktop.hpp"
#include "tests/support/program.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_until;
using test::st;
using Path = std::vector<int>;
using Names = std::vector<std::string>;

// Drives the Favorites dialog two ways: over a headless application held in a shared cell, and
// inside the real program on an X display, with a global environment registered here for wx. The
// fixture builds the headless app, moves it into the cell, saves the sample favorites and ticks
// the app from a 20 ms timer. run() queues a test's steps with CallAfter so they execute inside
// the dialog's modal loop, then ends that loop. Steps act through synthetic wx events or the GTK
// cursor, and check the tree, the app's state, library.json and what was spoken; the program tests
// press real keys with xdotool from a polling timer.
[[maybe_unused]] auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// ---------------------------------------------------------------- windows of the run

using test::child_of;
using test::modal_titled;

// Looked up afresh on each call, so it yields null once the dialog has closed; tests use that to
// tell whether a key or chord ended it.
wxDialog* favorites_dialog() { return modal_titled("Favorites"); }
// The dialog's tree control, found again from the dialog on every call rather than kept, so each
// helper below sees the control of the dialog now running.
wxDataViewCtrl* ctrl() { return child_of<wxDataViewCtrl>(favorites_dialog()); }
// The GTK widget under the wx control; focus is checked on it because GTK's own focus, not only
// wx's, decides where typed keys go.
GtkWidget* tree_view() { return ctrl()->GtkGetTreeView(); }

// The library as names: "A B C Rock[R1 R2 Indie[I1]] Jazz[J1]".
std::string describe(const std::vector<Station>& stations, const std::vector<Folder>& folders) {
    std::string out;
    // Puts a space before each name except at the very start and right after an opening bracket,
    // so "Rock[" is followed directly by "R1".
    auto add = [&](const std::string& s) { out += (out.empty() || out.back() == '[' ? "" : " ") + s; };
    // Stations are written before folders at every level, which matches the tree's rows, where a
    // folder's stations come before its sub-folders.
    for (const Station& s : stations) add(s.name);
    for (const Folder& f : folders) {
        add(f.name + "[");
        // The recursion builds its own string and appends it after the bracket; a folder with
        // nothing in it gives "Empty[]".
        out += describe(f.stations, f.folders) + "]";
    }
    return out;
}
// Only the favorites and their folders are described; collections and other parts of the library
// are left out.
std::string describe(const Library& lib) { return describe(lib.favorites, lib.fav_folders); }

using test::Answer;

// ---------------------------------------------------------------- the dialog over a headless program

struct FavoritesDialogTest : ::testing::Test {
    // Kept after the app has moved into the cell, because its clock and its log of spoken texts
    // are still used by the tests.
    std::unique_ptr<test::HeadlessApp> headless;
    // The dialog is given this cell, and the tests borrow the same app through take(), so both see
    // one state.
    SharedApp cell;
    wxTimer timer;
    std::filesystem::path data_dir;
    // The popup hook as it stood when the fixture was built; tests replace it with a scripted one,
    // and TearDown puts this back.
    dialogs::favorites::MenuPopup saved_popup = dialogs::favorites::menu_popup();

    void SetUp() override {
        headless = std::make_unique<test::HeadlessApp>();
        ASSERT_TRUE(headless->app);
        // The clock is moved far ahead so that nothing held from the app's start delays what this
        // test expects to be spoken.
        headless->advance(std::chrono::hours(1));  // past any speech hold of an earlier test
        data_dir = headless->app->data_dir;
        // After the move headless->app is empty; from here on the app is reached only through the
        // cell.
        cell = std::make_shared<AppCell>(std::move(headless->app));
        // Moving onto a station only makes it current here; playing is the shell's business.
        app()->settings.play_on_move = false;
        // use() also writes library.json, so what the dialog loads and what saved() reads start
        // out the same.
        use(test::sample_favorites());
        // Each tick moves the headless clock by 20 ms and ticks the app, skipping the tick
        // whenever take() yields nothing.
        timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (!cell) return;
            headless->advance(20ms);
            if (auto a = cell->take()) (*a)->tick();
        });
        timer.Start(20);
    }
    void TearDown() override {
        // The timer is stopped before the cell and the headless app are released, so no tick can
        // reach either after they are gone.
        timer.Stop();
        dialogs::favorites::menu_popup() = saved_popup;
        cell.reset();
        headless.reset();
    }

    // Dereferences take() without a check, so it is called only where the app can be taken.
    AppCell::Borrow app() { return *cell->take(); }
    // Replaces only the favorites and their folders, leaving the rest of the library as it was,
    // and writes the result to disk; a failed save stops the test here.
    void use(Library lib) {
        auto a = app();
        a->library.favorites = std::move(lib.favorites);
        a->library.fav_folders = std::move(lib.fav_folders);
        ASSERT_TRUE(a->library.save(data_dir));
    }
    // Reads library.json again rather than the app's memory, so a check on it shows what was
    // actually written.
    Library saved() const { return Library::load(data_dir); }

    // Runs the dialog; `inside` runs in its modal loop, which ends afterwards if still running.
    std::optional<Action> run(std::function<void()> inside) {
        // The flag is taken by reference; this stays sound because show() does not return until
        // the modal loop that runs the steps has ended.
        bool ran = false;
        // CallAfter defers the steps until the event loop next runs, which is already the dialog's
        // modal loop inside show().
        wxTheApp->CallAfter([inside, &ran] {
            ran = true;
            inside();
            // Ending it here lets tests that leave the dialog open finish; a test whose key or
            // chord already closed it skips this.
            if (auto* d = favorites_dialog()) d->EndModal(wxID_CANCEL);
        });
        // The returned action is what the dialog hands back as a follow-up, such as Search after
        // Ctrl+F; it is empty when there is none.
        auto out = dialogs::favorites::show(cell);
        EXPECT_TRUE(ran) << "the dialog ran its loop";
        headless->advance(1s);  // past the closing dialog's speech hold
        return out;
    }

    // ------------------------------------------------------------ the tree as GTK has it

    static wxDataViewItem item(const Path& path) { return test::item_at(*ctrl(), path); }
    static std::string text(const Path& path) { return test::text_at(*ctrl(), path); }
    // The cursor a reader follows: one moved while a question was over the dialog comes once the
    // dialog is active again.
    static Path cursor() {
        GtkWidget* top = gtk_widget_get_toplevel(ctrl()->GtkGetTreeView());
        const auto placed = [top] {
            // The cursor is read only once the dialog's window is active and no cursor move is
            // still owed to it.
            return GTK_IS_WINDOW(top) && gtk_window_is_active(GTK_WINDOW(top)) && !tree_cursor::cursor_owed(*ctrl());
        };
        // Waits up to 10 s; if that runs out, the path is read anyway and the test's comparison
        // reports the difference.
        if (!placed()) run_until(placed, 10s);
        return test::cursor_path(*ctrl());
    }
    static bool is_open(const Path& path) { return ctrl()->IsExpanded(item(path)); }
    // The keyboard's cursor moved as the arrow keys move it.
    static void select(const Path& path) { ASSERT_TRUE(tree_cursor::select_row_gtk(*ctrl(), item(path))); }
    static void activate(const Path& path) {
        // The same event Enter or a double click produces, sent straight to the control without
        // going through GTK.
        wxDataViewEvent e(wxEVT_DATAVIEW_ITEM_ACTIVATED, ctrl(), item(path));
        ctrl()->ProcessWindowEvent(e);
    }
    // A key on the tree; true when it went on to the control.
    static bool key(int code, bool alt = false, bool shift = false, bool ctrl_down = false) {
        wxKeyEvent e(wxEVT_KEY_DOWN);
        e.m_keyCode = code;
        e.SetAltDown(alt);
        e.SetShiftDown(shift);
        e.SetControlDown(ctrl_down);
        e.SetEventObject(ctrl());
        ctrl()->ProcessWindowEvent(e);
        // A handler that takes the key leaves it unskipped; so, for example, Alt+Down returns
        // false, while Ctrl+Alt+Down is let through and returns true.
        return e.GetSkipped();
    }
    // Character events, as the type-ahead sees them; true when the handler let the character go
    // on, as it does for a space.
    static bool type(wchar_t c) {
        wxKeyEvent e(wxEVT_CHAR);
        e.m_keyCode = c;
        e.m_uniChar = c;
        e.SetEventObject(ctrl());
        ctrl()->ProcessWindowEvent(e);
        return e.GetSkipped();
    }
    // A chord as the dialog's key hook sees it, from the focused window.
    static void chord(int code, bool ctrl_down) {
        wxKeyEvent e(wxEVT_CHAR_HOOK);
        e.m_keyCode = code;
        e.SetControlDown(ctrl_down);
        // When no window has the focus the tree stands in as the source; the event goes straight
        // to the dialog's handler.
        e.SetEventObject(wxWindow::FindFocus() ? wxWindow::FindFocus() : ctrl());
        favorites_dialog()->ProcessWindowEvent(e);
    }
    static void click(const std::string& label) {
        // Buttons are matched by their label, including the ellipsis of labels like "New Folder…";
        // a missing one fails the test at once.
        auto* b = child_of<wxButton>(favorites_dialog(), label);
        ASSERT_TRUE(b) << label;
        wxCommandEvent e(wxEVT_BUTTON, b->GetId());
        e.SetEventObject(b);
        b->ProcessWindowEvent(e);
    }

    std::optional<std::string> current() {
        auto a = app();
        // The current station's name, or nothing when no station is current, for example when a
        // folder is selected.
        return a->current_station.transform([](const Station& s) { return s.name; });
    }
    bool heard(const std::string& t) {
        // Searches everything spoken since the log was created or last cleared, not just since
        // some mark.
        for (const auto& s : headless->said)
            if (s.text == t) return true;
        return false;
    }
    // What was said from the mark on: once something was, and a little after for a second text.
    Names said_since(std::size_t mark) {
        // Waits up to 5 s for the first new text, then 200 ms more so that a second text following
        // it is caught too.
        run_until([&] { return headless->said.size() > mark; }, 5s);
        test::run_for(200ms);
        Names out;
        for (std::size_t i = mark; i < headless->said.size(); ++i) out.push_back(headless->said[i].text);
        return out;
    }
};

TEST_F(FavoritesDialogTest, OpensOnTheFirstFavoriteWithTheFoldersAroundItOpen) {
    struct Case {
        const char* what;
        Library lib;
        Path cursor;
        std::optional<std::string> current;
        std::optional<LibraryLocation> place;
    };
    Library nested;
    // No top-level stations: the first station is I1 deep in Rock, and the empty folder ahead of
    // Rock takes row 0.
    nested.fav_folders = {Folder{"Empty", {}, {}},
                          Folder{"Rock", {}, {Folder{"Indie", {st("I1"), st("I2")}, {}}}}};
    std::vector<Case> cases;
    cases.push_back({"top-level stations", test::sample_favorites(), {0}, "A", LibraryLocation::favorites()});
    // Row path {1, 0, 0} is Rock (after Empty), then Indie, then I1; the place {1, 0} is the
    // folder path of Indie, which counts folders only.
    cases.push_back({"stations in folders only", nested, {1, 0, 0}, "I1", LibraryLocation::favorites({1, 0})});
    // With no favorites at all there is no cursor, no current station and no place.
    cases.push_back({"no favorites", Library{}, {}, std::nullopt, std::nullopt});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.lib);
        run([&] {
            EXPECT_EQ(cursor(), c.cursor);
            EXPECT_EQ(current(), c.current);
            EXPECT_EQ(app()->current_place, c.place);
            // modal_open is set while the dialog runs and cleared when it ends, as the checks
            // after run() confirm.
            EXPECT_TRUE(app()->modal_open);
            EXPECT_TRUE(run_until([] { return gtk_widget_is_focus(tree_view()); }, 10s)) << "the tree has the focus";
        });
        // Checked after run() has returned, so these look at the state the dialog left once
        // closed.
        EXPECT_FALSE(app()->modal_open);
        EXPECT_FALSE(app()->current_place) << "the place is the dialog's only while it runs";
    }
}

TEST_F(FavoritesDialogTest, NewFolderGoesIntoTheSelectedFolderAndIsSelectedAndF2RenamesAFolder) {
    std::unique_ptr<Answer> answer;
    run([&] {
        select({3});  // Rock
        // The scripted answer replies to the next prompt titled "New Folder" with this name; the
        // surrounding spaces are there to show they get trimmed.
        answer = Answer::name("New Folder", "  Live  ");
        click("New Folder\u2026");
        EXPECT_EQ(answer->asked, "Folder name");
        // Rock's rows are R1, R2 and Indie, so the new folder, which goes last, is row 3 inside
        // it.
        EXPECT_EQ(cursor(), (Path{3, 3})) << "after R1, R2 and Indie";
        EXPECT_EQ(text({3, 3}), "Live") << "the name trimmed";
        // The place counts folders only: Rock is folder 0 at the top and Live folder 1 inside it
        // after Indie, while its row path is {3, 3}.
        EXPECT_EQ(app()->current_place, LibraryLocation::favorites({0, 1}));
        EXPECT_FALSE(app()->current_station) << "a folder is selected";

        select({1});  // B: the new folder goes into B's folder, the top level
        // An empty answer stands for the prompt being cancelled.
        answer = Answer::name("New Folder", std::nullopt);
        click("New Folder\u2026");
        EXPECT_EQ(answer->answered, 1);
        EXPECT_EQ(cursor(), (Path{1})) << "a cancelled prompt changes nothing";
        answer = Answer::name("New Folder", "Top");
        click("New Folder\u2026");
        // The top level has six rows, A B C Rock Jazz Empty, numbered 0 to 5, so the new folder is
        // row 6.
        EXPECT_EQ(cursor(), (Path{6}));
        EXPECT_EQ(text({6}), "Top");

        answer = Answer::name("Rename", "Upper");
        EXPECT_FALSE(key(WXK_F2));
        EXPECT_EQ(answer->asked, "Folder name");
        EXPECT_EQ(text({6}), "Upper");
        EXPECT_EQ(cursor(), (Path{6})) << "the renamed folder stays selected";
        // A station's name is the first field of Edit Station: F2 opens that for it.
        select({1});
        answer = Answer::name("Rename", "Never");
        std::string edited;
        // The scripted Edit Station dialog reads its first text field, which holds the name,
        // replaces it and presses OK.
        Answer edit("Edit Station", [&edited](wxDialog* d) {
            auto* name = test::children_of<wxTextCtrl>(d).at(0);
            edited = name->GetValue().utf8_string();
            name->SetValue("Bravo");
            test::press(child_of<wxButton>(d, "OK"));
        });
        EXPECT_FALSE(key(WXK_F2)) << "taken on a station too";
        EXPECT_EQ(answer->answered, 0) << "no folder name asked";
        EXPECT_EQ(edit.answered, 1) << "Edit Station opened";
        EXPECT_EQ(edited, "B") << "for the selected station";
        EXPECT_EQ(text({1}), "Bravo") << "the new name shows at once";
        EXPECT_EQ(cursor(), (Path{1})) << "on the same row";
        EXPECT_EQ(current(), "Bravo");
    });
    // Checked on disk: the rename, both new folders and the station's new name were all saved.
    EXPECT_EQ(describe(saved()), "A Bravo C Rock[R1 R2 Indie[I1] Live[]] Jazz[J1] Empty[] Upper[]");
}

TEST_F(FavoritesDialogTest, EnterOnAFolderOnlyOpensOrClosesItAndTheDialogRemembers) {
    run([&] {
        select({4});  // Jazz
        ASSERT_FALSE(is_open({4}));
        // activate() stands for Enter on the folder, which only opens it here; no station becomes
        // current and the dialog stays open.
        activate({4});
        EXPECT_TRUE(is_open({4}));
        EXPECT_EQ(cursor(), (Path{4}));
        EXPECT_FALSE(app()->current_station);
        EXPECT_TRUE(favorites_dialog()) << "still open";
        // A refill keeps it open: the dialog remembers which folders are.
        select({0});
        // Alt+Down on A moves it below B, which refills the tree; Jazz stays open after that.
        key(WXK_DOWN, true);
        EXPECT_EQ(text({1}), "A");
        EXPECT_TRUE(is_open({4}));
        activate({4});
        EXPECT_FALSE(is_open({4}));
    });
    // Only a played station would be added to recent, so an empty list shows that neither Enter
    // nor the move played anything.
    EXPECT_TRUE(app()->library.recent.empty()) << "nothing was played";
}

TEST_F(FavoritesDialogTest, EnterOnAStationPlaysAndClosesOnlyWhenListsCloseWhenPlaying) {
    // The same steps with the setting off and then on; each pass runs the dialog anew.
    for (bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "close_lists_when_playing" : "stays");
        app()->settings.close_lists_when_playing = closes;
        bool open_after = false;
        run([&] {
            select({1});
            activate({1});
            // Recorded before run() ends the dialog itself, so it shows whether activating the
            // station alone closed it.
            open_after = favorites_dialog() != nullptr;
        });
        EXPECT_EQ(open_after, !closes);
        ASSERT_FALSE(app()->library.recent.empty()) << "the Play command ran for it";
        // The played station goes to the front of recent.
        EXPECT_EQ(app()->library.recent.front().id, "B");
    }
}

TEST_F(FavoritesDialogTest, AltAndShiftMoveWithinTheListAndAtItsEndWriteNothing) {
    run([&] {
        select({1});  // B
        std::size_t mark = headless->said.size();
        EXPECT_FALSE(key(WXK_DOWN, true));
        // Read from disk: the move is saved at once, not only when the dialog closes.
        EXPECT_EQ(describe(saved()), "A C B Rock[R1 R2 Indie[I1]] Jazz[J1] Empty[]");
        EXPECT_EQ(cursor(), (Path{2})) << "B stays selected";
        EXPECT_EQ(current(), "B");
        // The row is read again where the cursor lands; where it went is said.
        EXPECT_EQ(said_since(mark), Names{"3 of 3"}) << "the last of three stations";

        // With the file removed, any write would create it again, so its absence afterwards shows
        // that nothing was saved.
        std::filesystem::remove(data_dir / "library.json");
        mark = headless->said.size();
        EXPECT_FALSE(key(WXK_DOWN, false, true)) << "Shift+Down is taken at the end too";
        EXPECT_FALSE(std::filesystem::exists(data_dir / "library.json")) << "nothing written";
        EXPECT_EQ(cursor(), (Path{2}));
        EXPECT_EQ(said_since(mark), Names{"Already last"});
        // With Ctrl also down the dialog does not move anything and lets the key go on to the
        // tree.
        EXPECT_TRUE(key(WXK_DOWN, true, false, true)) << "Ctrl+Alt+Down goes on to the tree";

        mark = headless->said.size();
        EXPECT_FALSE(key(WXK_UP, false, true));
        // Read from memory, because the file was removed above.
        EXPECT_EQ(describe(app()->library), "A B C Rock[R1 R2 Indie[I1]] Jazz[J1] Empty[]");
        EXPECT_EQ(cursor(), (Path{1}));
        // B is back at row 1, the second of the three top-level stations.
        EXPECT_EQ(said_since(mark), Names{"2 of 3"});

        // A folder moves among its siblings only, and never out of its parent.
        select({3});  // Rock
        mark = headless->said.size();
        // Rock swaps with Jazz, the next folder; stations are not among its siblings, so Rock
        // becomes the second of the three folders.
        key(WXK_DOWN, true);
        EXPECT_EQ(cursor(), (Path{4}));
        EXPECT_EQ(text({4}), "Rock");
        EXPECT_EQ(said_since(mark), Names{"2 of 3"}) << "among the three folders";
        // Rock now sits at row 4; Indie is its third row after R1 and R2, and the only folder
        // inside it.
        select({4, 2});  // Rock's only sub-folder, Indie: it has nowhere to go
        std::filesystem::remove(data_dir / "library.json");
        mark = headless->said.size();
        key(WXK_UP, true);
        EXPECT_FALSE(std::filesystem::exists(data_dir / "library.json"));
        EXPECT_EQ(said_since(mark), Names{"Already first"});
    });
    // Jazz and Rock have changed places in memory; Indie stayed inside Rock.
    EXPECT_EQ(describe(app()->library), "A B C Jazz[J1] Rock[R1 R2 Indie[I1]] Empty[]");
}

TEST_F(FavoritesDialogTest, DeleteRemovesAStationAndSelectsWhatTookItsPlace) {
    struct Case {
        const char* what;
        Path selected;
        std::string left;
        Path cursor;
        std::optional<std::string> current;
        std::string said;  // the row read next is another station: the one that went is named
    };
    const std::vector<Case> cases = {
        {"middle", {1}, "A C Rock[R1 R2 Indie[I1]] Jazz[J1] Empty[]", {1}, "C", "Removed B from favorites"},
        {"last", {2}, "A B Rock[R1 R2 Indie[I1]] Jazz[J1] Empty[]", {1}, "B", "Removed C from favorites"},
        {"only station of a folder", {4, 0}, "A B C Rock[R1 R2 Indie[I1]] Jazz[] Empty[]", {}, std::nullopt,
         "Removed J1 from favorites"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use(test::sample_favorites());
        // Cleared so that heard() matches only what this case says.
        headless->said.clear();
        run([&] {
            select(c.selected);
            EXPECT_FALSE(key(WXK_DELETE));
            EXPECT_EQ(cursor(), c.cursor);
            EXPECT_EQ(current(), c.current);
            EXPECT_EQ(app()->message_text, c.said);
        });
        // Waits up to 5 s, after the dialog has closed, for the removal message to be spoken.
        EXPECT_TRUE(run_until([&] { return heard(c.said); }, 5s));
        EXPECT_EQ(describe(saved()), c.left);
    }
}

TEST_F(FavoritesDialogTest, DeletingAFolderAsksFirst) {
    std::unique_ptr<Answer> answer;
    run([&] {
        const std::string said_before = app()->message_text;
        select({3, 2});  // Indie, inside Rock
        // The scripted yes/no prompt answers No this time.
        answer = Answer::yes_no(false);
        click("Remove");
        EXPECT_EQ(answer->asked, "Delete Indie?");
        // Compared with the sample as a whole: answering No changed nothing in memory.
        EXPECT_EQ(describe(app()->library), describe(test::sample_favorites())) << "answered No";
        EXPECT_EQ(cursor(), (Path{3, 2}));

        answer = Answer::yes_no(true);
        key(WXK_DELETE);
        EXPECT_EQ(answer->answered, 1);
        // With Indie gone its parent Rock, row 3, is selected.
        EXPECT_EQ(cursor(), (Path{3})) << "its parent selected";
        // Rock is folder 0 at the top, so its folder path is {0}.
        EXPECT_EQ(app()->current_place, LibraryLocation::favorites({0}));
        EXPECT_EQ(app()->message_text, said_before) << "a folder's deletion is not announced";
    });
    EXPECT_EQ(describe(saved()), "A B C Rock[R1 R2] Jazz[J1] Empty[]");
}

TEST_F(FavoritesDialogTest, TypeAheadLooksAmongTheSiblingsOfTheSameKind) {
    Library lib;
    // Top-level rows: Alpha 0, beta 1, Bravo 2, Cedar 3, then the folders Blues 4, Jazz 5 and
    // Bossa 6.
    lib.favorites = {st("Alpha"), st("beta"), st("Bravo"), st("Cedar")};
    lib.fav_folders = {Folder{"Blues", {st("Bop")}, {}}, Folder{"Jazz", {}, {}}, Folder{"Bossa", {}, {}}};
    use(lib);
    run([&] {
        struct Step {
            wchar_t typed;
            Path cursor;
        };
        // From Alpha: b and B find beta, then Bravo, then wrap; never the folder Blues nor Bop inside it.
        for (const Step& s : {Step{'b', {1}}, Step{'B', {2}}, Step{'b', {1}}, Step{'z', {1}}}) {
            EXPECT_FALSE(type(s.typed));
            EXPECT_EQ(cursor(), s.cursor) << static_cast<char>(s.typed);
        }
        EXPECT_EQ(current(), "beta") << "the selection counts as the user's move";
        EXPECT_TRUE(type(' ')) << "a space goes on to the tree";
        select({4});  // Blues
        type('b');
        // From Blues the next folder starting with b is Bossa at row 6; Jazz is passed over and
        // the stations are not searched.
        EXPECT_EQ(cursor(), (Path{6})) << "the next folder with b: Bossa";
        EXPECT_FALSE(app()->current_station);
    });
}

TEST_F(FavoritesDialogTest, MoveToFolderOffersEveryFolderButTheStationsOwn) {
    std::vector<std::vector<MenuEntry>> offered;
    // Records each menu offered and always chooses Move to Folder with folder path {1}, which is
    // Jazz among Rock, Jazz and Empty.
    dialogs::favorites::menu_popup() = [&](wxWindow*, const std::vector<MenuEntry>& entries) {
        offered.push_back(entries);
        return std::optional<MenuChoice>(MenuChoice{MenuChoice::Kind::MoveToFolder, {}, {1}});  // Jazz
    };
    run([&] {
        select({3, 0});  // R1 in Rock
        wxContextMenuEvent menu(wxEVT_CONTEXT_MENU, ctrl()->GetId());
        ctrl()->ProcessWindowEvent(menu);
        // J1 is row 0 in Jazz, so R1 appended after it is row 1; Jazz, now row 4, is opened to
        // show it.
        EXPECT_EQ(cursor(), (Path{4, 1})) << "R1 at the end of Jazz, its folder opened";
        EXPECT_EQ(current(), "R1");
    });
    ASSERT_EQ(offered.size(), 1u);
    using K = MenuEntry::Kind;
    std::vector<K> kinds;
    for (const auto& e : offered[0]) kinds.push_back(e.kind);
    // Four items plus the submenu; entry 3, the submenu, carries the folders read below.
    EXPECT_EQ(kinds, (std::vector<K>{K::Play, K::CopyStation, K::CutStation, K::MoveMenu, K::Delete}));
    Names labels;
    for (const auto& f : offered[0][3].folders) labels.push_back(f.label);
    // Rock, R1's own folder, is missing; the top level is listed as "Favorites" and a nested
    // folder with its parent's name in front.
    EXPECT_EQ(labels, (Names{"Favorites", "Rock / Indie", "Jazz", "Empty"}));
    EXPECT_EQ(describe(saved()), "A B C Rock[R2 Indie[I1]] Jazz[J1 R1] Empty[]");
}

TEST_F(FavoritesDialogTest, CutAndPasteByTheProgramsChordsActOnTheSelectionAndShowTheResult) {
    run([&] {
        select({0});  // A
        // Ctrl+X on the station only takes it away for pasting; the message confirms it.
        chord('X', true);
        EXPECT_EQ(app()->message_text, "Cut A");
        select({4});  // Jazz
        chord('V', true);
        // With A gone from the top, Jazz moves up from row 4 to row 3.
        EXPECT_EQ(text({3}), "Jazz") << "the tree shows A gone from the top";
        EXPECT_EQ(cursor(), (Path{3})) << "Jazz stays selected";
        // Expanded here so that A's row inside Jazz can be read.
        ctrl()->Expand(item({3}));
        EXPECT_EQ(text({3, 1}), "A") << "and A in Jazz";
        EXPECT_TRUE(favorites_dialog());
    });
    EXPECT_EQ(describe(saved()), "B C Rock[R1 R2 Indie[I1]] Jazz[J1 A] Empty[]");
}

TEST_F(FavoritesDialogTest, PasteFromTheItemMenuKeepsTheSelectionAsCtrlVDoes) {
    // Fails the test unless Paste is among the entries, then chooses it.
    dialogs::favorites::menu_popup() = [](wxWindow*, const std::vector<MenuEntry>& entries) {
        const bool offered = std::ranges::any_of(entries, [](const MenuEntry& e) {
            return e.kind == MenuEntry::Kind::PasteStation;
        });
        EXPECT_TRUE(offered) << "a station is on the clipboard";
        return std::optional<MenuChoice>(MenuChoice{MenuChoice::Kind::PasteStation, {}, {}});
    };
    struct Case {
        const char* on;
        Path selected, kept;  // where the menu opens; the same node once A has left the top level
        std::optional<std::string> current;
        FolderPath place;  // where the next paste goes
        std::string library;
    };
    const Case cases[] = {
        {"a station", {3, 1}, {2, 1}, "R2", {0}, "B C Rock[R1 R2 A Indie[I1]] Jazz[J1] Empty[]"},
        {"a folder", {4}, {3}, std::nullopt, {1}, "B C Rock[R1 R2 Indie[I1]] Jazz[J1 A] Empty[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on);
        use(test::sample_favorites());
        run([&] {
            select({0});  // A
            // Ctrl+X on A first, so a station is on the clipboard when the menu opens.
            chord('X', true);
            select(c.selected);
            wxContextMenuEvent menu(wxEVT_CONTEXT_MENU, ctrl()->GetId());
            ctrl()->ProcessWindowEvent(menu);
            EXPECT_EQ(cursor(), c.kept) << "the node the menu was opened on is still selected";
            EXPECT_EQ(current(), c.current);
            EXPECT_EQ(app()->current_place, LibraryLocation::favorites(c.place));
        });
        EXPECT_EQ(describe(saved()), c.library);
    }
}

// A right click selects the row but leaves the keyboard's cursor (and a screen reader) on the
// row before; both the item's and the window's menu events are bound, and one menu must show.
TEST_F(FavoritesDialogTest, ARightClickMovesTheCursorToTheRowAndShowsItsMenuOnce) {
    int shown = 0;
    Path at_menu;
    // Counts the menus shown, records where the cursor stood, and chooses Delete so the result
    // shows which row the menu acted on.
    dialogs::favorites::menu_popup() = [&](wxWindow*, const std::vector<MenuEntry>&) {
        ++shown;
        at_menu = cursor();
        return std::optional<MenuChoice>(MenuChoice{MenuChoice::Kind::Delete, {}, {}});
    };
    run([&] {
        wxDialog* d = favorites_dialog();
        ASSERT_TRUE(run_until([&] { return d->IsShownOnScreen(); }, 5s));
        // Lets the dialog's pending events run first, so the focus and the first selection are in
        // place.
        ASSERT_TRUE(test::handle_pending_events());  // focused
        ASSERT_EQ(cursor(), (Path{0})) << "A selected";
        // Up to 60 s is allowed for row 1 to be laid out, since the click is aimed at its position
        // on screen.
        ASSERT_TRUE(run_until([&] { return test::row_placed(*ctrl(), {1}); }, 60s)) << "laid out, then the click";
        ASSERT_TRUE(test::right_click_row(*ctrl(), {1}));  // B
        EXPECT_TRUE(run_until([&] { return shown > 0; }, 5s));
        // Waiting after the first menu gives a second one, were both bound events to open one,
        // time to show and raise the count.
        test::run_for(300ms);  // time for a second menu, were there one
        EXPECT_EQ(at_menu, (Path{1})) << "the cursor on B while its menu shows";
        // After B's removal C moved into row 1.
        EXPECT_EQ(cursor(), (Path{1})) << "C took B's place";
        EXPECT_EQ(current(), "C");
    });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(describe(saved()), "A C Rock[R1 R2 Indie[I1]] Jazz[J1] Empty[]") << "B removed, not A";
}

TEST_F(FavoritesDialogTest, ExportThroughTheFileChooserImportsBackAsTheSameCollection) {
    Library lib = test::sample_favorites();
    // The last sample folder is the empty one.
    lib.fav_folders.pop_back();  // an empty folder has no line in a playlist
    use(lib);
    test::TempDir out;
    const auto file = out.path() / "Favorites.m3u";
    bool typed = false;
    std::string proposed;
    wxTimer chooser;
    // Polls every 50 ms for GTK's file chooser and acts only on the first one it finds; the flag
    // keeps later ticks from typing again.
    chooser.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        GtkWidget* w = test::shown_file_chooser();
        if (!w || typed) return;
        typed = true;
        chooser.Stop();
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(w));
        proposed = name ? name : "";
        g_free(name);
        // The chooser's X window id is needed so that xdotool can focus that very window before
        // typing.
        const auto xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(w)));
        // The name field has the focus: the whole path typed there names the file.
        const std::string keys = "xdotool windowfocus --sync " + xid + " && xdotool key --clearmodifiers ctrl+a" +
                                 " && xdotool type --delay 15 '" + file.string() + "' && xdotool key Return";
        // Select-all clears the proposed name before the full path is typed, and Return confirms
        // it.
        EXPECT_EQ(std::system(keys.c_str()), 0);
    });
    chooser.Start(50);
    run([&] {
        // The chooser runs its own modal loop inside this click, so the timer above does the
        // typing.
        click("Export\u2026");
        EXPECT_TRUE(typed) << "the file chooser came up";
    });
    chooser.Stop();
    // The name the chooser proposed before anything was typed.
    EXPECT_EQ(proposed, "Favorites.m3u");
    // Seven stations: A, B and C at the top, then R1, R2, I1 and J1 in folders.
    EXPECT_TRUE(run_until([&] { return heard("Exported 7"); }, 5s)) << "three at the top and four in folders";
    ASSERT_TRUE(std::filesystem::exists(file));

    Library imported;
    // The exported file is read back through the program's own importer into a fresh library.
    auto outcome = playlist_files::import_file(imported, file, true);
    ASSERT_TRUE(outcome.imported) << outcome.message;
    const Collection* c = nullptr;
    for (const Collection& k : imported.collections)
        if (k.name == "Favorites") c = &k;
    ASSERT_TRUE(c);
    // The imported collection has the same structure of stations and folders as the favorites that
    // were exported.
    EXPECT_EQ(describe(c->stations, c->folders), describe(lib));
    std::vector<std::string> urls;
    for (const Station& s : c->all_stations()) urls.push_back(s.url);
    std::vector<std::string> expected;
    for (const Station& s : lib.all_favorites()) expected.push_back(s.url);
    // The URLs are compared in order as well, since names alone would not show that each entry
    // points to its own stream.
    EXPECT_EQ(urls, expected);
}

TEST_F(FavoritesDialogTest, AnotherDialogsChordEndsItWithTheFollowUpAndItsOwnFocusesTheTree) {
    auto follow_up = run([&] {
        auto* close = child_of<wxButton>(favorites_dialog(), "Close");
        // The focus is moved off the tree first, so that Ctrl+B has something to move back.
        close->SetFocus();
        ASSERT_TRUE(run_until([&] { return gtk_widget_is_focus(close->GetHandle()); }, 10s));
        chord('B', true);
        EXPECT_TRUE(gtk_widget_is_focus(tree_view())) << "Ctrl+B in Favorites: back to its tree";
        EXPECT_TRUE(favorites_dialog());
        chord('F', true);
        // Ctrl+F belongs to another window, so it ends the dialog and is handed back as its
        // follow-up.
        EXPECT_FALSE(favorites_dialog()) << "Ctrl+F ends it";
    });
    ASSERT_TRUE(follow_up);
    // OpenSearch is the follow-up show() returns for Ctrl+F.
    EXPECT_EQ(follow_up->kind, ActionKind::OpenSearch);
}

// ---------------------------------------------------------------- the real program

// A data folder holding the sample favourites, with play on move off; empty when it could not
// be written.
std::filesystem::path sample_data(const test::TempDir& dir) {
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    Settings s;
    s.play_on_move = false;
    // A failure of either save returns an empty path, which callers check before they start the
    // program.
    if (!test::sample_favorites().save(data) || !s.save(data)) return {};
    return data;
}

TEST(FavoritesInTheProgram, CtrlBOpensItOnTheFirstStationAndItsKeysWorkAsTyped) {
    test::TempDir dir;
    // The audio server and the runtime directory give the started program a sound output and a
    // runtime folder of the test's own.
    auto pulse = test::pulse::Server::start();
    ASSERT_TRUE(pulse);
    ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
    const auto data = sample_data(dir);
    ASSERT_FALSE(data.empty());
    AppPorts ports;
    ports.data_dir = data;
    test::Program program;
    ASSERT_TRUE(program.start(ports));
    ASSERT_TRUE(program.focus());
    const SharedApp& cell = program.cell;

    // The steps inside the dialog set these flags, and the checks after the wait read them once
    // the dialog has closed.
    bool opened = false, focused = false, refocused = false, moved = false, removed = false;
    Path first, after_move, after_removal;
    std::optional<std::string> current;
    wxTimer poll;
    // The chord's modal loop runs inside this test's own pumping: the steps run from a timer.
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* d = favorites_dialog();
        // Once the dialog is found, the rest runs in this one tick; the flag and Stop keep later
        // ticks from running it again.
        if (!d || opened) return;
        opened = true;
        poll.Stop();
        focused = run_until([&] { return gtk_widget_is_focus(tree_view()); }, 5s);
        first = test::cursor_path(*ctrl());
        // The first station became current without any key of the listener's.
        current = (*cell->take())->current_station.transform([](const Station& st) { return st.name; });
        ASSERT_TRUE(run_until([&] { return d->IsShownOnScreen(); }, 5s));
        ASSERT_TRUE(test::Program::focus_window(d));
        auto* close = child_of<wxButton>(d, "Close");
        close->SetFocus();
        run_until([&] { return gtk_widget_is_focus(close->GetHandle()); }, 10s);
        // A real Ctrl+B inside the dialog while Close has the focus.
        EXPECT_EQ(std::system("xdotool key --clearmodifiers ctrl+b"), 0);
        refocused = run_until([&] { return gtk_widget_is_focus(tree_view()); }, 5s);
        // The tree's own keys, as typed: the tree view lets none of them go to GTK's bindings.
        EXPECT_EQ(std::system("xdotool key --clearmodifiers alt+Down"), 0);
        // Polled from memory for up to 5 s: Alt+Down on A makes the top "B A C".
        moved = run_until([&] { return describe((*cell->take())->library).starts_with("B A C"); }, 5s);
        after_move = test::cursor_path(*ctrl());
        EXPECT_EQ(std::system("xdotool key --clearmodifiers Delete"), 0);
        // Read from disk this time, so the removal is known to have been saved.
        removed = run_until([&] { return describe(Library::load(data)).starts_with("B C Rock"); }, 5s);
        after_removal = test::cursor_path(*ctrl());
        // Escape closes the dialog, which lets the wait below end.
        EXPECT_EQ(std::system("xdotool key --clearmodifiers Escape"), 0);
    });
    poll.Start(50);
    // Sent to the program's main window; the timer above does the work once the dialog has come
    // up.
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+b"), 0);
    EXPECT_TRUE(run_until([&] { return opened && !favorites_dialog(); }, 30s));
    EXPECT_TRUE(focused) << "the tree has the focus";
    EXPECT_EQ(first, (Path{0})) << "on the first station";
    EXPECT_EQ(current, "A");
    EXPECT_TRUE(refocused) << "Ctrl+B inside it puts the focus back on its tree";
    EXPECT_TRUE(moved) << "Alt+Down moved A below B";
    EXPECT_EQ(after_move, (Path{1})) << "A still selected";
    EXPECT_TRUE(removed) << "Delete removed A, and library.json says so";
    EXPECT_EQ(after_removal, (Path{1})) << "C took its place";
    program.close();
}

// Opening the window selects its first favourite, which is no move of the listener's: with play
// on move on, the station playing goes on playing (its tone stays on the null sink); a move
// the listener makes in it plays.
TEST(FavoritesInTheProgram, CtrlBWithAStationPlayingLeavesItPlaying) {
    // Two streams with distinct tones, so which one plays can be told from the sound.
    constexpr int low_hz = 500, high_hz = 900;
    test::SoundPeers peers;
    ASSERT_TRUE(peers.start_peers({.tones = {},
                                   .mounts = {{test::Tone::Mp3, "/low.mp3", {.frequency = low_hz}},
                                              {test::Tone::Mp3, "/high.mp3", {.frequency = high_hz}}}}));
    ASSERT_TRUE(test::own_runtime_dir(peers.dir / "run"));
    const auto data = peers.dir / "data";
    std::filesystem::create_directories(data);
    Library lib;
    // Low is in a collection, not among the favorites; pressing Return in the main window is
    // expected to start it, as the tone check then confirms.
    lib.collections.push_back(Collection{"fen", "Fenwarble", {st("ice:low", "Low", peers.ice.url("/low.mp3"))}, {}});
    lib.favorites = {st("ice:high", "High", peers.ice.url("/high.mp3")),
                     st("ice:low2", "Low Again", peers.ice.url("/low.mp3"))};
    Settings s;
    s.play_on_move = true;
    ASSERT_TRUE(lib.save(data) && s.save(data));
    AppPorts ports;
    ports.data_dir = data;
    test::Program program;
    ASSERT_TRUE(program.start(ports));
    ASSERT_TRUE(program.focus());
    ASSERT_EQ(std::system("xdotool key --clearmodifiers Return"), 0);
    ASSERT_TRUE(peers.wait_tone(low_hz)) << "Low plays";

    bool opened = false;
    double tone_inside = 0;
    std::optional<std::string> playing_inside, current_inside, playing_after_move;
    auto playing = [&] {
        auto a = program.app();
        // The id of the station the tuner holds, or nothing when it holds none.
        return a->tuner->current() ? std::optional(a->tuner->current()->id) : std::nullopt;
    };
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* d = favorites_dialog();
        if (!d || opened) return;
        opened = true;
        poll.Stop();
        EXPECT_TRUE(run_until([&] { return d->IsShownOnScreen(); }, 5s));
        // The tone is sampled while the dialog is up with its first favorite selected.
        tone_inside = peers.tone();
        playing_inside = playing();
        current_inside = program.app()->current_station.transform([](const Station& st) { return st.id; });
        EXPECT_TRUE(test::Program::focus_window(d));
        EXPECT_TRUE(run_until([&] { return gtk_widget_is_focus(tree_view()); }, 5s));
        EXPECT_EQ(std::system("xdotool key --clearmodifiers Down"), 0);
        // Down moves to Low Again, which play on move should start; waits up to 5 s.
        run_until([&] { return playing() == "ice:low2"; }, 5s);
        playing_after_move = playing();
        d->EndModal(wxID_CANCEL);
    });
    poll.Start(50);
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+b"), 0);
    EXPECT_TRUE(run_until([&] { return opened && !favorites_dialog(); }, 30s));
    // Still Low's 500 Hz, within 10 Hz: opening the dialog did not start High.
    EXPECT_NEAR(tone_inside, low_hz, 10) << "the sound did not change";
    EXPECT_EQ(playing_inside, "ice:low");
    EXPECT_EQ(current_inside, "ice:high") << "the first favourite is selected for the commands";
    EXPECT_EQ(playing_after_move, "ice:low2") << "the listener's own move plays";
    program.close();
}

TEST(FavoritesInTheProgram, CtrlFInsideItClosesItAndOpensSearchOnName) {
    // Cleared so that requests reach the loopback server directly.
    test::clear_proxy_env();
    test::TempDir dir;
    auto pulse = test::pulse::Server::start();
    ASSERT_TRUE(pulse);
    ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
    // Search asks for its choices at once: a loopback server answers in place of the directories.
    test::RoutedServer server;
    const auto data = sample_data(dir);
    ASSERT_FALSE(data.empty());
    AppPorts ports;
    ports.data_dir = data;
    // Every endpoint the program uses points at the loopback server.
    ports.endpoints = test::endpoints_at(server.base() + "/");
    test::Program program;
    ASSERT_TRUE(program.start(ports));
    ASSERT_TRUE(program.focus());

    bool in_favorites = false, tree_focused = false, searching = false, favorites_gone = false, on_name = false;
    std::chrono::steady_clock::time_point pressed;
    wxTimer poll;
    // Each step returns to the modal loop it runs in, so that the chord can end that loop; a
    // dialog that stays is ended, or this test's own wait would never get back.
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // First phase: once Favorites shows, focus its tree, press Ctrl+F and return, so that the
        // chord can end this loop.
        if (!in_favorites) {
            wxDialog* d = favorites_dialog();
            if (!d) return;
            in_favorites = true;
            EXPECT_TRUE(run_until([&] { return d->IsShownOnScreen(); }, 5s));
            EXPECT_TRUE(test::Program::focus_window(d));
            tree_focused = run_until([&] { return gtk_widget_is_focus(tree_view()); }, 5s);
            EXPECT_EQ(std::system("xdotool key --clearmodifiers ctrl+f"), 0);
            pressed = std::chrono::steady_clock::now();
            return;
        }
        wxDialog* search = modal_titled("Search");
        // No Search yet: if Favorites is still up 15 s after the chord, it is ended so the test
        // can finish.
        if (!search) {
            if (wxDialog* d = favorites_dialog(); d && std::chrono::steady_clock::now() - pressed > 15s) {
                poll.Stop();
                d->EndModal(wxID_CANCEL);
            }
            return;
        }
        searching = true;
        poll.Stop();
        // Favorites must already be closed when Search shows.
        favorites_gone = !favorites_dialog();
        if (auto* name = child_of<wxTextCtrl>(search))
            on_name = run_until(
                [&] { return wxWindow::FindFocus() == name && gtk_widget_is_focus(name->GetHandle()); }, 5s);
        search->EndModal(wxID_CANCEL);
    });
    poll.Start(50);
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+b"), 0);
    // Waits until Favorites opened and both it and Search are closed; up to 30 s.
    EXPECT_TRUE(run_until([&] { return in_favorites && !favorites_dialog() && !modal_titled("Search"); }, 30s));
    poll.Stop();
    EXPECT_TRUE(in_favorites) << "Ctrl+B opened Favorites";
    EXPECT_TRUE(tree_focused);
    EXPECT_TRUE(searching) << "Ctrl+F in Favorites opened Search";
    EXPECT_TRUE(favorites_gone) << "Favorites closed first";
    EXPECT_TRUE(on_name) << "Search opens on its Name field";
    program.close();
}

}  // namespace
}  // namespace sm
