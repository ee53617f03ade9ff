// The window the library dialogs build around their tree: label, tree, button rows.

#include "app/dialogs/common/node_tree.hpp"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <gtk/gtk.h>

namespace sm::dialogs {

TreeDialogWindow tree_dialog_window(wxWindow* parent, const char* title,
                                    const std::function<wxDataViewCtrl*(wxDialog*)>& make_tree,
                                    const std::vector<ButtonRow>& rows) {
    TreeDialogWindow made;
    // The dialog is the parent of every window made below, and it is returned without being shown.
    auto* dialog = new wxDialog(parent, wxID_ANY, title);
    made.dialog = dialog;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(dialog, wxID_ANY, title), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    wxDataViewCtrl* ctrl = make_tree(dialog);
    sizer->Add(ctrl, 1, wxEXPAND | wxALL, 5);
    for (const ButtonRow& labels : rows) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        // One button list is added per row even when the row has no labels, so `buttons` matches
        // `rows` index for index.
        auto& row = made.buttons.emplace_back();
        for (const auto& [id, label] : labels) {
            row.push_back(new wxButton(dialog, id, wxString::FromUTF8(label)));
            line->Add(row.back(), 0, wxALL, 5);
        }
        sizer->Add(line, 0, wxALL, 0);
    }
    // Close ends the Tab order wherever its row puts it on screen.
    wxButton* last = made.buttons.empty() || made.buttons.back().empty() ? nullptr : made.buttons.back().back();
    // Each Cancel button other than the very last button is moved after it. For rows {Add, Cancel}
    // and {OK, Help}, Cancel goes after Help. If the last row is empty, `last` is null and nothing
    // moves.
    for (const auto& row : made.buttons)
        for (wxButton* b : row)
            if (b->GetId() == wxID_CANCEL && last && b != last) b->MoveAfterInTabOrder(last);
    dialog->SetSizer(sizer);
    dialog->SetSize(640, 560);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(ctrl->GtkGetTreeView()), FALSE);
    return made;
}

}  // namespace sm::dialogs
