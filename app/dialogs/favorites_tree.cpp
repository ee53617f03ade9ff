/*
 * Serves a FavoriteTree to a wxDataViewCtrl and keeps the set of folders remembered open. Items
 * carry node numbers plus one, because the null item id stands for the hidden root. fill builds a
 * tree from the library using that set and resets the model with expansion events ignored. It then
 * expands the folders the tree lists as open, parents first, and selects the found node through
 * tree_cursor. The control's expand and collapse events keep the set up to date.
 */
#include "app/dialogs/favorites_tree.hpp"

#include <cstdint>
#include <utility>

#include "app/tree_cursor.hpp"

namespace sm::dialogs::favorites {

void TreeModel::reset(FavoriteTree tree) {
    tree_ = std::move(tree);
    Cleared();
}

wxDataViewItem TreeModel::item_of(std::size_t node) {
    // Node 0 becomes id 1. The null id 0 is left for the hidden root and for no item.
    return wxDataViewItem(reinterpret_cast<void*>(static_cast<std::uintptr_t>(node) + 1));
}

std::optional<std::size_t> TreeModel::node_of(const wxDataViewItem& item) const {
    const auto id = reinterpret_cast<std::uintptr_t>(item.GetID());
    // Ids past the current node count, for example from an earlier fill with more nodes, give
    // none.
    if (id == 0 || id > tree_.nodes.size()) return std::nullopt;
    return static_cast<std::size_t>(id - 1);
}

void TreeModel::GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int) const {
    const auto node = node_of(item);
    value = node ? wxString::FromUTF8(tree_.labels[*node]) : wxString();
}

wxDataViewItem TreeModel::GetParent(const wxDataViewItem& item) const {
    const auto node = node_of(item);
    // A top-level node has the hidden root as its parent, which is the null item.
    if (!node || !tree_.parents[*node]) return wxDataViewItem();
    return item_of(*tree_.parents[*node]);
}

bool TreeModel::IsContainer(const wxDataViewItem& item) const {
    if (!item.IsOk()) return true;  // the hidden root
    const auto node = node_of(item);
    return node && tree_.nodes[*node].is_folder();
}

unsigned int TreeModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const {
    // The null item is the root, so its children are the top-level nodes.
    const std::vector<std::size_t>* list = &tree_.top;
    if (item.IsOk()) {
        const auto node = node_of(item);
        // An unknown item reports no children.
        if (!node) return 0;
        list = &tree_.children[*node];
    }
    for (std::size_t n : *list) children.Add(item_of(n));
    return static_cast<unsigned int>(list->size());
}

FavoritesTree::FavoritesTree(wxWindow* parent)
    : control_(new wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxDV_SINGLE | wxDV_NO_HEADER)),
      model_(new TreeModel) {
    control_->AssociateModel(model_.get());
    control_->AppendTextColumn("Name", 0, wxDATAVIEW_CELL_INERT, wxCOL_WIDTH_AUTOSIZE);
    tree_cursor::set_accessible_name(*control_, "Favorites");
    // Opened and closed folders are remembered also while the dialog itself fills the tree.
    control_->Bind(wxEVT_DATAVIEW_ITEM_EXPANDED, [this](wxDataViewEvent& e) {
        remember_open(e.GetItem(), true);
        e.Skip();
    });
    control_->Bind(wxEVT_DATAVIEW_ITEM_COLLAPSED, [this](wxDataViewEvent& e) {
        remember_open(e.GetItem(), false);
        e.Skip();
    });
}

void FavoritesTree::remember_open(const wxDataViewItem& item, bool open) {
    // Events raised while the model is reset are ignored, so the reset cannot change the
    // remembered folders.
    if (resetting_) return;
    const auto node = model_->node_of(item);
    if (!node || !model_->tree().nodes[*node].is_folder()) return;
    const std::string key = path_key(model_->tree().nodes[*node].path);
    if (open)
        expanded.insert(key);
    else
        expanded.erase(key);
}

void FavoritesTree::fill(const Library& library, const std::optional<FavoriteKey>& key) {
    // The earlier value is restored at the end, so a fill nested in another does not clear the
    // outer fill's flag.
    const bool was = rebuilding;
    rebuilding = true;
    FavoriteTree tree = build_tree(library, key, expanded);
    // Copied before the tree is moved into the model.
    const std::vector<std::size_t> open = tree.open;
    const std::optional<std::size_t> found = tree.found;
    resetting_ = true;
    model_->reset(std::move(tree));
    resetting_ = false;
    // The list holds parents before their children, so each folder is expanded after its parent.
    // These expansions run with resetting_ off, so they are remembered.
    for (std::size_t n : open) control_->Expand(TreeModel::item_of(n));
    if (found) tree_cursor::select_row_gtk(*control_, TreeModel::item_of(*found));
    rebuilding = was;
}

std::optional<std::size_t> FavoritesTree::selected() const { return model_->node_of(control_->GetSelection()); }

std::optional<FavoriteNode> FavoritesTree::selected_node() const {
    const auto node = selected();
    if (!node) return std::nullopt;
    return model_->tree().nodes[*node];
}

void FavoritesTree::select(std::size_t node) {
    // A node number past the current tree is ignored.
    if (node < model_->tree().nodes.size()) tree_cursor::select_row_gtk(*control_, TreeModel::item_of(node));
}

}  // namespace sm::dialogs::favorites
