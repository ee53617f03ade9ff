#pragma once
// The Browse rows shown in a wxDataViewCtrl (a GtkTreeView, which screen readers can read).
// Each item is a row of the BrowseModel. The data model answers the control from the levels it
// was last told of, and `sync_children` brings a level in line with the rows: items added and
// removed around the ones that stay (texts updated), the level never left empty on the way, or,
// for a reordered level, rebuilt whole.
//
// GTK shows an expander only on a row that has children, so a folder not listed yet holds one
// stand-in child ("Loading", never reached: expanding the folder starts its fetch and puts the
// real placeholder in its place).

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/dataview.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/sources/browse_model.hpp"

namespace sm::dialogs {

class BrowseTreeModel : public wxDataViewModel {
public:
    explicit BrowseTreeModel(std::shared_ptr<BrowseModel> model) : model_(std::move(model)) {}

    // Item ids: (row + 1) * 2 for a row, one more for the stand-in under it; 0 is no item.
    static wxDataViewItem item_of(RowIndex r) { return wxDataViewItem(reinterpret_cast<void*>((r + 1) * 2)); }
    static wxDataViewItem stand_in_of(RowIndex r) {
        return wxDataViewItem(reinterpret_cast<void*>((r + 1) * 2 + 1));
    }
    // The row of an item; none for the root and for a stand-in.
    static std::optional<RowIndex> row_of(const wxDataViewItem& item);

    // True when the control knows the row (it stands in a level the control was told of).
    bool shows(RowIndex r) const { return told_.contains(r); }
    // The level under the parent (the top level for none), when the control has asked for it;
    // changes are told to the control. Nothing when the parent is not shown. Gives the items
    // added as containers, of which GTK must be told that they may have rows.
    std::vector<wxDataViewItem> sync_children(std::optional<RowIndex> parent);

    unsigned int GetColumnCount() const override { return 1; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const override;
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;

private:
    struct Told {
        std::string text;
        bool container = false;
    };
    struct Level {
        std::vector<RowIndex> rows;
        bool stand_in = false;
        bool operator==(const Level&) const = default;
    };
    static constexpr RowIndex top = static_cast<RowIndex>(-1);

    Level live_level(RowIndex parent) const;
    static wxDataViewItemArray items_of(RowIndex parent, const Level& level);
    void tell(RowIndex r) const;
    void forget(RowIndex r);

    std::shared_ptr<BrowseModel> model_;
    // What the control was told: the rows of each level it asked for (by parent row, `top` for
    // the top level), and each row's text and expander.
    mutable std::unordered_map<RowIndex, Level> levels_;
    mutable std::unordered_map<RowIndex, Told> told_;
};

// The tree control with its data model and the guard flag that keeps the dialog's own handlers
// away from the events its own changes raise.
class BrowseTree {
public:
    BrowseTree(wxDataViewCtrl* ctrl, std::shared_ptr<BrowseModel> model);

    wxDataViewCtrl* ctrl() const { return ctrl_; }
    BrowseModel& model() const { return *model_; }
    bool guarded() const { return guard_; }

    // One level brought in line, then its folders marked expanded expanded again.
    void sync_children(std::optional<RowIndex> parent);
    // The level and every folder's level below it.
    void sync_subtree(std::optional<RowIndex> parent);
    // Expands the items of the folders marked expanded under the parent, level by level.
    void expand_marked(std::optional<RowIndex> parent);
    // Selects the model's selected row in the control and moves the keyboard cursor to it, so a
    // screen reader reads it; nothing when the control already shows it selected.
    void show_selection();
    // Collapses a row's item (the model's mark stays).
    void collapse(RowIndex r);
    // Expands a row's item.
    void expand(RowIndex r);

    // While GTK asks whether it may open a row (the expanding event), the row's rows may change
    // but neither it nor a row below it may be opened from inside: GTK would then list rows
    // twice and count rows that are not there (it aborts when a screen reader reaches them).
    // Marks the row for as long as the object lives.
    class Opening {
    public:
        Opening(BrowseTree& tree, RowIndex r) : tree_(tree), saved_(std::exchange(tree.opening_, r)) {}
        ~Opening() { tree_.opening_ = saved_; }
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;

    private:
        BrowseTree& tree_;
        std::optional<RowIndex> saved_;
    };

private:
    class Guard;
    // Expands the row's item, when GTK can open it now.
    void open_item(RowIndex r);

    wxDataViewCtrl* ctrl_;
    std::shared_ptr<BrowseModel> model_;
    wxObjectDataPtr<BrowseTreeModel> data_;
    bool guard_ = false;
    std::optional<RowIndex> opening_;
};

}  // namespace sm::dialogs
