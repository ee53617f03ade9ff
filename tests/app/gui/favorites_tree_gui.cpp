// The Favorites tree under Xvfb: what a screen reader gets of it through GTK's accessibility
// objects (its name, the row its cursor is on, the row the focus moves to), which folders a
// fill opens, the rebuilding guard around the selection events a fill raises, and what GTK
// reads of a large fill (the Collections dialog's tree is the same view).

#include "app/dialogs/favorites_tree.hpp"
#include "app/controls/tree_cursor.hpp"

#include "tests/support/favorites.hpp"
#include "tests/support/gtk_cursor.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/wx_env.hpp"

#include <wx/frame.h>
#include <wx/sizer.h>

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_for;
using test::run_until;
namespace fav = dialogs::favorites;
using fav::FavoriteKey;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// A frame holding the tree, destroyed with the test.
class FavoritesTreeGui : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Favorites tree test", wxDefaultPosition, wxSize(400, 500));
        tree = std::make_unique<fav::FavoritesTree>(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(tree->control(), 1, wxEXPAND | wxALL, 5);
        frame->SetSizer(sizer);
        frame->Show();
        view = GTK_TREE_VIEW(tree->control()->GtkGetTreeView());
        accessible = gtk_widget_get_accessible(GTK_WIDGET(view));
        run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }, 5s);
    }

    void TearDown() override {
        tree.reset();
        frame->Destroy();
        run_for(50ms);
    }

    // The row the GTK cursor is on, as "3:2:0".
    std::string cursor() const {
        GtkTreePath* path = nullptr;
        gtk_tree_view_get_cursor(view, &path, nullptr);
        if (!path) return "";
        gchar* text = gtk_tree_path_to_string(path);
        std::string out = text;
        g_free(text);
        gtk_tree_path_free(path);
        return out;
    }

    bool row_open(const char* path_text) const {
        GtkTreePath* path = gtk_tree_path_new_from_string(path_text);
        const bool open = gtk_tree_view_row_expanded(view, path);
        gtk_tree_path_free(path);
        return open;
    }

    std::optional<std::string> selected_label() const {
        const auto node = tree->selected();
        if (!node) return std::nullopt;
        return tree->model().tree().labels[*node];
    }

    wxFrame* frame = nullptr;
    std::unique_ptr<fav::FavoritesTree> tree;
    GtkTreeView* view = nullptr;
    AtkObject* accessible = nullptr;
    Library lib = test::sample_favorites();
};

TEST_F(FavoritesTreeGui, ATreeTableNamedFavorites) {
    EXPECT_STREQ(atk_object_get_name(accessible), "Favorites");
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_TREE_TABLE);
    tree->fill(lib, std::nullopt);
    EXPECT_EQ(tree->selected(), std::nullopt);
    // Rows: A, B, C, Rock, Jazz, Empty at the top.
    EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr), 6);
}

TEST_F(FavoritesTreeGui, AFillPutsTheCursorOnTheKeyedNodeWithItsFoldersOpen) {
    struct Case {
        std::optional<FavoriteKey> key;
        std::string cursor;
        std::optional<std::string> selected;
        std::vector<const char*> open, closed;
    } cases[] = {
        {FavoriteKey::station_id("A"), "0", "A", {}, {"3", "4"}},
        {FavoriteKey::station_id("I1"), "3:2:0", "I1", {"3", "3:2"}, {"4"}},
        {FavoriteKey::station({1}, 0), "4:0", "J1", {"4"}, {}},
        {FavoriteKey::folder({0, 0}), "3:2", "Indie", {"3"}, {}},
    };
    for (const auto& c : cases) {
        tree->expanded.clear();
        tree->fill(lib, c.key);
        EXPECT_EQ(cursor(), c.cursor) << c.cursor;
        EXPECT_EQ(selected_label(), c.selected) << c.cursor;
        for (const char* p : c.open) EXPECT_TRUE(row_open(p)) << c.cursor << " " << p;
        for (const char* p : c.closed) EXPECT_FALSE(row_open(p)) << c.cursor << " " << p;
    }
}

TEST_F(FavoritesTreeGui, OpenFoldersAreRememberedAcrossFills) {
    tree->fill(lib, std::nullopt);
    tree->control()->Expand(fav::TreeModel::item_of(8));  // Jazz
    run_until([&] { return tree->expanded.contains("1"); }, 10s);
    EXPECT_EQ(tree->expanded, (std::set<std::string>{"1"}));
    tree->fill(lib, FavoriteKey::station_id("I1"));
    EXPECT_TRUE(row_open("4"));
    // The fill's own opening is remembered too.
    EXPECT_EQ(tree->expanded, (std::set<std::string>{"0", "0/0", "1"}));
    tree->control()->Collapse(fav::TreeModel::item_of(8));
    run_until([&] { return !tree->expanded.contains("1"); }, 10s);
    tree->fill(lib, std::nullopt);
    EXPECT_FALSE(row_open("4"));
    EXPECT_TRUE(row_open("3"));
}

TEST_F(FavoritesTreeGui, SelectionEventsOfAFillFindRebuildingSet) {
    std::vector<bool> seen;  // `rebuilding` at each selection event
    tree->control()->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [&](wxDataViewEvent&) {
        seen.push_back(tree->rebuilding);
    });
    tree->fill(lib, FavoriteKey::station_id("R2"));
    run_for(50ms);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen, std::vector<bool>(seen.size(), true));
    EXPECT_FALSE(tree->rebuilding);
    // A move by the user (or type-ahead) is not guarded.
    seen.clear();
    tree->select(0);
    run_for(50ms);
    EXPECT_EQ(seen, std::vector<bool>{false});
    EXPECT_EQ(selected_label(), "A");
}

// Orca reads the row the tree view's accessible reports as its active descendant.
TEST_F(FavoritesTreeGui, TheReadersFocusFollowsASelectionFromCode) {
    std::vector<std::string> active;
    auto on_active = +[](AtkObject*, gpointer child, gpointer data) {
        auto* names = static_cast<std::vector<std::string>*>(data);
        const char* name = child ? atk_object_get_name(ATK_OBJECT(child)) : nullptr;
        names->push_back(name ? name : "");
    };
    const gulong handler =
        g_signal_connect(accessible, "active-descendant-changed", G_CALLBACK(on_active), &active);
    tree->fill(lib, std::nullopt);
    gtk_window_present(GTK_WINDOW(frame->GetHandle()));
    tree->control()->SetFocus();
    ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(GTK_WIDGET(view)); }, 5s));

    active.clear();
    tree->fill(lib, FavoriteKey::station_id("I1"));
    EXPECT_TRUE(run_until([&] { return !active.empty() && active.back() == "I1"; }, 10s))
        << (active.empty() ? "no event" : active.back());
    active.clear();
    tree->select(8);  // Jazz
    EXPECT_TRUE(run_until([&] { return !active.empty() && active.back() == "Jazz"; }, 10s))
        << (active.empty() ? "no event" : active.back());
    // wx's own selection call moves nothing a reader sees.
    active.clear();
    tree->control()->Select(fav::TreeModel::item_of(0));
    run_for(100ms);
    EXPECT_TRUE(active.empty());
    g_signal_handler_disconnect(accessible, handler);
}

// Counts GTK's reads of one model's values, through the entry every model of wx's class shares.
class ValueReads {
public:
    explicit ValueReads(GtkTreeModel* model) : iface_(GTK_TREE_MODEL_GET_IFACE(model)) {
        watched = model;
        count = 0;
        wx_get_value = iface_->get_value;
        iface_->get_value = counted;
    }
    ~ValueReads() {
        iface_->get_value = wx_get_value;
        watched = nullptr;
    }
    ValueReads(const ValueReads&) = delete;
    ValueReads& operator=(const ValueReads&) = delete;

    static inline std::size_t count = 0;

private:
    static void counted(GtkTreeModel* model, GtkTreeIter* iter, gint column, GValue* value) {
        if (model == watched) ++count;
        wx_get_value(model, iter, column, value);
    }
    static inline GtkTreeModel* watched = nullptr;
    static inline void (*wx_get_value)(GtkTreeModel*, GtkTreeIter*, gint, GValue*) = nullptr;
    GtkTreeModelIface* iface_;
};

// 40 folders of 100 stations, every one open, and a long name two levels down: GTK reads the
// texts of the rows it draws, not of every row (a column sizing itself measured them all before
// the first drawing), walks the rows in the tree's own order, and the column still shows the
// long name whole.
TEST_F(FavoritesTreeGui, ALargeFillIsReadOnlyWhereDrawnAndWalkedInTheTreesOrder) {
    Library big;
    const std::string wide(90, 'W');
    for (int f = 0; f < 40; ++f) {
        Folder folder{"Folder " + std::to_string(f), {}, {}};
        for (int s = 0; s < 100; ++s) folder.stations.push_back(test::st(test::numbered_id("s", f * 100 + s)));
        big.fav_folders.push_back(std::move(folder));
        tree->expanded.insert(std::to_string(f));
    }
    big.fav_folders[20].folders.push_back(Folder{"Deep", {test::st("long", wide)}, {}});
    const std::size_t rows = 40 * 101 + 2;

    // The long name's room; the reads this look makes are its own, not GTK's, and not counted.
    const auto long_room = [&] {
        const std::size_t before = ValueReads::count;
        const test::CellRoom room =
            test::cell_room(*tree->control(), fav::TreeModel::item_of(*tree->selected()));
        ValueReads::count = before;
        return room;
    };
    std::size_t reads = 0;
    {
        ValueReads counting(gtk_tree_view_get_model(view));
        tree->fill(big, FavoriteKey::station_id("long"));
        ASSERT_EQ(selected_label(), wide);
        // The column takes its new width at a later frame, which a loaded machine may draw long
        // after GTK last had an event pending: wait for the width itself.
        EXPECT_TRUE(run_until(
            [&] {
                const test::CellRoom room = long_room();
                return room.needed > 0 && room.given >= room.needed;
            },
            60s));
        // Then until GTK has nothing left to do: a column that sizes itself measures rows when idle.
        for (int i = 0; i < 100000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
        reads = ValueReads::count;
    }
    EXPECT_LT(reads, rows / 10);

    const auto& shown = tree->model().tree();
    ASSERT_EQ(shown.labels.size(), rows);
    std::vector<std::string> in_order;
    auto list = [&](auto& self, const std::vector<std::size_t>& level) -> void {
        for (std::size_t n : level) {
            in_order.push_back(shown.labels[n]);
            self(self, shown.children[n]);
        }
    };
    list(list, shown.top);
    EXPECT_EQ(test::texts_walked(*tree->control()), in_order);

    const test::CellRoom room = long_room();
    EXPECT_GT(room.needed, 600);
    EXPECT_GE(room.given, room.needed);
}

}  // namespace
}  // namespace sm
