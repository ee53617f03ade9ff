// Left and Right in every tree: open, close and move between parent and children.

#include "app/controls/tree_keys.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace sm::tree_keys {
namespace {

struct PathHolder {
    GtkTreePath* path = nullptr;
    PathHolder() = default;
    explicit PathHolder(GtkTreePath* p) : path(p) {}
    PathHolder(const PathHolder&) = delete;
    PathHolder& operator=(const PathHolder&) = delete;
    ~PathHolder() {
        if (path) gtk_tree_path_free(path);
    }
};

// The row under the keyboard's cursor, as GTK has it.
struct CursorRow {
    GtkTreeView* view = nullptr;
    GtkTreeModel* model = nullptr;
    PathHolder at;
    bool folder = false;  // has rows below it
    bool open = false;

    explicit CursorRow(wxDataViewCtrl& tree)
        : view(GTK_TREE_VIEW(tree.GtkGetTreeView())), model(gtk_tree_view_get_model(view)) {
        gtk_tree_view_get_cursor(view, &at.path, nullptr);
        GtkTreeIter iter;
        if (!found() || !gtk_tree_model_get_iter(model, &iter, at.path)) {
            if (at.path) gtk_tree_path_free(std::exchange(at.path, nullptr));
            return;
        }
        folder = gtk_tree_model_iter_has_child(model, &iter);
        open = folder && gtk_tree_view_row_expanded(view, at.path);
    }
    bool found() const { return model && at.path; }
    // GTK's own opening and closing, as a click on the expander: the tree's handlers run.
    void open_it() const { gtk_tree_view_expand_row(view, at.path, FALSE); }
    void close_it() const { gtk_tree_view_collapse_row(view, at.path); }
    // Moves the cursor as the arrow keys do: the row is selected and the selection event reaches
    // the tree's handler as the listener's move.
    void move_to(GtkTreePath* path) const {
        gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
        gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
    }
};

// "+" and "-" typed: taken as characters, before a tree's type-ahead would take them.
bool on_char(wxDataViewCtrl& tree, const wxKeyEvent& event) {
    const auto c = event.GetUnicodeKey();
    if ((c != '+' && c != '-') || event.ControlDown() || event.AltDown()) return false;
    CursorRow row(tree);
    if (!row.found() || !row.folder) return false;
    if (c == '+' && !row.open) row.open_it();
    if (c == '-' && row.open) row.close_it();
    return true;
}

}  // namespace

bool handle(wxDataViewCtrl& tree, const wxKeyEvent& event) {
    if (event.GetEventType() == wxEVT_CHAR) return on_char(tree, event);
    const int code = event.GetKeyCode();
    const bool right = code == WXK_RIGHT || code == WXK_NUMPAD_RIGHT;
    const bool left = code == WXK_LEFT || code == WXK_NUMPAD_LEFT;
    if (!right && !left) return false;
    if (event.ControlDown() || event.RawControlDown() || event.AltDown() || event.MetaDown()) return false;
    CursorRow row(tree);
    if (!row.found()) return false;

    // GTK's Shift and the arrows open every row below too, without asking the tree first (a
    // directory's every folder fetched at once): here they open and close the one row.
    if (event.ShiftDown()) {
        if (right && row.folder && !row.open) row.open_it();
        if (left && row.open) row.close_it();
        return true;
    }
    if (right) {
        if (!row.folder) return false;
        if (!row.open) {
            row.open_it();
            return true;
        }
        GtkTreeIter iter, child;
        if (gtk_tree_model_get_iter(row.model, &iter, row.at.path) &&
            gtk_tree_model_iter_children(row.model, &child, &iter)) {
            PathHolder first(gtk_tree_model_get_path(row.model, &child));
            if (first.path) row.move_to(first.path);
        }
        return true;
    }
    if (row.open) {
        row.close_it();
        return true;
    }
    if (gtk_tree_path_get_depth(row.at.path) < 2) return false;
    PathHolder parent(gtk_tree_path_copy(row.at.path));
    gtk_tree_path_up(parent.path);
    row.move_to(parent.path);
    return true;
}

}  // namespace sm::tree_keys
