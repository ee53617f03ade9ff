#pragma once
// Where a tree's keyboard cursor stands as GTK has it (what a screen reader follows): the row's
// path of child positions from the top; empty when there is no cursor. Header only: the test
// support library does not link the GUI.

#include <gtk/gtk.h>
#include <wx/dataview.h>

#include <vector>

namespace sm::test {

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

}  // namespace sm::test
