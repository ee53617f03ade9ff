// The station tree's edit seam over the application object: held while the library changes, let go
// around every question.

#include "app/main_window/main_tree_seam.hpp"

#include <wx/toplevel.h>
#include <wx/window.h>

#include "app/main_window/export_report.hpp"
#include "app/main_window/library_commands.hpp"
#include "brindle/dialogs.hpp"

namespace sm {
namespace {

using Row = DialTreeModel::Row;

// A station row gives its display index; every other row is a folder, given by its collection and
// path.
dial_tree::RowRef row_ref(const Row& row) {
    if (const auto* station = std::get_if<NodeKey::Station>(&row.key.key)) return station->index;
    const auto& folder = std::get<NodeKey::Folder>(row.key.key);
    return dial_tree::FolderRow{folder.collection_id, folder.path};
}

const Row* selected_row(const DialTree& tree) {
    if (!tree.tree) return nullptr;
    const wxDataViewItem item = tree.tree->GetSelection();
    // Null when there is no control or no row is selected.
    return item.IsOk() ? DialTreeModel::row(item) : nullptr;
}

// The rows beside the selected one (its parent's children, or the top rows) and its place there:
// a row knows its index, and a level's rows lie side by side.
const std::vector<Row>* sibling_rows(const DialTree& tree, const Row& row, std::size_t& position) {
    // Top rows have no parent, so their siblings are the model's roots.
    const auto& rows = row.parent ? row.parent->children : tree.model->roots();
    // The row's stored index must point back at this very row; if it does not, no siblings are
    // given rather than the wrong ones.
    if (row.index >= rows.size() || &rows[row.index] != &row) return nullptr;
    position = row.index;
    return &rows;
}

}  // namespace

wxWindow* dialog_parent(const App& app) {
    // A dialog goes over the top-level window that holds the focus, such as an open list dialog;
    // with no focus it goes over the main frame.
    if (wxWindow* focus = wxWindow::FindFocus())
        if (wxWindow* top = wxGetTopLevelParent(focus)) return top;
    return app.main_window.frame;
}

std::optional<MainTreeSeam> MainTreeSeam::take(const SharedApp& cell) {
    auto borrow = cell->take();
    // No seam while another use holds the object.
    if (!borrow) return std::nullopt;
    return MainTreeSeam(cell, std::move(*borrow));
}

MainTreeSeam::MainTreeSeam(SharedApp cell, AppCell::Borrow borrow)
    : cell_(std::move(cell)), borrow_(std::move(borrow)), app_(&**borrow_) {}

template <class Step>
auto MainTreeSeam::released(Step&& step) {
    // The borrow is let go before the step, so handlers run inside a modal loop can take the
    // object.
    borrow_.reset();
    struct Retake {
        MainTreeSeam& seam;
        // Every use inside the loop has ended when it returns, so the object is free again; were
        // it not, the seam goes on with the object it knows rather than lose the user's edit.
        ~Retake() {
            // Retake runs on return and on a throw alike; if the object is still held, borrow_
            // stays empty and app_ goes on being used.
            if (auto again = seam.cell_->take()) seam.borrow_.emplace(std::move(*again));
        }
    } retake{*this};
    return step();
}

template <class Step>
auto MainTreeSeam::asked(Step&& step) {
    // modal_open is set while the seam still holds the object; Clear is declared here, so its
    // destructor runs after released has retaken the object, and it sets the flag to false, not to
    // what it was before.
    app_->modal_open = true;
    struct Clear {
        App* app;
        ~Clear() { app->modal_open = false; }
    } clear{app_};
    return released(std::forward<Step>(step));
}

Library& MainTreeSeam::library() { return app_->library; }
bool MainTreeSeam::modal_open() const { return app_->modal_open; }
bool MainTreeSeam::filter_active() const { return !app_->filter_text.empty(); }
bool MainTreeSeam::play_on_move() const { return app_->settings.play_on_move; }
bool MainTreeSeam::clipboard_full() const { return app_->clipboard.full(); }
void MainTreeSeam::announce(const std::string& text) { app_->announce(text); }
void MainTreeSeam::save_library() { app_->save_library(); }

bool MainTreeSeam::confirm(const std::string& message, const std::string& title) {
    wxWindow* parent = app_->main_window.frame;
    return asked([&] { return brindle::confirm(parent, message, title); });
}

std::optional<std::string> MainTreeSeam::prompt_text(const std::string& message, const std::string& caption) {
    wxWindow* parent = app_->main_window.frame;
    return asked([&] { return brindle::prompt_text(parent, message, caption); });
}

void MainTreeSeam::play_station_at(std::size_t index) {
    // A copy: a refill replaces the state's station list, which the reference from stations()
    // points into.
    const std::vector<Station> list = stations();  // the play may refill the tree
    app_->play_station_at(list, index);
}

void MainTreeSeam::set_current_station(std::optional<Station> station) {
    app_->current_station = std::move(station);
}

void MainTreeSeam::paste_station(const StationLocation& target) { app_->paste_station(target); }

void MainTreeSeam::export_and_report(const std::string& name, const std::vector<Station>& stations,
                                     const std::vector<Folder>& folders) {
    wxWindow* parent = app_->main_window.frame;
    released([&] {
        // The announcement takes the object for itself when the export returns, since released is
        // still running the step then.
        auto announce = [cell = cell_](const std::string& text) {
            if (auto app = cell->take()) (*app)->announce(text);
        };
        context_menu::export_and_report(parent, name, stations, folders, announce);
    });
}

const std::vector<Station>& MainTreeSeam::stations() const {
    static const std::vector<Station> none;
    // A seam over a tree with no state reads as an empty list.
    return tree().state ? tree().state->stations : none;
}

std::optional<dial_tree::RowRef> MainTreeSeam::selected() const {
    const Row* row = selected_row(tree());
    if (!row) return std::nullopt;
    return row_ref(*row);
}

std::optional<std::size_t> MainTreeSeam::position_in_parent() const {
    // A parent's station rows come first, so a station's place among its siblings is its
    // place among the parent's stations.
    const Row* row = selected_row(tree());
    // Only station rows have a position; a folder row or no selection gives none.
    if (!row || !std::holds_alternative<NodeKey::Station>(row->key.key)) return std::nullopt;
    std::size_t position = 0;
    if (!sibling_rows(tree(), *row, position)) return std::nullopt;
    return position;
}

std::optional<MainTreeSeam::Siblings> MainTreeSeam::selected_siblings() const {
    const Row* row = selected_row(tree());
    if (!row) return std::nullopt;
    Siblings out;
    const auto* rows = sibling_rows(tree(), *row, out.position);
    if (!rows) return std::nullopt;
    // Every sibling, folders included, is given in order; parent stays empty for top rows.
    for (const Row& r : *rows) out.rows.push_back(row_ref(r));
    if (row->parent) out.parent = row_ref(*row->parent);
    return out;
}

std::optional<StationLocation> MainTreeSeam::selection_location() const {
    if (!tree().tree) return std::nullopt;
    return dial_tree::selection_location(tree(), app_->library, app_->settings.main_list);
}

std::optional<std::string> MainTreeSeam::main_collection_id() const {
    const Collection* c = dial_tree::main_collection(app_->library.collections, app_->settings.main_list);
    if (!c) return std::nullopt;
    return c->id;
}

// Delete is offered only when the control exists.
bool MainTreeSeam::has_on_delete() const { return tree().tree != nullptr; }

void MainTreeSeam::on_delete(std::size_t index) { dial_tree::remove_station_at(*this, index); }

void MainTreeSeam::select_later(const dial_tree::RowRef& row) {
    if (!tree().state) return;
    // A folder row is selected through select_folder_later; a station row is stored as a pending
    // selection by its index.
    if (const auto* folder = std::get_if<dial_tree::FolderRow>(&row))
        dial_tree::select_folder_later(tree(), folder->collection_id, folder->path);
    else
        tree().state->pending_selection = NodeKey{NodeKey::Station{std::get<std::size_t>(row)}};
}

void MainTreeSeam::rebuild() { app_->rebuild_tree(); }

std::optional<MenuChoice> MainTreeSeam::popup(const std::vector<MenuEntry>& entries) {
    wxWindow* owner = tree().tree;
    // Without a control there is nothing to pop up over.
    if (!owner) return std::nullopt;
    return released([&] { return context_menu::popup(owner, entries); });
}

void MainTreeSeam::run_entry(const Station& station, const MenuChoice& choice) {
    // Each command borrows the object for its own step.
    released([&] { context_menu::run_entry(station_commands(cell_), station, choice); });
}

}  // namespace sm
