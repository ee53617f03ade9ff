/*
 * Builds labelled rows of a dialog form: each helper adds a static label and then its control to
 * the caller's sizer, names the control for assistive technology with the same label text, and
 * returns it so the caller can read its value later. Rows stack in call order.
 */
#include "app/dialogs/rows.hpp"

#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/accessible.hpp"

namespace sm::dialogs {

namespace {

// The label gets no bottom border, so it sits just above its control, which carries the 5-pixel
// border on every side.
void add_label(wxWindow* parent, wxSizer* sizer, const std::string& label) {
    sizer->Add(new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(label)), 0, wxLEFT | wxRIGHT | wxTOP, 5);
}

}  // namespace

wxTextCtrl* text_row(wxWindow* parent, wxSizer* sizer, const std::string& label, const std::string& initial,
                     long style) {
    add_label(parent, sizer, label);
    auto* text = new wxTextCtrl(parent, wxID_ANY, wxString::FromUTF8(initial), wxDefaultPosition, wxDefaultSize, style);
    sizer->Add(text, 0, wxEXPAND | wxALL, 5);
    accessible::set_name(text, label);
    return text;
}

wxChoice* choice_row(wxWindow* parent, wxSizer* sizer, const std::string& label,
                     const std::vector<std::string>& choices, int selected) {
    add_label(parent, sizer, label);
    auto* choice = new wxChoice(parent, wxID_ANY);
    for (const auto& c : choices) choice->Append(wxString::FromUTF8(c));
    // An index outside the list, such as -1 or 3 with three choices, leaves the control with no
    // selection rather than failing.
    if (selected >= 0 && selected < static_cast<int>(choices.size())) choice->SetSelection(selected);
    sizer->Add(choice, 0, wxEXPAND | wxALL, 5);
    accessible::set_name(choice, label);
    return choice;
}

}  // namespace sm::dialogs
