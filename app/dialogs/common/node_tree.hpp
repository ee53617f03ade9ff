#pragma once
// The tree control of the library dialogs: a wxDataViewCtrl (a GTK tree view, which a screen
// reader can walk) over a tree of numbered rows made afresh by every fill. A fill is one model
// reset; the rows it opens are opened parents first, and the row it names is selected through
// the GTK cursor, so that the reader follows. Opened and closed rows are remembered by key
// while the dialog lives. GUI thread only.
//
// `Tree` holds the rows of one fill: `labels`, `parents` (none at the top), `children`, `top`,
// `open` (rows shown open, each after its parent), `found` (the row to select), and answers
// `is_container(row)` and `expansion_key(row)` (none for a row that is never open).

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/dataview.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/main_window/context_menu.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/controls/tree_cursor.hpp"
#include "app/controls/tree_keys.hpp"

class wxButton;
class wxDialog;

namespace sm::dialogs {

// The rows of one fill as wx items: row n is the item with id n + 1 (0 is no item).
template <class Tree>
class NodeTreeModel : public wxDataViewModel {
public:
    // Replaces every row.
    void reset(Tree tree) {
        tree_ = std::move(tree);
        Cleared();
    }
    const Tree& tree() const { return tree_; }

    static wxDataViewItem item_of(std::size_t row) {
        return wxDataViewItem(reinterpret_cast<void*>(static_cast<std::uintptr_t>(row) + 1));
    }
    // None for no item or one that is not a row of the current fill.
    std::optional<std::size_t> node_of(const wxDataViewItem& item) const {
        const auto id = reinterpret_cast<std::uintptr_t>(item.GetID());
        if (id == 0 || id > tree_.labels.size()) return std::nullopt;
        return static_cast<std::size_t>(id - 1);
    }

    unsigned int GetColumnCount() const override { return 1; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int) const override {
        const auto row = node_of(item);
        value = row ? wxString::FromUTF8(tree_.labels[*row]) : wxString();
    }
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
    wxDataViewItem GetParent(const wxDataViewItem& item) const override {
        const auto row = node_of(item);
        if (!row || !tree_.parents[*row]) return wxDataViewItem();
        return item_of(*tree_.parents[*row]);
    }
    bool IsContainer(const wxDataViewItem& item) const override {
        if (!item.IsOk()) return true;  // the hidden root
        const auto row = node_of(item);
        return row && tree_.is_container(*row);
    }
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override {
        const std::vector<std::size_t>* list = &tree_.top;
        if (item.IsOk()) {
            const auto row = node_of(item);
            if (!row) return 0;
            list = &tree_.children[*row];
        }
        children.reserve(children.size() + list->size());
        for (std::size_t n : *list) children.push_back(item_of(n));
        return static_cast<unsigned int>(list->size());
    }

private:
    Tree tree_;
};

// The control of an open dialog with its model and what lasts between fills.
template <class Tree>
class NodeTreeView {
public:
    using Model = NodeTreeModel<Tree>;

    // Makes the control under `parent`: one column of names, no header, no editable cell, and
    // `name` as what a screen reader calls it.
    NodeTreeView(wxWindow* parent, const std::string& name)
        : control_(new wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxDV_SINGLE | wxDV_NO_HEADER)),
          model_(new Model) {
        control_->AssociateModel(model_.get());
        // GTK walks a level's rows by the model's own links, as in the main window's tree.
        tree_cursor::set_next_sibling(*control_, [next = next_](void* id) -> void* {
            const auto n = reinterpret_cast<std::uintptr_t>(id);
            return n == 0 || n > next->size() ? nullptr : (*next)[n - 1];
        });
        // Rows of one height in a column as wide as the widest texts: GTK measures only the rows
        // it draws, not every row of a fill.
        control_->AppendTextColumn("Name", 0, wxDATAVIEW_CELL_INERT);
        tree_cursor::use_fixed_rows(*control_);
        tree_cursor::set_accessible_name(*control_, name);
        // Opened and closed rows are remembered also while the dialog itself fills the tree.
        control_->Bind(wxEVT_DATAVIEW_ITEM_EXPANDED, [this](wxDataViewEvent& e) {
            remember_open(e.GetItem(), true);
            e.Skip();
        });
        control_->Bind(wxEVT_DATAVIEW_ITEM_COLLAPSED, [this](wxDataViewEvent& e) {
            remember_open(e.GetItem(), false);
            e.Skip();
        });
    }
    NodeTreeView(const NodeTreeView&) = delete;
    NodeTreeView& operator=(const NodeTreeView&) = delete;

    wxDataViewCtrl* control() const { return control_; }
    const Model& model() const { return *model_; }

    // Shows the rows of one fill: the rows it names open, and its found row selected. Selection
    // events raised meanwhile find `rebuilding` set.
    void show(Tree tree) {
        const bool was = std::exchange(rebuilding, true);
        const std::vector<std::size_t> open = tree.open;
        const std::optional<std::size_t> found = tree.found;
        link_siblings(tree);
        fit_column(tree);
        resetting_ = true;
        model_->reset(std::move(tree));
        resetting_ = false;
        for (std::size_t n : open) control_->Expand(Model::item_of(n));
        if (found) tree_cursor::select_row_gtk(*control_, Model::item_of(*found));
        rebuilding = was;
    }

    // The selected row, none when nothing (or no row) is selected.
    std::optional<std::size_t> selected() const { return model_->node_of(control_->GetSelection()); }
    // Selects a row through the GTK cursor, as a fill does.
    void select(std::size_t row) {
        if (row < model_->tree().labels.size()) tree_cursor::select_row_gtk(*control_, Model::item_of(row));
    }

    // True while the control is filled or a row toggled by the dialog itself; the selection
    // handler ignores what it raises.
    bool rebuilding = false;
    // Keys of the rows shown open; kept while the dialog lives.
    std::set<std::string> expanded;

private:
    // Each row's next sibling in its list, for GTK's walk; set before the model is reset.
    void link_siblings(const Tree& tree) {
        std::vector<void*>& next = *next_;
        next.assign(tree.labels.size(), nullptr);
        auto link = [&](const std::vector<std::size_t>& list) {
            for (std::size_t i = 0; i + 1 < list.size(); ++i) next[list[i]] = Model::item_of(list[i + 1]).GetID();
        };
        link(tree.top);
        for (const auto& list : tree.children) link(list);
    }

    // Rows come in tree order, each after its parent: a row's depth is its parent's plus one.
    void fit_column(const Tree& tree) {
        tree_cursor::WidestTexts widest;
        std::vector<int> depth(tree.labels.size(), 0);
        for (std::size_t row = 0; row < tree.labels.size(); ++row) {
            if (const auto parent = tree.parents[row]) depth[row] = depth[*parent] + 1;
            widest.offer(tree.labels[row], depth[row]);
        }
        tree_cursor::fit_column(*control_, widest.texts());
    }

    void remember_open(const wxDataViewItem& item, bool open) {
        if (resetting_) return;
        const auto row = model_->node_of(item);
        if (!row) return;
        const std::optional<std::string> key = model_->tree().expansion_key(*row);
        if (!key) return;
        if (open)
            expanded.insert(*key);
        else
            expanded.erase(*key);
    }

    wxDataViewCtrl* control_ = nullptr;
    wxObjectDataPtr<Model> model_;
    // Shared with GTK's walk, which the control may make after this view is gone.
    std::shared_ptr<std::vector<void*>> next_ = std::make_shared<std::vector<void*>>();
    // While the rows are replaced: what GTK reports of the old rows is not about the new ones.
    bool resetting_ = false;
};

// What the library dialogs do with the keys they take on their tree; each acts on the selected
// row and does nothing without one.
struct TreeKeyHandlers {
    std::function<void()> remove;                   // Delete
    std::function<void()> rename;                   // F2
    std::function<void(bool up, bool alt)> move;    // Alt or Shift (not both) with Up or Down
    std::function<void()> menu;                     // the Menu key, Shift+F10
};

// Left and Right as in every tree, then the dialog's keys; a taken key is not passed on, also
// when nothing is selected. Anything else goes on to the control.
inline void handle_tree_key(wxDataViewCtrl& ctrl, wxKeyEvent& event, const TreeKeyHandlers& h) {
    if (tree_keys::handle(ctrl, event)) return;
    const int code = event.GetKeyCode();
    const bool ctrl_down = event.ControlDown(), alt = event.AltDown(), shift = event.ShiftDown();
    const bool plain = !ctrl_down && !alt && !shift;
    const bool up = code == WXK_UP || code == WXK_NUMPAD_UP;
    const bool down = code == WXK_DOWN || code == WXK_NUMPAD_DOWN;
    if ((code == WXK_DELETE || code == WXK_NUMPAD_DELETE) && plain) return h.remove();
    if (code == WXK_F2 && plain) return h.rename();
    if ((up || down) && !ctrl_down && alt != shift) return h.move(up, alt);
    if (context_menu::is_menu_key(event)) return h.menu();
    event.Skip();
}

// Left and Right as in every tree, then a typed character for the dialog's type-ahead; what is
// no such character goes on to the control.
inline void handle_tree_char(wxDataViewCtrl& ctrl, wxKeyEvent& event, const std::function<void(char32_t)>& find) {
    if (tree_keys::handle(ctrl, event)) return;
    const auto initial = typed_initial(event);
    if (!initial) return event.Skip();
    find(*initial);
}

// A row of buttons under a library dialog's tree: each an id and a label, made in order.
using ButtonRow = std::vector<std::pair<wxWindowID, const char*>>;

// What tree_dialog_window made: the dialog, not shown yet, and its buttons row by row.
struct TreeDialogWindow {
    wxDialog* dialog = nullptr;
    std::vector<std::vector<wxButton*>> buttons;
};

// The window of a library dialog over `parent`: its title again as a label, the tree that
// `make_tree` builds on the dialog (giving the tree's control), and the rows of buttons under
// it. Type-ahead is the dialog's own, among the selected row's siblings, so GTK's is off.
TreeDialogWindow tree_dialog_window(wxWindow* parent, const char* title,
                                    const std::function<wxDataViewCtrl*(wxDialog*)>& make_tree,
                                    const std::vector<ButtonRow>& rows);

}  // namespace sm::dialogs
