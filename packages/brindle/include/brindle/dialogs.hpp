#pragma once
// Small helpers every dialog of the program uses: Yes/No and text questions, the OK/Cancel
// row, the standard spacing and menu labels that show a chord. GUI thread only.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/window.h>

#include <optional>
#include <string>
#include <utility>

class wxButton;
class wxDialog;
class wxMenuBar;
class wxSizer;

namespace brindle {

// Reports the dialog to screen readers as a dialog: wx makes dialogs plain GTK windows, which
// AT-SPI shows as frames, and a reader reads a dialog's text when it opens, not a frame's.
void report_as_dialog(wxDialog& dialog);

// The entered text, trimmed; nothing for Cancel, Escape, the close box or blank text.
std::optional<std::string> prompt_text(wxWindow* parent, const std::string& message, const std::string& caption);

// True only when the user chose Yes. Enter chooses Yes; Escape and the close box say No.
bool confirm(wxWindow* parent, const std::string& message, const std::string& title);

// "&Yes" (default, affirmative) and "&No" (escape) on the dialog.
std::pair<wxButton*, wxButton*> yes_no_buttons(wxDialog* dialog);

// OK (given label, default, affirmative) and "Cancel" (escape), created on button_parent.
std::pair<wxButton*, wxButton*> ok_cancel_buttons(wxWindow* button_parent, wxDialog* dialog, const std::string& ok_label);
std::pair<wxButton*, wxButton*> ok_cancel_buttons(wxDialog* dialog, const std::string& ok_label);

// The two buttons in a standard button row at the end of the sizer.
void add_ok_cancel_buttons(wxSizer* sizer, wxButton* ok, wxButton* cancel);

// The standard spacing: 10 device-independent pixels for the window (10 without one).
int border(const wxWindow* window);

// The label, a TAB and the chord text; the label alone when the chord text is empty.
std::string menu_label(const std::string& label, const std::string& chord);
// Relabels the item with that id in any menu of the bar; an unknown id does nothing.
void set_menu_label(wxMenuBar* bar, int item_id, const std::string& label, const std::string& chord);

}  // namespace brindle
