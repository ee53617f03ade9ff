#pragma once
// A tree's rows as GTK has them (what a screen reader follows), each named by its path of
// child positions from the top: where the keyboard cursor stands, and the row at a path.
// Header only: the test support library does not link the GUI.

#include <gtk/gtk.h>
#include <wx/dataview.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace sm::test {

// The row at the path; not Ok when there is none.
inline wxDataViewItem item_at(wxDataViewCtrl& tree, const std::vector<int>& path) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree.GtkGetTreeView()));
    GtkTreePath* p = gtk_tree_path_new();
    for (int i : path) gtk_tree_path_append_index(p, i);
    GtkTreeIter iter;
    const bool ok = gtk_tree_model_get_iter(model, &iter, p);
    gtk_tree_path_free(p);
    return ok ? wxDataViewItem(iter.user_data) : wxDataViewItem();
}

// The first column's text of the row at the path; "<none>" when there is no row.
inline std::string text_at(wxDataViewCtrl& tree, const std::vector<int>& path) {
    auto item = item_at(tree, path);
    if (!item.IsOk()) return "<none>";
    wxVariant v;
    tree.GetModel()->GetValue(v, item, 0);
    return v.GetString().utf8_string();
}

// Where the keyboard cursor stands; empty when there is no cursor.
inline std::vector<int> cursor_path(wxDataViewCtrl& tree) {
    GtkTreePath* p = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(tree.GtkGetTreeView()), &p, nullptr);
    std::vector<int> out;
    if (!p) return out;
    int depth = 0;
    int* idx = gtk_tree_path_get_indices_with_depth(p, &depth);
    out.assign(idx, idx + depth);
    gtk_tree_path_free(p);
    return out;
}

// Reads every cell of the tree's accessible table, as a screen reader walking it does (GTK
// aborts here when its rows and the model's have come apart), and gives their number: a row of
// column headers, then one cell a column for every row shown.
inline int walk_cells(wxDataViewCtrl& tree) {
    AtkObject* table = gtk_widget_get_accessible(tree.GtkGetTreeView());
    const int n = atk_object_get_n_accessible_children(table);
    for (int i = 0; i < n; ++i) {
        if (AtkObject* cell = atk_object_ref_accessible_child(table, i)) {
            (void)atk_object_get_name(cell);
            g_object_unref(cell);
        }
    }
    return n;
}

// The rows the tree shows as its model has them: every top row, and the rows of each open row
// at any depth.
inline int rows_shown(wxDataViewCtrl& tree) {
    GtkTreeView* view = GTK_TREE_VIEW(tree.GtkGetTreeView());
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    auto count = [&](auto& self, GtkTreeIter* parent) -> int {
        GtkTreeIter it;
        if (!gtk_tree_model_iter_children(model, &it, parent)) return 0;
        int n = 0;
        do {
            ++n;
            GtkTreePath* p = gtk_tree_model_get_path(model, &it);
            if (gtk_tree_view_row_expanded(view, p)) n += self(self, &it);
            gtk_tree_path_free(p);
        } while (gtk_tree_model_iter_next(model, &it));
        return n;
    };
    return count(count, nullptr);
}

// Every row's text in the order GTK's own iterators walk them, the contents of closed rows too.
inline std::vector<std::string> texts_walked(wxDataViewCtrl& tree) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree.GtkGetTreeView()));
    std::vector<std::string> out;
    std::function<void(GtkTreeIter*)> walk = [&](GtkTreeIter* parent) {
        GtkTreeIter it;
        if (!gtk_tree_model_iter_children(model, &it, parent)) return;
        do {
            wxVariant v;
            tree.GetModel()->GetValue(v, wxDataViewItem(it.user_data), 0);
            out.push_back(v.GetString().utf8_string());
            walk(&it);
        } while (gtk_tree_model_iter_next(model, &it));
    };
    walk(nullptr);
    return out;
}

// The width GTK gives the row's text in the first column, past the indent of its level, and
// the width the text needs there: it shows whole when the first is at least the second.
struct CellRoom {
    int given = 0;
    int needed = 0;
};
inline CellRoom cell_room(wxDataViewCtrl& tree, const wxDataViewItem& item) {
    GtkTreeView* view = GTK_TREE_VIEW(tree.GtkGetTreeView());
    GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    CellRoom room;
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter_first(model, &iter)) return room;
    iter.user_data = item.GetID();  // wx's GTK model keeps the item's id in the iterator
    gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    if (!cells) return room;
    gint minimum = 0;
    gtk_cell_renderer_get_preferred_width(GTK_CELL_RENDERER(cells->data), GTK_WIDGET(view), &minimum, &room.needed);
    g_list_free(cells);
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    GdkRectangle area{};
    gtk_tree_view_get_cell_area(view, path, column, &area);
    gtk_tree_path_free(path);
    room.given = area.width;
    return room;
}

// Whether GTK has laid the row out where a click on it lands: the view is on screen, the row
// lies within the part of it drawn, and the row GTK finds at the middle of the row's cell is the
// row itself. Late on a loaded machine: wait for it before a click.
inline bool row_placed(wxDataViewCtrl& tree, const std::vector<int>& path) {
    GtkTreeView* view = GTK_TREE_VIEW(tree.GtkGetTreeView());
    GdkWindow* bin = gtk_tree_view_get_bin_window(view);
    if (!gtk_widget_get_mapped(GTK_WIDGET(view)) || !bin || !gdk_window_is_viewable(bin)) return false;
    GtkTreePath* p = gtk_tree_path_new();
    for (int i : path) gtk_tree_path_append_index(p, i);
    GdkRectangle cell{};
    gtk_tree_view_get_cell_area(view, p, nullptr, &cell);
    bool placed = cell.height > 0 && cell.y >= 0 && cell.y + cell.height <= gdk_window_get_height(bin);
    if (placed) {
        GtkTreePath* at = nullptr;
        placed = gtk_tree_view_get_path_at_pos(view, cell.x + 10, cell.y + cell.height / 2, &at, nullptr, nullptr,
                                               nullptr) &&
                 gtk_tree_path_compare(at, p) == 0;
        if (at) gtk_tree_path_free(at);
    }
    gtk_tree_path_free(p);
    return placed;
}

// Right-clicks the row at the path with xdotool, as a user's mouse does; false when the click
// could not be sent.
inline bool right_click_row(wxDataViewCtrl& tree, const std::vector<int>& path) {
    GtkTreeView* view = GTK_TREE_VIEW(tree.GtkGetTreeView());
    GtkTreePath* p = gtk_tree_path_new();
    for (int i : path) gtk_tree_path_append_index(p, i);
    GdkRectangle cell;
    gtk_tree_view_get_cell_area(view, p, nullptr, &cell);
    gtk_tree_path_free(p);
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_tree_view_get_bin_window(view), &x, &y);
    const std::string click = "xdotool mousemove --sync " + std::to_string(x + cell.x + 10) + " " +
                              std::to_string(y + cell.y + cell.height / 2) + " click 3";
    return std::system(click.c_str()) == 0;
}

}  // namespace sm::test
