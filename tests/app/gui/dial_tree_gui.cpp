// The station tree under Xvfb with the AT-SPI bus: rows and texts, rebuilds that keep the
// user's place and open folders, the filter, code selections that move the GTK cursor without
// counting as a user's move, reveal, one model reset per rebuild at 20,000 stations, and the
// screen reader's focus following select_row (checked through AT-SPI by focus_listener.py).

#include "app/main_window/dial_tree.hpp"
#include "core/model/settings.hpp"

#include "tests/support/gtk_cursor.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/wx_env.hpp"

#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_for;
using test::run_until;
using test::st;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

Station with_info(Station s, std::string info) {
    s.info = std::move(info);
    return s;
}

// Fenwarble: two top stations, Rock (3 stations, Classic with 2 more), Jazz inside Music.
Library sample_library() {
    Library lib;
    Collection f{"col:f", "fenwarble", {}, {}};
    f.stations = {with_info(st("a", "Alpha"), "Jazz"), with_info(st("b", "Beta"), "beta")};
    f.folders = {Folder{"Rock", {st("r1", "Rock 1"), st("r2", "Rock 2"), with_info(st("r3", "Rock 3"), "Hits")},
                        {Folder{"Classic", {st("c1", "Classic 1"), with_info(st("c2", "Classic 2"), "classic")}, {}}}},
                 Folder{"Music", {}, {Folder{"Jazz", {with_info(st("a", "Alpha"), "Jazz")}, {}}}}};
    lib.collections.push_back(f);
    lib.collections.push_back(Collection{"col:o", "Other", {st("o1", "Other Rock")}, {}});
    return lib;
}

struct Fixture {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Tree");
    wxPanel* panel = new wxPanel(frame);
    wxTextCtrl* filter_box = new wxTextCtrl(panel, wxID_ANY);
    DialTree tree = DialTree::create(panel, "Stations");
    wxStaticText* message = new wxStaticText(panel, wxID_ANY, "msg");
    Library library = sample_library();
    Settings settings;
    std::string filter_text;
    int selected_events = 0;
    std::vector<std::size_t> activated;

    Fixture() {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(filter_box, 0, wxEXPAND);
        sizer->Add(tree.label);
        sizer->Add(tree.tree, 1, wxEXPAND);
        sizer->Add(message);
        panel->SetSizer(sizer);
        frame->SetSize(500, 700);
        tree.bind({.on_select = [this](std::size_t) { ++selected_events; },
                   .on_activate = [this](std::size_t i) { activated.push_back(i); }});
    }
    ~Fixture() { frame->Destroy(); }

    void rebuild() { dial_tree::rebuild(tree, {library, settings, filter_text}); }

    // Every row, indented by depth; "+" marks an open folder, "*" the selected row.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        wxDataViewItem sel = tree.tree->GetSelection();
        std::function<void(const std::vector<DialTreeModel::Row>&, int)> walk =
            [&](const auto& list, int depth) {
                for (const auto& r : list) {
                    wxDataViewItem item = DialTreeModel::item(&r);
                    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
                    line += r.text;
                    if (std::holds_alternative<FolderKey>(r.key.key) && tree.tree->IsExpanded(item)) line += " +";
                    if (item == sel) line += " *";
                    out.push_back(line);
                    walk(r.children, depth + 1);
                }
            };
        walk(tree.model->roots(), 0);
        return out;
    }

    wxDataViewItem folder_item(const FolderPath& path) const {
        for (const auto& f : tree.state->folder_items)
            if (f.path == path) return f.item;
        return {};
    }

    std::vector<int> cursor_path() const { return test::cursor_path(*tree.tree); }
};

// Gives the frame the X keyboard focus (no window manager runs); it may take a moment to map.
void focus_frame(wxFrame* frame) {
    auto xid = GDK_WINDOW_XID(gtk_widget_get_window(frame->GetHandle()));
    std::string cmd = "xdotool windowfocus --sync " + std::to_string(xid) + " 2>/dev/null";
    bool done = false;
    for (int i = 0; i < 50 && !done; ++i) {
        run_for(50ms);
        done = std::system(cmd.c_str()) == 0;
    }
    ASSERT_TRUE(done) << cmd;
}

TEST(DialTree, RowsTextsAndCounts) {
    Fixture f;
    f.rebuild();
    // A station whose info repeats its name or its folder shows the name only.
    EXPECT_EQ(f.rows(), (std::vector<std::string>{
                            "Alpha - Jazz *", "Beta", "Rock 5 +", "  Rock 1", "  Rock 2", "  Rock 3 - Hits",
                            "  Classic 2 +", "    Classic 1", "    Classic 2", "Music 1 +", "  Jazz 1 +", "    Alpha"}));
    EXPECT_EQ(f.tree.state->stations.size(), 8u);
    EXPECT_EQ(f.tree.state->station_items.size(), 8u);
    EXPECT_EQ(f.tree.state->folder_items.size(), 4u);
    EXPECT_EQ(f.selected_events, 0);

    // The filter: names only, any case, flat.
    f.filter_text = "ROCK";
    f.rebuild();
    // The kept index (Alpha's) has no row now: nothing is selected (the filter box selects the
    // first match itself).
    EXPECT_EQ(f.rows(), (std::vector<std::string>{"Rock 1", "Rock 2", "Rock 3 - Hits"}));
    f.filter_text = "nothing like it";
    f.rebuild();
    EXPECT_TRUE(f.rows().empty());
    f.filter_text.clear();

    // Every collection at once; so too when the collection to show is gone and there is no
    // Fenwarble (a first start offline), without a word to the setting.
    f.settings.main_list = std::string(dial_tree::all_playlists);
    f.rebuild();
    std::vector<std::string> all = f.rows();
    ASSERT_EQ(all.size(), 1u + 13u + 2u);  // Custom Stations, fenwarble, Other
    EXPECT_EQ(all[1], "fenwarble 8 +");
    EXPECT_EQ(all[all.size() - 2], "Other 1 +");
    EXPECT_EQ(all.back(), "  Other Rock");
    for (std::optional<std::string> main_list : {std::optional<std::string>("col:gone"), std::optional<std::string>()}) {
        f.settings.main_list = main_list;
        f.library.collections[1].name = "Not the default";
        f.rebuild();
        std::vector<std::string> fallback = f.rows();
        ASSERT_EQ(fallback.size(), all.size()) << main_list.value_or("no main_list");
        EXPECT_EQ(fallback[1], "Not the default 8 +");
        EXPECT_EQ(fallback.back(), "  Other Rock");
        EXPECT_EQ(f.tree.state->stations.size(), 9u);
        EXPECT_EQ(f.settings.main_list, main_list);
    }
    // A Fenwarble that comes (the starter list) is shown alone again.
    f.library.collections[1].name = "Fenwarble";
    f.rebuild();
    EXPECT_EQ(f.rows().front(), "Alpha - Jazz *");
    EXPECT_EQ(f.tree.state->stations.size(), 8u);
}

TEST(DialTree, RebuildKeepsTheUsersPlace) {
    Fixture f;
    f.rebuild();
    // The second copy of Alpha (index 7) stays selected across a rebuild.
    dial_tree::select_row(f.tree, 7, false);
    EXPECT_EQ(dial_tree::selected_index(f.tree), 7u);
    f.library.collections[1].stations.insert(f.library.collections[1].stations.begin(), st("n", "New"));
    f.rebuild();
    EXPECT_EQ(dial_tree::selected_index(f.tree), 8u);
    EXPECT_EQ(f.tree.state->stations[8].name, "Alpha");
    // One copy left: that copy.
    f.library.collections[1].stations.erase(f.library.collections[1].stations.begin() + 1);
    f.rebuild();
    EXPECT_EQ(dial_tree::selected_index(f.tree), 7u);
    EXPECT_EQ(f.tree.state->stations[7].name, "Alpha");
    // The station gone: the same index, or the last row when the list got shorter.
    dial_tree::select_row(f.tree, 2, false);
    f.library.collections[1].folders[0].stations.erase(f.library.collections[1].folders[0].stations.begin());
    f.rebuild();
    EXPECT_EQ(dial_tree::selected_index(f.tree), 2u);
    EXPECT_EQ(f.tree.state->stations[2].name, "Rock 2");
    dial_tree::select_row(f.tree, 6, false);
    f.library.collections[1].folders.pop_back();
    f.library.collections[1].stations.clear();
    f.rebuild();
    EXPECT_EQ(dial_tree::selected_index(f.tree), 3u);

    // A selected folder stays selected by its collection and path, even renamed.
    dial_tree::set_cursor(f.tree, f.folder_item({0, 0}));
    EXPECT_TRUE(dial_tree::folder_selected(f.tree));
    f.library.collections[1].folders[0].folders[0].name = "Baroque";
    f.rebuild();
    auto key = dial_tree::selected_key(f.tree);
    ASSERT_TRUE(key);
    EXPECT_EQ(std::get<FolderKey>(key->key).path_label, "Rock/Baroque");
    EXPECT_EQ(dial_tree::selection_location(f.tree, f.library, f.settings.main_list),
              LibraryLocation::in_collection("col:f", {0, 0}));
    // A pending folder wins over the selection.
    dial_tree::select_folder_later(f.tree, "col:f", {0});
    f.rebuild();
    EXPECT_EQ(std::get<FolderKey>(dial_tree::selected_key(f.tree)->key).path_label, "Rock");
    EXPECT_EQ(f.selected_events, 0);
}

TEST(DialTree, ClosedFoldersStayClosedUntilTheSettingChanges) {
    Fixture f;
    f.frame->Show();
    f.rebuild();
    f.tree.tree->Collapse(f.folder_item({0}));
    f.tree.tree->Collapse(f.folder_item({1, 0}));
    EXPECT_EQ(f.tree.state->toggled, (std::set<std::string>{"Rock", "Music/Jazz"}));
    f.rebuild();
    auto rows = f.rows();
    EXPECT_EQ(rows[2], "Rock 5");
    EXPECT_EQ(rows[6], "  Classic 2");  // under a closed row GTK cannot show it open
    EXPECT_EQ(rows[9], "Music 1 +");
    EXPECT_EQ(rows[10], "  Jazz 1");
    // Opening Rock by hand brings back Classic open, as it was; GTK counts no row twice (a
    // screen reader walking every cell reads each row once).
    f.tree.tree->Expand(f.folder_item({0}));
    run_for(50ms);
    EXPECT_EQ(f.rows()[6], "  Classic 2 +");
    EXPECT_EQ(test::walk_cells(*f.tree.tree), test::rows_shown(*f.tree.tree) + 1);
    EXPECT_EQ(f.tree.state->toggled, (std::set<std::string>{"Music/Jazz"}));

    // Selecting a station inside a closed folder opens it.
    dial_tree::select_row(f.tree, 7, false);
    EXPECT_EQ(f.rows()[10], "  Jazz 1 +");
    EXPECT_TRUE(f.tree.state->toggled.empty());

    // Turning the setting off forgets every choice: all closed (the selection at the top, as a
    // selected row inside a folder opens it); then the user opens one.
    dial_tree::select_row(f.tree, 0, false);
    f.settings.expand_dial_folders = false;
    f.rebuild();
    for (const auto& line : f.rows()) EXPECT_EQ(line.find('+'), std::string::npos) << line;
    f.tree.tree->Expand(f.folder_item({0}));
    EXPECT_EQ(f.tree.state->toggled, (std::set<std::string>{"Rock"}));
    f.rebuild();
    EXPECT_EQ(f.rows()[2], "Rock 5 +");
    f.settings.expand_dial_folders = true;
    f.rebuild();
    EXPECT_TRUE(f.tree.state->toggled.empty());
    EXPECT_EQ(f.rows()[9], "Music 1 +");
}

TEST(DialTree, CodeSelectionMovesTheCursorAndIsNoUsersMove) {
    Fixture f;
    f.frame->Show();
    ASSERT_TRUE(run_until([&] { return f.frame->IsShownOnScreen(); }, 5s));
    f.rebuild();
    f.tree.tree->Collapse(f.folder_item({0}));
    dial_tree::select_row(f.tree, 6, false);  // Classic 2, inside closed Rock
    EXPECT_EQ(f.cursor_path(), (std::vector<int>{2, 3, 1}));
    EXPECT_TRUE(f.tree.tree->IsExpanded(f.folder_item({0})));
    EXPECT_EQ(f.selected_events, 0);
    EXPECT_FALSE(f.tree.state->suppress_events);
    EXPECT_EQ(dial_tree::selection_location(f.tree, f.library, f.settings.main_list),
              LibraryLocation::in_collection("col:f", {0, 0}));
    dial_tree::select_row(f.tree, 0, false);
    EXPECT_EQ(dial_tree::selection_location(f.tree, f.library, f.settings.main_list),
              LibraryLocation::in_collection("col:f"));
    EXPECT_EQ(dial_tree::selected_station(f.tree, false, std::nullopt)->id, "a");
    EXPECT_EQ(dial_tree::selected_station(f.tree, true, st("cur"))->id, "cur");
    dial_tree::select_row(f.tree, 99, false);  // no such row: nothing moves
    EXPECT_EQ(dial_tree::selected_index(f.tree), 0u);

    // A user's move (Down on the focused tree) does reach the handler.
    focus_frame(f.frame);
    f.tree.tree->SetFocus();
    run_for(100ms);
    ASSERT_EQ(std::system("xdotool key --clearmodifiers Down"), 0);
    ASSERT_TRUE(run_until([&] { return f.selected_events == 1; }, 5s));
    EXPECT_EQ(dial_tree::selected_index(f.tree), 1u);
}

// Enter on a folder opens or closes it, as in every other tree of the program; on a station it
// is the station's.
TEST(DialTree, EnterOpensAndClosesAFolder) {
    Fixture f;
    f.frame->Show();
    ASSERT_TRUE(run_until([&] { return f.frame->IsShownOnScreen(); }, 5s));
    f.rebuild();
    const wxDataViewItem rock = f.folder_item({0});
    dial_tree::set_cursor(f.tree, rock);
    focus_frame(f.frame);
    f.tree.tree->SetFocus();
    ASSERT_TRUE(f.tree.tree->IsExpanded(rock));
    ASSERT_EQ(std::system("xdotool key --clearmodifiers Return"), 0);
    ASSERT_TRUE(run_until([&] { return !f.tree.tree->IsExpanded(rock); }, 5s)) << "Enter closes the open folder";
    EXPECT_EQ(f.tree.state->toggled.count("Rock"), 1u) << "and the tree remembers it closed";
    ASSERT_EQ(std::system("xdotool key --clearmodifiers Return"), 0);
    ASSERT_TRUE(run_until([&] { return f.tree.tree->IsExpanded(rock); }, 5s)) << "Enter opens it again";
    EXPECT_EQ(f.tree.state->toggled.count("Rock"), 0u);
    EXPECT_TRUE(f.activated.empty()) << "a folder plays nothing";

    dial_tree::select_row(f.tree, 1, false);
    ASSERT_EQ(std::system("xdotool key --clearmodifiers Return"), 0);
    ASSERT_TRUE(run_until([&] { return !f.activated.empty(); }, 5s));
    EXPECT_EQ(f.activated, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(f.tree.tree->IsExpanded(rock));
}

TEST(DialTree, RevealStation) {
    Fixture f;
    f.rebuild();
    bool pending = false;
    int saves = 0;
    dial_tree::RevealContext ctx{f.library, f.settings, f.filter_text, false, pending, f.filter_box, f.message,
                                 [&] { ++saves; }};
    // In no collection: false, nothing changes.
    EXPECT_FALSE(dial_tree::reveal_station(f.tree, ctx, st("nowhere")));
    EXPECT_EQ(dial_tree::selected_index(f.tree), 0u);
    // While a dialog is open: only the pending flag.
    ctx.modal_open = true;
    EXPECT_FALSE(dial_tree::reveal_station(f.tree, ctx, st("r2")));
    EXPECT_TRUE(pending);
    ctx.modal_open = false;
    // Shown: selected without a user's move.
    EXPECT_TRUE(dial_tree::reveal_station(f.tree, ctx, st("r2")));
    EXPECT_EQ(dial_tree::selected_index(f.tree), 3u);
    // Hidden by the filter: the filter, its box and the message line are cleared.
    f.filter_text = "classic";
    f.filter_box->ChangeValue("classic");
    f.rebuild();
    EXPECT_TRUE(dial_tree::reveal_station(f.tree, ctx, st("r1")));
    EXPECT_EQ(f.filter_text, "");
    EXPECT_TRUE(f.filter_box->GetValue().empty());
    EXPECT_TRUE(f.message->GetLabel().empty());
    EXPECT_EQ(dial_tree::selected_index(f.tree), 2u);
    EXPECT_EQ(f.rows().size(), 12u);
    // In another collection: the list switches to it and the settings are saved.
    EXPECT_TRUE(dial_tree::reveal_station(f.tree, ctx, st("o1")));
    EXPECT_EQ(f.settings.main_list, "col:o");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(f.tree.state->stations[*dial_tree::selected_index(f.tree)].id, "o1");
    EXPECT_EQ(f.selected_events, 0);
}

// A station just added is selected where the tree shows it, and only there.
TEST(DialTree, SelectStation) {
    Fixture f;
    f.rebuild();
    EXPECT_TRUE(dial_tree::select_station(f.tree, "r2"));
    EXPECT_EQ(dial_tree::selected_index(f.tree), 3u);
    EXPECT_EQ(f.cursor_path(), (std::vector<int>{2, 1}));
    EXPECT_FALSE(dial_tree::select_station(f.tree, "o1")) << "in another collection";
    f.filter_text = "classic";
    f.rebuild();
    EXPECT_FALSE(dial_tree::select_station(f.tree, "r1")) << "hidden by the filter";
    EXPECT_TRUE(dial_tree::select_station(f.tree, "c2"));
    EXPECT_EQ(f.tree.state->stations[*dial_tree::selected_index(f.tree)].id, "c2");
    EXPECT_EQ(f.selected_events, 0) << "no user's move: nothing plays";
}

// GTK's complaints (criticals and warnings) while it lives.
class GtkComplaints {
public:
    GtkComplaints()
        : id_(g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                [](const gchar*, GLogLevelFlags, const gchar* text, gpointer self) {
                                    static_cast<GtkComplaints*>(self)->said.emplace_back(text);
                                },
                                this)) {}
    ~GtkComplaints() { g_log_remove_handler("Gtk", id_); }
    GtkComplaints(const GtkComplaints&) = delete;
    GtkComplaints& operator=(const GtkComplaints&) = delete;
    std::vector<std::string> said;

private:
    guint id_;
};

// A refill takes away the rows code selected before it: typed on to no match, the filter once
// left wx a row to scroll to at the next idle turn, read after it was gone, and GTK was asked to
// scroll the empty tree.
TEST(DialTree, AFilterToNoMatchLeavesNothingToScrollTo) {
    GtkComplaints gtk;
    Fixture f;
    f.frame->Show();
    ASSERT_TRUE(run_until([&] { return f.frame->IsShownOnScreen(); }, 5s));
    f.rebuild();
    for (const char* text : {"rock", "rockzzz", "rock", ""}) {
        f.filter_text = text;
        f.rebuild();
        if (!f.tree.state->station_items.empty())  // as the filter selects its first match
            dial_tree::select_row(f.tree, f.tree.state->station_items.front().second, false);
        run_for(150ms);  // idle turns
        EXPECT_EQ(f.tree.model->roots().empty(), std::string(text) == "rockzzz") << text;
    }
    EXPECT_EQ(f.cursor_path(), (std::vector<int>{0})) << "the first row again";
    EXPECT_EQ(gtk.said, std::vector<std::string>{});
}

// A rebuild is one model reset whatever the size; the control reads each row a bounded number of
// times (counted, not timed).
TEST(DialTree, TwentyThousandStationsInOneReset) {
    Fixture f;
    f.frame->Show();
    ASSERT_TRUE(run_until([&] { return f.frame->IsShownOnScreen(); }, 5s));
    Collection& c = f.library.collections[1];
    c.stations.clear();
    c.folders.clear();
    for (int g = 0; g < 100; ++g) {
        Folder folder{"Group " + std::to_string(g), {}, {}};
        for (int i = 0; i < 150; ++i) folder.stations.push_back(st(test::numbered_id("s", g * 1000 + i)));
        c.folders.push_back(std::move(folder));
    }
    for (int i = 0; i < 5000; ++i) c.stations.push_back(st(test::numbered_id("top", i)));
    std::size_t rows = 20000 + 100;
    // GTK's accessible object of a tree is told of each row a fill adds; the first fill comes
    // before there is one, and the tree is named after it.
    std::size_t row_signals = 0;
    const guint children_changed = g_signal_lookup("children-changed", ATK_TYPE_OBJECT);
    const gulong hook = g_signal_add_emission_hook(
        children_changed, 0,
        +[](GSignalInvocationHint*, guint, const GValue*, gpointer count) -> gboolean {
            ++*static_cast<std::size_t*>(count);
            return TRUE;
        },
        &row_signals, nullptr);
    for (int round = 0; round < 2; ++round) {
        std::size_t before = f.tree.state->resets;
        auto started = std::chrono::steady_clock::now();
        f.rebuild();
        if (round == 0) {
            g_signal_remove_emission_hook(children_changed, hook);
            EXPECT_LT(row_signals, 100u);
            EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(f.tree.tree->GtkGetTreeView())), "Stations");
        }
        run_for(10ms);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("rebuild of %zu rows: %lld ms\n", rows, static_cast<long long>(took.count()));
        EXPECT_EQ(f.tree.state->resets, before + 1);
        EXPECT_EQ(f.tree.state->station_items.size(), 20000u);
        EXPECT_LE(f.tree.model->children_listed, 3 * rows);
    }
    dial_tree::select_row(f.tree, 19999, false);
    EXPECT_EQ(dial_tree::selected_index(f.tree), 19999u);
    EXPECT_EQ(f.cursor_path(), (std::vector<int>{5000 + 99, 149}));
}

// A row the cursor is put on before the window shows (as the program's first fill does) is in
// view once the window is shown, and the view moves only when the row would be out of view: the
// first station under its folder's row shows that row too.
TEST(DialTree, ARowChosenBeforeTheWindowShowsIsInViewOnceShown) {
    struct Case {
        std::size_t index;
        std::vector<int> cursor;
        bool from_top;  // the view has not moved
    };
    for (const Case& c : {Case{0, {0, 0}, true}, Case{19999, {99, 199}, false}}) {
        Fixture f;
        Collection& fen = f.library.collections[1];
        fen.stations.clear();
        fen.folders.clear();
        for (int g = 0; g < 100; ++g) {
            Folder folder{"Group " + std::to_string(g), {}, {}};
            for (int i = 0; i < 200; ++i) folder.stations.push_back(st(test::numbered_id("s", g * 1000 + i)));
            fen.folders.push_back(std::move(folder));
        }
        f.rebuild();
        dial_tree::select_row(f.tree, c.index, false);
        ASSERT_EQ(f.cursor_path(), c.cursor);
        f.frame->Show();
        GtkTreeView* view = GTK_TREE_VIEW(f.tree.tree->GtkGetTreeView());
        GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
        const wxDataViewItem item = f.tree.tree->GetSelection();
        // In view: the row's rectangle lies within the rectangle the tree shows.
        auto in_view = [&] {
            GtkTreeModel* model = gtk_tree_view_get_model(view);
            GtkTreeIter iter;
            if (!gtk_widget_get_mapped(GTK_WIDGET(view)) || !gtk_tree_model_get_iter_first(model, &iter)) return false;
            iter.user_data = item.GetID();
            GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
            GdkRectangle row{}, shown{};
            gtk_tree_view_get_background_area(view, path, nullptr, &row);
            gtk_tree_path_free(path);
            gtk_tree_view_get_visible_rect(view, &shown);
            int x = 0, y = 0;
            gtk_tree_view_convert_bin_window_to_tree_coords(view, row.x, row.y, &x, &y);
            return row.height > 0 && y >= shown.y && y + row.height <= shown.y + shown.height;
        };
        EXPECT_TRUE(run_until(in_view, 10s)) << c.index;
        run_for(100ms);
        EXPECT_TRUE(in_view()) << c.index;
        if (c.from_top) {
            EXPECT_EQ(gtk_adjustment_get_value(scroll), 0.0) << "the folder's row scrolled away";
        }
        EXPECT_EQ(f.cursor_path(), c.cursor);
    }
}

// Rows of one height in a column of a set width, so that GTK measures no row before drawing; the
// width still shows the widest name whole, at any depth, and follows the rows at each rebuild.
TEST(DialTree, FixedRowsStillShowTheWidestNameWhole) {
    Fixture f;
    f.frame->Show();
    ASSERT_TRUE(run_until([&] { return f.frame->IsShownOnScreen(); }, 5s));
    GtkTreeView* view = GTK_TREE_VIEW(f.tree.tree->GtkGetTreeView());
    EXPECT_TRUE(gtk_tree_view_get_fixed_height_mode(view));
    GtkTreeModel* model = gtk_tree_view_get_model(view);

    // Far wider than the window, so the column's width is its own and not the view's.
    const std::string wide(90, 'W');
    struct Case {
        const char* where;
        std::vector<std::size_t> folders;  // the path to the folder holding the long name
    };
    for (const Case& c : {Case{"top level", {}}, Case{"two folders down", {0, 0}}}) {
        f.library = sample_library();
        Collection& fen = *std::ranges::find(f.library.collections, "col:f", &Collection::id);
        // More rows than are measured: the long one must be among those picked.
        for (int i = 0; i < 40; ++i) fen.stations.push_back(st(test::numbered_id("filler", i)));
        Station long_one = st("long", wide + " " + c.where);
        if (c.folders.empty())
            fen.stations.push_back(long_one);
        else
            fen.folders[c.folders[0]].folders[c.folders[1]].stations.push_back(long_one);
        f.rebuild();

        const DialTreeModel::Row* row = nullptr;
        for (const auto& [item, i] : f.tree.state->station_items)
            if (f.tree.state->stations[i].id == "long") row = DialTreeModel::row(item);
        ASSERT_NE(row, nullptr) << c.where;
        GtkTreeIter iter;
        ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &iter));
        iter.user_data = DialTreeModel::item(row).GetID();
        GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
        EXPECT_EQ(gtk_tree_path_get_depth(path), static_cast<int>(c.folders.size()) + 1) << c.where;
        gtk_tree_path_free(path);

        // The column takes its new width at a later frame, late on a loaded machine: wait for it.
        test::CellRoom room;
        EXPECT_TRUE(run_until(
            [&] {
                room = test::cell_room(*f.tree.tree, DialTreeModel::item(row));
                return room.needed > 0 && room.given >= room.needed;
            },
            60s))
            << c.where;
        EXPECT_GT(room.needed, 600) << c.where;
        EXPECT_GE(room.given, room.needed) << c.where;
    }
}

// GTK walks a level's rows once per fill: 20,000 stations in one list take a step each, through
// the model's own next-sibling link (wx's would search the list for every row), and the walk
// meets the rows in the model's order. Another tree of wx's class keeps wx's own walk.
TEST(DialTree, GtkWalksTwentyThousandRowsInOneStepEach) {
    Fixture f;
    f.frame->Show();
    ASSERT_TRUE(run_until([&] { return f.frame->IsShownOnScreen(); }, 5s));
    Collection& c = f.library.collections[1];
    c.stations.clear();
    c.folders = {Folder{"Group", {st("g1", "In group 1"), st("g2", "In group 2")}, {}}};
    for (int i = 0; i < 20000; ++i) c.stations.push_back(st(test::numbered_id("s", i)));
    f.tree.model->siblings_walked = 0;
    f.rebuild();
    run_for(10ms);
    const std::size_t rows = 20000 + 1 + 2;
    EXPECT_GE(f.tree.model->siblings_walked, 20000u);
    EXPECT_LE(f.tree.model->siblings_walked, 3 * rows);

    // GTK's own view of the rows, walked with its iterators, against the model's.
    const std::vector<std::string> seen = test::texts_walked(*f.tree.tree);
    std::vector<std::string> expected;
    std::function<void(const std::vector<DialTreeModel::Row>&)> list = [&](const auto& rs) {
        for (const auto& r : rs) {
            expected.push_back(r.text);
            list(r.children);
        }
    };
    list(f.tree.model->roots());
    EXPECT_EQ(seen.size(), rows);
    EXPECT_EQ(seen, expected);

    auto* other = new wxDataViewTreeCtrl(f.panel, wxID_ANY);
    for (const char* name : {"one", "two", "three"}) other->AppendItem(wxDataViewItem(), name);
    GtkTreeModel* other_model = gtk_tree_view_get_model(GTK_TREE_VIEW(other->GtkGetTreeView()));
    std::vector<std::string> names;
    GtkTreeIter it;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(other_model, &it));
    do {
        names.push_back(other->GetItemText(wxDataViewItem(it.user_data)).ToStdString());
    } while (gtk_tree_model_iter_next(other_model, &it));
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"}));
}

// The screen reader's focus follows selections made by code.
struct Listener {
    pid_t pid = -1;
    int to_child = -1, from_child = -1;
    std::string buffer;
    std::vector<std::string> lines;

    explicit Listener(const std::string& program_name) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string script = std::string(SM_SOURCE_DIR) + "/tests/app/gui/focus_listener.py";
        const char* argv[] = {"/usr/bin/python3", script.c_str(), program_name.c_str(), nullptr};
        if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_child = in[1];
        from_child = out[0];
        ::fcntl(from_child, F_SETFL, O_NONBLOCK);
    }
    ~Listener() {
        if (to_child >= 0) ::close(to_child);  // its input ends: it stops
        if (pid > 0) {
            for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) ::usleep(50000);
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        if (from_child >= 0) ::close(from_child);
    }
    void poll() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(from_child, buf, sizeof buf)) > 0) buffer.append(buf, static_cast<std::size_t>(n));
        for (std::size_t at; (at = buffer.find('\n')) != std::string::npos; buffer.erase(0, at + 1))
            lines.push_back(buffer.substr(0, at));
    }
    bool saw(const std::string& line) {
        poll();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST(DialTree, ScreenReaderFocusFollowsSelectRow) {
    Fixture f;
    f.frame->Show();
    ASSERT_TRUE(run_until([&] { return f.frame->IsShownOnScreen(); }, 5s));
    f.rebuild();
    f.tree.tree->Collapse(f.folder_item({0}));
    focus_frame(f.frame);
    f.tree.tree->SetFocus();
    run_for(200ms);

    Listener listener(g_get_prgname());
    ASSERT_GT(listener.pid, 0);
    ASSERT_TRUE(run_until([&] { return listener.saw("ready"); }, 30s)) << listener.buffer;
    EXPECT_TRUE(listener.saw("tree:Stations"));

    // The program learns of the listener's registration a moment after the listener says so:
    // the first moves are repeated until the listener is heard.
    bool heard = false;
    for (int i = 0; i < 20 && !heard; ++i) {
        dial_tree::select_row(f.tree, 0, false);
        dial_tree::select_row(f.tree, 3, false);  // Rock 2, inside the closed folder
        heard = run_until([&] { return listener.saw("focus:Rock 2"); }, 500ms);
    }
    EXPECT_TRUE(heard) << listener.lines.size();
    dial_tree::select_row(f.tree, 6, false);
    EXPECT_TRUE(run_until([&] { return listener.saw("focus:Classic 2"); }, 10s));
    EXPECT_EQ(f.selected_events, 0);
}

}  // namespace
}  // namespace sm
