// Moving the GTK cursor of a tree from code, so that a screen reader follows the selection.

#include "app/controls/tree_cursor.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace sm::tree_cursor {
namespace {

struct FastTree {
    GtkTreeView* view;
    std::function<void*(void*)> next;
};

std::vector<FastTree>& fast_trees() {
    static std::vector<FastTree> trees;
    return trees;
}

gboolean (*wx_iter_next)(GtkTreeModel*, GtkTreeIter*) = nullptr;

// Every model of wx's class goes through here; only the registered trees' take the short way.
gboolean iter_next(GtkTreeModel* model, GtkTreeIter* iter) {
    for (const FastTree& t : fast_trees()) {
        if (gtk_tree_view_get_model(t.view) != model) continue;
        if (!iter->user_data) return FALSE;  // no row: wx's answer too
        void* next = t.next(iter->user_data);
        if (!next) return FALSE;
        iter->user_data = next;  // the stamp stays the model's
        return TRUE;
    }
    return wx_iter_next(model, iter);
}

void forget_tree(GtkWidget* view, gpointer) {
    auto& trees = fast_trees();
    std::erase_if(trees, [&](const FastTree& t) { return GTK_WIDGET(t.view) == view; });
}

}  // namespace

void set_next_sibling(wxDataViewCtrl& tree, std::function<void*(void*)> next) {
    GtkTreeView* view = GTK_TREE_VIEW(tree.GtkGetTreeView());
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    if (!model) return;
    GtkTreeModelIface* iface = GTK_TREE_MODEL_GET_IFACE(model);
    if (iface->iter_next != iter_next) {
        wx_iter_next = iface->iter_next;
        iface->iter_next = iter_next;
    }
    fast_trees().push_back({view, std::move(next)});
    g_signal_connect(view, "destroy", G_CALLBACK(forget_tree), nullptr);
}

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

void headers_out_of_tab_order(wxDataViewCtrl& tree) {
    // wx makes its columns clickable again after this; each is kept unclickable as it does.
    const auto unclickable = +[](GtkTreeViewColumn* column) {
        if (gtk_tree_view_column_get_clickable(column)) gtk_tree_view_column_set_clickable(column, FALSE);
        if (GtkWidget* button = gtk_tree_view_column_get_button(column)) gtk_widget_set_can_focus(button, FALSE);
    };
    GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(tree.GtkGetTreeView()));
    for (GList* c = columns; c; c = c->next) {
        auto* column = GTK_TREE_VIEW_COLUMN(c->data);
        unclickable(column);
        g_signal_connect(column, "notify::clickable",
                         G_CALLBACK(+[](GtkTreeViewColumn* col, GParamSpec*, gpointer fix) {
                             reinterpret_cast<void (*)(GtkTreeViewColumn*)>(fix)(col);
                         }),
                         reinterpret_cast<gpointer>(unclickable));
    }
    g_list_free(columns);
}

void set_accessible_name(wxDataViewCtrl& tree, const std::string& name) {
    if (AtkObject* accessible = gtk_widget_get_accessible(tree.GtkGetTreeView()))
        atk_object_set_name(accessible, name.c_str());
}

void use_fixed_rows(wxDataViewCtrl& tree) {
    GtkTreeView* view = GTK_TREE_VIEW(tree.GtkGetTreeView());
    for (unsigned int i = 0; i < tree.GetColumnCount(); ++i) {
        auto* column = GTK_TREE_VIEW_COLUMN(tree.GetColumn(i)->GetGtkHandle());
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    }
    fit_column(tree, {});
    gtk_tree_view_set_fixed_height_mode(view, TRUE);
}

void WidestTexts::offer(std::string_view text, int depth) {
    const std::size_t score = text.size() + 4 * static_cast<std::size_t>(depth);
    if (best_.size() >= kept && score <= best_.front().score) return;
    best_.push_back({score, text, depth});
    std::push_heap(best_.begin(), best_.end(), std::greater<>());
    if (best_.size() > kept) {
        std::pop_heap(best_.begin(), best_.end(), std::greater<>());
        best_.pop_back();
    }
}

std::vector<std::pair<std::string_view, int>> WidestTexts::texts() const {
    std::vector<std::pair<std::string_view, int>> out;
    out.reserve(best_.size());
    for (const Candidate& c : best_) out.emplace_back(c.text, c.depth);
    return out;
}

void fit_column(wxDataViewCtrl& tree, std::span<const std::pair<std::string_view, int>> texts) {
    if (tree.GetColumnCount() == 0) return;
    GtkWidget* view = tree.GtkGetTreeView();
    gint expander = 16, separator = 4;
    gtk_widget_style_get(view, "expander-size", &expander, "horizontal-separator", &separator, nullptr);
    // GTK indents a row by an expander (plus its padding) for each level, the top one included.
    const int step = expander + 4 + separator;
    int width = 0;
    for (const auto& [text, depth] : texts) {
        const int w = tree.GetTextExtent(wxString::FromUTF8(text.data(), text.size())).GetWidth();
        width = std::max(width, w + (depth + 1) * step);
    }
    // The cell's own padding and the focus line around it, with a margin.
    width += 2 * separator + 16;
    auto* column = GTK_TREE_VIEW_COLUMN(tree.GetColumn(0)->GetGtkHandle());
    if (gtk_tree_view_column_get_fixed_width(column) != width) gtk_tree_view_column_set_fixed_width(column, width);
}

}  // namespace sm::tree_cursor
