// The Browse dialog's tree control: the data model over the Browse rows and syncing each level with
// them.

#include "app/dialogs/browse_tree.hpp"

#include <algorithm>

#include "app/controls/tree_cursor.hpp"

namespace sm::dialogs {

// ---------------------------------------------------------------- the data model

std::optional<RowIndex> BrowseTreeModel::row_of(const wxDataViewItem& item) {
    auto id = reinterpret_cast<std::uintptr_t>(item.GetID());
    if (id == 0 || id % 2 == 1) return std::nullopt;
    return static_cast<RowIndex>(id / 2 - 1);
}

namespace {

// The row a stand-in item stands under.
std::optional<RowIndex> stand_in_parent(const wxDataViewItem& item) {
    auto id = reinterpret_cast<std::uintptr_t>(item.GetID());
    if (id % 2 == 0) return std::nullopt;
    return static_cast<RowIndex>(id / 2 - 1);
}

}  // namespace

BrowseTreeModel::Level BrowseTreeModel::live_level(RowIndex parent) const {
    if (parent == top) return {model_->roots, false};
    auto* f = model_->rows[parent].kind.folder();
    return {model_->children_of(parent), f && f->children.not_loaded()};
}

wxDataViewItemArray BrowseTreeModel::items_of(RowIndex parent, const Level& level) {
    wxDataViewItemArray out;
    for (RowIndex r : level.rows) out.push_back(item_of(r));
    if (level.stand_in) out.push_back(stand_in_of(parent));
    return out;
}

void BrowseTreeModel::tell(RowIndex r) const { told_[r] = Told{model_->display_text(r), model_->has_expander(r)}; }

void BrowseTreeModel::forget(RowIndex r) {
    told_.erase(r);
    auto level = levels_.find(r);
    if (level == levels_.end()) return;
    auto rows = std::move(level->second.rows);
    levels_.erase(level);
    for (RowIndex c : rows) forget(c);
}

void BrowseTreeModel::sync_children(std::optional<RowIndex> parent) {
    RowIndex key = parent ? *parent : top;
    if (parent && !shows(*parent)) return;
    auto found = levels_.find(key);
    if (found == levels_.end()) return;  // the control has not asked for it yet
    wxDataViewItem parent_item = parent ? item_of(*parent) : wxDataViewItem();
    Level wanted = live_level(key);

    Level kept{{}, found->second.stand_in};
    std::vector<RowIndex> stale;
    for (RowIndex r : found->second.rows) {
        bool stays = std::find(wanted.rows.begin(), wanted.rows.end(), r) != wanted.rows.end();
        (stays ? kept.rows : stale).push_back(r);
    }
    if (!stale.empty()) {
        found->second = kept;
        for (RowIndex r : stale) forget(r);
        ItemsDeleted(parent_item, items_of(key, Level{stale, false}));
    }
    // The control makes an item a container or a leaf when it is added: a changed expander
    // means the level is made again.
    bool rebuild = kept != wanted || std::any_of(kept.rows.begin(), kept.rows.end(), [&](RowIndex r) {
                       return told_.at(r).container != model_->has_expander(r);
                   });
    if (rebuild) {
        levels_[key] = {};
        for (RowIndex r : kept.rows) forget(r);
        auto old_items = items_of(key, kept);
        if (!old_items.empty()) ItemsDeleted(parent_item, old_items);
        for (RowIndex r : wanted.rows) tell(r);
        levels_[key] = wanted;
        auto new_items = items_of(key, wanted);
        if (!new_items.empty()) ItemsAdded(parent_item, new_items);
        return;
    }
    for (RowIndex r : wanted.rows) {
        std::string text = model_->display_text(r);
        if (told_.at(r).text == text) continue;
        told_[r].text = std::move(text);
        ItemChanged(item_of(r));
    }
}

void BrowseTreeModel::GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int) const {
    if (stand_in_parent(item)) {
        value = wxString("Loading");
        return;
    }
    auto r = row_of(item);
    if (!r) return;
    auto told = told_.find(*r);
    std::string text = told != told_.end() ? told->second.text : model_->display_text(*r);
    value = wxString::FromUTF8(text.data(), text.size());
}

wxDataViewItem BrowseTreeModel::GetParent(const wxDataViewItem& item) const {
    if (auto under = stand_in_parent(item)) return item_of(*under);
    auto r = row_of(item);
    if (!r || *r >= model_->rows.size() || !model_->rows[*r].parent) return {};
    return item_of(*model_->rows[*r].parent);
}

bool BrowseTreeModel::IsContainer(const wxDataViewItem& item) const {
    if (stand_in_parent(item)) return false;
    auto r = row_of(item);
    if (!r) return true;
    auto told = told_.find(*r);
    return told != told_.end() ? told->second.container : model_->has_expander(*r);
}

unsigned int BrowseTreeModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const {
    if (stand_in_parent(item)) return 0;
    auto r = row_of(item);
    RowIndex key = r ? *r : top;
    auto level = levels_.find(key);
    if (level == levels_.end()) {
        // First question about this level: from now on the control knows it as it is.
        Level now = live_level(key);
        for (RowIndex c : now.rows) tell(c);
        level = levels_.emplace(key, std::move(now)).first;
    }
    for (const auto& item_in : items_of(key, level->second)) children.push_back(item_in);
    return static_cast<unsigned int>(children.size());
}

// ---------------------------------------------------------------- the control

class BrowseTree::Guard {
public:
    explicit Guard(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
    ~Guard() { flag_ = saved_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    bool& flag_;
    bool saved_;
};

BrowseTree::BrowseTree(wxDataViewCtrl* ctrl, std::shared_ptr<BrowseModel> model)
    : ctrl_(ctrl), model_(std::move(model)), data_(new BrowseTreeModel(model_)) {
    Guard guard(guard_);
    ctrl_->AssociateModel(data_.get());
    ctrl_->AppendTextColumn("Stations", 0);
}

void BrowseTree::open_item(RowIndex r) {
    if (!data_->shows(r)) return;
    // Opening a row from inside GTK's own opening of it or of a row above it makes GTK list
    // rows twice; its rows open once it is open.
    for (std::optional<RowIndex> up = r; up; up = model_->rows[*up].parent)
        if (up == opening_) return;
    // A row under a closed one waits until that opens (asking wx to open it reaches the closed
    // rows above).
    const auto parent = model_->rows[r].parent;
    if (parent && !ctrl_->IsExpanded(BrowseTreeModel::item_of(*parent))) return;
    ctrl_->Expand(BrowseTreeModel::item_of(r));
}

void BrowseTree::sync_children(std::optional<RowIndex> parent) {
    Guard guard(guard_);
    data_->sync_children(parent);
    for (RowIndex r : parent ? model_->children_of(*parent) : model_->roots) {
        auto* f = model_->rows[r].kind.folder();
        if (f && f->expanded) open_item(r);
    }
}

void BrowseTree::sync_subtree(std::optional<RowIndex> parent) {
    sync_children(parent);
    for (RowIndex r : parent ? model_->children_of(*parent) : model_->roots) {
        if (model_->rows[r].kind.folder()) sync_subtree(r);
    }
}

void BrowseTree::expand_marked(std::optional<RowIndex> parent) {
    Guard guard(guard_);
    for (RowIndex r : parent ? model_->children_of(*parent) : model_->roots) {
        auto* f = model_->rows[r].kind.folder();
        if (!f || !f->expanded) continue;
        open_item(r);
        expand_marked(r);
    }
}

void BrowseTree::show_selection() {
    if (!model_->selected || !data_->shows(*model_->selected)) return;
    auto item = BrowseTreeModel::item_of(*model_->selected);
    if (ctrl_->GetSelection() == item) return;
    Guard guard(guard_);
    ctrl_->Select(item);
    ctrl_->EnsureVisible(item);
    tree_cursor::select_row_gtk(*ctrl_, item);
}

void BrowseTree::collapse(RowIndex r) {
    if (!data_->shows(r)) return;
    Guard guard(guard_);
    ctrl_->Collapse(BrowseTreeModel::item_of(r));
}

void BrowseTree::expand(RowIndex r) {
    Guard guard(guard_);
    open_item(r);
}

}  // namespace sm::dialogs
