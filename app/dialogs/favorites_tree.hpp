#pragma once
// The Favorites dialog's tree control: a GTK tree view named "Favorites" over the nodes of a
// favourites tree (app/dialogs/common/node_tree), filled again after every change with the keyed node
// selected through the GTK cursor so that a screen reader follows.

#include <wx/dataview.h>

#include <optional>

#include "app/dialogs/favorites_model.hpp"
#include "app/dialogs/common/node_tree.hpp"

namespace sm::dialogs::favorites {

// The nodes of one fill as wx items: node n is the item with id n + 1 (0 is no item).
using TreeModel = NodeTreeModel<FavoriteTree>;

// The tree of an open dialog: the control, its model and the folders remembered open.
class FavoritesTree : public NodeTreeView<FavoriteTree> {
public:
    explicit FavoritesTree(wxWindow* parent) : NodeTreeView(parent, "Favorites") {}

    // Fills the tree from the favourites and selects the node the key names, opening the
    // folders around it and the remembered open ones.
    void fill(const Library& library, const std::optional<FavoriteKey>& key) {
        show(build_tree(library, key, expanded));
    }

    // A copy of the selected node.
    std::optional<FavoriteNode> selected_node() const {
        const auto node = selected();
        if (!node) return std::nullopt;
        return model().tree().nodes[*node];
    }
};

}  // namespace sm::dialogs::favorites
