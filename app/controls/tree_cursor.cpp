// Moving the GTK cursor of a tree from code, so that a screen reader follows the selection.

#include "app/controls/tree_cursor.hpp"

#include <wx/listbox.h>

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

// ---- the cursor of a tree whose window is not active
//
// A screen reader speaks the row a tree's cursor comes to, and it handles events a moment late:
// a cursor moved while its window waits to be active again (a dialog over it, or one just gone)
// is spoken before the window, and then again with it. Such a move selects the row alone; the
// cursor follows once the window is active and has been spoken.

constexpr const char* owed_key = "sm-cursor-owed";
constexpr const char* watched_key = "sm-cursor-watched";
constexpr const char* was_active_key = "sm-was-active";
// A list's column to focus with its cursor (below).
constexpr const char* focus_column_key = "sm-focus-column";

bool owes(GtkTreeView* view) { return g_object_get_data(G_OBJECT(view), owed_key) != nullptr; }
void set_owed(GtkTreeView* view, bool owed) {
    g_object_set_data(G_OBJECT(view), owed_key, owed ? GINT_TO_POINTER(1) : nullptr);
}

void place_cursor(GtkTreeView* view, GtkTreePath* path) {
    set_owed(view, false);
    GtkTreeViewColumn* column = static_cast<GtkTreeViewColumn*>(g_object_get_data(G_OBJECT(view), focus_column_key));
    gtk_tree_view_set_cursor(view, path, column, FALSE);
}

// The owed cursor on the selected row. The selection stays as it is, so nobody hears of a change.
gboolean place_owed_cursor(gpointer data) {
    auto* view = GTK_TREE_VIEW(data);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (owes(view) && gtk_widget_get_realized(GTK_WIDGET(view)) &&
        gtk_tree_selection_get_selected(selection, &model, &iter)) {
        GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
        GtkTreePath* cursor = nullptr;
        gtk_tree_view_get_cursor(view, &cursor, nullptr);
        // GTK puts a cursor on the selected row itself when the tree takes the focus.
        if (!cursor || gtk_tree_path_compare(cursor, path) != 0) {
            const guint changed = g_signal_lookup("changed", GTK_TYPE_TREE_SELECTION);
            g_signal_handlers_block_matched(selection, G_SIGNAL_MATCH_ID, changed, 0, nullptr, nullptr, nullptr);
            place_cursor(view, path);
            g_signal_handlers_unblock_matched(selection, G_SIGNAL_MATCH_ID, changed, 0, nullptr, nullptr, nullptr);
        }
        if (cursor) gtk_tree_path_free(cursor);
        gtk_tree_path_free(path);
    }
    set_owed(view, false);
    g_object_unref(view);
    return G_SOURCE_REMOVE;
}

void on_active_changed(GObject* window, GParamSpec*, gpointer view) {
    if (!gtk_window_is_active(GTK_WINDOW(window))) return;
    g_object_set_data(window, was_active_key, GINT_TO_POINTER(1));
    // After the window's own events, which the reader speaks first.
    if (owes(GTK_TREE_VIEW(view))) g_idle_add(place_owed_cursor, g_object_ref(view));
}

// True when the cursor has to wait: the window was active before and is not now.
bool window_away(GtkTreeView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!GTK_IS_WINDOW(top)) return false;
    if (!g_object_get_data(G_OBJECT(view), watched_key)) {
        g_object_set_data(G_OBJECT(view), watched_key, GINT_TO_POINTER(1));
        g_signal_connect_object(top, "notify::is-active", G_CALLBACK(on_active_changed), view, GConnectFlags(0));
        if (gtk_window_is_active(GTK_WINDOW(top))) g_object_set_data(G_OBJECT(top), was_active_key, GINT_TO_POINTER(1));
    }
    return !gtk_window_is_active(GTK_WINDOW(top)) && g_object_get_data(G_OBJECT(top), was_active_key);
}

// The cursor, or while the window is away the selection alone, on the row; scrolled into view.
void put_cursor(GtkTreeView* view, GtkTreePath* path) {
    if (window_away(view)) {
        GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
        gtk_tree_selection_unselect_all(selection);
        gtk_tree_selection_select_path(selection, path);
        set_owed(view, true);
    } else {
        place_cursor(view, path);
    }
    gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
}

}  // namespace

bool cursor_owed(wxDataViewCtrl& tree) { return owes(GTK_TREE_VIEW(tree.GtkGetTreeView())); }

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
    put_cursor(view, path);
    gtk_tree_path_free(path);
    return true;
}

void children_changed(wxDataViewCtrl& tree, const std::vector<wxDataViewItem>& items) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree.GtkGetTreeView()));
    GtkTreeIter iter;
    if (!model || !gtk_tree_model_get_iter_first(model, &iter)) return;
    for (const auto& item : items) {
        iter.user_data = item.GetID();  // as select_row_gtk
        GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
        if (!path) continue;
        gtk_tree_model_row_has_child_toggled(model, path, &iter);
        gtk_tree_path_free(path);
    }
}

bool select_list_row(wxListBox& list, int row) {
    if (row < 0 || static_cast<unsigned>(row) >= list.GetCount()) return false;
    auto* view = GTK_TREE_VIEW(list.GetConnectWidget());
    // GTK gives a tree a column to focus only when it takes the focus shown: a list focused
    // before its window showed has a cursor row without one, which is no row a reader lands on.
    if (GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0))
        g_object_set_data(G_OBJECT(view), focus_column_key, column);
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    put_cursor(view, path);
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
