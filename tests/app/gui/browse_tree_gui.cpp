// The Browse rows mirrored into a wxDataViewCtrl, checked on the GtkTreeView underneath (what
// a screen reader reads): expanders of folders never listed, "Loading" then the listing, a
// level kept or rebuilt, texts with station counts, the selection and cursor, and no event
// reaching the dialog's handlers from its own changes.

#include "app/dialogs/browse_tree.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <wx/frame.h>

#include "tests/support/gtk_cursor.hpp"
#include "tests/support/wx_env.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using dialogs::BrowseTree;
using dialogs::BrowseTreeModel;

// Registering the environment makes gtest set up wx before any test here; the pointer itself is
// never read, hence the attribute.
[[maybe_unused]] auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// The station's name equals its id, so the tree text of a station row is just its id, e.g. "one"
// for st("one").
Station st(const std::string& id) {
    Station s;
    s.id = id;
    s.name = id;
    s.url = "http://127.0.0.1/" + id;
    return s;
}

// The library puts one station in the first collection, which shows as "Custom Stations 1". It
// also appends "Rock" with two stations and an empty folder, so Rock reads "Rock 2" with three
// children, and the folder reads "Empty 0".
struct Tree : ::testing::Test {
    Library lib = [] {
        Library l;
        l.collections.front().stations = {st("custom:1")};
        l.collections.push_back(Collection{"col:rock", "Rock", {st("a"), st("b")}, {Folder{"Empty", {}, {}}}});
        return l;
    }();
    std::shared_ptr<BrowseModel> model =
        std::make_shared<BrowseModel>(BrowseModel::build(sources::root_folders(), lib, {}));
    // The frame and control are owned by wx; destroying the frame in TearDown takes the control
    // with it.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Browse");
    wxDataViewCtrl* ctrl = new wxDataViewCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(400, 400),
                                              wxDV_SINGLE | wxDV_NO_HEADER);
    std::unique_ptr<BrowseTree> tree;
    int handler_events = 0;  // events that would reach the dialog's handlers

    // The tree is built before the handlers are bound, and the view is filled only after binding,
    // so any event from filling it must be stopped by the guard.
    void SetUp() override {
        tree = std::make_unique<BrowseTree>(ctrl, model);
        // As the dialog binds them: its own changes must not get through the guard.
        ctrl->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) {
            if (!tree->guarded()) ++handler_events;
        });
        // This stands in for the dialog's expand handler: it expands the row in the model, then
        // re-syncs both the row's children and the level holding the row.
        ctrl->Bind(wxEVT_DATAVIEW_ITEM_EXPANDING, [this](wxDataViewEvent& e) {
            if (tree->guarded()) return;
            ++handler_events;
            // row_of yields an optional; it is dereferenced on the assumption that every item in
            // this control belongs to the model.
            auto row = *BrowseTreeModel::row_of(e.GetItem());
            model->expand(row);
            tree->sync_children(row);
            tree->sync_children(model->rows[row].parent);
        });
        frame->Show();
        // The selection is restored to empty, the whole tree is mirrored from the root, and 50ms
        // of pumping lets GTK draw it.
        model->restore({});
        tree->sync_subtree(std::nullopt);
        tree->show_selection();
        test::run_for(50ms);
        // GTK reports the first selection of a new view once it is drawn, outside any guard;
        // the dialog applies its selection itself when it opens.
        handler_events = 0;
    }
    // The BrowseTree is released before the frame, so it never outlives the control it drives.
    void TearDown() override {
        tree.reset();
        frame->Destroy();
    }

    GtkTreeModel* gtk_model() { return gtk_tree_view_get_model(GTK_TREE_VIEW(ctrl->GtkGetTreeView())); }
    // The GTK iterator of a top-level row by position, then down by positions.
    GtkTreeIter at(std::vector<int> path) {
        // Indices descend level by level: {2, 0} is the first child of the third top-level row
        // (Collections, then Rock). A bad path fails the expectation and returns a zeroed
        // iterator.
        GtkTreePath* p = gtk_tree_path_new();
        for (int i : path) gtk_tree_path_append_index(p, i);
        GtkTreeIter iter{};
        EXPECT_TRUE(gtk_tree_model_get_iter(gtk_model(), &iter, p));
        gtk_tree_path_free(p);
        return iter;
    }
    int children(std::vector<int> path) {
        if (path.empty()) return gtk_tree_model_iter_n_children(gtk_model(), nullptr);
        GtkTreeIter iter = at(path);
        return gtk_tree_model_iter_n_children(gtk_model(), &iter);
    }
    bool expander(std::vector<int> path) {
        GtkTreeIter iter = at(path);
        // GTK draws an expander only where this reports a child.
        return gtk_tree_model_iter_has_child(gtk_model(), &iter);
    }
    std::string text(std::vector<int> path) {
        GtkTreeIter iter = at(path);
        // The GTK iterator's user_data is the wx item id, which row_of maps back to a model row;
        // the text is then read through the wx model's column 0.
        auto row = BrowseTreeModel::row_of(wxDataViewItem(iter.user_data));
        wxVariant v;
        ctrl->GetModel()->GetValue(v, BrowseTreeModel::item_of(*row), 0);
        return v.GetString().utf8_string();
    }
    std::vector<int> cursor() { return test::cursor_path(*ctrl); }
};

TEST_F(Tree, TopLevelTextsAndExpanders) {
    // The four top-level rows are Directories, Networks (index 1), Collections and Custom
    // Stations.
    ASSERT_EQ(children({}), 4);
    EXPECT_EQ(text({0}), "Directories");
    EXPECT_EQ(text({2}), "Collections");
    EXPECT_EQ(text({3}), "Custom Stations 1");
    EXPECT_TRUE(expander({0})) << "a folder never listed can be expanded";
    EXPECT_TRUE(expander({2}));
    // Expanding through the control goes through the bound expanding handler, as a user's click
    // would.
    ctrl->Expand(BrowseTreeModel::item_of(model->collections_row));
    test::run_for(20ms);
    EXPECT_EQ(text({2, 0}), "Rock 2");
    ctrl->Expand(BrowseTreeModel::item_of(model->children_of(model->collections_row)[0]));
    test::run_for(20ms);
    EXPECT_EQ(children({2, 0}), 3);
    EXPECT_FALSE(expander({2, 0, 2})) << "a folder listed empty cannot";
    EXPECT_EQ(text({2, 0, 2}), "Empty 0");
}

TEST_F(Tree, ExpandingFetchesThenTheListingTakesThePlaceholdersRow) {
    // roots[0] is Directories; expanding it starts a fetch, so a single "Loading" row appears and
    // the handler counts one event.
    RowIndex dir = model->roots[0];
    ctrl->Expand(BrowseTreeModel::item_of(dir));
    ASSERT_TRUE(test::run_until([&] { return children({0}) == 1; }, 2s));
    EXPECT_EQ(text({0, 0}), "Loading");
    EXPECT_EQ(handler_events, 1);
    RowIndex placeholder = model->children_of(dir)[0];
    // The placeholder is selected so the test can check that the reply's first row takes its
    // index, its selection and the cursor.
    model->selected = placeholder;
    tree->show_selection();
    EXPECT_EQ(cursor(), (std::vector<int>{0, 0}));

    // The ticket matches the pending request for this order and direction; on_reply with it
    // replaces the placeholder with three stations.
    auto t = *model->ticket(dir, StationOrder::Clicks, true);
    model->on_reply(t, StationOrder::Clicks, true, Rows{BrowseItem::station(st("one")),
                                                        BrowseItem::station(st("two")),
                                                        BrowseItem::station(st("three"))});
    // The top level is re-synced as well, since the Directories row itself may change once it is
    // listed.
    tree->sync_children(dir);
    tree->sync_children(std::nullopt);
    tree->show_selection();
    test::run_for(20ms);
    ASSERT_EQ(children({0}), 3);
    EXPECT_EQ(text({0, 0}), "one");
    EXPECT_EQ(text({0, 2}), "three");
    EXPECT_EQ(model->selected, placeholder);
    EXPECT_EQ(ctrl->GetSelection(), BrowseTreeModel::item_of(placeholder));
    EXPECT_EQ(cursor(), (std::vector<int>{0, 0}));
    EXPECT_TRUE(ctrl->IsExpanded(BrowseTreeModel::item_of(dir)));
    EXPECT_EQ(handler_events, 1) << "the tree's own changes raise nothing the dialog handles";
}

TEST_F(Tree, ALibraryEditChangesTextsInPlace) {
    RowIndex rock = model->children_of(model->collections_row)[0];
    // The model's expanded marks are set directly, and expand_marked opens the matching rows in
    // the view without raising events.
    model->rows[model->collections_row].kind.folder()->expanded = true;
    model->rows[rock].kind.folder()->expanded = true;
    tree->expand_marked(std::nullopt);
    test::run_for(20ms);
    ASSERT_EQ(children({2, 0}), 3);
    GtkTreeIter before = at({2, 0});
    // After the rename and the removal, the refresh must update Rock's row in place. The same
    // user_data shows that the item was not replaced.
    lib.collection("col:rock")->name = "Stone";
    lib.collection("col:rock")->stations.pop_back();
    model->refresh_library_roots(lib.collections);
    tree->sync_subtree(model->collections_row);
    test::run_for(20ms);
    EXPECT_EQ(text({2, 0}), "Stone 1");
    EXPECT_EQ(children({2, 0}), 2);
    EXPECT_EQ(at({2, 0}).user_data, before.user_data) << "the same row and item";
    EXPECT_TRUE(ctrl->IsExpanded(BrowseTreeModel::item_of(rock)));
}

TEST_F(Tree, CollapsedByTheDialogStaysMarkedAndOpensAgain) {
    RowIndex coll = model->collections_row;
    model->rows[coll].kind.folder()->expanded = true;
    tree->expand_marked(std::nullopt);
    ASSERT_TRUE(ctrl->IsExpanded(BrowseTreeModel::item_of(coll)));
    // collapse closes only the view and leaves the model's mark, so a later expand_marked reopens
    // the folder, all under the guard.
    tree->collapse(coll);
    EXPECT_FALSE(ctrl->IsExpanded(BrowseTreeModel::item_of(coll)));
    EXPECT_TRUE(model->rows[coll].kind.folder()->expanded);
    tree->expand_marked(std::nullopt);
    EXPECT_TRUE(ctrl->IsExpanded(BrowseTreeModel::item_of(coll)));
    EXPECT_EQ(handler_events, 0);
}

TEST_F(Tree, AReorderedLevelIsRebuilt) {
    SavedFolderOrder saved;
    // Moving Networks up swaps it ahead of Directories, so the top level is rebuilt and the cursor
    // follows the selection to {0}.
    model->selected = model->roots[1];  // Networks
    ASSERT_EQ(model->move_folder(lib, saved, true).kind, MoveOutcome::Kind::Directory);
    tree->sync_children(std::nullopt);
    tree->show_selection();
    test::run_for(20ms);
    EXPECT_EQ(text({0}), "Networks");
    EXPECT_EQ(text({1}), "Directories");
    EXPECT_EQ(cursor(), (std::vector<int>{0}));
    EXPECT_EQ(handler_events, 0);
}

}  // namespace
}  // namespace sm
