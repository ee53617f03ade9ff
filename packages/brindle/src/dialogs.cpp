// The shared dialog helpers: the text prompt with its field named for the reader, Yes/No and
// OK/Cancel buttons, the standard border and menu labels with their chord.

#include "brindle/dialogs.hpp"

#include "brindle/accessible.hpp"

#include "quenby/quenby.hpp"
#include "text.hpp"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include <gtk/gtk.h>

namespace brindle {

using text::from_utf8;

namespace {

// wx shows a prompt's message as it stands above the field, "&" and all, and a reader names the
// field after it ("Stream &URL"): the label shows its access key, the field is named without it.
void label_the_field(wxDialog& dialog, const std::string& message) {
    const wxString text = from_utf8(message);
    for (wxWindow* child : dialog.GetChildren()) {
        if (auto* field = dynamic_cast<wxTextCtrl*>(child))
            set_accessible_name(field, message);
        else if (auto* label = dynamic_cast<wxStaticText*>(child); label && label->GetLabelText() == text)
            label->SetLabel(text);
    }
}

}  // namespace

void report_as_dialog(wxDialog& dialog) {
    if (GtkWidget* w = dialog.GetHandle()) atk_object_set_role(gtk_widget_get_accessible(w), ATK_ROLE_DIALOG);
}

int border(const wxWindow* window) { return window ? window->FromDIP(10) : 10; }

std::optional<std::string> prompt_text(wxWindow* parent, const std::string& message, const std::string& caption) {
    wxTextEntryDialog dialog(parent, from_utf8(message), from_utf8(caption), wxString(),
                             wxOK | wxCANCEL | wxCENTRE | wxTE_PROCESS_ENTER);
    report_as_dialog(dialog);
    label_the_field(dialog, message);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    std::string answer = text::trim_white_space(text::to_utf8(dialog.GetValue()));
    if (answer.empty()) return std::nullopt;
    return answer;
}

std::pair<wxButton*, wxButton*> yes_no_buttons(wxDialog* dialog) {
    auto* yes = new wxButton(dialog, wxID_YES, from_utf8(quenby::tr("&Yes")));
    auto* no = new wxButton(dialog, wxID_NO, from_utf8(quenby::tr("&No")));
    dialog->SetEscapeId(wxID_NO);
    dialog->SetAffirmativeId(wxID_YES);
    yes->SetDefault();
    return {yes, no};
}

bool confirm(wxWindow* parent, const std::string& message, const std::string& title) {
    wxDialog dialog(parent, wxID_ANY, from_utf8(title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    report_as_dialog(dialog);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The question is the dialog's description: a text before the buttons would be read as the
    // name of one of them, and the question never.
    sizer->Add(window_text(&dialog, &dialog, message), 0, wxALL, border(&dialog));
    auto [yes, no] = yes_no_buttons(&dialog);
    auto* row = new wxStdDialogButtonSizer();
    row->AddButton(yes);
    row->AddButton(no);
    row->Realize();
    sizer->Add(row, 0, wxEXPAND | wxALL, border(&dialog));
    dialog.SetSizerAndFit(sizer);
    dialog.Centre(wxBOTH);
    yes->SetFocus();
    return dialog.ShowModal() == wxID_YES;
}

std::pair<wxButton*, wxButton*> ok_cancel_buttons(wxWindow* button_parent, wxDialog* dialog, const std::string& ok_label) {
    auto* ok = new wxButton(button_parent, wxID_OK, from_utf8(ok_label));
    auto* cancel = new wxButton(button_parent, wxID_CANCEL, from_utf8(quenby::tr("Cancel")));
    dialog->SetEscapeId(wxID_CANCEL);
    dialog->SetAffirmativeId(wxID_OK);
    ok->SetDefault();
    return {ok, cancel};
}

std::pair<wxButton*, wxButton*> ok_cancel_buttons(wxDialog* dialog, const std::string& ok_label) {
    return ok_cancel_buttons(dialog, dialog, ok_label);
}

void add_ok_cancel_buttons(wxSizer* sizer, wxButton* ok, wxButton* cancel) {
    auto* row = new wxStdDialogButtonSizer();
    // By role rather than id: an OK that checks its fields first has an id of its own.
    row->SetAffirmativeButton(ok);
    row->SetCancelButton(cancel);
    row->Realize();
    sizer->Add(row, 0, wxEXPAND | wxALL, border(ok));
}

std::string menu_label(const std::string& label, const std::string& chord) {
    return chord.empty() ? label : label + '\t' + chord;
}

void set_menu_label(wxMenuBar* bar, int item_id, const std::string& label, const std::string& chord) {
    if (!bar) return;
    if (wxMenuItem* item = bar->FindItem(item_id)) item->SetItemLabel(from_utf8(menu_label(label, chord)));
}

}  // namespace brindle
