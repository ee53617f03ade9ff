// The Browse dialog's tree control: the data model over the Browse rows and syncing each level with
// them.

#include "app/dialogs/browse_tree.hpp"

#include <algorithm>
#include <unordered_set>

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

std::vector<wxDataViewItem> BrowseTreeModel::sync_children(std::optional<RowIndex> parent) {
    RowIndex key = parent ? *parent : top;
    std::vector<wxDataViewItem> containers;
    if (parent && !shows(*parent)) return containers;
    auto found = levels_.find(key);
    if (found == levels_.end()) return containers;  // the control has not asked for it yet
    wxDataViewItem parent_item = parent ? item_of(*parent) : wxDataViewItem();
    const Level wanted = live_level(key);
    Level now = found->second;
    // wx places an added item by the level as it stands when told, so each change is told alone
    // with the level as it then is.
    auto add = [&](RowIndex r) {
        tell(r);
        levels_[key] = now;
        ItemAdded(parent_item, item_of(r));
        if (told_.at(r).container) containers.push_back(item_of(r));
    };
    auto remove = [&](RowIndex r) {
        std::erase(now.rows, r);
        levels_[key] = now;
        forget(r);
        ItemDeleted(parent_item, item_of(r));
    };
    auto set_stand_in = [&](bool on) {
        now.stand_in = on;
        levels_[key] = now;
        if (on)
            ItemAdded(parent_item, stand_in_of(key));
        else
            ItemDeleted(parent_item, stand_in_of(key));
    };

    // A listing paged into one level can run to thousands of rows: sets, not searches.
    const std::unordered_set<RowIndex> was(now.rows.begin(), now.rows.end());
    const std::unordered_set<RowIndex> will_be(wanted.rows.begin(), wanted.rows.end());
    std::vector<RowIndex> kept, kept_in_wanted, stale, remade;
    for (RowIndex r : now.rows) (will_be.contains(r) ? kept : stale).push_back(r);
    for (RowIndex r : wanted.rows)
        if (was.contains(r)) kept_in_wanted.push_back(r);
    if (kept != kept_in_wanted) {
        // The control keeps the order of its items: a reordered level is made again.
        levels_[key] = {};
        for (RowIndex r : now.rows) forget(r);
        auto old_items = items_of(key, now);
        if (!old_items.empty()) ItemsDeleted(parent_item, old_items);
        for (RowIndex r : wanted.rows) tell(r);
        levels_[key] = wanted;
        auto new_items = items_of(key, wanted);
        if (!new_items.empty()) ItemsAdded(parent_item, new_items);
        for (RowIndex r : wanted.rows)
            if (told_.at(r).container) containers.push_back(item_of(r));
        return containers;
    }
    // The control makes an item a container or a leaf when it is added: such an item is made again.
    for (RowIndex r : kept)
        if (told_.at(r).container != model_->has_expander(r)) remade.push_back(r);

    // New items first, then the rest around them: GTK closes an open row that loses its last
    // child, and a reader hears "collapsed" and "expanded" again as it opens once more.
    // Each new row goes before the next kept row that follows it; after the others when none does.
    std::vector<std::optional<RowIndex>> next_kept(wanted.rows.size());
    for (std::size_t w = wanted.rows.size(); w-- > 1;)
        next_kept[w - 1] = was.contains(wanted.rows[w]) ? wanted.rows[w] : next_kept[w];
    for (std::size_t w = 0; w < wanted.rows.size(); ++w) {
        const RowIndex r = wanted.rows[w];
        if (was.contains(r)) continue;
        const auto at = next_kept[w] ? std::find(now.rows.begin(), now.rows.end(), *next_kept[w]) : now.rows.end();
        now.rows.insert(at, r);
        add(r);
    }
    // With nothing else left standing meanwhile, the stand-in holds the row open.
    const bool holds_open = now.rows.size() > stale.size() + remade.size();
    if (parent && !now.stand_in && (wanted.stand_in || (!holds_open && !wanted.rows.empty()))) set_stand_in(true);
    for (RowIndex r : remade) {
        const auto at = std::find(now.rows.begin(), now.rows.end(), r) - now.rows.begin();
        remove(r);
        now.rows.insert(now.rows.begin() + at, r);
        add(r);
    }
    for (RowIndex r : stale) remove(r);
    if (now.stand_in && !wanted.stand_in) set_stand_in(false);
    for (RowIndex r : wanted.rows) {
        std::string text = model_->display_text(r);
        if (told_.at(r).text == text) continue;
        told_[r].text = std::move(text);
        ItemChanged(item_of(r));
    }
    return containers;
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
    const auto containers = data_->sync_children(parent);
    if (!containers.empty()) tree_cursor::children_changed(*ctrl_, containers);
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
    tree_cursor::select_row_gtk(*ctrl_, item);  // which brings it into view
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
