// Moving the GTK cursor of a tree from code, so that a screen reader follows the selection.

#include "app/controls/tree_cursor.hpp"

#include <gtk/gtk.h>

namespace sm::tree_cursor {

bool select_row_gtk(wxDataViewCtrl& tree, const wxDataViewItem& item) {
    if (!item.IsOk()) return false;
    GtkTreeView* view = GTK_TREE_VIEW(tree.GtkGetTreeView());
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    if (!model || !gtk_tree_model_get_iter_first(model, &iter)) return false;
    // wx's GTK model keeps the item's id in the iterator; the first iterator gives the stamp.
    iter.user_data = item.GetID();
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    if (!path) return false;
    if (gtk_tree_path_get_depth(path) > 1) {
        GtkTreePath* parent = gtk_tree_path_copy(path);
        gtk_tree_path_up(parent);
        gtk_tree_view_expand_to_path(view, parent);
        gtk_tree_path_free(parent);
    }
    gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
    return true;
}

void set_accessible_name(wxDataViewCtrl& tree, const std::string& name) {
    if (AtkObject* accessible = gtk_widget_get_accessible(tree.GtkGetTreeView()))
        atk_object_set_name(accessible, name.c_str());
}

}  // namespace sm::tree_cursor
