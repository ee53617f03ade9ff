#pragma once
// What a screen reader reads for a control. wx's own names never reach ATK on GTK, so the name
// is set on the GTK widget that takes the focus (a window's own widget for a window), and it
// never carries the label's access-key marks. GUI thread only.
//
// A reader (Orca) reads a window by its name, its description and the labels that carry no
// relation; wx on GTK makes each static text the label of the next focusable sibling, so a
// text placed before a button is read as that button's name and never as itself. Texts that
// are no control's name are made with the helpers below.

#include <string>
#include <string_view>

class wxBookCtrlBase;
class wxStaticText;
class wxWindow;

namespace brindle {

// A label as a reader should say it: the access-key "&" marks go ("&&" reads as "&"), and so
// does an accelerator after a tab.
std::string without_mnemonics(std::string_view label);

// Names the control for screen readers, without the label's mnemonics.
void set_accessible_name(wxWindow* control, std::string_view label);

// The description a reader speaks after a window's name when the window opens.
void set_accessible_description(wxWindow* window, std::string_view text);

// A static text that never becomes the label of a control; shown as it stands ("&" is no
// access key).
wxStaticText* unlinked_text(wxWindow* parent, std::string_view text);

// What a window is about (a question, the lines of About), shown on `parent` inside `window`:
// an unlinked text that is also added to the window's description and related to the window as
// describing it, so that a reader speaks it with the window's name, once.
wxStaticText* window_text(wxWindow* window, wxWindow* parent, std::string_view text);

// Parts the notebook from what readers see of it when the window it is in is hidden (a dialog's
// end), before its pages are removed: GTK warns (Gtk-CRITICAL) for each page it removes while an
// accessibility layer listens, unless the notebook no longer answers for it.
void detach_notebook_on_close(wxWindow* window, wxBookCtrlBase* notebook);

}  // namespace brindle
