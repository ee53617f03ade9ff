/*
 * Both functions reach through wx to the GTK tree view inside a wxDataViewCtrl and call GTK and
 * ATK on it directly.
 */
#include "app/gtk_access.hpp"

#include <gtk/gtk.h>

namespace sm::gtk_access {

void set_name(wxDataViewCtrl* control, const std::string& label) {
    std::string name;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // A trailing '&' has no character after it and is kept; "A&&B" gives "A&B", and "&Play"
        // gives "Play".
        if (label[i] == '&' && i + 1 < label.size()) ++i;  // "&&" is a shown "&"
        name += label[i];
    }
    atk_object_set_name(gtk_widget_get_accessible(control->GtkGetTreeView()), name.c_str());
}

void set_cursor(wxDataViewCtrl* control, const wxDataViewItem& item) {
    if (!item.IsOk()) return;
    GtkTreeView* view = GTK_TREE_VIEW(control->GtkGetTreeView());
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    // The first iterator proves the model has rows and gives a valid iterator to fill in; an empty
    // model ends here.
    if (!model || !gtk_tree_model_get_iter_first(model, &iter)) return;
    // wx's GTK model keeps the item's id in the iterator.
    iter.user_data = item.GetID();
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    if (!path) return;
    // A path deeper than one has a parent; its ancestors are expanded so the row is shown before
    // the cursor moves to it.
    if (gtk_tree_path_get_depth(path) > 1) {
        GtkTreePath* parent = gtk_tree_path_copy(path);
        gtk_tree_path_up(parent);
        gtk_tree_view_expand_to_path(view, parent);
        gtk_tree_path_free(parent);
    }
    gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
}

}  // namespace sm::gtk_access
