#pragma once
// The labelled rows that the settings and station dialogs are built from: a label above its
// field in a vertical sizer, the label naming the field for screen readers. GUI thread only.

#include <string>
#include <vector>

class wxChoice;
class wxSizer;
class wxTextCtrl;
class wxWindow;

namespace sm::dialogs {

// A label and a single-line text box holding `initial`; gives the text box. `style` adds to the
// text box's style (wxTE_PASSWORD for a masked token).
wxTextCtrl* text_row(wxWindow* parent, wxSizer* sizer, const std::string& label, const std::string& initial,
                     long style = 0);

// A label and a choice filled with `choices` in order, `selected` chosen (none when out of range).
wxChoice* choice_row(wxWindow* parent, wxSizer* sizer, const std::string& label,
                     const std::vector<std::string>& choices, int selected);

}  // namespace sm::dialogs
