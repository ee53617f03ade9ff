// The Browse dialog over the real application object and a loopback Radio Browser (every
// request logged, some delayed): what it shows when it opens, a country listed then paged,
// reopening from memory with no request, replies that come after a sort change or after the
// dialog closed, adding a folder to the favourites, a folder move kept across a restart, and
// what Delete says and does.

#include "app/dialogs/browse.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "app/dialogs/browse_tree.hpp"
#include "app/controls/tree_cursor.hpp"
#include "tests/support/find_window.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/routed_server.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/gtk_cursor.hpp"
#include "tests/support/wx_env.hpp"

// Last: X11 defines names that the headers above use.
#include "tests/support/desktop.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using dialogs::BrowseTreeModel;
using Path = std::vector<int>;

// Registers the wx environment for the whole test binary during static initialisation; gtest owns
// it from here, and the pointer is kept only so the call has somewhere to go.
[[maybe_unused]] auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// The listing that By Country fetches; SetUp answers it with France and Germany, so France, listed
// first, shows that the folder has been filled.
const std::string countries = "/json/countries?order=name&hidebroken=true";
// The first page of Germany's stations in the order the dialog starts with (clicks, reversed).
std::string de_page(std::size_t offset, const std::string& order = "clickcount", bool reverse = true) {
    // The URL of one page of Germany's stations, 100 at a time: de_page(100) asks
    // order=clickcount&reverse=true with offset=100, the second page. The order and reverse
    // arguments let a test answer the same page in another sort.
    return "/json/stations/bycountrycodeexact/DE?order=" + order + "&reverse=" + (reverse ? "true" : "false") +
           "&hidebroken=true&limit=100&offset=" + std::to_string(offset);
}

// n station records "<prefix><k>" named "<Name> <k>".
std::string records(const std::string& prefix, const std::string& name, int n) {
    std::string out = "[";
    for (int k = 0; k < n; ++k) {
        if (k) out += ",";
        out += R"({"stationuuid":")" + test::numbered_id(prefix, static_cast<std::uint64_t>(k)) +
               R"(","name":")" + name + " " + std::to_string(k) + R"(","url_resolved":"http://127.0.0.1:9/)" +
               std::to_string(k) + R"("})";
    }
    return out + "]";
}

// Reads the whole file into a string, so a test can check that a name reached the saved library or
// settings.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test runs the real application against the routed loopback server. A 20 ms timer moves the
// program's clock and ticks the application while the modal dialog runs, and the dialog's question
// hooks are swapped for scripted answers and put back in TearDown.
struct BrowseDialog : ::testing::Test {
    test::RoutedServer server;
    std::unique_ptr<test::HeadlessApp> headless;
    std::vector<std::unique_ptr<test::HeadlessApp>> earlier;  // their data folders live on
    // The application shared among the timer, the dialog and the test body; start_app replaces it,
    // and TearDown drops it before the headless host that made it.
    SharedApp cell;
    wxTimer timer;
    std::filesystem::path data_dir;
    // A copy of the dialog's question hooks, taken when the fixture is built, so TearDown can
    // restore them after a test has replaced confirm, popup, prompt_text or export_playlist.
    dialogs::browse::Questions saved_questions = dialogs::browse::questions();
    std::vector<std::string> confirmed;  // the questions asked

    // Clears the proxy settings in the environment once for the suite, before any test starts an
    // application.
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    void SetUp() override {
        // Germany has 100 stations on its first page and 5 on its second, 105 in all: the count
        // the favourites and export tests expect to hear.
        server.answer(countries, R"([{"name":"France","iso_3166_1":"FR","stationcount":3},
                                      {"name":"Germany","iso_3166_1":"DE","stationcount":150}])");
        server.answer(de_page(0), records("de", "Welle", 100));
        server.answer(de_page(100), records("dx", "Zweite", 5));
        // A fresh data folder; only the restart test passes one to keep.
        start_app(nullptr);
        // Moving onto a station only makes it current here; playing is the shell's test.
        app()->settings.play_on_move = false;
        // Every 20 ms the program's clock moves 20 ms, then the application ticks. When take()
        // yields nothing, that tick is skipped and the next timer event tries again.
        timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            // The cell is empty between cell.reset() and its new value in start_app, and after
            // TearDown.
            if (!cell) return;
            headless->advance(20ms);  // the program's clock moves with the tick
            if (auto a = cell->take()) (*a)->tick();
        });
        timer.Start(20);
        // Every confirmation is recorded and answered No, so the Delete test can read the question
        // and see that nothing was removed.
        dialogs::browse::questions().confirm = [this](wxWindow*, const std::string& message, const std::string&) {
            confirmed.push_back(message);
            return false;
        };
    }
    void TearDown() override {
        // The timer stops first, so no tick reaches an application that is being torn down.
        timer.Stop();
        dialogs::browse::questions() = saved_questions;
        cell.reset();
        headless.reset();
        earlier.clear();
    }

    // A program start over the data folder of the one before (none: a fresh one).
    void start_app(const std::filesystem::path* keep) {
        AppPorts ports;
        ports.endpoints = test::endpoints_at(server.base() + "/");
        if (keep) ports.data_dir = *keep;
        cell.reset();
        // The previous host moves to `earlier` and is not destroyed, so its data folder is still
        // there while the new start reads it.
        if (headless) earlier.push_back(std::move(headless));
        headless = std::make_unique<test::HeadlessApp>(std::move(ports));
        ASSERT_TRUE(headless->app);
        // Past any speech hold an earlier test's dialog left behind.
        headless->advance(std::chrono::hours(1));
        data_dir = headless->app->data_dir;
        // From here on the application is reached through the cell; headless keeps the clock and
        // the list of what was said.
        cell = std::make_shared<AppCell>(std::move(headless->app));
    }
    // Dereferences the borrow without a check and holds it for the returned object's life; tests
    // put such borrows in their own braces so the timer's tick can take the application again.
    AppCell::Borrow app() { return *cell->take(); }

    // The dialog while it runs, and its tree.
    static wxDialog* dialog() { return test::modal_titled("Browse"); }
    // The first list control inside the running Browse dialog; the helpers below all work on it.
    static wxDataViewCtrl* ctrl() { return test::child_of<wxDataViewCtrl>(dialog()); }

    // Runs the dialog; `inside` runs in its modal loop and must end it.
    std::optional<Action> run(std::function<void()> inside) {
        // Queued so that `inside` runs once the dialog's modal loop is handling events; show()
        // blocks until the loop ends.
        wxTheApp->CallAfter([inside] {
            inside();
            // Ends the dialog if `inside` has not already done so, for example by pressing Escape.
            if (auto* d = dialog()) d->EndModal(wxID_CANCEL);
        });
        // The action the dialog asks for after it closes; the first test expects none after
        // Escape.
        auto out = dialogs::browse::show(cell);
        // Past the speech hold of the closing dialog.
        headless->advance(1s);
        return out;
    }

    // ------------------------------------------------------------ the tree as GTK has it

    static GtkTreeModel* gtk_model() { return gtk_tree_view_get_model(GTK_TREE_VIEW(ctrl()->GtkGetTreeView())); }
    // Builds a GtkTreePath from indices, e.g. {0, 0} for the first child of the first top row, and
    // asks GTK for it; false when GTK has no such row.
    static bool iter_at(const Path& path, GtkTreeIter& iter) {
        GtkTreePath* p = gtk_tree_path_new();
        for (int i : path) gtk_tree_path_append_index(p, i);
        bool ok = gtk_tree_model_get_iter(gtk_model(), &iter, p);
        gtk_tree_path_free(p);
        return ok;
    }
    static int children(const Path& path) {
        // An empty path counts the top level; a row GTK lacks gives -1, which no waiting check in
        // the tests mistakes for a listed count.
        if (path.empty()) return gtk_tree_model_iter_n_children(gtk_model(), nullptr);
        GtkTreeIter iter;
        if (!iter_at(path, iter)) return -1;
        return gtk_tree_model_iter_n_children(gtk_model(), &iter);
    }
    static wxDataViewItem item(const Path& path) { return test::item_at(*ctrl(), path); }
    static std::string text(const Path& path) { return test::text_at(*ctrl(), path); }
    // The texts of a parent's children in the order GTK shows them, e.g. {"Loading"} while a
    // folder waits for its listing.
    static std::vector<std::string> texts(const Path& parent) {
        std::vector<std::string> out;
        for (int i = 0, n = children(parent); i < n; ++i) {
            Path p = parent;
            p.push_back(i);
            out.push_back(text(p));
        }
        return out;
    }
    // The child of `parent` with this text.
    static std::optional<Path> find(const Path& parent, const std::string& label) {
        // Only direct children are searched, and the first row with that text wins.
        for (int i = 0, n = children(parent); i < n; ++i) {
            Path p = parent;
            p.push_back(i);
            if (text(p) == label) return p;
        }
        return std::nullopt;
    }
    static Path cursor() { return test::cursor_path(*ctrl()); }

    // Opens a folder as the user does (the tree raises its expanding event) and waits for
    // a row with the text to show in it.
    static Path open(const Path& parent, const std::string& label, const std::string& first = "") {
        auto p = find(parent, label);
        EXPECT_TRUE(p) << label;
        if (!p) return {};
        ctrl()->Expand(item(*p));
        if (!first.empty()) {
            EXPECT_TRUE(test::run_until([&] { return find(*p, first).has_value(); }, 5s))
                << label << " shows " << ::testing::PrintToString(texts(*p));
        }
        return *p;
    }
    // Moves the keyboard's cursor to a row as the arrow keys do: GTK selects it and the
    // selection event reaches the dialog.
    static void select(const Path& path) { tree_cursor::select_row_gtk(*ctrl(), item(path)); }
    static void activate(const Path& path) {
        // The activation event is sent straight to the control, as the dialog would receive it on
        // activating the row.
        wxDataViewEvent e(wxEVT_DATAVIEW_ITEM_ACTIVATED, ctrl(), item(path));
        ctrl()->ProcessWindowEvent(e);
    }
    // Returns whether the handler skipped the key: false means the dialog consumed it, true means
    // it went on to the tree's default handling.
    static bool key(int code, bool alt = false, bool ctrl_down = false) {
        wxKeyEvent e(wxEVT_KEY_DOWN);
        e.m_keyCode = code;
        e.SetAltDown(alt);
        e.SetControlDown(ctrl_down);
        e.SetEventObject(ctrl());
        ctrl()->ProcessWindowEvent(e);
        return e.GetSkipped();
    }
    // Escape is sent as a char hook to the dialog itself, where the dialog handles it.
    static void escape() {
        wxKeyEvent e(wxEVT_CHAR_HOOK);
        e.m_keyCode = WXK_ESCAPE;
        e.SetEventObject(ctrl());
        dialog()->ProcessWindowEvent(e);
    }

    // What the headless application has spoken so far, in order.
    std::vector<std::string> said() {
        std::vector<std::string> out;
        for (const auto& s : headless->said) out.push_back(s.text);
        return out;
    }
    bool heard(const std::string& t) {
        auto s = said();
        return std::find(s.begin(), s.end(), t) != s.end();
    }

    // Directories › Radio Browser › By Country, listed.
    static Path by_country() {
        // Each level is awaited through its first row before the next opens: Radio Browser under
        // Directories, By Genre under Radio Browser, then France under By Country.
        Path dir = open({}, "Directories", "Radio Browser");
        Path rb = open(dir, "Radio Browser", "By Genre");
        return open(rb, "By Country", "France");
    }
};

TEST_F(BrowseDialog, OpensOnTheTopRowsWithClicksReversed) {
    // Set inside the modal loop, to show that `inside` ran at all.
    bool seen = false;
    auto follow_up = run([&] {
        seen = true;
        wxDialog* d = dialog();
        ASSERT_TRUE(d);
        EXPECT_EQ(test::child_of<wxChoice>(d)->GetStringSelection(), "Clicks");
        // The sort choice offers 19 orders and starts on Clicks, with the checkbox (reverse)
        // ticked.
        EXPECT_EQ(test::child_of<wxChoice>(d)->GetCount(), 19u);
        EXPECT_TRUE(test::child_of<wxCheckBox>(d)->GetValue());
        // The top rows; "Custom Stations 0" carries the count of stations in that collection.
        EXPECT_EQ(texts({}), (std::vector<std::string>{"Directories", "Networks", "Collections", "Custom Stations 0"}));
        EXPECT_EQ(cursor(), (Path{0}));
        EXPECT_TRUE(app()->modal_open);
        // Opening puts the cursor on the first row without making any station current.
        EXPECT_FALSE(app()->current_station);
        escape();
    });
    EXPECT_TRUE(seen);
    EXPECT_FALSE(follow_up);
    EXPECT_FALSE(app()->modal_open);
    // On closing, the dialog remembers the cursor's row by its key, "dir" for Directories.
    EXPECT_EQ(app()->browse_state.path, (std::vector<std::string>{"dir"}));
    // Nothing was opened, so the server was asked nothing.
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(BrowseDialog, ACountryLoadsThenPagesAndReopensWithNoRequest) {
    // Both pages are slowed so that the Loading rows can be seen before they are replaced.
    server.delay(de_page(0), 400ms);
    server.delay(de_page(100), 400ms);
    Path germany_first;
    run([&] {
        Path country = by_country();
        Path germany = open(country, "Germany");
        EXPECT_EQ(texts(germany), (std::vector<std::string>{"Loading"}));
        Path first = germany;
        first.push_back(0);
        // The first page gives 100 stations plus a Load More row, 101 children, with Load More at
        // index 100.
        ASSERT_TRUE(test::run_until([&] { return children(germany) == 101; }, 5s)) << children(germany);
        EXPECT_EQ(text(first), "Welle 0");
        Path more = germany;
        more.push_back(100);
        EXPECT_EQ(text(more), "Load More");

        // The cursor is put on Load More first, so the test can see that it stays on that row once
        // the row is replaced.
        select(more);
        activate(more);
        EXPECT_EQ(text(more), "Loading");
        // After the second page the Load More row gives way to its 5 stations: 100 + 5 = 105
        // children, the first new one at index 100.
        ASSERT_TRUE(test::run_until([&] { return children(germany) == 105; }, 5s)) << children(germany);
        EXPECT_EQ(text(more), "Zweite 0") << "the next page's first station takes the row";
        EXPECT_EQ(cursor(), more) << "and the keyboard's cursor with it";
        germany_first = more;
    });
    // The remembered path ends on that station's id, "rb:" before the record's id.
    EXPECT_EQ(app()->browse_state.path.back(), "rb:dx0");
    const auto asked = server.seen();

    run([&] {
        EXPECT_EQ(cursor(), germany_first) << "the same row, its folders open";
        EXPECT_EQ(text(germany_first), "Zweite 0");
    });
    // The listings kept from the first opening fill the tree again, so the server's log is
    // unchanged.
    EXPECT_EQ(server.seen(), asked) << "reopening asks nothing";
}

TEST_F(BrowseDialog, AReplyAfterASortChangeIsDroppedAndTheFolderAskedAgainInTheNewOrder) {
    // The Name order's answer, listed under different ids, so the test can tell which listing
    // ended up kept.
    server.answer(de_page(0, "name", true), records("n", "Named", 2));
    server.delay(de_page(0), 500ms);
    run([&] {
        Path country = by_country();
        Path germany = open(country, "Germany");
        ASSERT_EQ(texts(germany), (std::vector<std::string>{"Loading"}));
        // The third request seen means Germany's first page is in flight, held up by its 500 ms
        // delay, when the order changes.
        ASSERT_TRUE(test::run_until([&] { return server.seen().size() == 3; }, 5s));
        auto* sort = test::child_of<wxChoice>(dialog());
        // wx's SetSelection sends no choice event, so the event is built and sent by hand, as a
        // user's choice would send it.
        sort->SetSelection(1);  // Name
        wxCommandEvent e(wxEVT_CHOICE, sort->GetId());
        e.SetEventObject(sort);
        sort->ProcessWindowEvent(e);
        // {0, 0} is Radio Browser under Directories; changing the order closes it.
        EXPECT_FALSE(ctrl()->IsExpanded(item({0, 0}))) << "Radio Browser closed";
        test::run_for(800ms);  // the old reply arrives meanwhile
        EXPECT_FALSE(ctrl()->IsExpanded(item({0, 0})));
        EXPECT_EQ(texts({0, 0}), (std::vector<std::string>{"Loading"})) << "not listed: its stand-in only";

        // Opening again asks again, now in the Name order.
        country = open({0}, "Radio Browser", "By Genre");
        country = open(country, "By Country", "France");
        open(country, "Germany", "Named 0");
    });
    auto seen = server.seen();
    EXPECT_EQ(seen.back(), de_page(0, "name", true));
    // The clicks order was asked only once: the dropped reply caused no second request.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), de_page(0)), 1) << "the old order asked once";
    // Listings are cached under a path key; only the Name listing is there.
    auto& cached = app()->browse_state.pages.at("rb/country/DE");
    ASSERT_FALSE(cached.empty());
    EXPECT_EQ(cached[0].as_station()->id, "rb:n0") << "only the new order's listing is kept";
    EXPECT_EQ(app()->browse_state.order, StationOrder::Name);
}

TEST_F(BrowseDialog, AReplyInFlightAtCloseNeverRuns) {
    server.delay(de_page(0), 300ms);
    // The 300 ms delay keeps Germany's reply in flight while `inside` returns and the dialog
    // closes.
    run([&] {
        Path country = by_country();
        open(country, "Germany");
        ASSERT_TRUE(test::run_until([&] { return server.seen().size() == 3; }, 5s));
    });
    // One reply is still pending in the bridge after the close; the test waits for it to be
    // handled.
    ASSERT_EQ(app()->bridge.pending(), 1u);
    ASSERT_TRUE(test::run_until([&] { return app()->bridge.pending() == 0; }, 5s));
    // That reply neither stored its listing nor said anything about Germany.
    EXPECT_FALSE(app()->browse_state.pages.contains("rb/country/DE"));
    for (const std::string& t : said()) EXPECT_EQ(t.find("Germany"), std::string::npos) << t;
}

TEST_F(BrowseDialog, AFolderAddedToTheFavorites) {
    std::vector<MenuEntry> offered;
    // The menu's entries are recorded, and the answer is always Add to Favorites.
    dialogs::browse::questions().popup = [&](wxWindow*, const std::vector<MenuEntry>& entries) {
        offered = entries;
        return std::optional<MenuChoice>(MenuChoice{MenuChoice::Kind::ToggleFavorite});
    };
    run([&] {
        Path country = by_country();
        // Germany is selected without being opened, so its stations are not yet listed.
        Path germany = *find(country, "Germany");
        select(germany);
        wxContextMenuEvent e(wxEVT_CONTEXT_MENU, ctrl()->GetId());
        ctrl()->ProcessWindowEvent(e);
        // Adding fetches both pages of the unlisted folder, all 105 stations.
        ASSERT_TRUE(test::run_until([&] { return heard("Added 105 to Favorites"); }, 10s));
    });
    // An unlisted folder gets only two entries: the favourite toggle and add-all.
    ASSERT_EQ(offered.size(), 2u) << "never listed: no Export";
    EXPECT_EQ(offered[0].kind, MenuEntry::Kind::Favorite);
    EXPECT_FALSE(offered[0].is_favorite) << "&Add to Favorites";
    EXPECT_EQ(offered[1].kind, MenuEntry::Kind::AddAllCollectionMenu);
    auto s = said();
    auto adding = std::find(s.begin(), s.end(), "Adding Germany");
    ASSERT_NE(adding, s.end());
    EXPECT_NE(std::find(adding, s.end(), "Added 105 to Favorites"), s.end());
    ASSERT_EQ(app()->library.fav_folders.size(), 1u);
    EXPECT_EQ(app()->library.fav_folders[0].name, "Germany");
    // The new favourite folder is in the saved library file.
    EXPECT_NE(read_file(data_dir / "library.json").find("\"Germany\""), std::string::npos);
}

TEST_F(BrowseDialog, AddingStopsAt5000) {
    // Pages at offsets 0 to 5000, 51 of 100 stations, so more than 5000 are on offer.
    for (int k = 0; k <= 50; ++k)
        server.answer(de_page(static_cast<std::size_t>(k) * 100), records("p" + std::to_string(k) + "_", "Many", 100));
    dialogs::browse::questions().popup = [](wxWindow*, const std::vector<MenuEntry>&) {
        return std::optional<MenuChoice>(MenuChoice{MenuChoice::Kind::ToggleFavorite});
    };
    run([&] {
        select(*find(by_country(), "Germany"));
        wxContextMenuEvent e(wxEVT_CONTEXT_MENU, ctrl()->GetId());
        ctrl()->ProcessWindowEvent(e);
        // Adding stops once 5000 stations are in and says so.
        ASSERT_TRUE(test::run_until([&] { return heard("Added 5000 to Favorites, stopped there"); }, 20s))
            << ::testing::PrintToString(said());
    });
    ASSERT_EQ(app()->library.fav_folders.size(), 1u);
    EXPECT_EQ(app()->library.fav_folders[0].stations.size(), 5000u);
    const auto seen = server.seen();
    // With 5000 already gathered, the page at offset 5000 is never asked for.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), de_page(5000)), 0) << "no page past the limit";
}

TEST_F(BrowseDialog, ExportingAListedFolderWalksItWhole) {
    std::vector<MenuEntry> offered;
    dialogs::browse::questions().popup = [&](wxWindow*, const std::vector<MenuEntry>& entries) {
        offered = entries;
        return std::optional<MenuChoice>(MenuChoice{MenuChoice::Kind::Export});
    };
    std::string exported_name;
    std::size_t exported = 0;
    // The export hook records what it got and returns the message that the dialog speaks.
    dialogs::browse::questions().export_playlist = [&](wxWindow*, const std::string& name,
                                                       const std::vector<Station>& stations,
                                                       const std::vector<Folder>&) {
        exported_name = name;
        exported = stations.size();
        return std::optional<std::string>("Exported " + std::to_string(stations.size()));
    };
    run([&] {
        // Germany is opened and its first page listed, so the folder counts as listed and its menu
        // offers Export.
        Path germany = open(by_country(), "Germany", "Welle 0");
        select(germany);
        wxContextMenuEvent e(wxEVT_CONTEXT_MENU, ctrl()->GetId());
        ctrl()->ProcessWindowEvent(e);
        ASSERT_TRUE(test::run_until([&] { return heard("Exported 105"); }, 10s)) << ::testing::PrintToString(said());
    });
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered.back().kind, MenuEntry::Kind::Export) << "a listed folder with stations exports";
    EXPECT_EQ(exported_name, "Germany");
    // The export fetched the second page as well: 100 shown + 5 more = 105.
    EXPECT_EQ(exported, 105u) << "every page, not only the one shown";
}

// The item menu's choices, answered in turn.
struct Answers {
    // The menu's answers in turn, each taken from the front; when they run out the menu answers
    // nothing.
    std::vector<MenuChoice> choices;
    // The names a prompt answers in turn; a nullopt entry cancels that prompt.
    std::vector<std::optional<std::string>> names;
    void install() {
        dialogs::browse::questions().popup = [this](wxWindow*, const std::vector<MenuEntry>&) {
            if (choices.empty()) return std::optional<MenuChoice>();
            MenuChoice c = choices.front();
            choices.erase(choices.begin());
            return std::optional<MenuChoice>(c);
        };
        dialogs::browse::questions().prompt_text = [this](wxWindow*, const std::string&, const std::string&) {
            if (names.empty()) return std::optional<std::string>();
            auto n = names.front();
            names.erase(names.begin());
            return n;
        };
    }
};

TEST_F(BrowseDialog, ADirectoryStationCopiedAndPastedIntoCustomStations) {
    // Copy on a station, then Paste on Custom Stations; no prompt is needed.
    Answers answers{{MenuChoice{MenuChoice::Kind::CopyStation}, MenuChoice{MenuChoice::Kind::PasteStation}}, {}};
    answers.install();
    run([&] {
        Path station = open(by_country(), "Germany", "Welle 0");
        station.push_back(0);
        select(station);
        // The same menu event is sent twice; what it acts on is the row under the cursor at each
        // send.
        wxContextMenuEvent menu(wxEVT_CONTEXT_MENU, ctrl()->GetId());
        ctrl()->ProcessWindowEvent(menu);
        EXPECT_EQ(app()->message_text, "Copied Welle 0");
        select({3});
        ctrl()->ProcessWindowEvent(menu);
        EXPECT_EQ(app()->message_text, "Pasted Welle 0 into Custom Stations");
        // Custom Stations' label now counts the pasted station.
        EXPECT_EQ(text({3}), "Custom Stations 1") << "the library rows rebuilt after the choice";
    });
    const Collection* custom = app()->library.collection("custom");
    ASSERT_TRUE(custom);
    // The pasted station keeps its directory id.
    EXPECT_EQ(test::ids(custom->stations), (std::vector<std::string>{"rb:de0"}));
}

TEST_F(BrowseDialog, LibraryFoldersMadeAndRenamedFromTheMenu) {
    {
        auto a = app();
        a->library.collections.push_back(Collection{"col:rock", "Rock", {test::st("a")}, {}});
    }
    // New Folder takes "Live", the first Rename takes "Stone", and the second Rename gets nullopt
    // and is cancelled.
    Answers answers{{MenuChoice{MenuChoice::Kind::NewFolder}, MenuChoice{MenuChoice::Kind::Rename},
                     MenuChoice{MenuChoice::Kind::Rename}},
                    {"Live", "Stone", std::nullopt}};
    answers.install();
    run([&] {
        Path rock = *find(open({}, "Collections", "Rock 1"), "Rock 1");
        select(rock);
        wxContextMenuEvent menu(wxEVT_CONTEXT_MENU, ctrl()->GetId());
        ctrl()->ProcessWindowEvent(menu);  // New Folder "Live"
        // The new folder shows only once Rock is opened, where it appears with a count of 0.
        ctrl()->Expand(item(rock));
        EXPECT_TRUE(test::run_until([&] { return find(rock, "Live 0").has_value(); }, 10s))
            << ::testing::PrintToString(texts(rock));
        ctrl()->ProcessWindowEvent(menu);  // Rename to "Stone"
        EXPECT_EQ(text(rock), "Stone 1") << "the same row, renamed";
        ctrl()->ProcessWindowEvent(menu);  // Rename cancelled
        // A cancelled rename leaves the name as it was.
        EXPECT_EQ(text(rock), "Stone 1");
    });
    const Collection* c = app()->library.collection("col:rock");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Stone");
    ASSERT_EQ(c->folders.size(), 1u);
    EXPECT_EQ(c->folders[0].name, "Live");
    // The rename is in the saved library file.
    EXPECT_NE(read_file(data_dir / "library.json").find("\"Stone\""), std::string::npos);
}

TEST_F(BrowseDialog, ARightClickMovesTheCursorToTheRowAndItsMenuActsOnIt) {
    {
        auto a = app();
        a->library.collections.push_back(Collection{"col:rock", "Rock", {test::st("a")}, {}});
        a->library.collections.push_back(Collection{"col:jazz", "Jazz", {test::st("b")}, {}});
    }
    int shown = 0;
    Path at_menu;
    dialogs::browse::questions().popup = [&](wxWindow*, const std::vector<MenuEntry>&) {
        ++shown;
        // The cursor at the moment the menu shows, to prove that the right-click moved it there
        // first.
        at_menu = cursor();
        return std::optional<MenuChoice>(MenuChoice{MenuChoice::Kind::Rename});
    };
    dialogs::browse::questions().prompt_text = [](wxWindow*, const std::string&, const std::string&) {
        return std::optional<std::string>("Blues");
    };
    run([&] {
        // The dialog must be on screen before a real click can land on a row.
        ASSERT_TRUE(test::run_until([&] { return dialog()->IsShownOnScreen(); }, 5s));
        Path collections = open({}, "Collections", "Rock 1");
        Path rock = *find(collections, "Rock 1");
        Path jazz = *find(collections, "Jazz 1");
        select(rock);
        // Lets the work queued by opening the folder run before the cursor is checked.
        ASSERT_TRUE(test::handle_pending_events());  // the opened folder's work after it
        ASSERT_EQ(cursor(), rock);
        // Waits, for up to 60 s, until GTK has laid out the Jazz row where a click can reach it.
        ASSERT_TRUE(test::run_until([&] { return test::row_placed(*ctrl(), jazz); }, 60s)) << "then the click";
        ASSERT_TRUE(test::right_click_row(*ctrl(), jazz));
        EXPECT_TRUE(test::run_until([&] { return shown > 0; }, 5s));
        // Gives a second menu time to show, so shown == 1 really means one menu.
        test::run_for(300ms);  // time for a second menu, were there one
        EXPECT_EQ(at_menu, jazz) << "the cursor on Jazz while its menu shows";
        EXPECT_EQ(cursor(), jazz);
    });
    EXPECT_EQ(shown, 1);
    const Collection* jazz = app()->library.collection("col:jazz");
    const Collection* rock = app()->library.collection("col:rock");
    ASSERT_TRUE(jazz && rock);
    EXPECT_EQ(jazz->name, "Blues") << "the clicked row renamed";
    EXPECT_EQ(rock->name, "Rock");
}

// Reopening on a remembered station applies it as the current station but never plays it, even
// with play on move: opening the window is no move of the listener's. Their own move plays.
TEST_F(BrowseDialog, ReopeningOnAStationPlaysNothingTheListenersMoveDoes) {
    // Custom Stations is the first collection; its two stations make its label "Custom Stations
    // 2".
    app()->library.collections.front().stations = {test::st("custom:one", "Own One"),
                                                   test::st("custom:two", "Own Two")};
    run([&] {
        Path own = open({}, "Custom Stations 2", "Own One");
        // With play on move off, this only makes Own One current, and closing remembers it.
        select(*find(own, "Own One"));
    });
    // Switched on before reopening, so the test can see that reopening plays nothing, even with
    // play on move.
    app()->settings.play_on_move = true;
    run([&] {
        EXPECT_EQ(text(cursor()), "Own One");
        {
            auto a = app();
            ASSERT_TRUE(a->current_station);
            EXPECT_EQ(a->current_station->id, "custom:one");
            EXPECT_FALSE(a->tuner->current()) << "nothing plays when the window opens";
        }
        // A move of the listener's own plays the station, as play on move asks.
        select(*find(*find({}, "Custom Stations 2"), "Own Two"));
        auto a = app();
        ASSERT_TRUE(a->tuner->current());
        EXPECT_EQ(a->tuner->current()->id, "custom:two");
    });
}

TEST_F(BrowseDialog, HomeAndEndStayInALevelCtrlHomeAndCtrlEndReachTheTopLevelsEnds) {
    run([&] {
        // Home on the first row is consumed by the dialog, though the cursor cannot move.
        EXPECT_FALSE(key(WXK_HOME)) << "taken, though it changes nothing";
        EXPECT_EQ(cursor(), (Path{0}));
        // With Alt held, Home is passed on (skipped) rather than taken.
        EXPECT_TRUE(key(WXK_HOME, true)) << "Alt+Home goes on to the tree";
        Path country = by_country();
        select(*find(country, "France"));
        // End goes to the last row of the cursor's level, Germany among the two countries, and
        // makes no place current.
        key(WXK_END);
        EXPECT_EQ(cursor(), *find(country, "Germany")) << "the last of its level";
        EXPECT_EQ(app()->current_place, std::nullopt);
        // Ctrl+Home returns to the first top-level row.
        key(WXK_HOME, false, true);
        EXPECT_EQ(cursor(), (Path{0}));
        // The last top-level row is closed: the descent ends on it.
        key(WXK_END, false, true);
        EXPECT_EQ(cursor(), (Path{3}));
        // The row Ctrl+End lands on, Custom Stations, is applied as the current place.
        EXPECT_EQ(app()->current_place, LibraryLocation::in_collection("custom")) << "the selection applied";
    });
}

TEST_F(BrowseDialog, AMovedDirectoryFolderKeepsItsPlaceAfterARestart) {
    run([&] {
        // Alt+Down on Directories moves it below Networks, and the dialog consumes the key.
        EXPECT_FALSE(key(WXK_DOWN, true)) << "Alt+Down is the move's";
        EXPECT_EQ(texts({}), (std::vector<std::string>{"Networks", "Directories", "Collections", "Custom Stations 0"}));
        EXPECT_EQ(cursor(), (Path{1})) << "the moved folder stays selected";
        // The row is read again where the cursor lands; where it went is said.
        EXPECT_TRUE(test::run_until([&] { return heard("2 of 4"); }, 5s)) << ::testing::PrintToString(said());
        // Networks, now first, can go no higher: Alt+Up says "Already first".
        select({0});  // Networks
        key(WXK_UP, true);
        EXPECT_TRUE(test::run_until([&] { return heard("Already first"); }, 5s)) << ::testing::PrintToString(said());
    });
    // The top-level order is saved in settings.json under browse_order.
    EXPECT_NE(read_file(data_dir / "settings.json").find("browse_order"), std::string::npos);
    auto dir = data_dir;
    // A restart over the same data folder must show the moved order again.
    start_app(&dir);
    run([&] {
        EXPECT_EQ(texts({}), (std::vector<std::string>{"Networks", "Directories", "Collections", "Custom Stations 0"}));
    });
}

TEST_F(BrowseDialog, AMovedStationOfTheUsersOwnSaysWhereItWent) {
    // Rock holds a, b, c, so its label is "Rock 3".
    app()->library.collections.push_back(Collection{"col:rock", "Rock", {test::st("a"), test::st("b"), test::st("c")}, {}});
    run([&] {
        Path rock = open(open({}, "Collections", "Rock 3"), "Rock 3", "a");
        select(*find(rock, "b"));
        // Alt+Down moves b below c, to third of three.
        key(WXK_DOWN, true);
        EXPECT_EQ(texts(rock), (std::vector<std::string>{"a", "c", "b"}));
        EXPECT_EQ(text(cursor()), "b");
        EXPECT_TRUE(test::run_until([&] { return heard("3 of 3"); }, 5s)) << ::testing::PrintToString(said());
        // b is already last, so a second move only says so.
        key(WXK_DOWN, true);
        EXPECT_TRUE(test::run_until([&] { return heard("Already last"); }, 5s)) << ::testing::PrintToString(said());
        // The move changed the library's order, not only the tree's rows.
        EXPECT_EQ(test::ids(app()->library.collection("col:rock")->stations), (std::vector<std::string>{"a", "c", "b"}));
    });
}

TEST_F(BrowseDialog, DeleteRemovesOnlyTheUsersOwn) {
    {
        auto a = app();
        // Rock holds a, b, c plus a folder Deep with a and d: 3 + 2 = 5, hence the label "Rock 5".
        Collection rock{"col:rock", "Rock", {test::st("a"), test::st("b"), test::st("c")}, {}};
        rock.folders.push_back(Folder{"Deep", {test::st("a"), test::st("d")}, {}});
        a->library.collections.push_back(rock);
    }
    run([&] {
        Path country = by_country();
        Path station = open(country, "Germany", "Welle 0");
        station.push_back(0);
        select(station);
        ASSERT_EQ(cursor(), station);
        // A directory station cannot be deleted; the key is consumed and a message says why.
        EXPECT_FALSE(key(WXK_DELETE));
        EXPECT_EQ(app()->message_text, "Only your own stations can be deleted.");

        Path rock = *find(open({}, "Collections", "Rock 5"), "Rock 5");
        select(rock);
        key(WXK_DELETE);
        // A collection asks first, naming its station count; the fixture's No keeps it, so Custom
        // Stations and Rock are still the two collections.
        EXPECT_EQ(confirmed, (std::vector<std::string>{"Delete Rock and its 5 stations?"}));
        EXPECT_EQ(app()->library.collections.size(), 2u) << "answered No";

        ctrl()->Expand(item(rock));
        // Opened, Rock shows 4 children: its three stations and the Deep folder.
        ASSERT_TRUE(test::run_until([&] { return children(rock) == 4; }, 10s)) << children(rock);
        // {2, 0, 0} is Collections, then Rock, then its first child, a.
        select({2, 0, 0});
        ASSERT_EQ(text({2, 0, 0}), "a");
        key(WXK_DELETE);
        EXPECT_EQ(confirmed.size(), 1u) << "a station goes without a question";
        // Deleting a removed it both from Rock and from Deep: 5 - 2 = 3.
        EXPECT_EQ(text(rock), "Rock 3") << "both copies gone";
    });
    const Collection* rock = app()->library.collection("col:rock");
    ASSERT_TRUE(rock);
    EXPECT_EQ(test::ids(rock->all_stations()), (std::vector<std::string>{"b", "c", "d"}));
    // No station "a" remains in the saved library.
    EXPECT_EQ(read_file(data_dir / "library.json").find("\"a\""), std::string::npos);
}

// What a screen reader hears as folders are listed: "expanded" once as the user opens one and
// nothing more as its listing takes the Loading row's place (GTK closes a row that loses its last
// child, and the tree opened it again); a folder whose fetch fails closes once, saying why.
TEST_F(BrowseDialog, AFolderOpensOnceAndAFailedOneClosesOnce) {
    // The answers come after the folders have opened; nothing answers for genres.
    server.delay(countries, 300ms);
    // Radio Browser's tag listing, delayed; the server has no answer for it, so By Genre's fetch
    // fails.
    server.delay("/json/tags?limit=200&order=stationcount&reverse=true&hidebroken=true", 300ms);
    run([&] {
        // Listens to what a screen reader would hear, as lines like "expanded:<row>",
        // "collapsed:<row>" and "focus:<row>"; it must report "ready" before anything is checked.
        test::FocusListener listener;
        ASSERT_TRUE(listener.started());
        ASSERT_TRUE(test::run_until([&] { return listener.saw("ready"); }, 30s)) << listener.errors;
        // Counts a line among those heard from `from` onward, so each step counts only its own
        // lines.
        auto count = [&](const std::string& line, std::size_t from) {
            const auto& lines = listener.all_lines();
            return std::count(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), line);
        };
        auto settle = [] { test::run_for(500ms); };  // the reader's events come a moment after
        auto heard_lines = [&] {
            std::string out;
            for (const auto& l : listener.all_lines()) out += l + "\n";
            return out;
        };
        // A reader hears of the row under the cursor, as the user opens it.
        auto open_here = [&](const Path& parent, const std::string& label) {
            auto p = find(parent, label);
            EXPECT_TRUE(p) << label;
            if (!p) return Path{};
            select(*p);
            return open(parent, label);
        };
        // The dialog gets the focus, so the listener hears its rows.
        test::focus_frame(dialog());
        // Both listings start with a folder, which takes the Loading row's place.
        std::size_t mark = listener.all_lines().size();
        Path dir = open({}, "Directories", "Radio Browser");
        Path rb = open(dir, "Radio Browser", "By Genre");
        Path country = open_here(rb, "By Country");
        ASSERT_TRUE(test::run_until([&] { return find(country, "Germany").has_value(); }, 5s));
        ASSERT_TRUE(test::run_until([&] { return count("expanded:By Country", mark) > 0; }, 10s))
            << heard_lines() << listener.errors;
        settle();
        EXPECT_EQ(texts(country), (std::vector<std::string>{"France", "Germany"}));
        EXPECT_TRUE(ctrl()->IsExpanded(item(country)));
        // Directories, opened with no cursor on it, and By Country, opened under the cursor, are
        // each heard as expanded once and never as collapsed.
        for (const std::string row : {"Directories", "By Country"}) {
            EXPECT_EQ(count("expanded:" + row, mark), 1) << row << "\n" << heard_lines();
            EXPECT_EQ(count("collapsed:" + row, mark), 0) << row << "\n" << heard_lines();
        }

        // The listener moves down onto its Loading row while it waits.
        mark = listener.all_lines().size();
        Path genre = open_here(rb, "By Genre");
        ASSERT_EQ(texts(genre), (std::vector<std::string>{"Loading"}));
        Path loading = genre;
        loading.push_back(0);
        // The cursor waits on the Loading row, the row that goes away when the fetch fails.
        select(loading);
        ASSERT_TRUE(test::run_until([&] { return count("collapsed:By Genre", mark) > 0; }, 10s))
            << heard_lines();
        settle();
        // The failed folder closes and keeps its Loading row, so it can be opened again.
        EXPECT_FALSE(ctrl()->IsExpanded(item(genre)));
        EXPECT_EQ(texts(genre), (std::vector<std::string>{"Loading"})) << "it can be opened again";
        EXPECT_EQ(count("collapsed:By Genre", mark), 1) << heard_lines();
        EXPECT_EQ(count("expanded:By Genre", mark), 1) << heard_lines();
        // The cursor goes from the Loading row up to the folder, not by way of a neighbour a
        // reader would read with its own state.
        const auto& lines = listener.all_lines();
        // From the mark onward, the reader's focus only ever lands on By Genre or on Loading.
        for (auto l = lines.begin() + static_cast<std::ptrdiff_t>(mark); l != lines.end(); ++l) {
            if (l->starts_with("focus:")) {
                EXPECT_TRUE(*l == "focus:By Genre" || *l == "focus:Loading") << heard_lines();
            }
        }
        const auto s = said();
        // The spoken failure begins with the folder's name.
        EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](const std::string& t) { return t.starts_with("By Genre failed: "); }))
            << ::testing::PrintToString(s);
    });
}

// Opening and closing folders, listed and not, by every key that does it (Shift and the arrows,
// + and -, Enter, Right and Left), in 20 rounds; after each, every cell is read as a screen
// reader walking the tree reads it (GTK aborts there when its rows and the model's have come
// apart) and the cells must be the rows the tree shows.
TEST_F(BrowseDialog, OpeningAndClosingNeverLeavesTheTreeAndTheModelApart) {
    // Icecast's listing is delayed, so some rounds act on a folder whose fetch is still open.
    server.delay("/yp.xml", 300ms);  // Icecast's list: refused, a little late
    // One own station, so that Custom Stations has a row and reads "Custom Stations 1".
    app()->library.collections.front().stations = {test::st("custom:own", "Own One")};
    struct Step {
        std::string row;  // where the cursor goes first
        // xdotool key names, separated by spaces, pressed in turn.
        std::string keys;
    };
    const std::vector<Step> rounds = {
        {"Directories", "shift+Right"},   // listed on opening
        {"Icecast", "Right"},
        {"All Stations", "Right"},             // not listed: Loading, then refused
        {"All Stations", "Right shift+Left"},  // closed before the answer
        {"All Stations", "Return Return"},
        {"All Stations", "plus minus"},
        {"All Stations", "Return"},
        {"Icecast", "Left"},  // listed
        {"Icecast", "plus"},
        {"Icecast", "minus"},
        {"Directories", "Left"},
        {"Directories", "Return"},
        {"Radio Browser", "shift+Right"},
        {"Directories", "Return"},  // Radio Browser open inside
        {"Directories", "Right"},
        {"By Genre", "Right"},
        {"Radio Browser", "asterisk"},  // GTK opens every row below, unasked
        {"Custom Stations 1", "plus"},
        {"Custom Stations 1", "Return"},
        {"Networks", "Right Left"},
    };
    run([&] {
        test::focus_frame(dialog());
        // The row with the text among the rows shown.
        auto locate = [&](const std::string& label) {
            std::optional<Path> found;
            // A lambda that is passed itself, so it can recurse.
            auto look = [&](auto& self, const Path& parent) -> void {
                for (int i = 0, n = children(parent); i < n && !found; ++i) {
                    Path p = parent;
                    p.push_back(i);
                    if (text(p) == label) found = p;
                    else if (ctrl()->IsExpanded(item(p))) self(self, p);
                }
            };
            look(look, {});
            return found;
        };
        for (std::size_t round = 0; round < rounds.size(); ++round) {
            const Step& step = rounds[round];
            SCOPED_TRACE("round " + std::to_string(round + 1) + ": " + step.keys + " on " + step.row);
            auto at = locate(step.row);
            ASSERT_TRUE(at);
            select(*at);
            // e.g. "Right shift+Left" becomes: key --clearmodifiers Right shift+Left.
            std::vector<std::string> args = {"key", "--clearmodifiers"};
            for (std::size_t from = 0, to; from < step.keys.size(); from = to + 1) {
                // find gives npos on the last name, and min clamps that to the string's end;
                // `from` then passes the end and the loop stops.
                to = std::min(step.keys.find(' ', from), step.keys.size());
                args.push_back(step.keys.substr(from, to - from));
            }
            // Real key presses through the X server, so GTK handles them as it would a user's.
            test::xdotool(args);
            // Every fetch answered and applied.
            test::run_for(100ms);
            // Both the bridge's pending replies and its waiting work must be zero before the cells
            // are read.
            ASSERT_TRUE(test::run_until(
                [&] {
                    auto a = app();
                    return a->bridge.pending() == 0 && a->bridge.waiting() == 0;
                },
                5s));
            test::run_for(100ms);
            const int cells = test::walk_cells(*ctrl());
            // The walk must read (rows shown + 1) × columns cells, e.g. 12 for 5 rows in 2
            // columns.
            EXPECT_EQ(cells, (test::rows_shown(*ctrl()) + 1) * static_cast<int>(ctrl()->GetColumnCount()));
        }
        const auto rb = locate("Radio Browser");
        ASSERT_TRUE(rb) << "Directories open again";
        // After 20 rounds Radio Browser is open again, as round 14 left it inside the reopened
        // Directories.
        EXPECT_TRUE(ctrl()->IsExpanded(item(*rb))) << "Radio Browser opened again as it was left";
        // By Genre, opened by the asterisk in round 17, was closed again by the rounds after it.
        EXPECT_FALSE(ctrl()->IsExpanded(item(*locate("By Genre")))) << "what GTK opened unasked closed again";
    });
}

}  // namespace
}  // namespace sm
