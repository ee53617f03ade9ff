#pragma once
// The Favorites dialog's tree control: a wxDataViewCtrl (a GTK tree view, which a screen
// reader can walk) over the nodes of a favourites tree, named "Favorites", filled again after
// every change with the keyed node selected through the GTK cursor so that the reader follows.

#include <wx/dataview.h>

#include <optional>
#include <set>
#include <string>

#include "app/dialogs/favorites_model.hpp"

namespace sm::dialogs::favorites {

// The nodes of one fill as wx items: node n is the item with id n + 1 (0 is no item).
class TreeModel : public wxDataViewModel {
public:
    // Replaces every row.
    void reset(FavoriteTree tree);
    const FavoriteTree& tree() const { return tree_; }

    static wxDataViewItem item_of(std::size_t node);
    // None for no item or one that is not a node of the current fill.
    std::optional<std::size_t> node_of(const wxDataViewItem& item) const;

    unsigned int GetColumnCount() const override { return 1; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const override;
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;

private:
    FavoriteTree tree_;
};

// The tree of an open dialog: the control, its model and what lasts between fills.
class FavoritesTree {
public:
    // Makes the control under `parent`, one column of names, no header.
    explicit FavoritesTree(wxWindow* parent);

    wxDataViewCtrl* control() const { return control_; }
    const TreeModel& model() const { return *model_; }

    // Fills the tree from the favourites and selects the node the key names, opening the
    // folders around it and the remembered open ones. Selection events raised meanwhile find
    // `rebuilding` set.
    void fill(const Library& library, const std::optional<FavoriteKey>& key);

    // The selected node's number, none when nothing (or no node) is selected.
    std::optional<std::size_t> selected() const;
    // A copy of the selected node.
    std::optional<FavoriteNode> selected_node() const;
    // Selects a node through the GTK cursor, as fill does.
    void select(std::size_t node);

    // Remembers a folder opened or closed (by the user or by a fill), by its path key.
    void remember_open(const wxDataViewItem& item, bool open);

    // True while the control is filled or a folder toggled by the dialog itself; the selection
    // handler ignores what it raises.
    bool rebuilding = false;
    // Path keys of the folders shown open; kept while the dialog lives.
    std::set<std::string> expanded;

private:
    wxDataViewCtrl* control_ = nullptr;
    wxObjectDataPtr<TreeModel> model_;
    // While the rows are replaced: what GTK reports of the old rows is not about the new ones.
    bool resetting_ = false;
};

}  // namespace sm::dialogs::favorites
